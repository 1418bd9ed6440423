/*
 * Formats each message into a LogRecord, hands it to the sink if one is set, and prints it to
 * standard error when its level reaches the threshold. One mutex guards the level, the sink and
 * the printing.
 */
#include "quorvex/base/Logger.h"

#include <cstdio>
#include <vector>

namespace quorvex {

namespace {

const char* levelName(LogLevelType level) {
    switch (level) {
        case LogLevelType::Debug:
            return "Debug";
        case LogLevelType::Info:
            return "Info";
        case LogLevelType::Warning:
            return "Warning";
        case LogLevelType::Error:
            return "Error";
    }
    return "?";
}

std::string format(const char* fmt, va_list args) {
    // The measuring pass uses up a va_list, so it works on a copy and leaves `args` for the
    // writing pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return {};
    // One byte more for the terminating zero vsnprintf writes; the resize below drops it.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

Logger& Logger::Instance() {
    static Logger logger;
    return logger;
}

std::string Logger::sourceName(const char* file) {
    std::string name = file ? file : "";
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // Cuts at the first dot: "src/a.test.cpp" gives "a". A bare name, as QX_LOG passes, stays
    // whole.
    const auto dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

void Logger::log_(LogLevelType level, const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vlog(level, file, line, fmt, args);
    va_end(args);
}

void Logger::vlog(LogLevelType level, const char* file, int line, const char* fmt, va_list args) {
    LogRecord record{level, sourceName(file), line, format(fmt ? fmt : "", args)};
    Sink sink;
    LogLevelType threshold;
    {
        // The sink is copied here and called after the lock is released, so a sink that itself
        // logs or calls setSink does not deadlock on this mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        sink = sink_;
        threshold = level_;
    }
    if (sink) sink(record);
    if (static_cast<int>(level) >= static_cast<int>(threshold)) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(stderr, "[%s] %s:%d: %s\n", levelName(level), record.source.c_str(), line,
                     record.text.c_str());
    }
}

void Logger::setLevel(LogLevelType level) {
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = level;
}

LogLevelType Logger::level() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
}

Logger::Sink Logger::setSink(Sink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    // After the swap the parameter holds the former sink, which LogCapture keeps in order to
    // restore it.
    std::swap(sink, sink_);
    return sink;
}

}  // namespace quorvex
