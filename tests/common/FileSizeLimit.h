#pragma once

// A full disk for a test: while a FileSizeLimit lives, no file of this process grows past the
// limit; a write past it fails (EFBIG) instead of raising SIGXFSZ. The limit holds for every
// thread of the process and for the programs it starts, so a test lifts it before it runs a
// tool that writes.

#include <sys/resource.h>

#include <csignal>

namespace quorvex::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    /// The limit is in force (a hard limit below it refuses it).
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool ok_ = false;
};

}  // namespace quorvex::test
