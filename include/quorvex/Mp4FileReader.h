#pragma once

// Reader of MP4 (or any FFmpeg-readable) video files, such as the fusion camera's recordings.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/ApsFileReader.h"
#include "quorvex/Export.h"

namespace quorvex {

/// Reads the video stream of a file (the last one when there are several) through FFmpeg.
/// Frame times are the stream's time stamps rescaled exactly to microseconds. One thread at a
/// time; failures are logged with the source "Mp4FileReader".
class QUORVEX_EXPORT Mp4FileReader : public ApsFileReader {
public:
    explicit Mp4FileReader(std::string path);
    ~Mp4FileReader() override;
    Mp4FileReader(const Mp4FileReader&) = delete;
    Mp4FileReader& operator=(const Mp4FileReader&) = delete;

    bool loadFile() override;
    bool seekTime(uint64_t t) override;
    bool getTimeStamps(std::vector<uint64_t>& timestamps) override;
    bool getNextFrame(ApsFrame& frame) override;
    bool getNFrame(int32_t n, ApsFrame& frame) override;
    bool getFrameGivenTimeStamp(uint64_t t, ApsFrame& frame) override;

private:
    struct Impl;  ///< the open file, its decoder and the frame times
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex
