#pragma once

// H.264 encoding into MP4 files for DataToVideoConverter.

#include <cstdint>
#include <memory>
#include <string>

#include "device/DropCounter.h"
#include "tools/ConverterParts.h"
#include "tools/FfmpegPtr.h"

struct AVCodec;
struct AVStream;

namespace quorvex {

/// The H.264 encoder and the MP4 file it writes into. Every frame is a key frame; frame times are
/// microseconds, the time base of the encoder and of the file's stream.
///
/// A frame handed in with the time -1 gets the running time, which starts at 0 and steps by
/// 33,333 (30 frames per second); after a frame with time t it goes on from t + 33,333. Within one
/// file the times strictly increase: a time that is not after the previous frame's is moved to
/// one microsecond after it (with a warning).
///
/// A full disk fails every write into a file from some point on, 30 times a second for a camera:
/// the failed writes of one file are logged once, then at most once a second, each report
/// followed by a line with the count so far, and the close reports the count when some went
/// unreported. Every call still answers for its own frame.
class Mp4Encoder {
public:
    Mp4Encoder() = default;
    /// Finishes an open file (drains the encoder and writes the trailer), then releases
    /// everything.
    ~Mp4Encoder();
    Mp4Encoder(const Mp4Encoder&) = delete;
    Mp4Encoder& operator=(const Mp4Encoder&) = delete;

    /// Chooses the H.264 encoder, opens it for pictures of that shape and allocates the frame
    /// that it encodes and the packet that receives its output.
    int32_t open(const PictureShape& picture);
    /// An open encoder is ready (none after a failed reopening).
    bool hasEncoder() const { return codec_ctx_ != nullptr; }
    /// An MP4 output is open (an open output always has its encoder).
    bool isOpen() const { return format_ctx_ && video_stream_; }
    /// The open output as the caller named it (empty when none is open).
    const std::string& outputPath() const { return output_path_; }
    /// The picture that encodeFrame encodes; allocated by open.
    AVFrame* frame() const { return frame_.get(); }
    /// Name of the H.264 encoder in use (empty before open).
    std::string encoderName() const;

    /// Opens the MP4 output `path`, named in the local encoding (the messages show it so).
    /// Needs an open encoder and no open output.
    int32_t openOutput(const std::string& path);
    /// Encodes frame() at time `t` (-1: the running time) and writes what the encoder gives.
    int32_t encodeFrame(int64_t t);
    /// Drains the encoder, writes the trailer and closes the file; then opens a fresh encoder
    /// for `picture`, ready for the next file. The running time is kept.
    int32_t flushAndClose(const PictureShape& picture);

private:
    static const AVCodec* find_preferred_h264_encoder();
    int32_t openH264Encoder(const PictureShape& picture);
    int64_t presentationTime(int64_t t) const;
    int32_t writePacket(bool inFlush);
    void reportWriteFailure(bool inFlush, int code);
    int32_t finishOutput();
    void releaseOutput();

    FfmpegPtr<AVFormatContext> format_ctx_;
    FfmpegPtr<AVCodecContext> codec_ctx_;
    AVStream* video_stream_ = nullptr;
    const AVCodec* codec_ = nullptr;
    int64_t pts_counter_ = 0;
    FfmpegPtr<AVFrame> frame_;
    FfmpegPtr<AVPacket> packet_;
    int64_t last_pts_ = 0;          ///< time of the last frame of the open file
    bool file_has_frames_ = false;  ///< the open file has received a frame
    std::string output_path_;       ///< the open file as the caller named it
    /// Failed writes into the open file (made by openOutput, one per file).
    std::unique_ptr<DropCounter> write_failures_;
    uint64_t reported_failures_ = 0;  ///< the count the last report gave
};

}  // namespace quorvex
