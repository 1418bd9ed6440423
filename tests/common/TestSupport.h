#pragma once

// Helpers every test area uses: bounded waits, whole files as text, log records by their text,
// and the payload of a RAW recording.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "quorvex/base/LogCapture.h"

namespace quorvex::test {

/// Polls `condition` until it holds or `timeout` passes; returns whether it held. Between polls
/// the caller sleeps for `poll`, or only yields when `poll` is zero.
template <class C>
bool eventually(C condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (poll.count() == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(poll);
    }
    return true;
}

/// Runs `call` on a thread of its own and waits at most `timeout` for it to return. A call that
/// does not return is a hang that nothing can release: the process ends there with a message
/// naming `what`, so the test fails instead of hanging.
template <class Call>
void mustReturnWithin(const char* what, Call call,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto done = std::async(std::launch::async, std::move(call));
    if (done.wait_for(timeout) != std::future_status::ready) {
        std::fprintf(stderr, "Hang: %s did not return within %lld ms\n", what,
                     static_cast<long long>(timeout.count()));
        std::fflush(stderr);
        std::abort();
    }
    done.get();
}

/// The whole file, byte for byte (empty when it cannot be read).
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string out(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

/// Replaces the file's content with `text`, byte for byte.
inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

/// Number of records holding `text`.
inline std::size_t countOf(const LogCapture& capture, const std::string& text) {
    const auto records = capture.records();
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const LogRecord& r) {
        return r.text.find(text) != std::string::npos;
    }));
}

/// The payload of a RAW file: the bytes after its header lines, those starting with '%' (empty
/// when the file cannot be read).
inline std::vector<uint8_t> rawPayload(const std::filesystem::path& path) {
    const std::string all = readFile(path);
    std::size_t pos = 0;
    while (pos < all.size() && all[pos] == '%') {
        while (pos < all.size() && all[pos] != '\n') ++pos;
        if (pos < all.size()) ++pos;
    }
    return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(pos), all.end());
}

}  // namespace quorvex::test
