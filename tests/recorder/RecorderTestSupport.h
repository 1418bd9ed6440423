#pragma once

// Helpers for the recorder tests: a device clock the test drives, content-coded raw blocks,
// and readers for the files the recorder leaves.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileRecorder/DvsFileRecorder.h"
#include "TestSupport.h"

namespace quorvex::test {

/// Device time in microseconds, set by the test.
class FakeClock {
public:
    void set(uint64_t us) { now_ = us; }
    uint64_t now() const { return now_; }
    DvsFileRecorder::TimestampGetter getter() {
        return [this] { return now_.load(); };
    }

private:
    std::atomic<uint64_t> now_{0};
};

/// A stream whose byte at position p is a function of p with a long period, so that a gap, a
/// duplicate or a reordering of blocks shows as a mismatch. Everything produced is kept.
class CodedStream {
public:
    std::vector<uint8_t> next(std::size_t size) {
        auto block = range(position_, position_ + size);
        position_ += size;
        return block;
    }
    uint64_t position() const { return position_; }

    /// The bytes at positions [begin, end): word p / 8 of a mixed counter, byte p % 8 of it.
    static std::vector<uint8_t> range(uint64_t begin, uint64_t end) {
        std::vector<uint8_t> out(end - begin);
        uint64_t p = begin;
        while (p < end) {
            const uint64_t word = mix(p >> 3);
            for (uint64_t i = p & 7; i < 8 && p < end; ++i, ++p)
                out[p - begin] = static_cast<uint8_t>(word >> (8 * i));
        }
        return out;
    }

private:
    static uint64_t mix(uint64_t x) {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

    uint64_t position_ = 0;
};

/// A RAW file split at the line after "% end".
struct RawFile {
    std::string header;  ///< up to and including "% end\n"; empty when there is none
    std::vector<uint8_t> payload;

    std::string value(const std::string& key) const {
        std::istringstream in(header);
        const std::string prefix = "% " + key + " ";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        return {};
    }
};

inline RawFile readRaw(const std::filesystem::path& path) {
    const std::string all = readFile(path);
    RawFile raw;
    const auto end = all.find("% end\n");
    const std::size_t data = end == std::string::npos ? 0 : end + 6;
    raw.header = all.substr(0, data);
    raw.payload.assign(all.begin() + static_cast<std::ptrdiff_t>(data), all.end());
    return raw;
}

/// Where two byte sequences first differ, for readable failures ("equal" when they do not).
inline std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    if (got == want) return "equal";
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i)
        if (got[i] != want[i]) return "first difference at byte " + std::to_string(i);
    if (got.size() != want.size())
        return "sizes differ: " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
    return "equal";
}

#define EXPECT_BYTES_EQ(got, want) EXPECT_EQ(::quorvex::test::firstDifference(got, want), "equal")

/// The sizes that a recorder's write hook reports, from whatever thread it runs on.
class WriteLog {
public:
    std::function<void(std::size_t)> hook() {
        return [this](std::size_t bytes) {
            std::lock_guard<std::mutex> lock(mutex_);
            sizes_.push_back(bytes);
        };
    }
    /// The sizes reported since the last take, oldest first.
    std::vector<std::size_t> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto out = std::move(sizes_);
        sizes_.clear();
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::size_t> sizes_;
};

/// A gate that a writer hook can wait at (bounded), opened by the test.
class Gate {
public:
    /// Blocks the caller while closed, for at most `limit`.
    void pass(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait_for(lock, limit, [this] { return open_; });
        --waiting_;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    /// Waits (bounded) until some thread is held at the gate.
    bool waitForWaiter(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
    int waiting_ = 0;
};

}  // namespace quorvex::test
