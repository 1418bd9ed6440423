#include "tools/ConverterParts.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace quorvex {

bool PictureShape::describes(const AVFrame& frame) const {
    return frame.width == width && frame.height == height && frame.format == format;
}

size_t nv12Bytes(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 0;
    const size_t width = static_cast<size_t>(w);
    const size_t chromaRows = (static_cast<size_t>(h) + 1) / 2;
    const size_t chromaRowBytes = (width + 1) / 2 * 2;  // the last row reads a whole U/V pair
    return width * static_cast<size_t>(h) + width * (chromaRows - 1) + chromaRowBytes;
}

size_t bgrBytes(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 0;
    return static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
}

}  // namespace quorvex
