#include "quorvex/DataToVideoConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"
#include "tools/FfmpegLog.h"
#include "tools/FfmpegText.h"
#include "tools/FfmpegThreads.h"

// Large pictures are converted and JPEG-encoded in slices on FFmpeg's threads; sliced scaling
// needs libswscale 6.1 (FFmpeg 5.0).
#if QX_FFMPEG_THREADS && LIBSWSCALE_VERSION_INT >= AV_VERSION_INT(6, 1, 100)
#define QX_SLICED_SCALER 1
#else
#define QX_SLICED_SCALER 0
#endif

namespace quorvex {

namespace {

constexpr const char* kSource = "DataToVideoConverter";
constexpr int64_t kFramePeriodUs = 33333;  // running time step: 30 frames per second
constexpr int kFrameAlign = 32;
constexpr int64_t kH264BitRate = 60000000;
// Every frame is a key frame, so the encoder works intra-only; this preset keeps 3840 x 2160 above
// 30 frames per second on 8 cores.
constexpr const char* kX264Preset = "veryfast";
constexpr int kJpegQscale = 2;          // MJPEG quantiser scale: 1 (best) to 31
constexpr int kMaxDrainRetries = 1000;  // bound on EAGAIN answers while draining
const char* kPreferredH264[] = {"libx264", "h264_mf"};
constexpr size_t kScalerSlack = 64;  // bytes the scaler may touch past the end of a packed image
constexpr int32_t kScalerRowAlign = 64;
constexpr unsigned kMaxWorkerThreads = 8;

/// Bytes of an NV12 image of w x h with row stride w (chroma rows rounded up for an odd height).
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

AVFrame* allocFrame(AVPixelFormat format, int32_t width, int32_t height) {
    AVFrame* f = av_frame_alloc();
    if (!f) return nullptr;
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, kFrameAlign) < 0) av_frame_free(&f);
    return f;
}

/// Worker threads for a picture: pictures of at least a quarter of 1280 x 720 are split.
int workerThreads(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
#if QX_FFMPEG_THREADS
    const int64_t pixels = std::max(int64_t{srcW} * srcH, int64_t{dstW} * dstH);
    if (pixels < 1280 * 720 / 4) return 1;
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkerThreads));
#else
    (void)srcW, (void)srcH, (void)dstW, (void)dstH;
    return 1;
#endif
}

#if QX_SLICED_SCALER
void keepMemory(void*, uint8_t*) {}

bool borrowPlanes(AVFrame* f, const uint8_t* const planes[4], const int strides[4], int32_t w, int32_t h,
                  AVPixelFormat format) {
    f->width = w;
    f->height = h;
    f->format = format;
    for (int i = 0; i < 4; ++i) {
        f->data[i] = const_cast<uint8_t*>(planes[i]);
        f->linesize[i] = strides[i];
    }
    f->buf[0] = av_buffer_create(f->data[0], 1, keepMemory, nullptr, 0);
    return f->buf[0] != nullptr;
}
#endif

/// Releases the packet's payload when it goes out of scope.
struct PacketUnref {
    AVPacket* packet;
    ~PacketUnref() { av_packet_unref(packet); }
};

}  // namespace

void DataToVideoConverter::FfmpegDeleter::operator()(AVCodecContext* p) const noexcept {
    avcodec_free_context(&p);
}
void DataToVideoConverter::FfmpegDeleter::operator()(AVFormatContext* p) const noexcept {
    if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && p->pb) avio_closep(&p->pb);
    avformat_free_context(p);
}
void DataToVideoConverter::FfmpegDeleter::operator()(AVFrame* p) const noexcept { av_frame_free(&p); }
void DataToVideoConverter::FfmpegDeleter::operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
void DataToVideoConverter::FfmpegDeleter::operator()(SwsContext* p) const noexcept { sws_freeContext(p); }

DataToVideoConverter::DataToVideoConverter() { routeFfmpegLog(); }

DataToVideoConverter::~DataToVideoConverter() {
    if (format_ctx_ && codec_ctx_ && video_stream_) finishOutput();
}

void DataToVideoConverter::setConverterFmt(AVPixelFormat src, AVPixelFormat dst) {
    src_pix_fmt_ = src;
    dst_pix_fmt_ = dst;
    sws_ctx_.reset();  // rebuilt for the formats and sizes in force at its next use
    jpeg_sws_ctx_.reset();
}

void DataToVideoConverter::setConverterFrameSize(int32_t srcHeight, int32_t srcWidth, int32_t dstHeight,
                                                 int32_t dstWidth) {
    src_height_ = srcHeight;
    src_width_ = srcWidth;
    dst_height_ = dstHeight;
    dst_width_ = dstWidth;
}

std::string DataToVideoConverter::encoderName() const { return codec_ ? codec_->name : std::string(); }

const AVCodec* DataToVideoConverter::find_preferred_h264_encoder() {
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

int32_t DataToVideoConverter::openH264Encoder() {
    codec_ctx_.reset();
    // 4:2:0 chroma needs even sides; checked here because an encoder that refuses the size
    // also leaks what it had set up.
    if (dst_pix_fmt_ == AV_PIX_FMT_YUV420P && (dst_width_ % 2 != 0 || dst_height_ % 2 != 0)) {
        QX_LOG(Error, kSource, "Could not open codec.");
        QX_LOG(Debug, kSource, "%dx%d is not an even picture size, as 4:2:0 chroma needs.", dst_width_,
               dst_height_);
        return -1;
    }
    FfmpegPtr<AVCodecContext> ctx(avcodec_alloc_context3(codec_));
    if (!ctx) {
        QX_LOG(Error, kSource, "Could not open codec.");
        return -1;
    }
    ctx->width = dst_width_;
    ctx->height = dst_height_;
    ctx->pix_fmt = dst_pix_fmt_;
    ctx->time_base = time_base_;
    ctx->framerate = AVRational{fps_, 1};
    ctx->gop_size = 1;
    ctx->keyint_min = 1;
    ctx->bit_rate = kH264BitRate;
    // MP4 keeps the parameter sets in the stream header.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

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

int32_t DataToVideoConverter::initVideoConverter() {
    if (initialized_) {
        QX_LOG(Warning, kSource, "initVideoConverter: the converter is already initialised.");
        return 0;
    }
    codec_ = find_preferred_h264_encoder();
    if (!codec_) {
        QX_LOG(Error, kSource, "H.264 encoder not found.");
        return -1;
    }
    QX_LOG(Info, kSource, "Using encoder: %s", codec_->name);
    if (openH264Encoder() < 0) return -1;

    frame_.reset(allocFrame(dst_pix_fmt_, dst_width_, dst_height_));
    if (!frame_) {
        QX_LOG(Error, kSource, "Could not allocate the video frame data");
        return -1;
    }
    src_frame_.reset(allocFrame(src_pix_fmt_, src_width_, src_height_));
    if (!src_frame_) {
        QX_LOG(Error, kSource, "Could not allocate the video frame data");
        return -1;
    }

    jpeg_codec_ = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!jpeg_codec_) {
        QX_LOG(Error, kSource, "JPEG codec not found.");
        return -1;
    }
    jpeg_codec_ctx_.reset(avcodec_alloc_context3(jpeg_codec_));
    if (!jpeg_codec_ctx_) {
        QX_LOG(Error, kSource, "Could not allocate JPEG codec context.");
        return -1;
    }
    jpeg_codec_ctx_->pix_fmt = AV_PIX_FMT_YUVJ420P;
    jpeg_codec_ctx_->color_range = AVCOL_RANGE_JPEG;
    jpeg_codec_ctx_->width = dst_width_;
    jpeg_codec_ctx_->height = dst_height_;
    jpeg_codec_ctx_->time_base = AVRational{1, 25};
    jpeg_codec_ctx_->flags |= AV_CODEC_FLAG_QSCALE;
    jpeg_codec_ctx_->global_quality = FF_QP2LAMBDA * kJpegQscale;
    // Large images are encoded in slices on the encoder's threads.
    jpeg_codec_ctx_->thread_count = workerThreads(dst_width_, dst_height_, dst_width_, dst_height_);
    jpeg_codec_ctx_->thread_type = FF_THREAD_SLICE;
    int ret = avcodec_open2(jpeg_codec_ctx_.get(), jpeg_codec_, nullptr);
    if (ret < 0) {
        QX_LOG(Error, kSource, "Could not open JPEG codec.");
        logFfmpegReason(kSource, ret);
        jpeg_codec_ctx_.reset();
        return -1;
    }
    jpeg_frame_.reset(allocFrame(AV_PIX_FMT_YUVJ420P, dst_width_, dst_height_));
    if (!jpeg_frame_) {
        QX_LOG(Error, kSource, "Could not allocate the video frame data");
        return -1;
    }
    jpeg_frame_->color_range = AVCOL_RANGE_JPEG;

    packet_.reset(av_packet_alloc());
    if (!packet_) {
        QX_LOG(Error, kSource, "Could not allocate the packet.");
        return -1;
    }
    initialized_ = true;
    return 0;
}

int32_t DataToVideoConverter::setOutputFile(const std::string& path) {
    const std::string output_filename = local8bitToUtf8(path);
    if (!initialized_ || !codec_ctx_) {
        QX_LOG(Error, kSource,
               "setOutputFile: codec_ctx_ not initialized. Please call initVideoConverter() first.");
        return -1;
    }
    if (format_ctx_) {
        QX_LOG(Warning, kSource, "setOutputFile: finishing the open video %s first.", output_path_.c_str());
        flushAndCloseVideo();
        if (!codec_ctx_) return -1;  // the encoder could not be made ready again (logged)
    }

    AVFormatContext* raw = nullptr;
    int ret = avformat_alloc_output_context2(&raw, nullptr, "mp4", output_filename.c_str());
    if (ret < 0 || !raw) {
        QX_LOG(Error, kSource, "Failed to allocate output format context.");
        return -1;
    }
    format_ctx_.reset(raw);

    video_stream_ = avformat_new_stream(raw, nullptr);
    if (!video_stream_) {
        QX_LOG(Error, kSource, "Failed to create new stream.");
        releaseOutput();
        return -1;
    }
    if (avcodec_parameters_from_context(video_stream_->codecpar, codec_ctx_.get()) < 0) {
        QX_LOG(Error, kSource, "Failed to copy codec parameters to stream.");
        releaseOutput();
        return -1;
    }
    video_stream_->time_base = codec_ctx_->time_base;
    video_stream_->avg_frame_rate = AVRational{fps_, 1};

    if (!(raw->oformat->flags & AVFMT_NOFILE)) {
        ret = avio_open(&raw->pb, output_filename.c_str(), AVIO_FLAG_WRITE);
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
    output_path_ = path;
    file_has_frames_ = false;
    QX_LOG(Info, kSource, "Output file set to: %s", path.c_str());
    return 0;
}

int32_t DataToVideoConverter::setJpegOutputPath(const std::string& dir) {
    jpeg_output_path_ = dir;
    return 0;
}

SwsContext* DataToVideoConverter::scaler(FfmpegPtr<SwsContext>& ctx, ScalerShape& built, AVPixelFormat dst,
                                         int32_t dstWidth, int32_t dstHeight, bool fullRange) {
    ScalerShape wanted{src_width_, src_height_, dstWidth, dstHeight, src_pix_fmt_, dst, fullRange};
    wanted.threads = QX_SLICED_SCALER ? workerThreads(src_width_, src_height_, dstWidth, dstHeight) : 1;
    if (ctx && built == wanted) return ctx.get();
    built = ScalerShape{};
    ctx.reset(sws_alloc_context());
    // The fast special-case converters ignore the output range and round chroma down (grey
    // would come back tinted); accurate rounding avoids them.
    const int64_t flags = SWS_POINT | SWS_ACCURATE_RND;
    SwsContext* c = ctx.get();
    if (!c || av_opt_set_int(c, "srcw", src_width_, 0) < 0 || av_opt_set_int(c, "srch", src_height_, 0) < 0 ||
        av_opt_set_int(c, "src_format", src_pix_fmt_, 0) < 0 || av_opt_set_int(c, "dstw", dstWidth, 0) < 0 ||
        av_opt_set_int(c, "dsth", dstHeight, 0) < 0 || av_opt_set_int(c, "dst_format", dst, 0) < 0 ||
        av_opt_set_int(c, "sws_flags", flags, 0) < 0 ||
        av_opt_set_int(c, "dst_range", fullRange ? 1 : 0, 0) < 0 ||
        (wanted.threads > 1 && av_opt_set_int(c, "threads", wanted.threads, 0) < 0) ||
        sws_init_context(c, nullptr, nullptr) < 0) {
        QX_LOG(Error, kSource, "Could not create the scaler from %dx%d %s to %dx%d %s.", src_width_,
               src_height_, pixelFormatName(src_pix_fmt_), dstWidth, dstHeight, pixelFormatName(dst));
        ctx.reset();
        return nullptr;
    }
    built = wanted;
    return c;
}

int32_t DataToVideoConverter::scale(SwsContext* sws, const ScalerShape& shape, const uint8_t* const src[4],
                                    const int srcStride[4], uint8_t* const dst[4], const int dstStride[4]) {
    int ret = 0;
#if QX_SLICED_SCALER
    if (shape.threads > 1) {
        // The sliced scaler works on frames: lay reference-counted frames over the planes (the
        // buffers only borrow the memory).
        FfmpegPtr<AVFrame> in(av_frame_alloc()), out(av_frame_alloc());
        if (!in || !out ||
            !borrowPlanes(in.get(), src, srcStride, shape.src_width, shape.src_height, shape.src) ||
            !borrowPlanes(out.get(), dst, dstStride, shape.dst_width, shape.dst_height, shape.dst)) {
            QX_LOG(Error, kSource, "Could not allocate the video frame data");
            return -1;
        }
        ret = sws_scale_frame(sws, out.get(), in.get());
    } else
#endif
    {
        ret = sws_scale(sws, src, srcStride, 0, shape.src_height, dst, dstStride);
    }
    if (ret < 0) {
        QX_LOG(Error, kSource, "Could not convert the picture. (%s)", ffmpegErrorText(ret).c_str());
        return -1;
    }
    return 0;
}

bool DataToVideoConverter::sourceMatchesFrames(const char* caller) const {
    if (src_frame_->width == src_width_ && src_frame_->height == src_height_ && frame_->width == dst_width_ &&
        frame_->height == dst_height_ && src_frame_->format == src_pix_fmt_ && frame_->format == dst_pix_fmt_)
        return true;
    QX_LOG(Error, kSource, "%s: sizes or formats changed after initVideoConverter().", caller);
    return false;
}

bool DataToVideoConverter::bgrSource(const uint8_t* bgr, const uint8_t* (&planes)[4], int (&strides)[4]) {
    // The scaler's BGR24 readers load whole vectors and run past the end of a packed image, so the
    // picture goes through the padded source frame.
    if (av_frame_make_writable(src_frame_.get()) < 0) {
        QX_LOG(Error, kSource, "Could not allocate the video frame data");
        return false;
    }
    const size_t row = static_cast<size_t>(src_width_) * 3;
    for (int32_t y = 0; y < src_height_; ++y)
        std::memcpy(src_frame_->data[0] + static_cast<ptrdiff_t>(y) * src_frame_->linesize[0],
                    bgr + static_cast<size_t>(y) * row, row);
    for (int i = 0; i < 4; ++i) {
        planes[i] = src_frame_->data[i];
        strides[i] = src_frame_->linesize[i];
    }
    return true;
}

const uint8_t* DataToVideoConverter::paddedNv12(const uint8_t* nv12) {
    if (src_width_ % kScalerRowAlign == 0) return nv12;
    const size_t bytes = nv12Bytes(src_width_, src_height_);
    staging_in_.resize(bytes + kScalerSlack);
    std::memcpy(staging_in_.data(), nv12, bytes);
    return staging_in_.data();
}

bool DataToVideoConverter::readyToEncode(const char* caller, AVPixelFormat source,
                                         const char* formatMessage) const {
    if (!initialized_ || !codec_ctx_) {
        QX_LOG(Error, kSource,
               "%s: the converter is not initialised. Please call initVideoConverter() first.", caller);
        return false;
    }
    if (src_pix_fmt_ != source) {
        QX_LOG(Error, kSource, "%s", formatMessage);
        return false;
    }
    if (!format_ctx_ || !video_stream_) {
        QX_LOG(Error, kSource, "%s: no output file is open. Please call setOutputFile() first.", caller);
        return false;
    }
    return sourceMatchesFrames(caller);
}

int64_t DataToVideoConverter::presentationTime(int64_t t) const {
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

int32_t DataToVideoConverter::writePacket(bool inFlush) {
    if (packet_->duration <= 0) packet_->duration = kFramePeriodUs;  // in the encoder's 1/1000000 base
    av_packet_rescale_ts(packet_.get(), codec_ctx_->time_base, video_stream_->time_base);
    packet_->stream_index = video_stream_->index;
    const int ret = av_interleaved_write_frame(format_ctx_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (ret < 0) {
        if (inFlush)
            QX_LOG(Error, kSource, "Failed to write frame during flush.");
        else
            QX_LOG(Error, kSource, "Failed to write an encoded frame to %s.", output_path_.c_str());
        logFfmpegReason(kSource, ret);
        return -1;
    }
    return 0;
}

int32_t DataToVideoConverter::encodeFrame(int64_t t) {
    const int64_t pts = presentationTime(t);
    frame_->pts = pts;
    int ret = avcodec_send_frame(codec_ctx_.get(), frame_.get());
    if (ret < 0) {
        QX_LOG(Error, kSource, "Error sending a frame for encoding");
        logFfmpegReason(kSource, ret);
        return -1;
    }
    last_pts_ = pts;
    file_has_frames_ = true;
    pts_counter_ = pts + kFramePeriodUs;

    int32_t status = 0;
    for (;;) {
        ret = avcodec_receive_packet(codec_ctx_.get(), packet_.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            QX_LOG(Error, kSource, "Error during encoding");
            logFfmpegReason(kSource, ret);
            return -1;
        }
        if (writePacket(false) < 0) status = -1;
    }
    return status;
}

int32_t DataToVideoConverter::nv12ToVideo(const uint8_t* nv12, int64_t t) {
    if (!readyToEncode("nv12ToVideo", AV_PIX_FMT_NV12, "Sws scale fmt is not AV_PIX_FMT_NV12")) return -1;
    if (!nv12) {
        QX_LOG(Error, kSource, "nv12ToVideo: no image.");
        return -1;
    }
    SwsContext* sws = scaler(sws_ctx_, sws_shape_, dst_pix_fmt_, dst_width_, dst_height_, false);
    if (!sws) return -1;
    if (av_frame_make_writable(frame_.get()) < 0) {
        QX_LOG(Error, kSource, "Could not allocate the video frame data");
        return -1;
    }
    nv12 = paddedNv12(nv12);
    const uint8_t* src_slice[4] = {nv12, nv12 + static_cast<size_t>(src_width_) * src_height_, nullptr,
                                   nullptr};
    const int src_stride[4] = {src_width_, src_width_, 0, 0};
    if (scale(sws, sws_shape_, src_slice, src_stride, frame_->data, frame_->linesize) < 0) return -1;
    return encodeFrame(t);
}

int32_t DataToVideoConverter::nv12ToVideo(const std::vector<uint8_t>& nv12, int64_t t) {
    if (src_pix_fmt_ == AV_PIX_FMT_NV12 && nv12.size() < nv12Bytes(src_width_, src_height_)) {
        QX_LOG(Error, kSource, "nv12ToVideo: the image holds %zu bytes, %zu needed.", nv12.size(),
               nv12Bytes(src_width_, src_height_));
        return -1;
    }
    return nv12ToVideo(nv12.data(), t);
}

int32_t DataToVideoConverter::rgbToVideo(const uint8_t* bgr, int64_t t) {
    if (!readyToEncode("rgbToVideo", AV_PIX_FMT_BGR24, "Sws scale fmt is not AV_PIX_FMT_BGR24")) return -1;
    if (!bgr) {
        QX_LOG(Error, kSource, "rgbToVideo: no image.");
        return -1;
    }
    SwsContext* sws = scaler(sws_ctx_, sws_shape_, dst_pix_fmt_, dst_width_, dst_height_, false);
    const uint8_t* planes[4];
    int strides[4];
    if (!sws || !bgrSource(bgr, planes, strides)) return -1;
    if (av_frame_make_writable(frame_.get()) < 0) {
        QX_LOG(Error, kSource, "Could not allocate the video frame data");
        return -1;
    }
    if (scale(sws, sws_shape_, planes, strides, frame_->data, frame_->linesize) < 0) return -1;
    return encodeFrame(t);
}

int32_t DataToVideoConverter::rgbToVideo(const std::vector<uint8_t>& bgr, int64_t t) {
    if (bgr.size() < bgrBytes(src_width_, src_height_)) {
        QX_LOG(Error, kSource, "rgbToVideo: the image holds %zu bytes, %zu needed.", bgr.size(),
               bgrBytes(src_width_, src_height_));
        return -1;
    }
    return rgbToVideo(bgr.data(), t);
}

int32_t DataToVideoConverter::rgbToJpeg(const uint8_t* bgr, int64_t t) {
    if (!initialized_) {
        QX_LOG(Error, kSource,
               "rgbToJpeg: the converter is not initialised. Please call initVideoConverter() first.");
        return -1;
    }
    if (src_pix_fmt_ != AV_PIX_FMT_BGR24) {
        QX_LOG(Error, kSource, "Sws scale fmt is not AV_PIX_FMT_BGR24");
        return -1;
    }
    if (!bgr) {
        QX_LOG(Error, kSource, "rgbToJpeg: no image.");
        return -1;
    }
    if (!sourceMatchesFrames("rgbToJpeg")) return -1;
    // Full-range YUV 4:2:0, as JPEG expects, laid out like YUV420P.
    SwsContext* sws =
        scaler(jpeg_sws_ctx_, jpeg_sws_shape_, AV_PIX_FMT_YUV420P, dst_width_, dst_height_, true);
    const uint8_t* planes[4];
    int strides[4];
    if (!sws || !bgrSource(bgr, planes, strides)) return -1;
    if (av_frame_make_writable(jpeg_frame_.get()) < 0) {
        QX_LOG(Error, kSource, "Could not allocate the video frame data");
        return -1;
    }
    if (scale(sws, jpeg_sws_shape_, planes, strides, jpeg_frame_->data, jpeg_frame_->linesize) < 0) return -1;
    jpeg_frame_->pts = jpeg_pts_++;  // the image encoder wants increasing times of its own
    jpeg_frame_->quality = jpeg_codec_ctx_->global_quality;

    if (avcodec_send_frame(jpeg_codec_ctx_.get(), jpeg_frame_.get()) < 0) {
        QX_LOG(Error, kSource, "Failed to send frame to JPEG encoder.");
        return -1;
    }
    if (avcodec_receive_packet(jpeg_codec_ctx_.get(), packet_.get()) < 0) {
        QX_LOG(Error, kSource, "Failed to receive packet from JPEG encoder.");
        return -1;
    }
    const PacketUnref unref{packet_.get()};

    const std::string name = std::to_string(t) + ".jpg";
    const std::string filename = jpeg_output_path_.empty() ? name : jpeg_output_path_ + "/" + name;
    std::ofstream out(local8bitToUtf8(filename), std::ios::binary | std::ios::trunc);
    if (!out) {
        QX_LOG(Error, kSource, "Could not open output JPEG file.");
        QX_LOG(Debug, kSource, "JPEG file: %s", filename.c_str());
        return -1;
    }
    out.write(reinterpret_cast<const char*>(packet_->data), packet_->size);
    out.close();
    if (!out) {
        QX_LOG(Error, kSource, "Failed to write the JPEG file %s.", filename.c_str());
        return -1;
    }
    QX_LOG(Info, kSource, "JPEG image saved as: %s", filename.c_str());
    return 0;
}

int32_t DataToVideoConverter::rgbToJpeg(const std::vector<uint8_t>& bgr, int64_t t) {
    if (bgr.size() < bgrBytes(src_width_, src_height_)) {
        QX_LOG(Error, kSource, "rgbToJpeg: the image holds %zu bytes, %zu needed.", bgr.size(),
               bgrBytes(src_width_, src_height_));
        return -1;
    }
    return rgbToJpeg(bgr.data(), t);
}

int32_t DataToVideoConverter::nv12ToRGB(const uint8_t* nv12, uint8_t* bgr) {
    if (!nv12 || !bgr) {
        QX_LOG(Error, kSource, "nv12ToRGB: no image.");
        return -1;
    }
    if (src_pix_fmt_ != AV_PIX_FMT_NV12 || dst_pix_fmt_ != AV_PIX_FMT_BGR24) {
        QX_LOG(Error, kSource,
               "nv12ToRGB: the formats are %s to %s, not AV_PIX_FMT_NV12 to AV_PIX_FMT_BGR24.",
               pixelFormatName(src_pix_fmt_), pixelFormatName(dst_pix_fmt_));
        return -1;
    }
    SwsContext* sws = scaler(sws_ctx_, sws_shape_, dst_pix_fmt_, dst_width_, dst_height_, false);
    if (!sws) return -1;
    nv12 = paddedNv12(nv12);
    const bool direct = (dst_width_ * 3) % kScalerRowAlign == 0;
    const size_t bytes = bgrBytes(dst_width_, dst_height_);
    if (!direct) staging_out_.resize(bytes + kScalerSlack);
    const uint8_t* srcSlice[4] = {nv12, nv12 + static_cast<size_t>(src_width_) * src_height_, nullptr,
                                  nullptr};
    const int srcStride[4] = {src_width_, src_width_, 0, 0};
    uint8_t* dstSlice[4] = {direct ? bgr : staging_out_.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {dst_width_ * 3, 0, 0, 0};
    if (scale(sws, sws_shape_, srcSlice, srcStride, dstSlice, dstStride) < 0) return -1;
    if (!direct) std::memcpy(bgr, staging_out_.data(), bytes);
    return 0;
}

int32_t DataToVideoConverter::nv12ToRGB(const std::vector<uint8_t>& nv12, std::vector<uint8_t>& bgr) {
    if (src_pix_fmt_ == AV_PIX_FMT_NV12 && nv12.size() < nv12Bytes(src_width_, src_height_)) {
        QX_LOG(Error, kSource, "nv12ToRGB: the image holds %zu bytes, %zu needed.", nv12.size(),
               nv12Bytes(src_width_, src_height_));
        return -1;
    }
    if (bgr.size() < bgrBytes(dst_width_, dst_height_)) bgr.resize(bgrBytes(dst_width_, dst_height_));
    return nv12ToRGB(nv12.data(), bgr.data());
}

int32_t DataToVideoConverter::finishOutput() {
    int32_t status = 0;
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
            if (ret == AVERROR(EAGAIN) && ++retries <= kMaxDrainRetries) continue;
            if (ret < 0) {
                QX_LOG(Error, kSource, "Error receiving packet during flush: %d", ret);
                status = -1;
                break;
            }
            if (writePacket(true) < 0) status = -1;
        }
    }
    ret = av_write_trailer(format_ctx_.get());
    if (ret < 0) {
        QX_LOG(Error, kSource, "Failed to write the video trailer of %s. (%s)", output_path_.c_str(),
               ffmpegErrorText(ret).c_str());
        status = -1;
    }
    AVFormatContext* fmt = format_ctx_.get();
    if (!(fmt->oformat->flags & AVFMT_NOFILE) && fmt->pb) {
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

void DataToVideoConverter::releaseOutput() {
    format_ctx_.reset();
    video_stream_ = nullptr;
    file_has_frames_ = false;
    output_path_.clear();
}

int32_t DataToVideoConverter::flushAndCloseVideo() {
    if (!format_ctx_ || !codec_ctx_ || !video_stream_) {
        QX_LOG(Error, kSource, "flushAndCloseVideo: Missing format or codec context.");
        return -1;
    }
    const std::string path = output_path_;
    const int32_t status = finishOutput();
    // A drained encoder takes no further frames: a fresh one serves the next file.
    if (openH264Encoder() < 0) {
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
