// The owning pointers of FFmpeg objects shared by the encoder and the MP4 reader.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "VideoTestUtil.h"
#include "tools/FfmpegPtr.h"

namespace quorvex {
namespace {

using test::TempDir;

// avformat_free_context() does not close `pb`, so the owning pointer has to do that itself when it
// releases an output. The proof is the file size: bytes still waiting in the buffer reach the disk
// only if the release flushes them.
TEST(FfmpegPtr, AnOutputReleasedWithItsFileOpenClosesTheFile) {
    TempDir dir;
    const std::string path = dir.file("header-only.mp4");
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()), 0);
    // `raw` is a borrowed alias from here on. A failing ASSERT returns early and leaves the
    // clean-up to `output`.
    FfmpegPtr<AVFormatContext> output(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    ASSERT_NE(stream, nullptr);
    // No encoder is opened, so the codec and size that the muxer needs for the header are filled
    // in by hand.
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    stream->codecpar->width = 16;
    stream->codecpar->height = 16;
    stream->time_base = AVRational{1, 1000000};
    ASSERT_GE(avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(raw, nullptr), 0);
    // Without this flush the header could still sit in the buffer and would be counted as part of
    // the tail below.
    avio_flush(raw->pb);
    const auto header = std::filesystem::file_size(path);
    const std::vector<unsigned char> tail(100, 0x55);
    avio_write(raw->pb, tail.data(), static_cast<int>(tail.size()));  // held in FFmpeg's buffer
    EXPECT_EQ(std::filesystem::file_size(path), header);
    output.reset();
    // The file grows by exactly 100 bytes: the tail got out, and the release added no trailer.
    EXPECT_EQ(std::filesystem::file_size(path), header + tail.size())
        << "the file was not flushed and closed";
}

TEST(FfmpegPtr, AnOpenInputIsClosed) {
    TempDir dir;
    const std::string path = dir.file("clip.mp4");
    ASSERT_TRUE(test::writeBgrVideo(path, 64, 48, {test::makeBgr(64, 48, 0)}, {}));
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    FfmpegPtr<AVFormatContext> input(raw);
    // Probing the streams can allocate more inside the context, which gives the release more to
    // free than a bare open would.
    ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
    EXPECT_EQ(raw->nb_streams, 1u);
    input.reset();  // the sanitizer build finds what closing leaves behind
}

TEST(FfmpegPtr, AllocatedFramesHaveAlignedRowsOrAreEmpty) {
    // 346 * 3 is 1038 bytes, which is not a multiple of 32, so an unpadded row would fail the
    // alignment check; the next multiple is 1056.
    const auto frame = allocFrame(AV_PIX_FMT_BGR24, 346, 3);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 346);
    EXPECT_EQ(frame->height, 3);
    EXPECT_EQ(frame->format, AV_PIX_FMT_BGR24);
    EXPECT_GE(frame->linesize[0], 346 * 3);
    EXPECT_EQ(frame->linesize[0] % 32, 0);
    // An impossible size or format gives null, not a frame without buffers, so one null check
    // covers both.
    EXPECT_EQ(allocFrame(AV_PIX_FMT_BGR24, 0, 3), nullptr);
    EXPECT_EQ(allocFrame(AV_PIX_FMT_NONE, 16, 16), nullptr);
}

}  // namespace
}  // namespace quorvex
