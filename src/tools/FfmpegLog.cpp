#include "tools/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <string>

#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "FFmpeg";
constexpr size_t kMaxPendingBytes = 4096;  // a fragment without a line break is logged from here on

LogLevelType levelOf(int ffmpeg_level) {
    if (ffmpeg_level <= AV_LOG_ERROR) return LogLevelType::Error;
    if (ffmpeg_level <= AV_LOG_WARNING) return LogLevelType::Warning;
    if (ffmpeg_level <= AV_LOG_INFO) return LogLevelType::Info;
    return LogLevelType::Debug;
}

/// The text of one call, appended to `out`.
void appendFormatted(std::string& out, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, args);
    out.resize(at + static_cast<size_t>(n));
}

// FFmpeg writes some lines in pieces: each thread gathers its pieces up to the line break.
struct PendingLine {
    std::string text;
    std::string context;  // the component that began the line ("libx264", "mov,mp4,m4a,3gp,3g2,mj2")
    int level = AV_LOG_TRACE;
};

void logLine(PendingLine& line) {
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) line.text.pop_back();
    if (!line.text.empty()) {
        const LogLevelType level = levelOf(line.level);
        Logger& logger = Logger::Instance();
        if (line.context.empty())
            logger.log_(level, kSource, __LINE__, "%s", line.text.c_str());
        else
            logger.log_(level, kSource, __LINE__, "[%s] %s", line.context.c_str(), line.text.c_str());
    }
    line = PendingLine{};
}

void toLogger(void* component, int level, const char* format, va_list args) {
    if (level > av_log_get_level() || !format) return;
    thread_local PendingLine line;
    if (line.text.empty()) {
        const AVClass* cls = component ? *static_cast<const AVClass* const*>(component) : nullptr;
        const char* name = cls && cls->item_name ? cls->item_name(component) : nullptr;
        line.context = name ? name : "";
    }
    if (level < line.level) line.level = level;  // the most severe piece decides
    appendFormatted(line.text, format, args);
    if ((!line.text.empty() && line.text.back() == '\n') || line.text.size() >= kMaxPendingBytes)
        logLine(line);
}

/// Lives from the first routeFfmpegLog call to the unloading of the library.
class Routing {
public:
    Routing() {
        Logger::Instance();  // made first, so it outlives this routing
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(toLogger);
    }
    ~Routing() { av_log_set_callback(av_log_default_callback); }
    Routing(const Routing&) = delete;
    Routing& operator=(const Routing&) = delete;
};

}  // namespace

void routeFfmpegLog() { static const Routing routing; }

}  // namespace quorvex
