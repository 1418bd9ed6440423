#pragma once

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>

#include "quorvex/Export.h"

namespace quorvex {

enum class LogLevelType : int { Debug = 1, Info = 2, Warning = 3, Error = 4 };

/// One log line as a sink receives it.
struct LogRecord {
    LogLevelType level = LogLevelType::Info;
    std::string source;  ///< base name of the source file, without folder and extension
    int line = 0;
    std::string text;
};

/// The one process-wide logger. Thread-safe; printf-style with format checking.
/// Text from outside the library is only ever passed as an argument, never as the format.
class QX_BASE_EXPORT Logger {
public:
    using Sink = std::function<void(const LogRecord&)>;

    static Logger& Instance();

    void log_(LogLevelType level, const char* file, int line, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 5, 6)))
#endif
        ;
    void vlog(LogLevelType level, const char* file, int line, const char* format, va_list args);

    /// Lines below this level are not written to standard error (default: Info).
    void setLevel(LogLevelType level);
    LogLevelType level() const;

    /// Every line, whatever its level, also goes to the sink while one is set.
    /// Returns the sink that was set before.
    Sink setSink(Sink sink);

    /// "DvsCameraPrivate" from "src/camera/DvsCameraPrivate.cpp".
    static std::string sourceName(const char* file);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger() = default;

    mutable std::mutex mutex_;
    LogLevelType level_ = LogLevelType::Info;
    Sink sink_;
};

}  // namespace quorvex

/// Logs with the given source name, e.g. QX_LOG(Warning, "DvsFileRecorder", "Failed to open %s",
/// path.c_str()).
#define QX_LOG(level, source, ...) \
    ::quorvex::Logger::Instance().log_(::quorvex::LogLevelType::level, source, __LINE__, __VA_ARGS__)
