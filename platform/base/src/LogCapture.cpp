/*
 * Swaps its own sink into the process-wide Logger on construction and puts the former one back on
 * destruction. Captures that overlap must therefore end in reverse order of their creation. The
 * mutex guards the records, since the sink runs on whichever thread logs.
 */
#include "quorvex/base/LogCapture.h"

#include <algorithm>

namespace quorvex {

LogCapture::LogCapture() {
    // The former sink is kept but not called, so it receives nothing while this capture is
    // installed.
    previous_ = Logger::Instance().setSink([this](const LogRecord& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(r);
    });
}

LogCapture::~LogCapture() { Logger::Instance().setSink(std::move(previous_)); }

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, which later log lines do not change.
    return records_;
}

bool LogCapture::contains(LogLevelType level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [&](const LogRecord& r) {
        return r.level == level && r.text.find(text) != std::string::npos;
    });
}

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [&](const LogRecord& r) { return r.text.find(text) != std::string::npos; });
}

size_t LogCapture::count(LogLevelType level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(records_.begin(), records_.end(),
                                             [&](const LogRecord& r) { return r.level == level; }));
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

}  // namespace quorvex
