/*
 * Allocates frames and packets and computes image sizes for the parts of the converter. Failures
 * are logged here, so callers only test for an empty pointer or false.
 */
#include "tools/ConverterParts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "quorvex/base/Logger.h"

namespace quorvex {

bool PictureShape::describes(const AVFrame& frame) const {
    return frame.width == width && frame.height == height && frame.format == format;
}

void logFrameAllocFailure() { QX_LOG(Error, kConverterLogSource, "Could not allocate the video frame data"); }

FfmpegPtr<AVFrame> allocPicture(const PictureShape& picture) {
    FfmpegPtr<AVFrame> frame = allocFrame(picture.format, picture.width, picture.height);
    if (!frame) logFrameAllocFailure();
    return frame;
}

FfmpegPtr<AVPacket> allocPacket() {
    FfmpegPtr<AVPacket> packet(av_packet_alloc());
    if (!packet) QX_LOG(Error, kConverterLogSource, "Could not allocate the packet.");
    return packet;
}

// If only the packet fails, the new frame stays with the caller in its reference argument.
bool allocEncoderBuffers(const PictureShape& picture, FfmpegPtr<AVFrame>& frame,
                         FfmpegPtr<AVPacket>& packet) {
    frame = allocPicture(picture);
    if (!frame) return false;
    packet = allocPacket();
    return packet != nullptr;
}

bool makeWritable(AVFrame* frame) {
    if (av_frame_make_writable(frame) >= 0) return true;
    logFrameAllocFailure();
    return false;
}

size_t nv12Bytes(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 0;
    const size_t width = static_cast<size_t>(w);
    // Worked through for 5 x 3: 2 chroma rows, the last 6 bytes long, so 15 + 5 * 1 + 6 = 26
    // bytes. For even sizes it comes to width * height * 3 / 2.
    const size_t chromaRows = (static_cast<size_t>(h) + 1) / 2;
    const size_t chromaRowBytes = (width + 1) / 2 * 2;  // the last row reads a whole U/V pair
    return width * static_cast<size_t>(h) + width * (chromaRows - 1) + chromaRowBytes;
}

size_t bgrBytes(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 0;
    // Widened before multiplying, so that large sizes do not overflow 32 bits.
    return static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
}

}  // namespace quorvex
