#pragma once

// Single JPEG images for DataToVideoConverter.

#include <cstdint>
#include <string>

#include "tools/ConverterParts.h"
#include "tools/FfmpegPtr.h"

namespace quorvex {

/// The MJPEG encoder and the image files it writes: "<dir>/<t>.jpg" (just "<t>.jpg" with an
/// empty directory), in full-range colours.
class JpegWriter {
public:
    /// Opens the MJPEG encoder for images of that size and allocates the frame that it encodes
    /// and the packet that receives its output.
    int32_t open(int32_t width, int32_t height);
    /// The full-range YUV 4:2:0 picture that write encodes; allocated by open.
    AVFrame* frame() const { return jpeg_frame_.get(); }
    void setOutputPath(const std::string& dir) { jpeg_output_path_ = dir; }
    /// Encodes frame() and writes it to the file named by `t`.
    int32_t write(int64_t t);

private:
    FfmpegPtr<AVCodecContext> jpeg_codec_ctx_;
    FfmpegPtr<AVFrame> jpeg_frame_;
    FfmpegPtr<AVPacket> packet_;
    int64_t jpeg_pts_ = 0;  ///< the JPEG encoder's own, increasing frame count
    std::string jpeg_output_path_;
};

}  // namespace quorvex
