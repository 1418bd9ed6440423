#pragma once

// Reading of recorded APS video, frame by frame or by time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/Export.h"
#include "quorvex/base/ApsFrame.h"

namespace quorvex {

/// A recorded APS video. Frames come out as BGR24 `ApsFrame`s whose two times are the frame's
/// time in microseconds. Make one with createFileReader, then call loadFile before reading.
class QUORVEX_EXPORT ApsFileReader {
public:
    /// A reader for `path` when its extension (from the last ".") is exactly ".mp4"; otherwise
    /// an empty pointer. The reader is not loaded yet.
    static std::unique_ptr<ApsFileReader> createFileReader(std::string path);

    /// The size is 3840 x 2160 until a file is loaded. The path is not kept here.
    explicit ApsFileReader(std::string path);
    virtual ~ApsFileReader();
    ApsFileReader(const ApsFileReader&) = default;
    ApsFileReader& operator=(const ApsFileReader&) = default;

    uint16_t getWidth() const { return frame_width_; }
    uint16_t getHeight() const { return frame_height_; }

    /// Opens the file, prepares decoding and lists the time of every frame; the next frame read is
    /// the first one. False when the file cannot be opened or holds no decodable video.
    virtual bool loadFile() = 0;
    /// Moves the read position to the last frame at or before `t` (the first frame for a `t`
    /// before it, the last frame for a `t` after it): the next getNextFrame delivers that frame.
    virtual bool seekTime(uint64_t t) = 0;
    /// Replaces `timestamps` with the time of every frame in microseconds, in display order.
    virtual bool getTimeStamps(std::vector<uint64_t>& timestamps) = 0;
    /// The frame at the read position; false at the end of the video (the frame is untouched).
    virtual bool getNextFrame(ApsFrame& frame) = 0;
    /// The n-th frame (from 0); false when n is out of range.
    virtual bool getNFrame(int32_t n, ApsFrame& frame) = 0;
    /// The last frame at or before `t`; false when `t` is before the first frame. The next
    /// getNextFrame delivers the frame after it.
    virtual bool getFrameGivenTimeStamp(uint64_t t, ApsFrame& frame) = 0;

protected:
    uint16_t frame_width_ = 3840;
    uint16_t frame_height_ = 2160;
};

}  // namespace quorvex
