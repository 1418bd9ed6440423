#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvex {

/// Bytes of one NV12 frame of width x height: the luma plane plus half as much chroma (width x
/// height x 1.5, rounded down).
constexpr std::size_t nv12FrameBytes(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

/// What the fusion camera's frame recording writes its frames with: one video output at a time,
/// opened, fed with NV12 frames at their times, and finished. Used from one thread at a time.
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;

    /// Opens a new output (the previous one is finished first). False, logged, when it cannot.
    virtual bool open(const std::string& path) = 0;
    /// Encodes one NV12 frame of the encoder's size at `time` (µs). False, logged, when the frame
    /// did not reach the output (a full disk): the output is then incomplete, and the recording
    /// hands it no further frame.
    virtual bool encode(const uint8_t* nv12, int64_t time) = 0;
    /// Finishes the output: the frames still in the encoder, the trailer, the file closed.
    virtual bool finish() = 0;
};

/// The H.264 / MP4 encoder (DataToVideoConverter) for NV12 frames of width x height; null when
/// it cannot be set up (the converter has logged why).
std::unique_ptr<FrameEncoder> makeMp4FrameEncoder(int width, int height);

}  // namespace quorvex
