/*
 * Encodes single pictures with the MJPEG encoder and stores each one as a file of its own. open
 * prepares the encoder, the frame and the packet; the caller then fills the frame, and write sends
 * it, takes one packet back and saves its bytes. write uses these pointers unchecked, so open must
 * have succeeded before it.
 */
#include "tools/JpegWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <fstream>

#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"
#include "tools/FfmpegText.h"
#include "tools/FfmpegThreads.h"

namespace quorvex {

namespace {

constexpr const char* kSource = kConverterLogSource;
constexpr int kJpegQscale = 2;  // MJPEG quantiser scale: 1 (best) to 31

/// Releases the packet's payload when it goes out of scope.
struct PacketUnref {
    AVPacket* packet;
    ~PacketUnref() { av_packet_unref(packet); }
};

}  // namespace

int32_t JpegWriter::open(int32_t width, int32_t height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        QX_LOG(Error, kSource, "JPEG codec not found.");
        return -1;
    }
    jpeg_codec_ctx_.reset(avcodec_alloc_context3(codec));
    if (!jpeg_codec_ctx_) {
        QX_LOG(Error, kSource, "Could not allocate JPEG codec context.");
        return -1;
    }
    jpeg_codec_ctx_->pix_fmt = AV_PIX_FMT_YUVJ420P;
    jpeg_codec_ctx_->color_range = AVCOL_RANGE_JPEG;
    jpeg_codec_ctx_->width = width;
    jpeg_codec_ctx_->height = height;
    jpeg_codec_ctx_->time_base = AVRational{1, 25};
    jpeg_codec_ctx_->flags |= AV_CODEC_FLAG_QSCALE;
    // Quality is given in lambda units, FF_QP2LAMBDA (118) to a quantiser step: 118 * 2 = 236.
    jpeg_codec_ctx_->global_quality = FF_QP2LAMBDA * kJpegQscale;
    // Large images are encoded in slices on the encoder's threads.
    jpeg_codec_ctx_->thread_count = workerThreads(width, height, width, height);
    jpeg_codec_ctx_->thread_type = FF_THREAD_SLICE;
    const int ret = avcodec_open2(jpeg_codec_ctx_.get(), codec, nullptr);
    if (ret < 0) {
        QX_LOG(Error, kSource, "Could not open JPEG codec.");
        logFfmpegReason(kSource, ret);
        // An encoder that did not open is dropped at once rather than kept half set up.
        jpeg_codec_ctx_.reset();
        return -1;
    }
    if (!allocEncoderBuffers({width, height, AV_PIX_FMT_YUVJ420P}, jpeg_frame_, packet_)) return -1;
    jpeg_frame_->color_range = AVCOL_RANGE_JPEG;
    return 0;
}

int32_t JpegWriter::write(int64_t t) {
    jpeg_frame_->pts = jpeg_pts_++;  // the image encoder wants increasing times of its own
    // With a fixed quantiser the quality travels with the frame, so it is set again for each
    // picture.
    jpeg_frame_->quality = jpeg_codec_ctx_->global_quality;

    if (avcodec_send_frame(jpeg_codec_ctx_.get(), jpeg_frame_.get()) < 0) {
        QX_LOG(Error, kSource, "Failed to send frame to JPEG encoder.");
        return -1;
    }
    // One receive per frame is enough: MJPEG has no frames that depend on later ones, and slice
    // threads add no delay. "Try again" therefore counts as a failure here.
    if (avcodec_receive_packet(jpeg_codec_ctx_.get(), packet_.get()) < 0) {
        QX_LOG(Error, kSource, "Failed to receive packet from JPEG encoder.");
        return -1;
    }
    // Declared once a packet has arrived, so every return below releases its payload and packet_
    // can be reused.
    const PacketUnref unref{packet_.get()};

    const std::string name = std::to_string(t) + ".jpg";
    // With the directory "out" and t = 1500 this gives "out/1500.jpg"; a second picture with the
    // same t replaces the first.
    const std::string filename = jpeg_output_path_.empty() ? name : jpeg_output_path_ + "/" + name;
    std::ofstream out(local8bitToUtf8(filename), std::ios::binary | std::ios::trunc);
    if (!out) {
        QX_LOG(Error, kSource, "Could not open output JPEG file.");
        QX_LOG(Debug, kSource, "JPEG file: %s", filename.c_str());
        return -1;
    }
    out.write(reinterpret_cast<const char*>(packet_->data), packet_->size);
    // Closing before the check flushes the stream's buffer, so a disk error that shows up this
    // late is still reported.
    out.close();
    if (!out) {
        QX_LOG(Error, kSource, "Failed to write the JPEG file %s.", filename.c_str());
        return -1;
    }
    QX_LOG(Info, kSource, "JPEG image saved as: %s", filename.c_str());
    return 0;
}

}  // namespace quorvex
