/*
 * Decodes the video stream of a file with FFmpeg and hands out its pictures as BGR24 frames
 * stamped in microseconds. Loading opens the demuxer and decoder, decodes the whole stream once to
 * list the frame times, then seeks back to the first frame. Seeks pick a time from that list,
 * restart the demuxer at or before it and decode forward until the frame is reached. That frame
 * stays pending in the shared decoder frame, and the next read converts and delivers it. Reads and
 * seeks share one position and fail until a load has succeeded.
 */
#include "quorvex/Mp4FileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cinttypes>
#include <limits>

#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"
#include "tools/FfmpegLog.h"
#include "tools/FfmpegPtr.h"
#include "tools/FfmpegText.h"
#include "tools/FfmpegThreads.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "Mp4FileReader";
constexpr AVRational kMicroseconds{1, 1000000};
constexpr size_t kScalerSlack = 64;
#if QX_FFMPEG_THREADS
constexpr int kDecoderThreads = 0;  // as many as the machine has
#else
constexpr int kDecoderThreads = 1;
#endif

// The YUVJ formats carry full range in the format itself, so a frame may use one while its
// color_range field is left unset. convertFrame therefore checks both.
bool isFullRangeFormat(int format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

}  // namespace

/// Everything FFmpeg holds for one reader: the open file, its decoder, the scaler to BGR24 and
/// the listed frame times.
struct Mp4FileReader::Impl {
    explicit Impl(std::string path) : file_path_(std::move(path)) {}
    ~Impl() { release(); }

    bool loadFile();
    bool readFrameTimestamps();
    bool openDecoder();
    // Handles both starting points of a read: a frame that a seek left pending, or else the next
    // one from the decoder.
    bool decodeNext(uint64_t& time);
    bool frameTime(const AVFrame* frame, uint64_t& time) const;
    bool convertFrame(uint64_t time, ApsFrame& frame);
    bool getNextFrame(ApsFrame& frame);
    bool seekTime(uint64_t t);
    /// Moves the read position to the last frame at or before `t` (false when `t` is before the
    /// first frame).
    bool seekFrameAt(uint64_t t);
    bool seekTo(uint64_t target);
    bool restartAt(int64_t streamTime);
    bool requireLoaded(const char* caller) const;
    void release();

    std::string file_path_;
    // Microsecond times of the frames decodeNext delivered during loading, in output order. The
    // seeks search it by bisection, so it must be ascending. release() leaves it alone; loadFile
    // clears it.
    std::vector<uint64_t> frame_timestamps_;
    FfmpegPtr<AVFormatContext> format_ctx_;
    int32_t video_stream_index_ = -1;
    // Points into format_ctx_ and is not owned, so it must be dropped whenever that context goes.
    AVStream* video_stream_ = nullptr;
    FfmpegPtr<AVCodecContext> codec_ctx_;
    FfmpegPtr<SwsContext> sws_ctx_;
    // Holds the pixels rgb_frame_ points at. av_image_fill_arrays only sets pointers, so freeing
    // the frame does not free this buffer.
    FfmpegPtr<uint8_t> rgb_buffer_;
    FfmpegPtr<AVPacket> packet_;
    FfmpegPtr<AVFrame> frame_;
    FfmpegPtr<AVFrame> rgb_frame_;  ///< the BGR24 picture handed out, in the size of the video

    bool loaded_ = false;        ///< loadFile succeeded
    bool draining_ = false;      ///< the end of the file was reached and handed to the decoder
    bool pending_ = false;       ///< frame_ holds a decoded frame that is still to be delivered
    uint64_t pending_time_ = 0;  ///< its time
};

// The base class is initialised before impl_, so it gets its copy of the path before the string is
// moved away.
Mp4FileReader::Mp4FileReader(std::string path)
    : ApsFileReader(path), impl_(std::make_unique<Impl>(std::move(path))) {
    routeFfmpegLog();
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
Mp4FileReader::~Mp4FileReader() = default;

// The size members change only after a successful load; a failed one leaves their earlier values.
bool Mp4FileReader::loadFile() {
    if (!impl_->loadFile()) return false;
    frame_width_ = static_cast<uint16_t>(impl_->rgb_frame_->width);  // checked to fit by loadFile
    frame_height_ = static_cast<uint16_t>(impl_->rgb_frame_->height);
    return true;
}

bool Mp4FileReader::getNextFrame(ApsFrame& frame) { return impl_->getNextFrame(frame); }

bool Mp4FileReader::getTimeStamps(std::vector<uint64_t>& timestamps) {
    timestamps = impl_->frame_timestamps_;
    return true;
}

bool Mp4FileReader::seekTime(uint64_t t) { return impl_->seekTime(t); }

bool Mp4FileReader::getFrameGivenTimeStamp(uint64_t t, ApsFrame& frame) {
    if (!impl_->seekFrameAt(t)) return false;
    return getNextFrame(frame);
}

// Zero-based. The index is turned into its listed time and goes through the time seek, so each
// call repositions the reader and sequential reading continues after frame n.
bool Mp4FileReader::getNFrame(int32_t n, ApsFrame& frame) {
    const std::vector<uint64_t>& times = impl_->frame_timestamps_;
    if (n < 0 || static_cast<size_t>(n) >= times.size()) return false;
    return getFrameGivenTimeStamp(times[static_cast<size_t>(n)], frame);
}

// Also the clean-up for a load that fails halfway, so it must work with any subset of the members
// set. Calling it twice does no harm.
void Mp4FileReader::Impl::release() {
    loaded_ = false;
    draining_ = false;
    pending_ = false;
    format_ctx_.reset();
    codec_ctx_.reset();
    sws_ctx_.reset();
    frame_.reset();
    packet_.reset();
    rgb_frame_.reset();
    rgb_buffer_.reset();
    video_stream_ = nullptr;
    video_stream_index_ = -1;
}

bool Mp4FileReader::Impl::requireLoaded(const char* caller) const {
    if (loaded_) return true;
    QX_LOG(Error, kSource, "%s: no video is loaded. Please call loadFile() first.", caller);
    return false;
}

// Needs video_stream_ to be set. The codec parameters, time base and thread settings must all be
// in place before avcodec_open2, which takes them over.
bool Mp4FileReader::Impl::openDecoder() {
    const AVCodec* codec = avcodec_find_decoder(video_stream_->codecpar->codec_id);
    if (!codec) {
        QX_LOG(Error, kSource, "No decoder for the video codec %s in %s.",
               avcodec_get_name(video_stream_->codecpar->codec_id), file_path_.c_str());
        return false;
    }
    codec_ctx_.reset(avcodec_alloc_context3(codec));
    if (!codec_ctx_) {
        QX_LOG(Error, kSource, "Could not allocate the video decoder context.");
        return false;
    }
    int ret = avcodec_parameters_to_context(codec_ctx_.get(), video_stream_->codecpar);
    if (ret < 0) {
        QX_LOG(Error, kSource, "Could not copy the stream parameters to the decoder. (%s)",
               ffmpegErrorText(ret).c_str());
        return false;
    }
    codec_ctx_->pkt_timebase = video_stream_->time_base;
    codec_ctx_->thread_count = kDecoderThreads;
    // Frame threading makes the decoder hold back several frames, so the last ones come out only
    // through the draining step in decodeNext.
    codec_ctx_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    ret = avcodec_open2(codec_ctx_.get(), codec, nullptr);
    if (ret < 0) {
        QX_LOG(Error, kSource, "Could not open the video decoder. (%s)", ffmpegErrorText(ret).c_str());
        return false;
    }
    return true;
}

// Starts from a clean state, so it can be called again on the same object. loaded_ is set last;
// the decoding and seeking done in here use helpers that do not check it.
bool Mp4FileReader::Impl::loadFile() {
    release();
    frame_timestamps_.clear();

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        QX_LOG(Error, kSource, "Could not allocate the input format context.");
        return false;
    }
    const std::string input_file_path_utf8 = local8bitToUtf8(file_path_);
    int ret = avformat_open_input(&raw, input_file_path_utf8.c_str(), nullptr, nullptr);
    if (ret < 0) {  // FFmpeg has freed the context
        QX_LOG(Error, kSource, "Could not open the video file %s. (%s)", file_path_.c_str(),
               ffmpegErrorText(ret).c_str());
        return false;
    }
    // Ownership is taken only after a successful open; from here on release() closes the input.
    format_ctx_.reset(raw);
    ret = avformat_find_stream_info(raw, nullptr);
    if (ret < 0) {
        QX_LOG(Error, kSource, "Could not read the streams of %s. (%s)", file_path_.c_str(),
               ffmpegErrorText(ret).c_str());
        release();
        return false;
    }

    // Attached pictures, such as cover art, are also video streams and are passed over. The loop
    // does not stop at a match, so with several candidates the last one is used.
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* s = raw->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video_stream_index_ = static_cast<int32_t>(i);
    }
    if (video_stream_index_ < 0) {
        QX_LOG(Error, kSource, "No video stream found!");
        release();
        return false;
    }
    video_stream_ = raw->streams[video_stream_index_];
    // Tells the demuxer to drop packets of the other streams early. decodeNext still checks the
    // stream index of what it gets.
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (static_cast<int32_t>(i) != video_stream_index_) raw->streams[i]->discard = AVDISCARD_ALL;

    const int width = video_stream_->codecpar->width;
    const int height = video_stream_->codecpar->height;
    // The public width and height are 16-bit, so a larger size is refused here, before anything is
    // allocated for it.
    if (width <= 0 || height <= 0 || width > std::numeric_limits<uint16_t>::max() ||
        height > std::numeric_limits<uint16_t>::max()) {
        QX_LOG(Error, kSource, "Unsupported video size %dx%d in %s.", width, height, file_path_.c_str());
        release();
        return false;
    }

    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    rgb_frame_.reset(av_frame_alloc());
    if (!frame_ || !packet_ || !rgb_frame_) {
        QX_LOG(Error, kSource, "Failed to allocate AVFrame");
        release();
        return false;
    }
    rgb_frame_->width = width;
    rgb_frame_->height = height;
    rgb_frame_->format = AV_PIX_FMT_BGR24;
    // Alignment 1 packs the rows without padding, which convertFrame relies on for its byte count:
    // 1920x1080 gives 1920 * 1080 * 3 = 6220800 bytes, and the slack is added on top.
    const int bytes = av_image_get_buffer_size(AV_PIX_FMT_BGR24, width, height, 1);
    // The scaler's vector code may write a few bytes past the last packed row.
    if (bytes > 0)
        rgb_buffer_.reset(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(bytes) + kScalerSlack)));
    if (!rgb_buffer_ || av_image_fill_arrays(rgb_frame_->data, rgb_frame_->linesize, rgb_buffer_.get(),
                                             AV_PIX_FMT_BGR24, width, height, 1) < 0) {
        QX_LOG(Error, kSource, "Could not allocate the picture buffer for %dx%d.", width, height);
        release();
        return false;
    }

    if (!openDecoder()) {
        release();
        return false;
    }
    if (!readFrameTimestamps()) {
        QX_LOG(Error, kSource, "No decodable video frame in %s.", file_path_.c_str());
        release();
        return false;
    }
    loaded_ = true;
    return true;
}

// Rescaling rounds to the nearest microsecond: in a 1/90000 time base, pts 3003 is 33366.67 and
// becomes 33367. Listing and seeking both use this function, so their times compare exactly.
// Frames with no time or a negative one are refused.
bool Mp4FileReader::Impl::frameTime(const AVFrame* frame, uint64_t& time) const {
    int64_t ts = frame->pts;
    if (ts == AV_NOPTS_VALUE) ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return false;
    const int64_t us = av_rescale_q(ts, video_stream_->time_base, kMicroseconds);
    if (us < 0) return false;
    time = static_cast<uint64_t>(us);
    return true;
}

// Leaves the next frame with a usable time in frame_, which the caller must unref. The decoder is
// asked for output first and gets a packet only when it reports EAGAIN, so a send never meets a
// full decoder. False means the end of the stream or a decoding error.
bool Mp4FileReader::Impl::decodeNext(uint64_t& time) {
    for (;;) {
        int ret = avcodec_receive_frame(codec_ctx_.get(), frame_.get());
        if (ret >= 0) {
            if (frameTime(frame_.get(), time)) return true;
            av_frame_unref(frame_.get());  // a frame without a usable time is passed over
            continue;
        }
        if (ret == AVERROR_EOF) return false;
        if (ret != AVERROR(EAGAIN)) {
            QX_LOG(Error, kSource, "Decoding %s failed. (%s)", file_path_.c_str(),
                   ffmpegErrorText(ret).c_str());
            return false;
        }
        // The decoder has already been given the end, so there is nothing left to feed it.
        if (draining_) return false;

        ret = av_read_frame(format_ctx_.get(), packet_.get());
        if (ret < 0) {
            if (ret != AVERROR_EOF)
                QX_LOG(Warning, kSource, "Reading %s stopped. (%s)", file_path_.c_str(),
                       ffmpegErrorText(ret).c_str());
            draining_ = true;  // hand the end to the decoder, which then gives what it holds back
            avcodec_send_packet(codec_ctx_.get(), nullptr);
            continue;
        }
        if (packet_->stream_index != video_stream_index_) {
            av_packet_unref(packet_.get());
            continue;
        }
        // The decoder keeps its own reference to the data, so the packet can be unreferenced at
        // once. A rejected packet is logged and reading goes on with the next.
        ret = avcodec_send_packet(codec_ctx_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (ret < 0)
            QX_LOG(Warning, kSource, "A packet of %s could not be decoded. (%s)", file_path_.c_str(),
                   ffmpegErrorText(ret).c_str());
    }
}

// Decodes the complete stream, so loading time grows with its length. Afterwards the demuxer is at
// the end and the decoder drained; seekTo makes both usable again and leaves the first frame
// pending.
bool Mp4FileReader::Impl::readFrameTimestamps() {
    frame_timestamps_.clear();
    uint64_t time = 0;
    while (decodeNext(time)) {
        frame_timestamps_.push_back(time);
        av_frame_unref(frame_.get());
    }
    if (frame_timestamps_.empty()) return false;
    return seekTo(frame_timestamps_.front());
}

// The backward flag asks for a key frame at or before streamTime. The flush discards frames from
// the old position and also ends draining, without which the decoder would accept no more packets.
// A pending frame is dropped with them.
bool Mp4FileReader::Impl::restartAt(int64_t streamTime) {
    const int ret = av_seek_frame(format_ctx_.get(), video_stream_index_, streamTime, AVSEEK_FLAG_BACKWARD);
    if (ret < 0) {
        QX_LOG(Error, kSource, "Seek frame failed!");
        logFfmpegReason(kSource, ret);
        return false;
    }
    avcodec_flush_buffers(codec_ctx_.get());
    av_frame_unref(frame_.get());
    draining_ = false;
    pending_ = false;
    return true;
}

// Leaves the first frame at or after target pending. If frames are listed at 0, 40000 and 80000
// and a seek to 40000 first yields 80000, decoding restarts from the beginning, skips 0 and stops
// at 40000. Among frames with equal times, the earliest decoded is taken.
bool Mp4FileReader::Impl::seekTo(uint64_t target) {
    if (!restartAt(av_rescale_q(static_cast<int64_t>(target), kMicroseconds, video_stream_->time_base)))
        return false;
    bool first = true;
    bool fromStart = false;
    uint64_t time = 0;
    while (decodeNext(time)) {
        if (time >= target) {
            if (time > target && first && !fromStart) {
                // The demuxer restarted past the frame (its key frame decodes later than it shows):
                // decode from the beginning instead.
                if (!restartAt(std::numeric_limits<int64_t>::min())) return false;
                // Allows one such restart per seek; without it, a target with no exact match could
                // loop forever.
                fromStart = true;
                continue;
            }
            pending_ = true;
            pending_time_ = time;
            return true;
        }
        first = false;
        QX_LOG(Info, kSource, "Skip frame: %" PRIu64, time);
        av_frame_unref(frame_.get());
    }
    QX_LOG(Error, kSource, "Seek frame failed!");
    QX_LOG(Debug, kSource, "No frame at %" PRIu64 " in %s.", target, file_path_.c_str());
    return false;
}

bool Mp4FileReader::Impl::convertFrame(uint64_t time, ApsFrame& out) {
    const AVFrame* f = frame_.get();
    const int width = rgb_frame_->width, height = rgb_frame_->height;
    // sws_getCachedContext returns the same scaler or frees it and makes a new one, so ownership
    // is released to it and the result taken back. The source size and format come from the frame,
    // as they may change mid-stream; the output keeps the size found at load.
    sws_ctx_.reset(sws_getCachedContext(sws_ctx_.release(), f->width, f->height,
                                        static_cast<AVPixelFormat>(f->format), width, height,
                                        AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws_ctx_) {
        QX_LOG(Error, kSource, "Could not create the scaler for %dx%d %s.", f->width, f->height,
               pixelFormatName(static_cast<AVPixelFormat>(f->format)));
        return false;
    }
    // Follow the frame's colour matrix and range (a cached scaler keeps what was set before).
    const int range = (f->color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(f->format)) ? 1 : 0;
    int* inv_table = nullptr;
    int* table = nullptr;
    int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws_ctx_.get(), &inv_table, &src_range, &table, &dst_range, &brightness,
                                 &contrast, &saturation) >= 0) {
        const int* coefficients = sws_getCoefficients(f->colorspace);
        // A colour matrix is four coefficients. Setting the details rebuilds the scaler's tables,
        // so it is done only when the matrix or source range differs from what is set.
        if (src_range != range || !std::equal(coefficients, coefficients + 4, inv_table))
            sws_setColorspaceDetails(sws_ctx_.get(), coefficients, range, table, dst_range, brightness,
                                     contrast, saturation);
    }
    const int rows =
        sws_scale(sws_ctx_.get(), f->data, f->linesize, 0, f->height, rgb_frame_->data, rgb_frame_->linesize);
    if (rows <= 0) {
        QX_LOG(Error, kSource, "Could not convert a decoded frame to BGR24.");
        return false;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    out = ApsFrame(width, height, time, time, rgb_buffer_.get(), bytes, false);
    return true;
}

// A frame that cannot be converted is still consumed: the pending flag is cleared and frame_
// unreferenced, so the next call moves on to the following frame.
bool Mp4FileReader::Impl::getNextFrame(ApsFrame& frame) {
    if (!requireLoaded("getNextFrame")) return false;
    uint64_t time = 0;
    if (pending_) {
        time = pending_time_;
        pending_ = false;
    } else if (!decodeNext(time)) {
        return false;
    }
    const bool ok = convertFrame(time, frame);
    av_frame_unref(frame_.get());
    return ok;
}

// Picks the last listed time not above t. With frames at 40000 and 80000, 79999 goes to 40000 and
// 80000 to itself, while 100 is moved up to 40000. front() is valid because a loaded reader has at
// least one listed frame.
bool Mp4FileReader::Impl::seekTime(uint64_t t) {
    if (!requireLoaded("seekTime")) return false;
    const auto it = std::upper_bound(frame_timestamps_.begin(), frame_timestamps_.end(), t);
    const uint64_t target = it == frame_timestamps_.begin() ? frame_timestamps_.front() : *(it - 1);
    if (!seekTo(target)) return false;
    QX_LOG(Info, kSource, "Seek to time: %" PRIu64, target);
    return true;
}

bool Mp4FileReader::Impl::seekFrameAt(uint64_t t) {
    if (!requireLoaded("getFrameGivenTimeStamp")) return false;
    const auto it = std::upper_bound(frame_timestamps_.begin(), frame_timestamps_.end(), t);
    // Unlike seekTime, a time before the first frame is refused, and the read position stays where
    // it was.
    if (it == frame_timestamps_.begin()) return false;
    const uint64_t target = *(it - 1);
    QX_LOG(Info, kSource, "Seek to time: %" PRIu64, target);
    return seekTo(target);
}

}  // namespace quorvex
