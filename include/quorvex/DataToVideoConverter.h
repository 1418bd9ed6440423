#pragma once

// Encoder of pictures: pixel-format conversion and scaling, H.264 video in an MP4 file, single
// JPEG images, and NV12 to BGR24 conversion for display. Built on FFmpeg.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include "quorvex/Export.h"

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace quorvex {

/// Converts and encodes frame buffers.
///
/// Set-up: setConverterFmt and setConverterFrameSize (either order), then initVideoConverter once.
/// Video: setOutputFile, any number of nv12ToVideo / rgbToVideo, flushAndCloseVideo; then the next
/// file with setOutputFile again. Images: setJpegOutputPath, then rgbToJpeg as often as wanted.
///
/// Images are packed without row padding: NV12 is src_height rows of src_width luma bytes followed
/// by src_height / 2 rows of src_width bytes of interleaved U and V; BGR24 is rows of width * 3
/// bytes. The pointer forms trust the caller for the size; the vector forms check it.
///
/// Frame times are microseconds. A frame handed in with the time -1 gets the running time, which
/// starts at 0 and steps by 33,333 (30 frames per second); after a frame with time t the running
/// time goes on from t + 33,333. Within one file the times strictly increase: a time that is not
/// after the previous frame's is moved to one microsecond after it (with a warning).
///
/// Every operation returns 0 on success and -1 on failure; failures are logged with the source
/// "DataToVideoConverter" (FFmpeg's reason, where it gives one, on a Debug line after the
/// message). Not thread-safe: one thread at a time.
///
/// FFmpeg's own log lines (the encoder's statistics, for example) go through the library's logger
/// with the source "FFmpeg": from the first converter or MP4 reader on, FFmpeg's log level is
/// warning, so only its warnings and errors are logged unless av_log_set_level raises it.
class QUORVEX_EXPORT DataToVideoConverter {
public:
    DataToVideoConverter();
    /// Finishes an open video (drains the encoder and writes the trailer, so the file stays
    /// playable), then releases every FFmpeg object.
    ~DataToVideoConverter();
    DataToVideoConverter(const DataToVideoConverter&) = delete;
    DataToVideoConverter& operator=(const DataToVideoConverter&) = delete;

    /// Chooses the source and destination pixel formats and builds the scaler for them.
    void setConverterFmt(AVPixelFormat src, AVPixelFormat dst);
    /// Chooses the source and destination sizes (heights first).
    void setConverterFrameSize(int32_t srcHeight, int32_t srcWidth, int32_t dstHeight, int32_t dstWidth);

    /// Opens the H.264 and JPEG encoders and allocates the frames for the sizes and formats in
    /// force. Call once, after the two set-up calls.
    int32_t initVideoConverter();
    /// Opens an MP4 (H.264) output, whatever the file's extension. A video still open is finished
    /// first.
    int32_t setOutputFile(const std::string& path);
    /// Directory of the JPEG images; empty means the current directory. Always 0.
    int32_t setJpegOutputPath(const std::string& dir);

    /// NV12 (source size) to BGR24 (destination size). Needs the formats NV12 -> BGR24.
    int32_t nv12ToRGB(const uint8_t* nv12, uint8_t* bgr);
    /// As above; checks the input size and grows `bgr` to the destination size when it is smaller.
    int32_t nv12ToRGB(const std::vector<uint8_t>& nv12, std::vector<uint8_t>& bgr);

    /// Encodes one NV12 frame (source format NV12) at time `t` (-1: the running time).
    int32_t nv12ToVideo(const uint8_t* nv12, int64_t t);
    int32_t nv12ToVideo(const std::vector<uint8_t>& nv12, int64_t t);

    /// Encodes one BGR24 frame (source format BGR24) at time `t` (-1: the running time).
    int32_t rgbToVideo(const uint8_t* bgr, int64_t t);
    int32_t rgbToVideo(const std::vector<uint8_t>& bgr, int64_t t);

    /// Writes one BGR24 frame (source format BGR24) as "<dir>/<t>.jpg", in the destination size,
    /// with full-range colours. `t` only names the file.
    int32_t rgbToJpeg(const uint8_t* bgr, int64_t t);
    int32_t rgbToJpeg(const std::vector<uint8_t>& bgr, int64_t t);

    /// Drains the encoder, writes the trailer and closes the file; the converter is then ready
    /// for the next setOutputFile, also when this call failed. The running time is kept.
    int32_t flushAndCloseVideo();

    /// Name of the H.264 encoder in use (empty before initVideoConverter).
    std::string encoderName() const;

private:
    struct FfmpegDeleter {
        void operator()(AVCodecContext* p) const noexcept;
        void operator()(AVFormatContext* p) const noexcept;
        void operator()(AVFrame* p) const noexcept;
        void operator()(AVPacket* p) const noexcept;
        void operator()(SwsContext* p) const noexcept;
    };
    template <typename T>
    using FfmpegPtr = std::unique_ptr<T, FfmpegDeleter>;

    /// What a scaler was built for; a conversion rebuilds its scaler when this differs.
    struct ScalerShape {
        int32_t src_width = 0, src_height = 0, dst_width = 0, dst_height = 0;
        AVPixelFormat src = AV_PIX_FMT_NONE, dst = AV_PIX_FMT_NONE;
        bool full_range = false;
        int threads = 1;
        bool operator==(const ScalerShape& o) const {
            return src_width == o.src_width && src_height == o.src_height && dst_width == o.dst_width &&
                   dst_height == o.dst_height && src == o.src && dst == o.dst && full_range == o.full_range &&
                   threads == o.threads;
        }
    };

    static const AVCodec* find_preferred_h264_encoder();
    int32_t openH264Encoder();
    SwsContext* scaler(FfmpegPtr<SwsContext>& ctx, ScalerShape& built, AVPixelFormat dst, int32_t dstWidth,
                       int32_t dstHeight, bool fullRange);
    bool sourceMatchesFrames(const char* caller) const;
    int32_t scale(SwsContext* sws, const ScalerShape& shape, const uint8_t* const src[4],
                  const int srcStride[4], uint8_t* const dst[4], const int dstStride[4]);
    bool bgrSource(const uint8_t* bgr, const uint8_t* (&planes)[4], int (&strides)[4]);
    const uint8_t* paddedNv12(const uint8_t* nv12);
    bool readyToEncode(const char* caller, AVPixelFormat source, const char* formatMessage) const;
    int32_t encodeFrame(int64_t t);
    int64_t presentationTime(int64_t t) const;
    int32_t writePacket(bool inFlush);
    int32_t finishOutput();
    void releaseOutput();

    FfmpegPtr<AVFormatContext> format_ctx_;
    FfmpegPtr<AVCodecContext> codec_ctx_;
    AVStream* video_stream_ = nullptr;
    const AVCodec* codec_ = nullptr;
    FfmpegPtr<SwsContext> sws_ctx_;
    AVPixelFormat src_pix_fmt_ = AV_PIX_FMT_NONE;
    AVPixelFormat dst_pix_fmt_ = AV_PIX_FMT_NONE;
    int32_t dst_width_ = 3840;
    int32_t dst_height_ = 2160;
    int32_t src_width_ = 3840;
    int32_t src_height_ = 2160;
    int32_t fps_ = 30;
    AVRational time_base_{1, 1000000};
    int64_t pts_counter_ = 0;
    FfmpegPtr<AVFrame> frame_;
    FfmpegPtr<AVFrame> src_frame_;
    FfmpegPtr<AVPacket> packet_;
    const AVCodec* jpeg_codec_ = nullptr;
    FfmpegPtr<AVCodecContext> jpeg_codec_ctx_;
    std::string jpeg_output_path_;

    ScalerShape sws_shape_;
    FfmpegPtr<SwsContext> jpeg_sws_ctx_;  ///< source to full-range YUV 4:2:0 for the JPEG encoder
    ScalerShape jpeg_sws_shape_;
    FfmpegPtr<AVFrame> jpeg_frame_;
    int64_t jpeg_pts_ = 0;          ///< the JPEG encoder's own, increasing frame count
    int64_t last_pts_ = 0;          ///< time of the last frame of the open file
    bool file_has_frames_ = false;  ///< the open file has received a frame
    std::string output_path_;       ///< the open file as the caller named it
    bool initialized_ = false;      ///< initVideoConverter has succeeded
    /// Padded copies of caller images whose rows the scaler's vector code would read or write
    /// past (rows that are not a multiple of 64 bytes).
    std::vector<uint8_t> staging_in_;
    std::vector<uint8_t> staging_out_;
};

}  // namespace quorvex
