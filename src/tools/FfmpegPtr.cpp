/*
 * Frees each kind of FFmpeg object when its FfmpegPtr lets go, and builds picture frames that own
 * their buffers.
 */
#include "tools/FfmpegPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace quorvex {

namespace {

constexpr int kFrameAlign = 32;

}  // namespace

void FfmpegDeleter::operator()(AVCodecContext* p) const noexcept { avcodec_free_context(&p); }

void FfmpegDeleter::operator()(AVFormatContext* p) const noexcept {
    // An iformat marks a demuxer; avformat_close_input closes its input and frees the context as
    // well, so nothing may touch p afterwards.
    if (p->iformat) {
        avformat_close_input(&p);
        return;
    }
    // avformat_free_context leaves pb open, so the file is closed first, while p still exists.
    if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && p->pb) avio_closep(&p->pb);
    avformat_free_context(p);
}

void FfmpegDeleter::operator()(AVFrame* p) const noexcept { av_frame_free(&p); }
void FfmpegDeleter::operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
void FfmpegDeleter::operator()(SwsContext* p) const noexcept { sws_freeContext(p); }
void FfmpegDeleter::operator()(uint8_t* p) const noexcept { av_free(p); }

FfmpegPtr<AVFrame> allocFrame(AVPixelFormat format, int32_t width, int32_t height) {
    FfmpegPtr<AVFrame> f(av_frame_alloc());
    if (!f) return f;
    f->format = format;
    f->width = width;
    f->height = height;
    // The buffer sizes come from the three fields above; on failure the caller gets an empty
    // pointer.
    if (av_frame_get_buffer(f.get(), kFrameAlign) < 0) f.reset();
    return f;
}

}  // namespace quorvex
