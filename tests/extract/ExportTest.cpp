// Rendering a time range of a RAW recording to an H.264 video: one picture per non-empty frame
// period, checked with ffprobe and by decoding the pictures back.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../video/VideoTestUtil.h"
#include "ExtractTestUtil.h"
#include "FileSizeLimit.h"
#include "TestPaths.h"
#include "quorvex/Mp4FileReader.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPeriod = 33'333;
constexpr uint16_t kWidth = 64;
constexpr uint16_t kHeight = 48;
constexpr uint64_t kRecStart = 1'000'000;
/// The export's start, not aligned with the recording's start or its events.
constexpr uint64_t kS = kRecStart + 1'000;

/// Sparse, high-contrast dots: a few white and black pixels far apart, different in every slice.
void addDots(std::vector<Event2D>& events, uint64_t t0, uint64_t t1, int k) {
    const auto at = [&](uint16_t x, uint16_t y, uint8_t p, uint64_t t) { events.emplace_back(x, y, p, t); };
    at(static_cast<uint16_t>(4 + 6 * k), 6, 1, t0);  // the first microsecond of the slice
    at(static_cast<uint16_t>(8 + 5 * k), 20, 0, t0 + 100);
    at(40, static_cast<uint16_t>(4 + 4 * k), 1, t0 + 5'000);
    at(static_cast<uint16_t>(50 - 3 * k), 40, 0, t0 + 9'000);
    at(static_cast<uint16_t>(20 + 2 * k), 30, 1, t1 - 1);  // the last microsecond of the slice
}

/// Events in slices 0, 2, 4, 5, 8 and 9 of the export [kS, kS + 9 P + 100), around them events
/// that no picture may show, and events outside the 64x48 picture.
Recording sparseRecording(uint16_t width = kWidth, uint16_t height = kHeight) {
    std::vector<Event2D> events;
    events.emplace_back(10, 10, 1, kRecStart);  // before the export's start
    events.emplace_back(30, 12, 0, kS - 1);
    for (int k : {0, 2, 4, 5, 8, 9}) {
        const uint64_t t0 = kS + static_cast<uint64_t>(k) * kPeriod;
        addDots(events, t0, t0 + kPeriod, k);
    }
    // Slice 0: a pixel drawn white then black ends black; events at x == width or y == height
    // are skipped (a wrong index would paint (0, 11) or run past the picture).
    events.emplace_back(12, 16, 1, kS + 20'000);
    events.emplace_back(12, 16, 0, kS + 20'001);
    events.emplace_back(width, 10, 1, kS + 20'002);
    events.emplace_back(5, height, 1, kS + 20'003);
    events.emplace_back(1279, 719, 0, kS + 20'004);
    // Slice 9 reaches past the export's end: its late event is drawn; slice 10 is not made.
    events.emplace_back(2, 2, 1, kS + 9 * kPeriod + 5'000);
    events.emplace_back(3, 3, 1, kS + 10 * kPeriod);
    events.emplace_back(4, 4, 0, kS + 12 * kPeriod);  // the recording's last event
    std::sort(events.begin(), events.end(),
              [](const Event2D& a, const Event2D& b) { return a.timestamp < b.timestamp; });
    return encodeRecording(Shape{width, height, kRecStart}, std::move(events));
}

/// The pictures that an export of [start, end) must hold: one per non-empty slice, slices from
/// `start` (moved into the recording) as long as they begin before `end` and the recording's end.
std::vector<std::vector<uint8_t>> expectedFrames(const Recording& rec, uint64_t start, uint64_t end,
                                                 uint64_t rec_start, uint64_t rec_end) {
    std::vector<std::vector<uint8_t>> frames;
    const uint64_t last = std::min(end, rec_end + 1);
    for (uint64_t t = std::max(start, rec_start); t < last; t += kPeriod) {
        const auto slice = eventsIn(rec.events, t, std::min(t + kPeriod, rec_end + 1));
        if (!slice.empty()) frames.push_back(expectedPicture(kWidth, kHeight, slice));
    }
    return frames;
}

struct PixelDiff {
    int max = 0;
    double mean = 0;
};

PixelDiff compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    PixelDiff d;
    if (a.size() != b.size() || a.empty()) return PixelDiff{256, 256};
    for (size_t i = 0; i < a.size(); ++i) d.max = std::max(d.max, std::abs(int(a[i]) - int(b[i])));
    d.mean = meanAbsDiff(a, b);
    return d;
}

/// Decodes every frame of `video` and checks times and pictures against `expected`.
void expectVideo(const std::string& video, const std::vector<std::vector<uint8_t>>& expected) {
    Mp4FileReader mp4(video);
    ASSERT_TRUE(mp4.loadFile());
    std::vector<uint64_t> times;
    ASSERT_TRUE(mp4.getTimeStamps(times));
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], i * kPeriod) << "frame " << i;
    for (size_t i = 0; i < expected.size(); ++i) {
        ApsFrame frame(1, 1);
        ASSERT_TRUE(mp4.getNextFrame(frame)) << "frame " << i;
        ASSERT_EQ(frame.width, kWidth);
        ASSERT_EQ(frame.height, kHeight);
        const std::vector<uint8_t> got(frame.pixels(), frame.pixels() + frame.size());
        const PixelDiff d = compare(got, expected[i]);
        // Dots are white or black on grey 112: a wrong, missing or extra dot differs by 112 or
        // more in a pixel, while the codec and the colour conversions move a pixel by a few.
        EXPECT_LE(d.max, 24) << "frame " << i;
        EXPECT_LE(d.mean, 4.0) << "frame " << i;
        // The frame is closer to its own picture than to any other.
        EXPECT_EQ(closestPicture(got, expected), static_cast<int>(i));
    }
    ApsFrame past(1, 1);
    EXPECT_FALSE(mp4.getNextFrame(past));
}

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        rec_ = sparseRecording();
        source_ = dir_.file("sparse.raw");
        writeFile(source_, rec_.bytes());
        reader_ = std::make_unique<RawFileReader>(source_);
        ASSERT_TRUE(reader_->loadFile());
        reader_->getStartTimeStamp(rec_start_);
        reader_->getEndTimeStamp(rec_end_);
        ASSERT_EQ(rec_start_, kRecStart);
        ASSERT_EQ(rec_end_, kS + 12 * kPeriod);
    }

    Recording rec_;
    TempDir dir_;
    std::string source_;
    std::unique_ptr<RawFileReader> reader_;
    uint64_t rec_start_ = 0, rec_end_ = 0;
};

TEST_F(Export, OnePicturePerNonEmptySliceDrawnAsGreyWithWhiteAndBlackDots) {
    QX_REQUIRE_TOOL("ffprobe");
    const uint64_t end = kS + 9 * kPeriod + 100;
    const auto expected = expectedFrames(rec_, kS, end, rec_start_, rec_end_);
    ASSERT_EQ(expected.size(), 6u);
    // Out-of-picture events left the pixel that a row overflow would hit grey.
    ASSERT_EQ(expected[0][(11 * kWidth + 0) * 3], 112);

    const std::string video = dir_.file("sparse.mp4");
    LogCapture cap;
    ASSERT_TRUE(reader_->exportEventDataToVideo(kS, end, video));
    EXPECT_TRUE(cap.contains(LogLevelType::Info, "Exporting event data to video..."));
    EXPECT_EQ(cap.count(LogLevelType::Error), 0u);
    EXPECT_EQ(reader_->getCurrentPosTimeStamp(), kS + 10 * kPeriod);

    const auto info = probeStream(video);
    EXPECT_EQ(info.at("codec_name"), "h264");
    EXPECT_EQ(info.at("width"), "64");
    EXPECT_EQ(info.at("height"), "48");
    EXPECT_NE(info.at("format_name").find("mp4"), std::string::npos);
    EXPECT_EQ(info.at("time_base"), "1/1000000");
    EXPECT_EQ(info.at("nb_read_frames"), std::to_string(expected.size()));
    const auto packets = probePackets(video);
    ASSERT_EQ(packets.size(), expected.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i * kPeriod));
        EXPECT_TRUE(packets[i].key);
    }
    const auto frame_times = probeFrameTimes(video);
    ASSERT_EQ(frame_times.size(), expected.size());
    for (size_t i = 1; i < frame_times.size(); ++i) EXPECT_EQ(frame_times[i] - frame_times[i - 1], 33'333);
    expectVideo(video, expected);

    // A second export from the same reader makes the same video with a new encoder.
    const std::string again = dir_.file("again.mp4");
    ASSERT_TRUE(reader_->exportEventDataToVideo(kS, end, again));
    expectVideo(again, expected);
}

TEST_F(Export, StartBeforeTheRecordingBeginsAtItsStartAndAFarEndStopsAtItsEnd) {
    const uint64_t far = rec_end_ + 3'600'000'000ull;  // an hour past the end
    const auto expected = expectedFrames(rec_, 0, far, rec_start_, rec_end_);
    ASSERT_GE(expected.size(), 2u);
    const std::string video = dir_.file("all.mp4");
    LogCapture cap;
    ASSERT_TRUE(reader_->exportEventDataToVideo(0, far, video));
    // Bounded by the recording: no slice after the end was asked for.
    EXPECT_FALSE(cap.contains(LogLevelType::Warning, "Current read pos exceeds end timestamp."));
    EXPECT_LE(cap.count(LogLevelType::Warning), 1u);
    expectVideo(video, expected);
}

TEST_F(Export, RangesWithoutEventsMakeAVideoWithoutFrames) {
    struct Case {
        const char* name;
        uint64_t start, end;
    };
    const Case cases[] = {
        {"a gap between events", kS + kPeriod, kS + 2 * kPeriod},
        {"end equal to start", kS, kS},
        {"end before start", kS + 2 * kPeriod, kS},
        {"after the recording, far end", rec_end_ + 10, rec_end_ + 100'000'000},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string video = dir_.file("empty" + std::to_string(index++) + ".mp4");
        LogCapture cap;
        EXPECT_TRUE(reader_->exportEventDataToVideo(c.start, c.end, video));
        EXPECT_EQ(cap.count(LogLevelType::Error), 0u);
        EXPECT_LE(cap.count(LogLevelType::Warning), 1u);
        ASSERT_TRUE(fs::exists(video));
        if (haveTool("ffprobe")) {
            EXPECT_TRUE(probePackets(video).empty());
        }
    }
}

/// A reader that counts the time retrievals an export makes through it.
class CountingReader : public RawFileReader {
public:
    using RawFileReader::RawFileReader;
    EventsPtr getNTimeEvents(uint64_t dt) override {
        ++calls;
        return RawFileReader::getNTimeEvents(dt);
    }
    uint64_t calls = 0;
};

// The export's cost follows the events, not the time span: the empty slices of a gap of 10^12 us
// are passed over, with the same pictures at the same times and the read position after the last
// slice as if each had been read.
TEST(ExportGaps, AHugeGapIsPassedOver) {
    constexpr uint64_t kGap = 1'000'000'000'000ull;
    std::vector<Event2D> events;
    for (int k : {0, 1, 3}) {
        const uint64_t t0 = kS + static_cast<uint64_t>(k) * kPeriod;
        addDots(events, t0, t0 + kPeriod, k);
    }
    for (int k : {0, 2}) {
        const uint64_t t0 = kS + kGap + static_cast<uint64_t>(k) * kPeriod + 7;
        addDots(events, t0, t0 + kPeriod, k + 4);
    }
    const Recording rec = encodeRecording(Shape{kWidth, kHeight, kRecStart}, events);
    TempDir dir;
    const std::string source = dir.file("gap.raw");
    writeFile(source, rec.bytes());
    CountingReader reader(source);
    ASSERT_TRUE(reader.loadFile());
    uint64_t rec_end = 0;
    reader.getEndTimeStamp(rec_end);
    ASSERT_GE(rec_end, events.back().timestamp);

    // The pictures: one per slice of the export that holds events, in slice order.
    const uint64_t end = rec_end + 1;
    std::map<uint64_t, std::vector<Event2D>> slices;
    for (const auto& e : events)
        if (e.timestamp >= kS && e.timestamp < end) slices[(e.timestamp - kS) / kPeriod].push_back(e);
    std::vector<std::vector<uint8_t>> expected;
    for (const auto& [k, slice] : slices) expected.push_back(expectedPicture(kWidth, kHeight, slice));
    ASSERT_EQ(expected.size(), 7u);  // the dots after the gap straddle slices

    const std::string video = dir.file("gap.mp4");
    ASSERT_TRUE(reader.exportEventDataToVideo(kS, end, video));
    // A few retrievals per picture, not one per slice of the gap.
    EXPECT_LE(reader.calls, 4 * expected.size() + 4);
    const uint64_t slice_count = (end - kS + kPeriod - 1) / kPeriod;
    EXPECT_EQ(reader.getCurrentPosTimeStamp(), kS + slice_count * kPeriod);
    if (haveTool("ffprobe")) expectVideo(video, expected);
}

TEST(ExportFailures, ReportedAsFalseWithTheirReason) {
    TempDir dir;
    struct Case {
        const char* name;
        uint16_t width, height;
        const char* output;
        const char* message;
    };
    const Case cases[] = {
        {"picture larger than 8192", 9000, 16, "out.mp4", "Cannot export a picture of 9000x16 pixels"},
        {"output folder missing", kWidth, kHeight, "missing/out.mp4", "Could not open output file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(std::string("rec-") + std::to_string(c.width) + ".raw");
        writeFile(source, sparseRecording(c.width, c.height).bytes());
        RawFileReader reader(source);
        ASSERT_TRUE(reader.loadFile());
        const std::string video = dir.file(c.output);
        LogCapture cap;
        EXPECT_FALSE(reader.exportEventDataToVideo(kS, kS + 5 * kPeriod, video));
        EXPECT_TRUE(cap.contains(LogLevelType::Error, c.message));
        EXPECT_FALSE(fs::exists(video));
    }

    LogCapture cap;
    RawFileReader unloaded(dir.file("never-loaded.raw"));
    EXPECT_FALSE(unloaded.exportEventDataToVideo(0, 1'000'000, dir.file("unloaded.mp4")));
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "No start timestamp found."));
    EXPECT_FALSE(fs::exists(dir.file("unloaded.mp4")));
}

TEST(ExportFailures, AVideoThatCannotBeWrittenWholeIsAFailure) {
    TempDir dir;
    const std::string source = dir.file("rec.raw");
    writeFile(source, sparseRecording().bytes());
    RawFileReader reader(source);
    ASSERT_TRUE(reader.loadFile());
    const std::string video = dir.file("short.mp4");
    LogCapture cap;
    {
        // Room for the file's header, not for its frames and index.
        FileSizeLimit limit(600);
        EXPECT_FALSE(reader.exportEventDataToVideo(kS, kS + 9 * kPeriod, video));
    }
    EXPECT_GE(cap.count(LogLevelType::Error), 1u);
    EXPECT_FALSE(cap.contains(LogLevelType::Info, "Video flushed and closed successfully."));
}

TEST(ExportFailures, EncoderThatRefusesThePictureSize) {
    TempDir dir;
    const std::string source = dir.file("odd.raw");
    writeFile(source, sparseRecording(63, 47).bytes());  // H.264 4:2:0 needs even sides
    RawFileReader reader(source);
    ASSERT_TRUE(reader.loadFile());
    LogCapture cap;
    EXPECT_FALSE(reader.exportEventDataToVideo(kS, kS + 5 * kPeriod, dir.file("odd.mp4")));
    EXPECT_TRUE(cap.contains(
        LogLevelType::Error,
        "Video converter initialization failed, please confirm that the input file is correct."));
    EXPECT_FALSE(fs::exists(dir.file("odd.mp4")));
}

}  // namespace
}  // namespace quorvex::test
