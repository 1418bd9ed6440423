#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "quorvex/base/Logger.h"

namespace quorvex {

/// Collects every log line while it lives (for tests). Not nestable across threads'
/// expectations: the newest capture receives the lines, the previous sink is restored.
class QX_BASE_EXPORT LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    /// True when a line of that level whose text contains `text` was logged.
    bool contains(LogLevelType level, const std::string& text) const;
    /// True when any line contains `text`.
    bool contains(const std::string& text) const;
    size_t count(LogLevelType level) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
    Logger::Sink previous_;
};

}  // namespace quorvex
