// The public converter: checks each call against the converter's state and hands the work to its
// three parts, the pixel converter, the H.264 / MP4 encoder and the JPEG writer.

#include "quorvex/DataToVideoConverter.h"

#include "quorvex/base/Logger.h"
#include "tools/ConverterParts.h"
#include "tools/FfmpegLog.h"
#include "tools/FfmpegText.h"
#include "tools/JpegWriter.h"
#include "tools/Mp4Encoder.h"
#include "tools/PixelConverter.h"

namespace quorvex {

namespace {

constexpr const char* kSource = kConverterLogSource;

}  // namespace

// The pixel converter fills a frame that belongs to the video encoder or the JPEG writer, and that
// part then encodes it. The checks below guard this hand-over.
struct DataToVideoConverter::Impl {
    PixelConverter pixels;
    Mp4Encoder video;
    JpegWriter jpeg;
    bool initialized = false;  ///< initVideoConverter has succeeded

    /// The frames allocated by initVideoConverter still have the sizes and formats in force.
    bool framesMatch(const char* caller) const {
        // The format and size setters stay callable after init, but a successful init does not run
        // again. A change from 1280x720 to 1920x1080 is therefore refused here instead of being
        // written into frames made for the old size.
        if (pixels.sourceFrameMatches() && pixels.destination().describes(*video.frame())) return true;
        QX_LOG(Error, kSource, "%s: sizes or formats changed after initVideoConverter().", caller);
        return false;
    }

    // Stops at the first failed check, so one call logs one reason. framesMatch() comes last
    // because it dereferences the encoder's frame, which needs the encoder check to have passed.
    bool readyToEncode(const char* caller, AVPixelFormat source, const char* formatMessage) const {
        // Both tests are needed: initialized stays true once set, while the encoder can be lost
        // when closing a video fails to make it ready again.
        if (!initialized || !video.hasEncoder()) {
            QX_LOG(Error, kSource,
                   "%s: the converter is not initialised. Please call initVideoConverter() first.", caller);
            return false;
        }
        if (pixels.source().format != source) {
            QX_LOG(Error, kSource, "%s", formatMessage);
            return false;
        }
        if (!video.isOpen()) {
            QX_LOG(Error, kSource, "%s: no output file is open. Please call setOutputFile() first.", caller);
            return false;
        }
        return framesMatch(caller);
    }

    /// The vector form of an image holds at least `needed` bytes.
    static bool holds(const char* caller, size_t size, size_t needed) {
        // A larger vector is accepted. The pointer overloads cannot make this check, so their
        // callers must guarantee the size: a 1920x1080 BGR24 image needs 6220800 bytes.
        if (size >= needed) return true;
        QX_LOG(Error, kSource, "%s: the image holds %zu bytes, %zu needed.", caller, size, needed);
        return false;
    }
};

DataToVideoConverter::DataToVideoConverter() : impl_(std::make_unique<Impl>()) { routeFfmpegLog(); }

DataToVideoConverter::~DataToVideoConverter() = default;

void DataToVideoConverter::setConverterFmt(AVPixelFormat src, AVPixelFormat dst) {
    impl_->pixels.setFormats(src, dst);
}

// Height comes before width in both pairs. All four are int32_t, so a swap compiles without
// complaint.
void DataToVideoConverter::setConverterFrameSize(int32_t srcHeight, int32_t srcWidth, int32_t dstHeight,
                                                 int32_t dstWidth) {
    impl_->pixels.setSizes(srcHeight, srcWidth, dstHeight, dstWidth);
}

std::string DataToVideoConverter::encoderName() const { return impl_->video.encoderName(); }

// The formats and sizes must be set before this call, which allocates for them. Once it has
// succeeded, a further call returns 0 without applying new settings.
int32_t DataToVideoConverter::initVideoConverter() {
    Impl& d = *impl_;
    if (d.initialized) {
        QX_LOG(Warning, kSource, "initVideoConverter: the converter is already initialised.");
        return 0;
    }
    if (d.video.open(d.pixels.destination()) < 0) return -1;
    if (!d.pixels.allocateSourceFrame()) return -1;
    const PictureShape destination = d.pixels.destination();
    if (d.jpeg.open(destination.width, destination.height) < 0) return -1;
    // Set only after all three parts are ready, so a failed attempt can be repeated from the
    // start.
    d.initialized = true;
    return 0;
}

int32_t DataToVideoConverter::setOutputFile(const std::string& path) {
    Impl& d = *impl_;
    if (!d.initialized || !d.video.hasEncoder()) {
        QX_LOG(Error, kSource,
               "setOutputFile: codec_ctx_ not initialized. Please call initVideoConverter() first.");
        return -1;
    }
    if (d.video.isOpen()) {
        QX_LOG(Warning, kSource, "setOutputFile: finishing the open video %s first.",
               d.video.outputPath().c_str());
        // Whether the new file is opened depends on the encoder being ready afterwards, not on the
        // result of this call.
        flushAndCloseVideo();
        if (!d.video.hasEncoder()) return -1;  // the encoder could not be made ready again (logged)
    }
    return d.video.openOutput(path);
}

int32_t DataToVideoConverter::setJpegOutputPath(const std::string& dir) {
    impl_->jpeg.setOutputPath(dir);
    return 0;
}

int32_t DataToVideoConverter::nv12ToVideo(const uint8_t* nv12, int64_t t) {
    Impl& d = *impl_;
    if (!d.readyToEncode("nv12ToVideo", AV_PIX_FMT_NV12, "Sws scale fmt is not AV_PIX_FMT_NV12")) return -1;
    if (!nv12) {
        QX_LOG(Error, kSource, "nv12ToVideo: no image.");
        return -1;
    }
    // A failed conversion returns before encodeFrame(), so a frame without the new image is not
    // encoded.
    if (d.pixels.nv12ToFrame(nv12, d.video.frame()) < 0) return -1;
    return d.video.encodeFrame(t);
}

int32_t DataToVideoConverter::nv12ToVideo(const std::vector<uint8_t>& nv12, int64_t t) {
    const PictureShape source = impl_->pixels.source();
    // The size is checked only for an NV12 source. With another format the pointer overload
    // reports the wrong format, which is the real cause, rather than a byte count. An empty
    // configured size needs 0 bytes and is likewise left to the checks there.
    if (source.format == AV_PIX_FMT_NV12 &&
        !Impl::holds("nv12ToVideo", nv12.size(), nv12Bytes(source.width, source.height)))
        return -1;
    return nv12ToVideo(nv12.data(), t);
}

// Despite the name, the input is packed BGR24, with blue as the first byte of each pixel.
int32_t DataToVideoConverter::rgbToVideo(const uint8_t* bgr, int64_t t) {
    Impl& d = *impl_;
    if (!d.readyToEncode("rgbToVideo", AV_PIX_FMT_BGR24, "Sws scale fmt is not AV_PIX_FMT_BGR24")) return -1;
    if (!bgr) {
        QX_LOG(Error, kSource, "rgbToVideo: no image.");
        return -1;
    }
    if (d.pixels.bgrToFrame(bgr, d.video.frame(), PixelConverter::Output::Destination) < 0) return -1;
    return d.video.encodeFrame(t);
}

int32_t DataToVideoConverter::rgbToVideo(const std::vector<uint8_t>& bgr, int64_t t) {
    const PictureShape source = impl_->pixels.source();
    // Unlike the NV12 overload, this checks the size whatever the source format is, at three bytes
    // per pixel.
    if (!Impl::holds("rgbToVideo", bgr.size(), bgrBytes(source.width, source.height))) return -1;
    return rgbToVideo(bgr.data(), t);
}

int32_t DataToVideoConverter::rgbToJpeg(const uint8_t* bgr, int64_t t) {
    Impl& d = *impl_;
    // readyToEncode() is not used here because it demands an open video file, which a JPEG does
    // not need.
    if (!d.initialized) {
        QX_LOG(Error, kSource,
               "rgbToJpeg: the converter is not initialised. Please call initVideoConverter() first.");
        return -1;
    }
    if (d.pixels.source().format != AV_PIX_FMT_BGR24) {
        QX_LOG(Error, kSource, "Sws scale fmt is not AV_PIX_FMT_BGR24");
        return -1;
    }
    if (!bgr) {
        QX_LOG(Error, kSource, "rgbToJpeg: no image.");
        return -1;
    }
    if (!d.framesMatch("rgbToJpeg")) return -1;
    // The JPEG frame gets full-range YUV 4:2:0 whatever the destination format, while rgbToVideo()
    // converts to the destination.
    if (d.pixels.bgrToFrame(bgr, d.jpeg.frame(), PixelConverter::Output::FullRangeYuv420) < 0) return -1;
    return d.jpeg.write(t);
}

int32_t DataToVideoConverter::rgbToJpeg(const std::vector<uint8_t>& bgr, int64_t t) {
    const PictureShape source = impl_->pixels.source();
    if (!Impl::holds("rgbToJpeg", bgr.size(), bgrBytes(source.width, source.height))) return -1;
    return rgbToJpeg(bgr.data(), t);
}

// Needs only the formats and sizes, not initVideoConverter(), since it writes straight into the
// caller's buffer. That buffer needs room for destination width * height * 3 bytes, which the
// vector overload ensures itself.
int32_t DataToVideoConverter::nv12ToRGB(const uint8_t* nv12, uint8_t* bgr) {
    Impl& d = *impl_;
    if (!nv12 || !bgr) {
        QX_LOG(Error, kSource, "nv12ToRGB: no image.");
        return -1;
    }
    const PictureShape source = d.pixels.source(), destination = d.pixels.destination();
    if (source.format != AV_PIX_FMT_NV12 || destination.format != AV_PIX_FMT_BGR24) {
        QX_LOG(Error, kSource,
               "nv12ToRGB: the formats are %s to %s, not AV_PIX_FMT_NV12 to AV_PIX_FMT_BGR24.",
               pixelFormatName(source.format), pixelFormatName(destination.format));
        return -1;
    }
    return d.pixels.nv12ToBgr(nv12, bgr);
}

int32_t DataToVideoConverter::nv12ToRGB(const std::vector<uint8_t>& nv12, std::vector<uint8_t>& bgr) {
    const PictureShape source = impl_->pixels.source(), destination = impl_->pixels.destination();
    if (source.format == AV_PIX_FMT_NV12 &&
        !Impl::holds("nv12ToRGB", nv12.size(), nv12Bytes(source.width, source.height)))
        return -1;
    const size_t bytes = bgrBytes(destination.width, destination.height);
    // Grows the vector but does not shrink it, so the image may fill only its front: 640x480 takes
    // the first 921600 bytes. This comes before the format check, so the vector can grow even when
    // the call then fails.
    if (bgr.size() < bytes) bgr.resize(bytes);
    return nv12ToRGB(nv12.data(), bgr.data());
}

int32_t DataToVideoConverter::flushAndCloseVideo() {
    // The destination shape goes along because closing also makes the encoder ready again;
    // setOutputFile() can then open the next video without another initVideoConverter().
    return impl_->video.flushAndClose(impl_->pixels.destination());
}

}  // namespace quorvex
