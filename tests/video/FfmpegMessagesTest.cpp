// What the encoder and the MP4 reader log: their own messages exactly as they stand, FFmpeg's
// reasons on a Debug line of their own, and FFmpeg's own log lines through the library's logger.

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "TestPaths.h"
#include "VideoTestUtil.h"
#include "quorvex/DataToVideoConverter.h"
#include "quorvex/Mp4FileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex {
namespace {

using test::TempDir;

/// The index of the record of that level and source whose text is exactly `text`, or -1.
long exactly(const LogCapture& cap, LogLevelType level, const std::string& source, const std::string& text) {
    const auto records = cap.records();
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].level == level && records[i].source == source && records[i].text == text)
            return static_cast<long>(i);
    return -1;
}

/// The records of that level and source whose text is exactly `text`.
size_t countExactly(const LogCapture& cap, LogLevelType level, const std::string& source,
                    const std::string& text) {
    size_t n = 0;
    for (const auto& record : cap.records())
        if (record.level == level && record.source == source && record.text == text) ++n;
    return n;
}

/// The counts of the Error records of the converter that read "<count><tail>", in order.
std::vector<uint64_t> countsOf(const LogCapture& cap, const std::string& tail) {
    std::vector<uint64_t> counts;
    for (const auto& record : cap.records()) {
        const std::string& text = record.text;
        if (record.level != LogLevelType::Error || record.source != "DataToVideoConverter") continue;
        size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits > 0 && text.substr(digits) == tail) counts.push_back(std::stoull(text.substr(0, digits)));
    }
    return counts;
}

/// The message `text` stands alone, and FFmpeg's reason follows it on a Debug line.
void expectMessageThenReason(const LogCapture& cap, const std::string& source, const std::string& text) {
    const long at = exactly(cap, LogLevelType::Error, source, text);
    ASSERT_GE(at, 0) << "no Error line that is exactly: " << text;
    const auto records = cap.records();
    ASSERT_LT(static_cast<size_t>(at + 1), records.size()) << "no reason after: " << text;
    EXPECT_EQ(records[at + 1].level, LogLevelType::Debug) << records[at + 1].text;
    EXPECT_EQ(records[at + 1].source, source);
}

std::unique_ptr<DataToVideoConverter> converter(int w, int h) {
    auto c = std::make_unique<DataToVideoConverter>();
    c->setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    c->setConverterFrameSize(h, w, h, w);
    return c;
}

TEST(EncoderMessages, AreTheirTextsExactlyWithTheReasonOnALineOfItsOwn) {
    TempDir dir;
    {
        LogCapture cap;
        auto odd = converter(33, 25);  // 4:2:0 needs even sides
        EXPECT_EQ(odd->initVideoConverter(), -1);
        EXPECT_GE(exactly(cap, LogLevelType::Error, "DataToVideoConverter", "Could not open codec."), 0);
    }
    auto c = converter(64, 48);
    ASSERT_EQ(c->initVideoConverter(), 0);
    {
        LogCapture cap;
        const std::string path = dir.file("missing/dir/out.mp4");
        EXPECT_EQ(c->setOutputFile(path), -1);
        expectMessageThenReason(cap, "DataToVideoConverter", "Could not open output file: " + path);
    }
    if (std::filesystem::exists("/dev/full")) {
        LogCapture cap;
        EXPECT_EQ(c->setOutputFile("/dev/full"), -1);  // the header cannot be written
        expectMessageThenReason(cap, "DataToVideoConverter", "Failed to write video header.");
    }
    {
        LogCapture cap;
        c->setJpegOutputPath(dir.file("no/such/dir"));
        EXPECT_EQ(c->rgbToJpeg(test::makeBgr(64, 48, 0), 7), -1);
        const long at =
            exactly(cap, LogLevelType::Error, "DataToVideoConverter", "Could not open output JPEG file.");
        ASSERT_GE(at, 0);
        EXPECT_TRUE(cap.contains(LogLevelType::Debug, dir.file("no/such/dir") + "/7.jpg"));
    }
}

// A disk that is full after the file's header: every frame's write fails, for as long as the
// caller goes on. Each call answers -1, but the message stands in the log once, then at most once
// a second, each repetition followed by the count so far; the close gives the whole count.
TEST(EncoderMessages, WriteFailuresOfAFileAreLoggedOnceThenAtMostOnceASecondWithTheirCount) {
    using Clock = std::chrono::steady_clock;
    TempDir dir;
    const std::string path = dir.file("full.mp4");
    auto c = converter(320, 240);
    ASSERT_EQ(c->initVideoConverter(), 0);
    std::vector<uint8_t> noise(320 * 240 * 3);  // hardly compressible: the disk fills at once
    uint32_t r = 7;
    for (auto& b : noise) b = static_cast<uint8_t>((r = r * 1664525u + 1013904223u) >> 24);

    LogCapture cap;
    const Clock::time_point began = Clock::now();
    uint64_t failed_calls = 0;
    uint64_t calls = 0;
    {
        test::FileSizeLimit limit(16 * 1024);  // room for the header only
        if (!limit.ok()) GTEST_SKIP() << "the file size limit cannot be set";
        ASSERT_EQ(c->setOutputFile(path), 0);
        Clock::time_point first_failure{};
        while (calls < 100'000) {
            const int32_t result = c->rgbToVideo(noise, -1);
            ++calls;
            if (result != 0) {
                if (failed_calls == 0) first_failure = Clock::now();
                ++failed_calls;
            } else {
                ASSERT_EQ(failed_calls, 0u) << "call " << calls << ": written after a failed write";
            }
            if (failed_calls > 0 && Clock::now() - first_failure > std::chrono::milliseconds(2'500)) break;
        }
        EXPECT_EQ(c->flushAndCloseVideo(), -1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_GT(failed_calls, 30u) << "the disk did not fill";

    const std::string message = "Failed to write an encoded frame to " + path + ".";
    const size_t reports = countExactly(cap, LogLevelType::Error, "DataToVideoConverter", message);
    EXPECT_GE(reports, 2u) << "reported again after a second";
    EXPECT_LE(static_cast<double>(reports), 1.0 + seconds) << failed_calls << " failed calls";
    const std::vector<uint64_t> so_far =
        countsOf(cap, " encoded frames could not be written to " + path + " so far.");
    ASSERT_EQ(so_far.size(), reports - 1) << "a count with every repetition";
    for (size_t i = 0; i < so_far.size(); ++i) {
        EXPECT_GT(so_far[i], i == 0 ? 1u : so_far[i - 1]);
        EXPECT_LE(so_far[i], failed_calls);
    }
    const std::vector<uint64_t> whole =
        countsOf(cap, " encoded frames could not be written to " + path + ".");
    ASSERT_EQ(whole.size(), 1u) << "the close gives the count";
    EXPECT_GE(whole.front(), failed_calls);
    EXPECT_LE(whole.front(), failed_calls + 16) << "the calls' failures and the few of the flush";
    EXPECT_GE(exactly(cap, LogLevelType::Error, "DataToVideoConverter",
                      "The video " + path + " was closed with errors."),
              0);
}

TEST(Mp4ReaderMessages, SeekFrameFailedStandsAlone) {
    TempDir dir;
    const std::string path = dir.file("cut.mp4");
    // Noise hardly compresses: the frames lie far beyond what the demuxer keeps buffered.
    std::vector<std::vector<uint8_t>> frames(6, std::vector<uint8_t>(320 * 240 * 3));
    uint32_t r = 1;
    for (auto& f : frames)
        for (auto& b : f) b = static_cast<uint8_t>((r = r * 1664525u + 1013904223u) >> 24);
    ASSERT_TRUE(test::writeBgrVideo(path, 320, 240, frames, {0, 33333, 66666, 99999, 133332, 166665}));
    Mp4FileReader reader(path);
    ASSERT_TRUE(reader.loadFile());
    // The pictures disappear under the open reader: no frame can be decoded after a seek.
    std::filesystem::resize_file(path, 64);
    LogCapture cap;
    ApsFrame frame(1, 1);
    EXPECT_FALSE(reader.getFrameGivenTimeStamp(166665, frame));
    EXPECT_GE(exactly(cap, LogLevelType::Error, "Mp4FileReader", "Seek frame failed!"), 0);
    for (const auto& record : cap.records()) {
        if (record.source == "Mp4FileReader" && record.text.rfind("Seek frame failed!", 0) == 0) {
            EXPECT_EQ(record.text, "Seek frame failed!");
        }
    }
}

// FFmpeg's own lines reach the logger with the source "FFmpeg": warnings and errors by default,
// the information lines (an encoder's statistics) only when FFmpeg's level is raised.
TEST(FfmpegLog, GoesThroughTheLoggerWarningsAndAboveByDefault) {
    DataToVideoConverter routed;  // the library's FFmpeg users install the routing
    ASSERT_EQ(av_log_get_level(), AV_LOG_WARNING);
    {
        LogCapture cap;
        av_log(nullptr, AV_LOG_WARNING, "a warning of %d words\n", 5);
        av_log(nullptr, AV_LOG_ERROR, "an error, ");
        av_log(nullptr, AV_LOG_ERROR, "in two pieces\n");
        av_log(nullptr, AV_LOG_INFO, "information\n");
        av_log(nullptr, AV_LOG_DEBUG, "debugging\n");
        EXPECT_GE(exactly(cap, LogLevelType::Warning, "FFmpeg", "a warning of 5 words"), 0);
        EXPECT_GE(exactly(cap, LogLevelType::Error, "FFmpeg", "an error, in two pieces"), 0);
        EXPECT_FALSE(cap.contains("information"));
        EXPECT_FALSE(cap.contains("debugging"));
    }
    {
        // A real warning of FFmpeg's: a file that claims to be MP4 but has no index.
        TempDir dir;
        const std::string path = dir.file("broken.mp4");
        std::ofstream(path, std::ios::binary) << std::string(
                                                     "\0\0\0\x14"
                                                     "ftypisom\0\0\0\0isom",
                                                     20)
                                              << std::string(4096, '\x55');
        LogCapture cap;
        Mp4FileReader reader(path);
        EXPECT_FALSE(reader.loadFile());
        size_t ffmpeg = 0;
        for (const auto& record : cap.records())
            if (record.source == "FFmpeg") {
                ++ffmpeg;
                EXPECT_GE(static_cast<int>(record.level), static_cast<int>(LogLevelType::Warning))
                    << record.text;
            }
        EXPECT_GE(ffmpeg, 1u) << "the demuxer's complaint did not reach the logger";
    }
    {
        // The encoder's statistics are information: left out, until FFmpeg's level asks for them.
        TempDir dir;
        const auto picture = test::makeBgr(64, 48, 3);
        for (const int level : {AV_LOG_WARNING, AV_LOG_INFO}) {
            av_log_set_level(level);
            LogCapture cap;
            auto c = converter(64, 48);
            ASSERT_EQ(c->initVideoConverter(), 0);
            ASSERT_EQ(c->setOutputFile(dir.file("stats.mp4")), 0);
            for (int i = 0; i < 3; ++i) ASSERT_EQ(c->rgbToVideo(picture, -1), 0);
            ASSERT_EQ(c->flushAndCloseVideo(), 0);
            size_t info = 0;
            for (const auto& record : cap.records())
                if (record.source == "FFmpeg" && record.level == LogLevelType::Info) ++info;
            if (level == AV_LOG_WARNING) {
                EXPECT_EQ(info, 0u);
            } else if (c->encoderName() == "libx264") {
                EXPECT_GT(info, 0u) << "libx264's statistics were not routed";
            }
        }
        av_log_set_level(AV_LOG_WARNING);
    }
}

}  // namespace
}  // namespace quorvex
