// H.264 / MP4 output of DataToVideoConverter, checked with ffprobe and by decoding back.

extern "C" {
#include <libavutil/log.h>
}

#include <filesystem>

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

/// Keeps FFmpeg's own console chatter (encoder banners and statistics) out of the test output.
class QuietFfmpeg : public ::testing::Environment {
public:
    // The FFmpeg log level is process-wide, so setting it once covers every converter and reader
    // in the run. Messages at error level and above still get through.
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
};
// Registering during static initialisation puts the environment in place before RUN_ALL_TESTS
// runs. GoogleTest takes ownership of the object and deletes it, so nothing here may free it.
const auto* const kQuietFfmpeg = ::testing::AddGlobalTestEnvironment(new QuietFfmpeg);

// H.264 is lossy and the chroma is subsampled to 4:2:0 on the way in, so decoded pictures are
// compared by average difference, not for equality.
constexpr double kCodecTolerance = 3.0;  // mean absolute difference per byte after a round trip

// The frame index goes into each picture, which lets expectPicturesMatch tell a frame from its
// neighbours.
std::vector<std::vector<uint8_t>> bgrFrames(int w, int h, int n) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < n; ++i) frames.push_back(test::makeBgr(w, h, i));
    return frames;
}

/// Decodes every frame of `path` with the MP4 reader.
std::vector<ApsFrame> decodeAll(const std::string& path) {
    Mp4FileReader reader(path);
    std::vector<ApsFrame> frames;
    // A file that does not load gives an empty list, which the size check in expectPicturesMatch
    // then reports as a failure.
    if (!reader.loadFile()) return frames;
    ApsFrame frame(1, 1);
    while (reader.getNextFrame(frame)) frames.push_back(frame);
    return frames;
}

// A frame without data becomes an empty picture, so the null pointer is not dereferenced.
std::vector<uint8_t> pixels(const ApsFrame& f) { return f.data ? *f.data : std::vector<uint8_t>(); }

/// The file is H.264 in an MP4 container of the given size and frame count, every packet a key
/// frame, with these presentation times in microseconds.
void expectMp4(const std::string& path, int w, int h, const std::vector<int64_t>& times) {
    const auto info = test::probeStream(path);
    EXPECT_EQ(info.at("codec_name"), "h264");
    EXPECT_NE(info.at("format_name").find("mp4"), std::string::npos);
    EXPECT_EQ(info.at("TAG:major_brand"), "isom");
    EXPECT_EQ(info.at("width"), std::to_string(w));
    EXPECT_EQ(info.at("height"), std::to_string(h));
    // With this time base one tick is one microsecond, so the packet times below can be compared
    // with `times` without conversion.
    EXPECT_EQ(info.at("time_base"), "1/1000000");
    // ffprobe gets this number by reading the frames, not from the container's own frame count.
    EXPECT_EQ(info.at("nb_read_frames"), std::to_string(times.size()));
    const auto packets = test::probePackets(path);
    std::vector<int64_t> pts;
    for (const auto& p : packets) {
        pts.push_back(p.pts);
        EXPECT_TRUE(p.key) << "packet at " << p.pts << " is not a key frame";
    }
    // Comparing whole vectors checks the number and order of the packets as well as their times.
    EXPECT_EQ(pts, times);
}

/// Every decoded frame is the source frame of its position, within codec tolerance.
void expectPicturesMatch(const std::string& path, const std::vector<std::vector<uint8_t>>& sources) {
    const auto decoded = decodeAll(path);
    // Ends the helper before the loop can use unmatched positions. ASSERT returns from this
    // function only, so the calling test carries on.
    ASSERT_EQ(decoded.size(), sources.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        double diff = 0;
        // The decoded frame is matched against all the sources and the nearest must be the one at
        // its own position. This catches swapped, repeated or shifted frames that a difference
        // limit alone could let through if neighbouring pictures are alike.
        EXPECT_EQ(test::closestPicture(pixels(decoded[i]), sources, &diff), static_cast<int>(i));
        EXPECT_LT(diff, kCodecTolerance) << "frame " << i;
    }
}

class Mp4Output : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests of this fixture need no
        // check of their own.
        if (!test::haveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed; skipping";
    }
    // GoogleTest builds a new fixture for each test, so file names need to be unique only within
    // one test.
    TempDir dir_;
};

TEST_F(Mp4Output, FramesWithoutTimesAreThirtyFramesPerSecond) {
    const std::string path = dir_.file("running.mp4");
    const auto sources = bgrFrames(320, 240, 10);
    ASSERT_TRUE(test::writeBgrVideo(path, 320, 240, sources, {}));
    std::vector<int64_t> times;
    // The step is 1000000 / 30 cut to whole microseconds and then multiplied, so the last of the
    // ten frames is at 299997, not 300000.
    for (int i = 0; i < 10; ++i) times.push_back(i * 33333);
    expectMp4(path, 320, 240, times);
    expectPicturesMatch(path, sources);
}

TEST_F(Mp4Output, ExplicitTimesAreKeptAndNeverRepeat) {
    struct Case {
        const char* what;
        std::vector<int64_t> given;
        std::vector<int64_t> written;
    };
    // Running time goes on from the last written time: 40000 + 33333 = 73333, then 106666. A given
    // time must exceed the one before it or it becomes previous + 1: 500000 given three times is
    // written as 500000, 500001, 500002, and the next running time is 500002 + 33333 = 533335.
    const std::vector<Case> cases = {
        {"explicit times, then running time from the last one",
         {1000, 20015, 40000, -1, -1},
         {1000, 20015, 40000, 73333, 106666}},
        {"a repeated time moves one past the previous",
         {-1, 500000, 500000, 500000, -1},
         {0, 500000, 500001, 500002, 533335}},
        {"a time going back moves one past the previous", {100000, 90000, 15}, {100000, 100001, 100002}},
        {"a negative time other than -1 takes the running time", {-5, -1}, {0, 33333}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.file("times" + std::to_string(n++) + ".mp4");
        const auto sources = bgrFrames(64, 48, static_cast<int>(c.given.size()));
        ASSERT_TRUE(test::writeBgrVideo(path, 64, 48, sources, c.given));
        expectMp4(path, 64, 48, c.written);
        Mp4FileReader reader(path);
        ASSERT_TRUE(reader.loadFile());
        std::vector<uint64_t> listed;
        EXPECT_TRUE(reader.getTimeStamps(listed));
        // The expected times are converted to the reader's unsigned type, which is harmless
        // because no written time is negative, even where a given one was.
        EXPECT_EQ(listed, std::vector<uint64_t>(c.written.begin(), c.written.end()));
    }
}

TEST_F(Mp4Output, Nv12FramesDecodeBackToTheirDisplayConversion) {
    const int w = 320, h = 240;
    const std::string path = dir_.file("nv12.mp4");
    // Two converters take the same NV12 frames: this one encodes them, while `display` turns them
    // straight into BGR. The direct conversion is the reference for the decoded video, so both
    // paths must agree on the colour matrix and range.
    DataToVideoConverter video;
    video.setConverterFmt(AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P);
    // The arguments are source height, source width, destination height, destination width. Height
    // comes first, unlike in the test helpers, which take width first.
    video.setConverterFrameSize(h, w, h, w);
    ASSERT_EQ(video.initVideoConverter(), 0);
    ASSERT_EQ(video.setOutputFile(path), 0);
    DataToVideoConverter display;
    display.setConverterFmt(AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24);
    display.setConverterFrameSize(h, w, h, w);
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < 6; ++i) {
        const auto nv12 = test::makeNv12(w, h, i);
        ASSERT_EQ(video.nv12ToVideo(nv12, 1000 + i * 40000), 0);
        std::vector<uint8_t> bgr;
        ASSERT_EQ(display.nv12ToRGB(nv12, bgr), 0);
        expected.push_back(bgr);
    }
    ASSERT_EQ(video.flushAndCloseVideo(), 0);
    expectMp4(path, w, h, {1000, 41000, 81000, 121000, 161000, 201000});
    expectPicturesMatch(path, expected);
}

TEST_F(Mp4Output, RowsThatAreNotAMultipleOf32BytesStayStraight) {
    // 346 * 3 = 1038 bytes a row: a stride mistake shears the picture.
    const std::string path = dir_.file("odd.mp4");
    // The next multiple of 32 above 1038 is 1056, so code that assumed padded rows would be 18
    // bytes further off with each row.
    const auto sources = bgrFrames(346, 260, 4);
    ASSERT_TRUE(test::writeBgrVideo(path, 346, 260, sources, {}));
    expectMp4(path, 346, 260, {0, 33333, 66666, 99999});
    expectPicturesMatch(path, sources);
}

TEST_F(Mp4Output, HighDefinitionFrames) {
    const std::string path = dir_.file("hd.mp4");
    const auto sources = bgrFrames(1280, 720, 4);
    // The last time is 100000 where running time would give 99999, so the check also shows that
    // the given times were used.
    ASSERT_TRUE(test::writeBgrVideo(path, 1280, 720, sources, {0, 33333, 66666, 100000}));
    expectMp4(path, 1280, 720, {0, 33333, 66666, 100000});
    expectPicturesMatch(path, sources);
}

TEST_F(Mp4Output, OneConverterWritesSeveralFiles) {
    DataToVideoConverter c;
    c.setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    c.setConverterFrameSize(48, 64, 48, 64);
    ASSERT_EQ(c.initVideoConverter(), 0);
    const auto img = test::makeBgr(64, 48, 0);

    // The running time goes on across files; a name without ".mp4" is still an MP4 file.
    const std::string first = dir_.file("first.mp4"), second = dir_.file("second.video");
    ASSERT_EQ(c.setOutputFile(first), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c.rgbToVideo(img, -1), 0);
    ASSERT_EQ(c.flushAndCloseVideo(), 0);
    ASSERT_EQ(c.setOutputFile(second), 0);
    // The first file took 0, 33333 and 66666, so these two frames get 99999 and 133332.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(c.rgbToVideo(img, -1), 0);
    ASSERT_EQ(c.flushAndCloseVideo(), 0);
    expectMp4(first, 64, 48, {0, 33333, 66666});
    expectMp4(second, 64, 48, {99999, 133332});

    // Explicit times start afresh in each file (a new recording restarts its clock).
    const std::string third = dir_.file("third.mp4");
    ASSERT_EQ(c.setOutputFile(third), 0);
    // Starting at 0 after 133332 shows that the rule of increasing times applies within one file
    // and not across files.
    for (int64_t t : {0, 40000, 80000}) ASSERT_EQ(c.rgbToVideo(img, t), 0);
    // Opening the next file finishes this one first.
    const std::string fourth = dir_.file("fourth.mp4");
    ASSERT_EQ(c.setOutputFile(fourth), 0);
    // If the last time of the third file still counted, this frame would be moved to 80001 instead
    // of keeping 5.
    ASSERT_EQ(c.rgbToVideo(img, 5), 0);
    ASSERT_EQ(c.flushAndCloseVideo(), 0);
    expectMp4(third, 64, 48, {0, 40000, 80000});
    expectMp4(fourth, 64, 48, {5});
}

TEST_F(Mp4Output, DestructionFinishesAnOpenFile) {
    const std::string path = dir_.file("unflushed.mp4");
    const auto sources = bgrFrames(320, 240, 5);
    {
        // The inner scope destroys the converter before the file is examined. An MP4 file normally
        // gets its index when it is finished, so without that step it could not be read.
        DataToVideoConverter c;
        c.setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
        c.setConverterFrameSize(240, 320, 240, 320);
        ASSERT_EQ(c.initVideoConverter(), 0);
        ASSERT_EQ(c.setOutputFile(path), 0);
        for (const auto& s : sources) ASSERT_EQ(c.rgbToVideo(s, -1), 0);
    }
    expectMp4(path, 320, 240, {0, 33333, 66666, 99999, 133332});
    expectPicturesMatch(path, sources);
}

TEST_F(Mp4Output, WriteFailuresAreReportedAndTheConverterRecovers) {
    DataToVideoConverter c;
    c.setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    c.setConverterFrameSize(240, 320, 240, 320);
    ASSERT_EQ(c.initVideoConverter(), 0);
    const auto sources = bgrFrames(320, 240, 8);
    std::vector<uint8_t> noise(320 * 240 * 3);  // hardly compressible: every frame is large
    uint32_t r = 1;
    // A fixed seed makes the noise the same on every run. The unsigned multiplication wraps by
    // design, and the top byte is taken because the low bits of such a generator repeat after
    // short periods.
    for (auto& b : noise) b = static_cast<uint8_t>((r = r * 1664525u + 1013904223u) >> 24);
    {
        LogCapture cap;
        // The limit lasts until the end of this block, so the recovery file further down is
        // written without it.
        test::FileSizeLimit limit(16 * 1024);  // room for the header only
        ASSERT_TRUE(limit.ok());
        ASSERT_EQ(c.setOutputFile(dir_.file("full.mp4")), 0);
        int failedFrames = 0;
        for (int i = 0; i < 30; ++i) failedFrames += c.rgbToVideo(noise, -1) != 0 ? 1 : 0;
        // The test asks for at least one failure without saying which frame, since buffered output
        // can delay the error past the frame that caused it.
        EXPECT_GT(failedFrames, 0) << "frames that could not be written went unreported";
        EXPECT_EQ(c.flushAndCloseVideo(), -1);
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "Failed to write an encoded frame"));
    }
    {
        LogCapture cap;
        // On Linux this device opens normally but refuses each write as if the disk were full, so
        // the failure comes at the header and not at opening.
        EXPECT_EQ(c.setOutputFile("/dev/full"), -1);  // the header cannot be written
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "Failed to write video header."));
    }
    // The converter is ready for the next file.
    const std::string path = dir_.file("after.mp4");
    ASSERT_EQ(c.setOutputFile(path), 0);
    for (const auto& s : sources) ASSERT_EQ(c.rgbToVideo(s, -1), 0);
    ASSERT_EQ(c.flushAndCloseVideo(), 0);
    std::vector<int64_t> times;
    // The 30 noise frames used up running time although some could not be written, so the first
    // frame here is at 30 * 33333 = 999990.
    for (int i = 30; i < 38; ++i) times.push_back(i * 33333);  // the running time went on
    expectMp4(path, 320, 240, times);
    expectPicturesMatch(path, sources);
}

TEST(ConverterMisuse, CallsOutOfOrderFailWithAMessage) {
    TempDir dir;
    const auto img = test::makeBgr(64, 48, 0);
    DataToVideoConverter c;
    c.setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    c.setConverterFrameSize(48, 64, 48, 64);
    {
        LogCapture cap;
        EXPECT_EQ(c.setOutputFile(dir.file("a.mp4")), -1);
        EXPECT_TRUE(cap.contains(
            LogLevelType::Error,
            "setOutputFile: codec_ctx_ not initialized. Please call initVideoConverter() first."));
        // The missing encoder is noticed before the output is created, so no empty file is left
        // behind.
        EXPECT_FALSE(std::filesystem::exists(dir.file("a.mp4")));
        EXPECT_EQ(c.rgbToVideo(img, -1), -1);
        EXPECT_EQ(c.rgbToJpeg(img, 0), -1);
        EXPECT_EQ(c.flushAndCloseVideo(), -1);
        EXPECT_TRUE(
            cap.contains(LogLevelType::Error, "flushAndCloseVideo: Missing format or codec context."));
    }
    ASSERT_EQ(c.initVideoConverter(), 0);
    {
        LogCapture cap;
        // The encoder is ready now, so this failure comes from the missing output file alone.
        EXPECT_EQ(c.rgbToVideo(img, -1), -1);  // no output file yet
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "no output file is open"));
        EXPECT_EQ(c.flushAndCloseVideo(), -1);
    }
    {
        LogCapture cap;
        EXPECT_EQ(c.setOutputFile(dir.file("missing/dir/b.mp4")), -1);
        EXPECT_TRUE(cap.contains(LogLevelType::Error,
                                 "Could not open output file: " + dir.file("missing/dir/b.mp4")));
        EXPECT_EQ(c.rgbToVideo(img, -1), -1);  // nothing is open after the failure
    }
    ASSERT_EQ(c.setOutputFile(dir.file("c.mp4")), 0);
    {
        LogCapture cap;
        // The converter was set up for BGR24 input, so an NV12 frame is refused by format before
        // its content matters.
        EXPECT_EQ(c.nv12ToVideo(test::makeNv12(64, 48, 0), -1), -1);
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "Sws scale fmt is not AV_PIX_FMT_NV12"));
        // One byte less than the 9216 that a 64x48 BGR picture needs. The vector form knows the
        // size of its input; the pointer form below can be tested only with null.
        EXPECT_EQ(c.rgbToVideo(std::vector<uint8_t>(64 * 48 * 3 - 1), -1), -1);
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "rgbToVideo: the image holds"));
        EXPECT_EQ(c.rgbToVideo(nullptr, -1), -1);
        EXPECT_EQ(c.nv12ToRGB(test::makeNv12(64, 48, 0).data(), std::vector<uint8_t>(64 * 48 * 3).data()),
                  -1);
    }
    // The refused frames left no trace: the one good frame takes the first running time.
    ASSERT_EQ(c.rgbToVideo(img, -1), 0);
    ASSERT_EQ(c.flushAndCloseVideo(), 0);
    // This test does not use the fixture, so the misuse checks run without ffprobe and only this
    // last look at the file depends on it.
    if (test::haveTool("ffprobe")) expectMp4(dir.file("c.mp4"), 64, 48, {0});
}

TEST(DisplayConversion, Nv12ToBgrFollowsTheLimitedRangeMatrixInEitherSetUpOrder) {
    // The small picture converts on the calling thread, the large one in slices.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{64, 48}, {1280, 720}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto nv12 = test::makeNv12(w, h, 2);
        // The two objects get the same settings in opposite order and must give identical bytes,
        // so neither setter may rely on the other having run first.
        DataToVideoConverter formatsFirst, sizesFirst;
        formatsFirst.setConverterFmt(AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24);
        formatsFirst.setConverterFrameSize(h, w, h, w);
        sizesFirst.setConverterFrameSize(h, w, h, w);
        sizesFirst.setConverterFmt(AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24);
        std::vector<uint8_t> a, b;
        ASSERT_EQ(formatsFirst.nv12ToRGB(nv12, a), 0);
        ASSERT_EQ(sizesFirst.nv12ToRGB(nv12, b), 0);
        // Must hold before the loops below index into `a`.
        ASSERT_EQ(a.size(), static_cast<size_t>(w * h * 3));
        EXPECT_EQ(a, b);

        // BT.601, limited range.
        for (int x : {0, 17, w / 2 + 1, w - 1}) {
            for (int y : {0, h / 2, h - 1}) {
                const double Y = nv12[static_cast<size_t>(y) * w + x] - 16.0;
                // In NV12 the chroma plane follows the w * h luma bytes, and each U, V pair serves
                // a block of 2x2 pixels. For 64x48 at x 17, y 24 the U byte is at 3072 + 12 * 64 +
                // 16 = 3856 and V is next to it.
                const size_t c = static_cast<size_t>(w) * h + static_cast<size_t>(y / 2) * w + (x / 2) * 2;
                const double U = nv12[c] - 128.0, V = nv12[c + 1] - 128.0;
                // The order is blue, green, red, to match the bytes of BGR24.
                const double expected[3] = {1.164 * Y + 2.017 * U, 1.164 * Y - 0.392 * U - 0.813 * V,
                                            1.164 * Y + 1.596 * V};
                for (int k = 0; k < 3; ++k) {
                    // Strong colours can fall outside 0 to 255 in the formula, while the stored
                    // bytes cannot, so the expectation is clamped. The tolerance below leaves room
                    // for integer rounding.
                    const double e = std::min(255.0, std::max(0.0, expected[k]));
                    EXPECT_NEAR(a[(static_cast<size_t>(y) * w + x) * 3 + k], e, 3.0)
                        << "x " << x << " y " << y << " channel " << k;
                }
            }
        }
    }

    const int w = 64, h = 48;
    const auto nv12 = test::makeNv12(w, h, 2);
    // A different destination size scales, and the vector form sizes the output.
    DataToVideoConverter half;
    half.setConverterFmt(AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24);
    half.setConverterFrameSize(h, w, h / 2, w / 2);
    std::vector<uint8_t> small;
    ASSERT_EQ(half.nv12ToRGB(nv12, small), 0);
    // Halving both sides of 64x48 gives 32 * 24 * 3 = 2304 bytes.
    EXPECT_EQ(small.size(), static_cast<size_t>(w / 2 * h / 2 * 3));

    // The capture starts after the successful conversions, so the count of two at the end means
    // one error for each refused call.
    LogCapture cap;
    EXPECT_EQ(half.nv12ToRGB(std::vector<uint8_t>(nv12.size() - 1), small), -1);  // short input
    DataToVideoConverter wrong;
    wrong.setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(wrong.nv12ToRGB(nv12, small), -1);
    EXPECT_EQ(cap.count(LogLevelType::Error), 2u);
}

}  // namespace
}  // namespace quorvex
