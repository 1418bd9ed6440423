#pragma once

// What the parts of DataToVideoConverter (pixel conversion, H.264 / MP4 encoding, JPEG writing)
// share: their log source and the shape of the pictures they pass each other.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFrame;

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
};

/// Bytes of a packed NV12 image of w x h with row stride w (chroma rows rounded up for an odd
/// height); 0 for an empty size.
size_t nv12Bytes(int32_t w, int32_t h);
/// Bytes of a packed BGR24 image of w x h; 0 for an empty size.
size_t bgrBytes(int32_t w, int32_t h);

}  // namespace quorvex
