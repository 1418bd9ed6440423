/*
 * Turns packed NV12 and BGR24 images into frames or packed BGR24 through libswscale. A conversion
 * first asks prepare() for a scaler that fits the sizes and formats in force, then brings the
 * input into memory the scaler may read past, and hands plane pointers and strides to scale().
 * Changing formats or sizes builds nothing; the next conversion does. The scalers, the source
 * frame and the staging buffers are members reused from call to call, so two conversions on one
 * object must not overlap. bgrToFrame() also needs allocateSourceFrame() to have succeeded since
 * the last change of source size or format.
 */
#include "tools/PixelConverter.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

#include <cstring>

#include "quorvex/base/Logger.h"
#include "tools/FfmpegText.h"
#include "tools/FfmpegThreads.h"

// Large pictures are converted in slices on FFmpeg's threads; sliced scaling needs libswscale 6.1
// (FFmpeg 5.0).
#if QX_FFMPEG_THREADS && LIBSWSCALE_VERSION_INT >= AV_VERSION_INT(6, 1, 100)
#define QX_SLICED_SCALER 1
#else
// With 0, prepare() asks for one thread and scale() is left with the sws_scale() path alone.
#define QX_SLICED_SCALER 0
#endif

namespace quorvex {

namespace {

constexpr const char* kSource = kConverterLogSource;
constexpr size_t kScalerSlack = 64;  // bytes the scaler may touch past the end of a packed image
// Rows that are a multiple of this many bytes skip the staging copy.
constexpr int32_t kScalerRowAlign = 64;

#if QX_SLICED_SCALER
// Given no free function, av_buffer_create() would install one that frees the planes; this one
// leaves them to their owner.
void keepMemory(void*, uint8_t*) {}

bool borrowPlanes(AVFrame* f, const uint8_t* const planes[4], const int strides[4],
                  const PictureShape& shape) {
    f->width = shape.width;
    f->height = shape.height;
    f->format = shape.format;
    for (int i = 0; i < 4; ++i) {
        // AVFrame has no read-only planes, so the const is cast away for input pictures too; the
        // scaler only reads those.
        f->data[i] = const_cast<uint8_t*>(planes[i]);
        f->linesize[i] = strides[i];
    }
    // The buffer marks the frame as reference-counted; its size of 1 does not describe the planes.
    // An output frame without a buffer would make sws_scale_frame() allocate its own memory, and
    // the result would miss the caller's planes.
    f->buf[0] = av_buffer_create(f->data[0], 1, keepMemory, nullptr, 0);
    return f->buf[0] != nullptr;
}
#endif

}  // namespace

void PixelConverter::setFormats(AVPixelFormat src, AVPixelFormat dst) {
    src_.format = src;
    dst_.format = dst;
    sws_ctx_.ctx.reset();  // rebuilt for the formats and sizes in force at its next use
    jpeg_sws_ctx_.ctx.reset();
}

// Takes heights before widths. The scalers stay until prepare() sees that their shape differs, and
// the source frame keeps its old size until allocateSourceFrame() runs again.
void PixelConverter::setSizes(int32_t srcHeight, int32_t srcWidth, int32_t dstHeight, int32_t dstWidth) {
    src_.height = srcHeight;
    src_.width = srcWidth;
    dst_.height = dstHeight;
    dst_.width = dstWidth;
}

bool PixelConverter::allocateSourceFrame() {
    src_frame_ = allocPicture(src_);
    return src_frame_ != nullptr;
}

bool PixelConverter::sourceFrameMatches() const { return src_frame_ && src_.describes(*src_frame_); }

// The returned context still belongs to `scaler` and lasts until its next rebuild or setFormats().
// Null means the build failed and was logged.
SwsContext* PixelConverter::prepare(Scaler& scaler, AVPixelFormat dst, bool fullRange) {
    ScalerShape wanted{src_, {dst_.width, dst_.height, dst}, fullRange};
    // The thread count is part of the shape because scale() picks its path by it.
    wanted.threads = QX_SLICED_SCALER ? workerThreads(src_.width, src_.height, dst_.width, dst_.height) : 1;
    if (scaler.ctx && scaler.shape == wanted) return scaler.ctx.get();
    scaler.shape = ScalerShape{};
    scaler.ctx.reset(sws_alloc_context());
    // The fast special-case converters ignore the output range and round chroma down (grey
    // would come back tinted); accurate rounding avoids them.
    const int64_t flags = SWS_POINT | SWS_ACCURATE_RND;
    SwsContext* c = scaler.ctx.get();
    // The options must be set before sws_init_context(), which fixes the conversion; the first
    // failure ends the chain.
    if (!c || av_opt_set_int(c, "srcw", src_.width, 0) < 0 || av_opt_set_int(c, "srch", src_.height, 0) < 0 ||
        av_opt_set_int(c, "src_format", src_.format, 0) < 0 || av_opt_set_int(c, "dstw", dst_.width, 0) < 0 ||
        av_opt_set_int(c, "dsth", dst_.height, 0) < 0 || av_opt_set_int(c, "dst_format", dst, 0) < 0 ||
        av_opt_set_int(c, "sws_flags", flags, 0) < 0 ||
        av_opt_set_int(c, "dst_range", fullRange ? 1 : 0, 0) < 0 ||
        (wanted.threads > 1 && av_opt_set_int(c, "threads", wanted.threads, 0) < 0) ||
        sws_init_context(c, nullptr, nullptr) < 0) {
        QX_LOG(Error, kSource, "Could not create the scaler from %dx%d %s to %dx%d %s.", src_.width,
               src_.height, pixelFormatName(src_.format), dst_.width, dst_.height, pixelFormatName(dst));
        scaler.ctx.reset();
        return nullptr;
    }
    // Recorded only after a successful build, so a failed one is tried again at the next call.
    scaler.shape = wanted;
    return c;
}

int32_t PixelConverter::scale(SwsContext* sws, const ScalerShape& shape, const uint8_t* const src[4],
                              const int srcStride[4], uint8_t* const dst[4], const int dstStride[4]) {
    int ret = 0;
#if QX_SLICED_SCALER
    if (shape.threads > 1) {
        // The sliced scaler works on frames: lay reference-counted frames over the planes (the
        // buffers only borrow the memory).
        FfmpegPtr<AVFrame> in(av_frame_alloc()), out(av_frame_alloc());
        if (!in || !out || !borrowPlanes(in.get(), src, srcStride, shape.src) ||
            !borrowPlanes(out.get(), dst, dstStride, shape.dst)) {
            logFrameAllocFailure();
            return -1;
        }
        ret = sws_scale_frame(sws, out.get(), in.get());
    } else
#endif
    {
        // One call covers the whole picture: the slice starts at row 0 and is the full source
        // height.
        ret = sws_scale(sws, src, srcStride, 0, shape.src.height, dst, dstStride);
    }
    if (ret < 0) {
        QX_LOG(Error, kSource, "Could not convert the picture. (%s)", ffmpegErrorText(ret).c_str());
        return -1;
    }
    // A successful scaler call may return a positive value, such as the number of rows written;
    // callers get plain 0.
    return 0;
}

bool PixelConverter::bgrSource(const uint8_t* bgr, const uint8_t* (&planes)[4], int (&strides)[4]) {
    // The scaler's BGR24 readers load whole vectors and run past the end of a packed image, so the
    // picture goes through the padded source frame.
    if (!makeWritable(src_frame_.get())) return false;
    // Packed rows follow each other without gaps, 3000 bytes apart for a width of 1000, while the
    // frame's rows may be further apart. Hence the copy row by row.
    const size_t row = static_cast<size_t>(src_.width) * 3;
    for (int32_t y = 0; y < src_.height; ++y)
        std::memcpy(src_frame_->data[0] + static_cast<ptrdiff_t>(y) * src_frame_->linesize[0],
                    bgr + static_cast<size_t>(y) * row, row);
    for (int i = 0; i < 4; ++i) {
        planes[i] = src_frame_->data[i];
        strides[i] = src_frame_->linesize[i];
    }
    return true;
}

// Returns the caller's image when its width is a multiple of 64, otherwise a copy with slack that
// lasts until the next call. A width of 1280 passes straight through; 1000 leaves a remainder of
// 40 and is copied.
const uint8_t* PixelConverter::paddedNv12(const uint8_t* nv12) {
    if (src_.width % kScalerRowAlign == 0) return nv12;
    const size_t bytes = nv12Bytes(src_.width, src_.height);
    staging_in_.resize(bytes + kScalerSlack);
    std::memcpy(staging_in_.data(), nv12, bytes);
    return staging_in_.data();
}

int32_t PixelConverter::nv12ToFrame(const uint8_t* nv12, AVFrame* frame) {
    SwsContext* sws = prepare(sws_ctx_, dst_.format, false);
    if (!sws || !makeWritable(frame)) return -1;
    nv12 = paddedNv12(nv12);
    // The interleaved chroma plane follows the luma plane directly and has the same stride: at
    // 1280x720 it starts at byte 921600.
    const uint8_t* src_slice[4] = {nv12, nv12 + static_cast<size_t>(src_.width) * src_.height, nullptr,
                                   nullptr};
    const int src_stride[4] = {src_.width, src_.width, 0, 0};
    return scale(sws, sws_ctx_.shape, src_slice, src_stride, frame->data, frame->linesize);
}

int32_t PixelConverter::bgrToFrame(const uint8_t* bgr, AVFrame* frame, Output output) {
    const bool forJpeg = output == Output::FullRangeYuv420;
    // JPEG output has its own scaler, so alternating between the two outputs does not rebuild one
    // each time.
    Scaler& scaler = forJpeg ? jpeg_sws_ctx_ : sws_ctx_;
    SwsContext* sws = prepare(scaler, forJpeg ? AV_PIX_FMT_YUV420P : dst_.format, forJpeg);
    const uint8_t* planes[4];
    int strides[4];
    if (!sws || !bgrSource(bgr, planes, strides) || !makeWritable(frame)) return -1;
    return scale(sws, scaler.shape, planes, strides, frame->data, frame->linesize);
}

int32_t PixelConverter::nv12ToBgr(const uint8_t* nv12, uint8_t* bgr) {
    SwsContext* sws = prepare(sws_ctx_, dst_.format, false);
    if (!sws) return -1;
    nv12 = paddedNv12(nv12);
    // A destination width of 1280 gives rows of 3840 bytes, 60 times 64, and is written in place.
    // A width of 1000 gives 3000 bytes, remainder 56, and goes through staging.
    const bool direct = (dst_.width * 3) % kScalerRowAlign == 0;
    const size_t bytes = bgrBytes(dst_.width, dst_.height);
    if (!direct) staging_out_.resize(bytes + kScalerSlack);
    const uint8_t* srcSlice[4] = {nv12, nv12 + static_cast<size_t>(src_.width) * src_.height, nullptr,
                                  nullptr};
    const int srcStride[4] = {src_.width, src_.width, 0, 0};
    uint8_t* dstSlice[4] = {direct ? bgr : staging_out_.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {dst_.width * 3, 0, 0, 0};
    if (scale(sws, sws_ctx_.shape, srcSlice, srcStride, dstSlice, dstStride) < 0) return -1;
    // Copies the image without the slack, so nothing is written past the end of the caller's
    // buffer.
    if (!direct) std::memcpy(bgr, staging_out_.data(), bytes);
    return 0;
}

}  // namespace quorvex
