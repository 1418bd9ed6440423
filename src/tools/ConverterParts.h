#pragma once

// What the parts of DataToVideoConverter (pixel conversion, H.264 / MP4 encoding, JPEG writing)
// share: their log source, the shape of the pictures they pass each other and the allocation of
// those pictures and of the encoders' packets.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "tools/FfmpegPtr.h"

namespace quorvex {

/// Every part logs as the converter it serves.
constexpr const char* kConverterLogSource = "DataToVideoConverter";

/// Size and pixel format of a picture.
struct PictureShape {
    int32_t width = 0;
    int32_t height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;

    /// The frame has this size and format.
    bool describes(const AVFrame& frame) const;

    bool operator==(const PictureShape& o) const {
        return width == o.width && height == o.height && format == o.format;
    }
};

/// Logs that a picture's data could not be allocated, as the helpers below do on failure.
void logFrameAllocFailure();
/// A picture of that shape with buffers of its own (see allocFrame); empty (logged) when it
/// cannot be allocated.
FfmpegPtr<AVFrame> allocPicture(const PictureShape& picture);
/// An empty packet; empty (logged) when it cannot be allocated.
FfmpegPtr<AVPacket> allocPacket();
/// The picture an encoder encodes and then the packet that receives its output; false (logged)
/// when either cannot be allocated (the packet is not tried without the picture).
bool allocEncoderBuffers(const PictureShape& picture, FfmpegPtr<AVFrame>& frame, FfmpegPtr<AVPacket>& packet);
/// The frame's buffers may be written (copied first when they are shared); false (logged) when
/// they cannot be.
bool makeWritable(AVFrame* frame);

/// Bytes of a packed NV12 image of w x h with row stride w (chroma rows rounded up for an odd
/// height); 0 for an empty size.
size_t nv12Bytes(int32_t w, int32_t h);
/// Bytes of a packed BGR24 image of w x h; 0 for an empty size.
size_t bgrBytes(int32_t w, int32_t h);

}  // namespace quorvex
