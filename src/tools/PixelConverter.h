#pragma once

// Pixel-format conversion and scaling of the caller's images for DataToVideoConverter.

#include <cstdint>
#include <vector>

#include "tools/ConverterParts.h"
#include "tools/FfmpegPtr.h"

namespace quorvex {

/// Converts packed images from the source size and format in force to the destination size and
/// format in force, with nearest-neighbour scaling. Each scaler is built at its first use and
/// rebuilt when the sizes or formats have changed since.
///
/// Large pictures are converted in slices on FFmpeg's threads. The scaler's vector code reads and
/// writes whole vectors, past the end of a packed image: images whose rows are not a multiple of
/// 64 bytes go through padded copies.
class PixelConverter {
public:
    /// What a BGR24 image is converted to.
    enum class Output {
        Destination,      ///< the destination format (limited range)
        FullRangeYuv420,  ///< full-range YUV 4:2:0 laid out like YUV420P, as JPEG expects
    };

    /// Chooses the two formats; the scalers are rebuilt at their next use.
    void setFormats(AVPixelFormat src, AVPixelFormat dst);
    void setSizes(int32_t srcHeight, int32_t srcWidth, int32_t dstHeight, int32_t dstWidth);

    const PictureShape& source() const { return src_; }
    const PictureShape& destination() const { return dst_; }

    /// Allocates the padded frame that BGR24 images are copied into, in the source size and
    /// format in force; false (logged) when it cannot be allocated.
    bool allocateSourceFrame();
    /// The padded source frame exists and still has the source size and format in force.
    bool sourceFrameMatches() const;

    /// An NV12 image (source size) into `frame`, in the destination size and format.
    int32_t nv12ToFrame(const uint8_t* nv12, AVFrame* frame);
    /// A BGR24 image (source size) into `frame`, in the destination size; needs the padded
    /// source frame.
    int32_t bgrToFrame(const uint8_t* bgr, AVFrame* frame, Output output);
    /// An NV12 image (source size) into a packed BGR24 image of the destination size.
    int32_t nv12ToBgr(const uint8_t* nv12, uint8_t* bgr);

private:
    /// What a scaler was built for; a conversion rebuilds its scaler when this differs.
    struct ScalerShape {
        PictureShape src, dst;
        bool full_range = false;
        int threads = 1;
        bool operator==(const ScalerShape& o) const {
            return src == o.src && dst == o.dst && full_range == o.full_range && threads == o.threads;
        }
    };
    struct Scaler {
        FfmpegPtr<SwsContext> ctx;
        ScalerShape shape;
    };

    SwsContext* prepare(Scaler& scaler, AVPixelFormat dst, bool fullRange);
    static int32_t scale(SwsContext* sws, const ScalerShape& shape, const uint8_t* const src[4],
                         const int srcStride[4], uint8_t* const dst[4], const int dstStride[4]);
    bool bgrSource(const uint8_t* bgr, const uint8_t* (&planes)[4], int (&strides)[4]);
    const uint8_t* paddedNv12(const uint8_t* nv12);

    PictureShape src_{3840, 2160, AV_PIX_FMT_NONE};
    PictureShape dst_{3840, 2160, AV_PIX_FMT_NONE};
    Scaler sws_ctx_;       ///< source to the destination format
    Scaler jpeg_sws_ctx_;  ///< source to full-range YUV 4:2:0 for the JPEG encoder
    FfmpegPtr<AVFrame> src_frame_;
    std::vector<uint8_t> staging_in_;
    std::vector<uint8_t> staging_out_;
};

}  // namespace quorvex
