#pragma once

// Encoder of pictures: pixel-format conversion and scaling, H.264 video in an MP4 file, single
// JPEG images, and NV12 to BGR24 conversion for display. Built on FFmpeg.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// FFmpeg's pixel formats name the formats; nothing else of FFmpeg is part of this interface.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include "quorvex/Export.h"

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
/// Writes into a video file that fail (a full disk) are logged once, then at most once a second
/// with the count so far on a line of its own; flushAndCloseVideo logs the file's count when some
/// went unreported. Each call still answers -1 when its own frame was not written.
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
    struct Impl;  ///< the pixel converter, the H.264 / MP4 encoder and the JPEG writer
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex
