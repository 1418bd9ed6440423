#pragma once

// Owning pointers to FFmpeg objects: each kind is released with FFmpeg's own function for it.

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace quorvex {

struct FfmpegDeleter {
    void operator()(AVCodecContext* p) const noexcept;
    /// An input is closed; an output's file is closed when it is open (no trailer is written).
    void operator()(AVFormatContext* p) const noexcept;
    void operator()(AVFrame* p) const noexcept;
    void operator()(AVPacket* p) const noexcept;
    void operator()(SwsContext* p) const noexcept;
    /// Memory from av_malloc.
    void operator()(uint8_t* p) const noexcept;
};

template <typename T>
using FfmpegPtr = std::unique_ptr<T, FfmpegDeleter>;

/// A frame of that format and size with buffers of its own (line strides aligned to 32 bytes);
/// empty when it cannot be allocated.
FfmpegPtr<AVFrame> allocFrame(AVPixelFormat format, int32_t width, int32_t height);

}  // namespace quorvex
