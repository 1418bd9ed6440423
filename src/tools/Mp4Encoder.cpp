/*
 * Encodes pictures to H.264 and muxes them into MP4 files, one file at a time. open picks an
 * encoder and allocates the one frame and one packet that later calls reuse; openOutput needs that
 * opened encoder, because it copies its parameters into the file's stream. encodeFrame then stamps
 * the frame, sends it and writes out the packets that are ready. finishOutput drains the encoder,
 * writes the trailer and closes the file, both for flushAndClose and for the destructor. All times
 * are in microseconds until writePacket converts them to the stream's own base.
 */
#include "tools/Mp4Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <cinttypes>
#include <cstring>

#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"
#include "tools/FfmpegText.h"
#include "tools/FfmpegThreads.h"

namespace quorvex {

namespace {

constexpr const char* kSource = kConverterLogSource;
constexpr int kFramesPerSecond = 30;
// 1000000 / 30 rounded down, so 30 untimed frames advance the running time by 999990 µs.
constexpr int64_t kFramePeriodUs = 33333;    // running time step at kFramesPerSecond
constexpr AVRational kTimeBase{1, 1000000};  // frame times are microseconds
constexpr int64_t kH264BitRate = 60000000;
// Every frame is a key frame, so the encoder works intra-only; this preset keeps 3840 x 2160 above
// 30 frames per second on 8 cores.
constexpr const char* kX264Preset = "veryfast";
constexpr int kMaxDrainRetries = 1000;  // bound on EAGAIN answers while draining
const char* kPreferredH264[] = {"libx264", "h264_mf"};

}  // namespace

// Without this a file still open would get no trailer, since the deleter of the format context
// writes none. The status is dropped here; failures show only in the log.
Mp4Encoder::~Mp4Encoder() {
    if (isOpen()) finishOutput();
}

// Empty until open has found an encoder.
std::string Mp4Encoder::encoderName() const { return codec_ ? codec_->name : std::string(); }

// The preferred names form the outer loop, so libx264 wins over h264_mf whatever order FFmpeg
// lists them in. Failing both, the first H.264 encoder listed is taken; null when there is none.
const AVCodec* Mp4Encoder::find_preferred_h264_encoder() {
    for (const char* name : kPreferredH264) {
        void* iter = nullptr;
        while (const AVCodec* c = av_codec_iterate(&iter)) {
            if (av_codec_is_encoder(c) && c->id == AV_CODEC_ID_H264 && std::strcmp(c->name, name) == 0)
                return c;
        }
    }
    void* iter = nullptr;
    while (const AVCodec* c = av_codec_iterate(&iter)) {
        if (av_codec_is_encoder(c) && c->id == AV_CODEC_ID_H264) return c;
    }
    return nullptr;
}

// codec_ stays set afterwards, as flushAndClose opens further contexts from the same encoder.
int32_t Mp4Encoder::open(const PictureShape& picture) {
    codec_ = find_preferred_h264_encoder();
    if (!codec_) {
        QX_LOG(Error, kSource, "H.264 encoder not found.");
        return -1;
    }
    QX_LOG(Info, kSource, "Using encoder: %s", codec_->name);
    if (openH264Encoder(picture) < 0) return -1;
    return allocEncoderBuffers(picture, frame_, packet_) ? 0 : -1;
}

// The old context goes first and the new one is stored only once it has opened, so codec_ctx_ is
// empty after any failure.
int32_t Mp4Encoder::openH264Encoder(const PictureShape& picture) {
    codec_ctx_.reset();
    // 4:2:0 chroma needs even sides; checked here because an encoder that refuses the size
    // also leaks what it had set up.
    if (picture.format == AV_PIX_FMT_YUV420P && (picture.width % 2 != 0 || picture.height % 2 != 0)) {
        QX_LOG(Error, kSource, "Could not open codec.");
        QX_LOG(Debug, kSource, "%dx%d is not an even picture size, as 4:2:0 chroma needs.", picture.width,
               picture.height);
        return -1;
    }
    FfmpegPtr<AVCodecContext> ctx(avcodec_alloc_context3(codec_));
    if (!ctx) {
        QX_LOG(Error, kSource, "Could not open codec.");
        return -1;
    }
    ctx->width = picture.width;
    ctx->height = picture.height;
    ctx->pix_fmt = picture.format;
    ctx->time_base = kTimeBase;
    ctx->framerate = AVRational{kFramesPerSecond, 1};
    ctx->gop_size = 1;
    ctx->keyint_min = 1;
    ctx->bit_rate = kH264BitRate;
    // MP4 keeps the parameter sets in the stream header.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The threads share each frame (slices) rather than each taking frames of their own: at
    // 3840 x 2160 frame threads hold a frame apiece and the encoder grows past a gigabyte, while
    // an intra-only stream loses little speed to slices and leaves the encoder no frames behind.
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = encoderThreads();

    // The preset is passed to libx264 alone. avcodec_open2 leaves the options it did not use in
    // the dictionary, so it is freed whatever the result.
    AVDictionary* options = nullptr;
    if (std::strcmp(codec_->name, "libx264") == 0) av_dict_set(&options, "preset", kX264Preset, 0);
    const int ret = avcodec_open2(ctx.get(), codec_, &options);
    av_dict_free(&options);
    if (ret < 0) {
        QX_LOG(Error, kSource, "Could not open codec.");
        logFfmpegReason(kSource, ret);
        return -1;
    }
    codec_ctx_ = std::move(ctx);
    return 0;
}

// FFmpeg takes file names as UTF-8, hence the converted copy; the log messages keep the caller's
// path.
int32_t Mp4Encoder::openOutput(const std::string& path) {
    const std::string utf8Path = local8bitToUtf8(path);
    AVFormatContext* raw = nullptr;
    int ret = avformat_alloc_output_context2(&raw, nullptr, "mp4", utf8Path.c_str());
    if (ret < 0 || !raw) {
        QX_LOG(Error, kSource, "Failed to allocate output format context.");
        return -1;
    }
    // format_ctx_ owns the context from here on, and raw is only a shorthand for it. The failure
    // paths below must not free raw themselves.
    format_ctx_.reset(raw);

    video_stream_ = avformat_new_stream(raw, nullptr);
    if (!video_stream_) {
        QX_LOG(Error, kSource, "Failed to create new stream.");
        releaseOutput();
        return -1;
    }
    // The opened encoder holds the parameter sets in its extradata, and the MP4 header needs them,
    // so this copy comes after avcodec_open2 and before the header is written.
    if (avcodec_parameters_from_context(video_stream_->codecpar, codec_ctx_.get()) < 0) {
        QX_LOG(Error, kSource, "Failed to copy codec parameters to stream.");
        releaseOutput();
        return -1;
    }
    // Only a request: avformat_write_header may choose another base for the stream.
    video_stream_->time_base = codec_ctx_->time_base;
    video_stream_->avg_frame_rate = AVRational{kFramesPerSecond, 1};

    if (!(raw->oformat->flags & AVFMT_NOFILE)) {
        ret = avio_open(&raw->pb, utf8Path.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) {
            QX_LOG(Error, kSource, "Could not open output file: %s", path.c_str());
            logFfmpegReason(kSource, ret);
            releaseOutput();
            return -1;
        }
    }
    // Whole-microsecond movie times, so that the edit list placing a first frame after 0 keeps
    // its exact time (the default of 1/1000 s rounds it to milliseconds).
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movie_timescale", "1000000", 0);
    ret = avformat_write_header(raw, &options);
    av_dict_free(&options);
    if (ret < 0) {
        QX_LOG(Error, kSource, "Failed to write video header.");
        logFfmpegReason(kSource, ret);
        releaseOutput();
        return -1;
    }
    // Set only once the header is written. The failure counts start afresh with each file.
    output_path_ = path;
    file_has_frames_ = false;
    write_failures_ = std::make_unique<DropCounter>();
    reported_failures_ = 0;
    QX_LOG(Info, kSource, "Output file set to: %s", path.c_str());
    return 0;
}

// -1 asks for the running time; other negative times get it too, but with a warning. After a frame
// at 100000 the running time is 133333, so t = -1 gives 133333, while a second t = 100000 becomes
// 100001. Times must rise within a file, so the first frame of a file is not compared with the one
// before it.
int64_t Mp4Encoder::presentationTime(int64_t t) const {
    int64_t pts = t;
    if (t < 0) {
        if (t != -1)
            QX_LOG(Warning, kSource, "Frame time %lld is negative; the running time is used.",
                   static_cast<long long>(t));
        pts = pts_counter_;
    }
    if (file_has_frames_ && pts <= last_pts_) {
        QX_LOG(Warning, kSource, "Frame time %lld is not after the previous frame's (%lld); it becomes %lld.",
               static_cast<long long>(pts), static_cast<long long>(last_pts_),
               static_cast<long long>(last_pts_ + 1));
        pts = last_pts_ + 1;
    }
    return pts;
}

// Rescaling uses the stream's base as it stands after the header was written. The packet is
// unreferenced on success and failure alike, ready for the next receive.
int32_t Mp4Encoder::writePacket(bool inFlush) {
    if (packet_->duration <= 0) packet_->duration = kFramePeriodUs;  // in the encoder's 1/1000000 base
    av_packet_rescale_ts(packet_.get(), codec_ctx_->time_base, video_stream_->time_base);
    packet_->stream_index = video_stream_->index;
    const int ret = av_interleaved_write_frame(format_ctx_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (ret < 0) {
        reportWriteFailure(inFlush, ret);
        return -1;
    }
    return 0;
}

void Mp4Encoder::reportWriteFailure(bool inFlush, int code) {
    // Every failure is counted, but add yields a total only for those to be logged. finishOutput
    // reports the rest.
    const auto total = write_failures_->add();
    if (!total) return;
    if (inFlush)
        QX_LOG(Error, kSource, "Failed to write frame during flush.");
    else
        QX_LOG(Error, kSource, "Failed to write an encoded frame to %s.", output_path_.c_str());
    logFfmpegReason(kSource, code);
    if (*total > 1)
        QX_LOG(Error, kSource, "%" PRIu64 " encoded frames could not be written to %s so far.", *total,
               output_path_.c_str());
    reported_failures_ = *total;
}

// Encodes what frame_ holds at the time of the call. -1 can also mean that the frame was encoded
// but a packet could not be written.
int32_t Mp4Encoder::encodeFrame(int64_t t) {
    const int64_t pts = presentationTime(t);
    frame_->pts = pts;
    int ret = avcodec_send_frame(codec_ctx_.get(), frame_.get());
    if (ret < 0) {
        QX_LOG(Error, kSource, "Error sending a frame for encoding");
        logFfmpegReason(kSource, ret);
        return -1;
    }
    // Advanced only after the encoder took the frame, so a refused frame leaves the times as they
    // were.
    last_pts_ = pts;
    file_has_frames_ = true;
    pts_counter_ = pts + kFramePeriodUs;

    int32_t status = 0;
    for (;;) {
        ret = avcodec_receive_packet(codec_ctx_.get(), packet_.get());
        // EAGAIN is the normal end here: the encoder wants another frame before it gives more
        // output.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            QX_LOG(Error, kSource, "Error during encoding");
            logFfmpegReason(kSource, ret);
            return -1;
        }
        // A failed write does not end the loop, so the encoder's remaining packets are still
        // collected.
        if (writePacket(false) < 0) status = -1;
    }
    return status;
}

// Needs both contexts, so callers check isOpen first. An error on the way is remembered in the
// status, but the trailer and the close are still attempted.
int32_t Mp4Encoder::finishOutput() {
    int32_t status = 0;
    // A null frame tells the encoder that no more input follows, so it hands out what it still
    // holds.
    int ret = avcodec_send_frame(codec_ctx_.get(), nullptr);
    if (ret < 0) {
        QX_LOG(Error, kSource, "Failed to send flush frame to encoder.");
        logFfmpegReason(kSource, ret);
        status = -1;
    } else {
        int retries = 0;
        for (;;) {
            ret = avcodec_receive_packet(codec_ctx_.get(), packet_.get());
            if (ret == AVERROR_EOF) break;
            // The count covers the whole drain. The 1001st EAGAIN falls through to the error
            // branch below and ends the loop.
            if (ret == AVERROR(EAGAIN) && ++retries <= kMaxDrainRetries) continue;
            if (ret < 0) {
                QX_LOG(Error, kSource, "Error receiving packet during flush: %d", ret);
                status = -1;
                break;
            }
            if (writePacket(true) < 0) status = -1;
        }
    }
    const uint64_t failures = write_failures_->total();
    // With 7 failures of which the last log line told of 4, this reports 7; nothing is logged when
    // the last report was complete.
    if (failures > reported_failures_)
        QX_LOG(Error, kSource, "%" PRIu64 " encoded frames could not be written to %s.", failures,
               output_path_.c_str());
    ret = av_write_trailer(format_ctx_.get());
    if (ret < 0) {
        QX_LOG(Error, kSource, "Failed to write the video trailer of %s. (%s)", output_path_.c_str(),
               ffmpegErrorText(ret).c_str());
        status = -1;
    }
    AVFormatContext* fmt = format_ctx_.get();
    if (!(fmt->oformat->flags & AVFMT_NOFILE) && fmt->pb) {
        // Closed here rather than by the deleter, so that an error in writing the last buffered
        // bytes is seen. avio_closep also clears pb, which leaves the deleter nothing to close.
        ret = avio_closep(&fmt->pb);
        if (ret < 0) {
            QX_LOG(Error, kSource, "Failed to close the video file %s. (%s)", output_path_.c_str(),
                   ffmpegErrorText(ret).c_str());
            status = -1;
        }
    }
    releaseOutput();
    return status;
}

// The stream belongs to the format context, so its pointer is cleared along with it. pts_counter_
// is left as it is.
void Mp4Encoder::releaseOutput() {
    format_ctx_.reset();
    video_stream_ = nullptr;
    file_has_frames_ = false;
    output_path_.clear();
    write_failures_.reset();
}

int32_t Mp4Encoder::flushAndClose(const PictureShape& picture) {
    if (!isOpen()) {
        QX_LOG(Error, kSource, "flushAndCloseVideo: Missing format or codec context.");
        return -1;
    }
    // finishOutput clears output_path_, and the message below still needs it.
    const std::string path = output_path_;
    const int32_t status = finishOutput();
    // A drained encoder takes no further frames: a fresh one serves the next file.
    if (openH264Encoder(picture) < 0) {
        QX_LOG(Error, kSource, "Could not reopen codec after flush.");
        return -1;
    }
    if (status < 0) {
        QX_LOG(Error, kSource, "The video %s was closed with errors.", path.c_str());
        return -1;
    }
    QX_LOG(Info, kSource, "Video flushed and closed successfully.");
    return 0;
}

}  // namespace quorvex
