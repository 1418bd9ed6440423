#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quorvex {

/// Counts what had to be let go (frames, exposure windows, writes that failed) and says when to
/// report it: the first loss at once, later ones at most once a second, each report with the
/// total so far.
/// The caller logs the report itself, outside any lock of its own.
///
/// add and total may be called from any thread.
class DropCounter {
public:
    using Clock = std::chrono::steady_clock;

    /// Counts `n` losses; the total to report when a report is due now, none otherwise.
    std::optional<uint64_t> add(uint64_t n = 1) {
        const uint64_t total = total_.fetch_add(n) + n;
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (reported_ && now - last_report_ < std::chrono::seconds(1)) return std::nullopt;
        reported_ = true;
        last_report_ = now;
        return total;
    }

    /// Losses counted since construction.
    uint64_t total() const { return total_.load(); }

private:
    std::atomic<uint64_t> total_{0};
    std::mutex mutex_;  // guards the two members below
    bool reported_ = false;
    Clock::time_point last_report_;
};

}  // namespace quorvex
