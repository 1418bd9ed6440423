// Mp4FileReader: frame times, frame look-up and load failures.

extern "C" {
#include <libavutil/mathematics.h>
}

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "VideoTestUtil.h"
#include "quorvex/ApsFileReader.h"
#include "quorvex/Mp4FileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex {
namespace {

using test::TempDir;

// A frame without data becomes an empty vector, so a comparison reports a size mismatch and
// nothing null is dereferenced.
std::vector<uint8_t> pixels(const ApsFrame& f) { return f.data ? *f.data : std::vector<uint8_t>(); }

TEST(ApsFileReaderFactory, ChoosesTheReaderByTheExactExtension) {
    // The match is case-sensitive and looks at the end of the path only. A bare ".mp4" counts too,
    // although std::filesystem would see a file name without an extension there.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"video.mp4", true},      {"dir.d/video.mp4", true}, {".mp4", true},           {"video.MP4", false},
        {"video.mp4.bak", false}, {"video", false},          {"dir.mp4/video", false}, {"", false},
    };
    for (const auto& [path, reader] : cases) {
        SCOPED_TRACE(path);
        auto r = ApsFileReader::createFileReader(path);
        EXPECT_EQ(r != nullptr, reader);
        if (r) {
            EXPECT_NE(dynamic_cast<Mp4FileReader*>(r.get()), nullptr);
            EXPECT_EQ(r->getWidth(), 3840);  // not loaded yet
            EXPECT_EQ(r->getHeight(), 2160);
        }
    }
}

/// One video of 20 frames with irregular times, written once for the suite.
class Mp4Reader : public ::testing::Test {
protected:
    static constexpr int kW = 320, kH = 240;

    // Encoding is done once; each test then opens its own reader on the shared file. The result is
    // kept in `written_` and asserted in SetUp(), so a failed encoding fails every test of the
    // fixture before its body runs.
    static void SetUpTestSuite() {
        // ctest runs every test in a process of its own, side by side: one folder per process.
        dir_ = new TempDir("Mp4Reader.suite." + std::to_string(getpid()));
        path_ = dir_->file("frames.mp4");
        // Some times whose double product (t * 1e-6 * 1e6) falls just under the whole number.
        times_ = {15,     29,     1000,   1001,   57000,  100000, 133333, 166666, 200015,  250000,
                  250001, 300000, 360000, 400000, 433333, 500000, 530029, 600000, 1000000, 1234567};
        // The picture index equals the frame number, which is what lets expectFrame() look up time
        // and picture with one index. The highest, 19, is within the range where makeBgr() does
        // not wrap around.
        for (int i = 0; i < static_cast<int>(times_.size()); ++i)
            sources_.push_back(test::makeBgr(kW, kH, i));
        written_ = test::writeBgrVideo(path_, kW, kH, sources_, times_);
    }
    static void TearDownTestSuite() {
        // The folder is held by pointer so that it goes away here, not during static destruction
        // at exit.
        delete dir_;
        dir_ = nullptr;
        sources_.clear();
    }

    // A new reader for each test means that reading starts at frame 0 whatever other tests did.
    void SetUp() override {
        ASSERT_TRUE(written_);
        reader_ = ApsFileReader::createFileReader(path_);
        ASSERT_TRUE(reader_);
        ASSERT_TRUE(reader_->loadFile());
    }

    /// `frame` is source frame `index` at its own time.
    void expectFrame(const ApsFrame& frame, int index) {
        EXPECT_EQ(frame.width, kW);
        EXPECT_EQ(frame.height, kH);
        // Start and end are the same instant; a frame carries no duration.
        EXPECT_EQ(frame.start_timestamp, static_cast<uint64_t>(times_[index]));
        EXPECT_EQ(frame.end_timestamp, static_cast<uint64_t>(times_[index]));
        // Closer to its own source than to the neighbouring frames' sources.
        const auto got = pixels(frame);
        // Neighbouring pictures differ by 6 in blue, 5 in green and 0 in red, about 3.7 on
        // average. The limit of 3.0 is below that step, and the loop then confirms that no
        // neighbour fits as well or better.
        const double own = test::meanAbsDiff(got, sources_[index]);
        EXPECT_LT(own, 3.0);
        for (int k : {index - 1, index + 1}) {
            // The first and the last frame have only one neighbour.
            if (k >= 0 && k < static_cast<int>(sources_.size())) {
                EXPECT_GT(test::meanAbsDiff(got, sources_[k]), own);
            }
        }
    }

    // Static because SetUpTestSuite() fills them before any fixture object exists.
    static TempDir* dir_;
    static std::string path_;
    static std::vector<int64_t> times_;
    static std::vector<std::vector<uint8_t>> sources_;
    static bool written_;
    std::unique_ptr<ApsFileReader> reader_;
};
TempDir* Mp4Reader::dir_ = nullptr;
std::string Mp4Reader::path_;
std::vector<int64_t> Mp4Reader::times_;
std::vector<std::vector<uint8_t>> Mp4Reader::sources_;
bool Mp4Reader::written_ = false;

TEST_F(Mp4Reader, ListsEveryFrameTimeExactlyAndTakesTheVideoSize) {
    EXPECT_EQ(reader_->getWidth(), kW);
    EXPECT_EQ(reader_->getHeight(), kH);
    // The 42 must be gone afterwards: the list is replaced, not appended to.
    std::vector<uint64_t> listed{42};
    EXPECT_TRUE(reader_->getTimeStamps(listed));
    EXPECT_EQ(listed, std::vector<uint64_t>(times_.begin(), times_.end()));
}

TEST_F(Mp4Reader, NextFrameDeliversEveryFrameThenCleanlyStops) {
    // The 1 x 1 size is a throwaway; expectFrame() checks that the reader puts in the real one.
    ApsFrame frame(1, 1);
    for (int i = 0; i < static_cast<int>(times_.size()); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(reader_->getNextFrame(frame));
        expectFrame(frame, i);
    }
    const auto last = frame.data;
    // Asked twice, because the end must be a lasting state and not start the file over.
    EXPECT_FALSE(reader_->getNextFrame(frame));
    EXPECT_FALSE(reader_->getNextFrame(frame));
    EXPECT_EQ(frame.data, last);  // untouched
    EXPECT_EQ(frame.start_timestamp, static_cast<uint64_t>(times_.back()));
}

TEST_F(Mp4Reader, FrameByNumber) {
    ApsFrame frame(1, 1);
    // The order covers a jump back, the last frame, the same frame twice in a row and a jump back
    // from the end.
    for (int n : {7, 0, 19, 19, 3}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(reader_->getNFrame(n, frame));
        expectFrame(frame, n);
    }
    // With 20 frames the valid numbers are 0 to 19, so these are the nearest ones outside on
    // either side.
    EXPECT_FALSE(reader_->getNFrame(-1, frame));
    EXPECT_FALSE(reader_->getNFrame(20, frame));
    // Reading goes on after the frame delivered.
    ASSERT_TRUE(reader_->getNFrame(11, frame));
    ASSERT_TRUE(reader_->getNextFrame(frame));
    expectFrame(frame, 12);
}

TEST_F(Mp4Reader, FrameByTime) {
    struct Case {
        uint64_t t;
        int frame;  // -1: none
    };
    // The frame found is the last one whose time is not after `t`. So 999999 gives frame 17
    // (600000) and 1000000 gives frame 18, while 14 gives none because the first frame starts at
    // 15. Times past the end give the last frame.
    const std::vector<Case> cases = {
        {0, -1},      {14, -1},    {15, 0},      {16, 0},       {1000, 2},      {1000000, 18},
        {999999, 17}, {250000, 9}, {250001, 10}, {1234567, 19}, {99999999, 19}, {530028, 15},
    };
    ApsFrame frame(1, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const bool found = reader_->getFrameGivenTimeStamp(c.t, frame);
        ASSERT_EQ(found, c.frame >= 0);
        if (!found) continue;
        expectFrame(frame, c.frame);
        // A look-up also moves the reading position: the next frame read is the one after the
        // frame found, and after the last frame there is none.
        ApsFrame next(1, 1);
        if (c.frame + 1 < static_cast<int>(times_.size())) {
            ASSERT_TRUE(reader_->getNextFrame(next));
            expectFrame(next, c.frame + 1);
        } else {
            EXPECT_FALSE(reader_->getNextFrame(next));
        }
    }
}

TEST_F(Mp4Reader, SeekTimeReachesEveryFrameIncludingTheLast) {
    struct Case {
        uint64_t t;
        int frame;
    };
    // Unlike the look-up by time, a seek to before the first frame succeeds and goes to frame 0.
    const std::vector<Case> cases = {{0, 0}, {15, 0}, {57000, 4}, {57001, 4}, {1234567, 19}, {5000000, 19}};
    ApsFrame frame(1, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        // A new capture for each case, so the message must come from this seek. It names the time
        // of the frame reached, not the time asked for: 57001 logs 57000.
        LogCapture cap;
        ASSERT_TRUE(reader_->seekTime(c.t));
        EXPECT_TRUE(cap.contains(LogLevelType::Info, "Seek to time: " + std::to_string(times_[c.frame])));
        // Seeking only sets the position. The frame reached is the next one delivered, not the one
        // after it.
        ASSERT_TRUE(reader_->getNextFrame(frame));
        expectFrame(frame, c.frame);
    }
    EXPECT_FALSE(reader_->getNextFrame(frame));  // that was the last one
}

TEST_F(Mp4Reader, ReloadingStartsOver) {
    ApsFrame frame(1, 1);
    // Moves the position away from the start; if reloading kept it, frame 16 would come next.
    ASSERT_TRUE(reader_->getNFrame(15, frame));
    ASSERT_TRUE(reader_->loadFile());
    ASSERT_TRUE(reader_->getNextFrame(frame));
    expectFrame(frame, 0);
}

TEST(Mp4ReaderFailures, UnreadableFilesAreRefused) {
    TempDir dir;
    const std::string garbage = dir.file("garbage.mp4");
    // The temporary stream is destroyed at the end of the statement, so the bytes are in the file
    // before a reader opens it.
    std::ofstream(garbage, std::ios::binary) << std::string(4096, 'x');
    // A complete video cut in half: the index at its end is gone.
    const std::string whole = dir.file("whole.mp4"), truncated = dir.file("truncated.mp4");
    // The empty time list makes writeBgrVideo() pass -1 as the time of both frames.
    ASSERT_TRUE(test::writeBgrVideo(whole, 64, 48, {test::makeBgr(64, 48, 0), test::makeBgr(64, 48, 1)}, {}));
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    // A file with a video stream but no frame in it.
    const std::string empty = dir.file("empty.mp4");
    ASSERT_TRUE(test::writeBgrVideo(empty, 64, 48, {}, {}));

    for (const std::string& path : {dir.file("missing.mp4"), garbage, truncated, empty}) {
        SCOPED_TRACE(path);
        LogCapture cap;
        Mp4FileReader reader(path);
        EXPECT_FALSE(reader.loadFile());
        EXPECT_GT(cap.count(LogLevelType::Error), 0u);
        // A failed load leaves the default size in place, even for the file without frames, whose
        // video is 64 x 48.
        EXPECT_EQ(reader.getWidth(), 3840);
        std::vector<uint64_t> times{1};
        // Listing the times succeeds even after a failed load and empties the list, so its result
        // does not tell whether a file is loaded.
        EXPECT_TRUE(reader.getTimeStamps(times));
        EXPECT_TRUE(times.empty());
        ApsFrame frame(1, 1);
        EXPECT_FALSE(reader.getNextFrame(frame));
        EXPECT_FALSE(reader.seekTime(0));
        EXPECT_FALSE(reader.getNFrame(0, frame));
        EXPECT_FALSE(reader.getFrameGivenTimeStamp(0, frame));
    }
}

/// Files made by the ffmpeg tool: several streams, B-frames (decoder delay) and key frames far
/// apart, none of which our own encoder writes.
class ForeignMp4 : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running.
        if (!test::haveTool("ffmpeg") || !test::haveTool("ffprobe"))
            GTEST_SKIP() << "ffmpeg or ffprobe is not installed; skipping";
    }
    // `args` reaches the shell as it stands, and only the path is quoted. -nostdin keeps ffmpeg
    // from reading the test's input, and -y lets it overwrite without asking.
    bool make(const std::string& path, const std::string& args) {
        bool ok = false;
        test::runCommand("ffmpeg -nostdin -v error -y " + args + " " + test::quoted(path), &ok);
        return ok && std::filesystem::exists(path);
    }
    TempDir dir_;
};

TEST_F(ForeignMp4, AudioOnlyFileHasNoVideoStream) {
    const std::string path = dir_.file("audio.mp4");
    ASSERT_TRUE(make(path, "-f lavfi -i sine=duration=0.2 -c:a aac"));
    LogCapture cap;
    Mp4FileReader reader(path);
    EXPECT_FALSE(reader.loadFile());
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "No video stream found!"));
}

TEST_F(ForeignMp4, ReadsTheLastVideoStreamPastOtherStreamsAndDecoderDelay) {
    const std::string path = dir_.file("mixed.mp4");
    // The two video streams differ in size and frame count (160 x 120 with 30 frames, 192 x 144
    // with 25), so reading the wrong one shows at once. -g 6 puts key frames at most 6 frames
    // apart, and -bf 3 allows B-frames, which makes decoding order differ from display order.
    ASSERT_TRUE(make(path,
                     "-f lavfi -i testsrc=size=160x120:rate=30:duration=1 "
                     "-f lavfi -i testsrc2=size=192x144:rate=25:duration=1 -f lavfi -i sine=duration=1 "
                     "-map 0:v -map 1:v -map 2:a -c:v libx264 -g 6 -bf 3 -c:a aac"));
    // What ffprobe decodes from the second video stream, in microseconds.
    const auto info = test::probeStream(path, "v:1");
    // ffprobe prints the time base as a fraction: "1/12800" would become num 1 and den 12800.
    const auto slash = info.at("time_base").find('/');
    const AVRational tb{std::stoi(info.at("time_base").substr(0, slash)),
                        std::stoi(info.at("time_base").substr(slash + 1))};
    std::vector<uint64_t> expected;
    // av_rescale_q() works in integers and rounds to the nearest microsecond; the times listed by
    // the reader must equal these exactly.
    for (int64_t pts : test::probeFrameTimes(path, "v:1"))
        expected.push_back(static_cast<uint64_t>(av_rescale_q(pts, tb, AVRational{1, 1000000})));
    ASSERT_EQ(expected.size(), 25u);

    Mp4FileReader reader(path);
    ASSERT_TRUE(reader.loadFile());
    EXPECT_EQ(reader.getWidth(), 192);
    EXPECT_EQ(reader.getHeight(), 144);
    std::vector<uint64_t> listed;
    reader.getTimeStamps(listed);
    EXPECT_EQ(listed, expected);

    std::vector<ApsFrame> sequential;
    ApsFrame frame(1, 1);
    while (reader.getNextFrame(frame)) sequential.push_back(frame);
    // The copies kept here are the reference for the random access below, so reading on into
    // `frame` must not alter the pixels of those already stored.
    ASSERT_EQ(sequential.size(), expected.size());
    for (size_t i = 0; i < sequential.size(); ++i) EXPECT_EQ(sequential[i].start_timestamp, expected[i]);

    // Random access gives exactly what sequential decoding gave, also for frames that show
    // before their key frame is decoded.
    for (int n : {24, 0, 13, 5, 6, 7, 17, 1}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(reader.getNFrame(n, frame));
        EXPECT_EQ(frame.start_timestamp, expected[n]);
        // Compared without tolerance: the same stream must decode to the same pixels whichever way
        // the frame was reached.
        EXPECT_EQ(pixels(frame), pixels(sequential[n]));
    }
    // With B-frames the last picture can still be inside the decoder when the packets run out, so
    // it is tested on its own, together with the end right after it.
    ASSERT_TRUE(reader.seekTime(expected.back()));
    ASSERT_TRUE(reader.getNextFrame(frame));
    EXPECT_EQ(pixels(frame), pixels(sequential.back()));
    EXPECT_FALSE(reader.getNextFrame(frame));
}

}  // namespace
}  // namespace quorvex
