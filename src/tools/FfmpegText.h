#pragma once

// Readable text for FFmpeg result codes and pixel formats, for log messages.

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <string>

#include "quorvex/base/Logger.h"

namespace quorvex {

inline std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    if (av_strerror(code, text, sizeof(text)) < 0) return "error " + std::to_string(code);
    return text;
}

/// FFmpeg's reason for a failure logged just before: a Debug line of its own, so that the
/// failure's message stays exactly what it is.
inline void logFfmpegReason(const char* source, int code) {
    QX_LOG(Debug, source, "FFmpeg: %s (%d)", ffmpegErrorText(code).c_str(), code);
}

inline const char* pixelFormatName(AVPixelFormat format) {
    const char* name = av_get_pix_fmt_name(format);
    return name ? name : "none";
}

}  // namespace quorvex
