#pragma once

// Reader of MP4 (or any FFmpeg-readable) video files, such as the fusion camera's recordings.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/ApsFileReader.h"
#include "quorvex/Export.h"

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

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
    struct FfmpegDeleter {
        void operator()(AVFormatContext* p) const noexcept;
        void operator()(AVCodecContext* p) const noexcept;
        void operator()(SwsContext* p) const noexcept;
        void operator()(AVFrame* p) const noexcept;
        void operator()(AVPacket* p) const noexcept;
        void operator()(uint8_t* p) const noexcept;
    };
    template <typename T>
    using FfmpegPtr = std::unique_ptr<T, FfmpegDeleter>;

    bool readFrameTimestamps();
    bool openDecoder();
    bool decodeNext(uint64_t& time);
    bool frameTime(const AVFrame* frame, uint64_t& time) const;
    bool convertFrame(uint64_t time, ApsFrame& frame);
    bool seekTo(uint64_t target);
    bool restartAt(int64_t streamTime);
    bool requireLoaded(const char* caller) const;
    void release();

    std::string file_path_;
    std::vector<uint64_t> frame_timestamps_;
    FfmpegPtr<AVFormatContext> format_ctx_;
    int32_t video_stream_index_ = -1;
    AVStream* video_stream_ = nullptr;
    const AVCodec* codec_ = nullptr;
    FfmpegPtr<AVCodecContext> codec_ctx_;
    FfmpegPtr<SwsContext> sws_ctx_;
    FfmpegPtr<uint8_t> rgb_buffer_;
    FfmpegPtr<AVPacket> packet_;
    FfmpegPtr<AVFrame> frame_;
    FfmpegPtr<AVFrame> rgb_frame_;

    bool loaded_ = false;        ///< loadFile succeeded
    bool draining_ = false;      ///< the end of the file was reached and handed to the decoder
    bool pending_ = false;       ///< frame_ holds a decoded frame that is still to be delivered
    uint64_t pending_time_ = 0;  ///< its time
};

}  // namespace quorvex
