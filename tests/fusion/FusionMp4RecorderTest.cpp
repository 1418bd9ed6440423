// The fusion camera's frame recording on its own, with small frames: each recording's times
// start at 0 from its own first frame, frames without a time or out of order are left out, the
// queue for the encoder is bounded (with an encoder that holds its thread), a recording whose
// writing fails encodes nothing more and says so at its stop, and a recording that cannot start
// says why.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FusionTestSupport.h"
#include "TestPaths.h"
#include "TestSupport.h"
#include "camera/FrameEncoder.h"
#include "camera/FusionMp4Recorder.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

DvsFusionData endingAt(uint64_t end) { return DvsFusionData{end > 10'200 ? end - 10'200 : 0, end}; }

/// A grey NV12 frame.
std::vector<uint8_t> picture(uint8_t luma = 100) {
    std::vector<uint8_t> frame(kFrameBytes, 128);
    std::fill(frame.begin(), frame.begin() + kWidth * kHeight, luma);
    return frame;
}

class FusionMp4Recording : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ffprobeAvailable(dir_.file("ffprobe.txt"))) GTEST_SKIP() << "ffprobe is not installed";
        recorder_.setOffsetListener([this](uint64_t offset) {
            std::lock_guard<std::mutex> lock(mutex_);
            offsets_.push_back(offset);
        });
    }

    std::string path(const std::string& name) const { return dir_.file(name); }
    VideoFacts facts(const std::string& name) {
        const auto facts = ffprobe(path(name), dir_.file("ffprobe.txt"));
        EXPECT_TRUE(facts.has_value()) << name;
        return facts.value_or(VideoFacts{});
    }
    std::vector<uint64_t> offsets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return offsets_;
    }

    TempDir dir_;
    FusionMp4Recorder recorder_{"KessarCamera"};
    std::mutex mutex_;
    std::vector<uint64_t> offsets_;
};

TEST_F(FusionMp4Recording, TwoRecordingsInARowEachStartAtZero) {
    ASSERT_TRUE(recorder_.launch(kWidth, kHeight));
    const auto frame = picture();
    ASSERT_EQ(recorder_.start(path("one.mp4")), FusionMp4Recorder::Start::Started);
    EXPECT_FALSE(recorder_.offset().has_value()) << "no frame yet";
    for (uint64_t end : {1'000, 34'333, 67'666}) recorder_.addFrame(frame, endingAt(end));
    EXPECT_EQ(recorder_.offset(), std::optional<uint64_t>(1'000));
    EXPECT_EQ(recorder_.stop(), FusionMp4Recorder::Stop::Stopped);
    EXPECT_EQ(recorder_.stop(), FusionMp4Recorder::Stop::NotRecording) << "nothing runs any more";
    recorder_.addFrame(frame, endingAt(90'000));  // after the stop: not recorded

    // The next start waits for the first file to be closed.
    ASSERT_EQ(recorder_.start(path("two.mp4")), FusionMp4Recorder::Start::Started);
    for (uint64_t end : {500'000, 533'333}) recorder_.addFrame(frame, endingAt(end));
    EXPECT_EQ(recorder_.stop(), FusionMp4Recorder::Stop::Stopped);
    recorder_.shutdown();

    const VideoFacts one = facts("one.mp4");
    EXPECT_EQ(one.codec, "h264");
    EXPECT_EQ(one.width, kWidth);
    EXPECT_EQ(one.height, kHeight);
    EXPECT_EQ(one.time_base, "1/1000000");
    EXPECT_EQ(one.frames, 3);
    EXPECT_EQ(one.pts, (std::vector<int64_t>{0, 33'333, 66'666}));
    const VideoFacts two = facts("two.mp4");
    EXPECT_EQ(two.pts, (std::vector<int64_t>{0, 33'333}));
    EXPECT_EQ(offsets(), (std::vector<uint64_t>{1'000, 500'000}));
}

TEST_F(FusionMp4Recording, FramesWithoutATimeOrOutOfOrderAreLeftOut) {
    ASSERT_TRUE(recorder_.launch(kWidth, kHeight));
    const auto frame = picture();
    LogCapture capture;
    ASSERT_EQ(recorder_.start(path("left-out.mp4")), FusionMp4Recorder::Start::Started);
    recorder_.addFrame(frame, DvsFusionData{});  // no exposure time: not even the offset
    EXPECT_FALSE(recorder_.offset().has_value());
    recorder_.addFrame(frame, endingAt(50'000));
    recorder_.addFrame(frame, endingAt(40'000));  // before the one before
    recorder_.addFrame(frame, endingAt(50'000));  // not after it
    recorder_.addFrame(frame, endingAt(60'000));
    recorder_.addFrame(std::vector<uint8_t>(kFrameBytes / 2), endingAt(70'000));  // not a frame
    recorder_.stop();
    recorder_.shutdown();

    EXPECT_EQ(facts("left-out.mp4").pts, (std::vector<int64_t>{0, 10'000}));
    EXPECT_EQ(offsets(), (std::vector<uint64_t>{50'000}));
    EXPECT_EQ(recorder_.leftOutFrames(), 3u);
    EXPECT_TRUE(capture.contains(LogLevelType::Warning,
                                 "A frame without its exposure time was left out of the MP4 recording"));
    EXPECT_TRUE(capture.contains(LogLevelType::Warning,
                                 "A frame ending at 40000 us was left out of the MP4 recording: the frame "
                                 "before it ended at 50000 us, 1 left out so far"));
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Mp4 offset: 50000"));
}

/// An encoder that keeps the times it is given and holds the recording thread in each frame
/// until it is let go.
class GatedEncoder : public FrameEncoder {
public:
    bool open(const std::string&) override { return true; }
    bool encode(const uint8_t*, int64_t time) override {
        std::unique_lock<std::mutex> lock(mutex_);
        times_.push_back(time);
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
        return true;
    }
    bool finish() override { return true; }

    void waitForFrames(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return times_.size() >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    std::vector<int64_t> times() {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<int64_t> times_;
};

// While the encoder is busy with the first frame, 99 more come: 64 wait, the oldest 35 go.
TEST(FusionMp4RecordingQueue, AtMostSixtyFourFramesWaitForTheEncoder) {
    FusionMp4Recorder recorder("KessarCamera");
    auto owned = std::make_unique<GatedEncoder>();
    GatedEncoder& encoder = *owned;
    ASSERT_TRUE(recorder.launch(std::move(owned), kFrameBytes));
    ASSERT_EQ(recorder.start("gated.mp4"), FusionMp4Recorder::Start::Started);
    const auto frame = picture();
    LogCapture capture;
    recorder.addFrame(frame, endingAt(1'000));
    encoder.waitForFrames(1);
    for (uint64_t n = 2; n <= 100; ++n) recorder.addFrame(frame, endingAt(n * 1'000));
    EXPECT_EQ(recorder.droppedFrames(), 35u);
    EXPECT_EQ(capture.count(LogLevelType::Warning), 1u) << "at most once a second";
    EXPECT_TRUE(
        capture.contains(LogLevelType::Warning,
                         "Frames waiting for the MP4 encoder: more than 64, dropped the oldest, 1 so far"));
    encoder.release();
    recorder.stop();
    recorder.shutdown();

    std::vector<int64_t> want{0};
    for (int64_t n = 37; n <= 100; ++n) want.push_back((n - 1) * 1'000);  // the newest 64
    EXPECT_EQ(encoder.times(), want);
}

/// An encoder on a disk that fills up: its `failing`-th frame (counted over every file) cannot be
/// written. It counts what it is asked to do.
class FillingDiskEncoder : public FrameEncoder {
public:
    explicit FillingDiskEncoder(uint64_t failing) : failing_(failing) {}
    bool open(const std::string&) override {
        ++opens_;
        return true;
    }
    bool encode(const uint8_t*, int64_t) override { return ++encodes_ != failing_; }
    bool finish() override {
        ++finishes_;
        return true;
    }

    std::atomic<uint64_t> opens_{0}, encodes_{0}, finishes_{0};

private:
    const uint64_t failing_;
};

// The third of ten frames cannot be written: the seven after it are let go unencoded (the disk
// would have taken them), the stop says the recording failed, and the next recording records
// again.
TEST(FusionMp4RecordingFailure, AfterAFailedWriteNoFrameOfThatRecordingIsEncoded) {
    FusionMp4Recorder recorder("KessarCamera");
    auto owned = std::make_unique<FillingDiskEncoder>(3);
    FillingDiskEncoder& encoder = *owned;
    ASSERT_TRUE(recorder.launch(std::move(owned), kFrameBytes));
    const auto frame = picture();
    LogCapture capture;
    ASSERT_EQ(recorder.start("full.mp4"), FusionMp4Recorder::Start::Started);
    for (uint64_t n = 1; n <= 10; ++n) recorder.addFrame(frame, endingAt(n * 1'000));
    ASSERT_TRUE(eventually([&] { return recorder.droppedFrames() == 7; }))
        << recorder.droppedFrames() << " frames let go";
    EXPECT_EQ(encoder.encodes_.load(), 3u) << "encoded after the failed write";
    EXPECT_EQ(recorder.stop(), FusionMp4Recorder::Stop::Failed);
    EXPECT_EQ(countOf(capture, "The MP4 recording full.mp4 failed: none of its later frames is encoded."),
              1u);
    EXPECT_EQ(countOf(capture, "A frame was not encoded: its MP4 recording had failed"), 1u)
        << "at most once a second";
    EXPECT_TRUE(capture.contains(LogLevelType::Warning,
                                 "A frame was not encoded: its MP4 recording had failed, 1 so far"));
    EXPECT_TRUE(capture.contains(LogLevelType::Error,
                                 "Recording full.mp4 is incomplete: a frame could not be written"));

    ASSERT_EQ(recorder.start("next.mp4"), FusionMp4Recorder::Start::Started) << "after the file was finished";
    EXPECT_EQ(encoder.finishes_.load(), 1u);
    for (uint64_t n = 1; n <= 2; ++n) recorder.addFrame(frame, endingAt(n * 1'000));
    ASSERT_TRUE(eventually([&] { return encoder.encodes_.load() == 5; }));
    EXPECT_EQ(recorder.stop(), FusionMp4Recorder::Stop::Stopped);
    recorder.shutdown();
    EXPECT_EQ(encoder.finishes_.load(), 2u);
    EXPECT_EQ(recorder.droppedFrames(), 7u);
}

/// An encoder that throws on its `throwing`-th frame, or on finishing a file.
class ThrowingEncoder : public FrameEncoder {
public:
    ThrowingEncoder(uint64_t throwing, bool throw_on_finish)
        : throwing_(throwing), on_finish_(throw_on_finish) {}
    bool open(const std::string&) override { return true; }
    bool encode(const uint8_t*, int64_t) override {
        if (++encodes_ == throwing_) throw std::runtime_error("encoder gone");
        return true;
    }
    bool finish() override {
        if (on_finish_) throw std::runtime_error("encoder gone");
        return true;
    }

    std::atomic<uint64_t> encodes_{0};

private:
    const uint64_t throwing_;
    const bool on_finish_;
};

// An encoder that throws, on a frame or on the file's end, ends the recording thread with an
// Error and nothing else: the recording failed, a start is refused rather than left waiting, and
// a new launch records again.
TEST(FusionMp4RecordingFailure, AThrowingEncoderFailsTheRecordingAndNeverEndsTheProcess) {
    for (const bool on_finish : {false, true}) {
        SCOPED_TRACE(on_finish ? "on finishing" : "on a frame");
        FusionMp4Recorder recorder("KessarCamera");
        auto owned = std::make_unique<ThrowingEncoder>(on_finish ? 0 : 2, on_finish);
        ThrowingEncoder& encoder = *owned;
        ASSERT_TRUE(recorder.launch(std::move(owned), kFrameBytes));
        const auto frame = picture();
        LogCapture capture;
        ASSERT_EQ(recorder.start("gone.mp4"), FusionMp4Recorder::Start::Started);
        for (uint64_t n = 1; n <= 3; ++n) recorder.addFrame(frame, endingAt(n * 1'000));
        if (on_finish) {
            ASSERT_TRUE(eventually([&] { return encoder.encodes_.load() == 3; }));
            EXPECT_EQ(recorder.stop(), FusionMp4Recorder::Stop::Stopped);
        }
        ASSERT_TRUE(eventually([&] {
            return capture.contains(LogLevelType::Error, "Camera loop stopped by an error: encoder gone");
        }));
        if (!on_finish) {
            EXPECT_EQ(recorder.stop(), FusionMp4Recorder::Stop::Failed);
        }
        EXPECT_EQ(recorder.start("after.mp4"), FusionMp4Recorder::Start::NoEncoder);

        ASSERT_TRUE(recorder.launch(nullptr, kFrameBytes)) << "the encoder is kept";
        ASSERT_EQ(recorder.start("again.mp4"), FusionMp4Recorder::Start::Started);
        const uint64_t before = encoder.encodes_.load();
        recorder.addFrame(frame, endingAt(1'000));
        EXPECT_TRUE(eventually([&] { return encoder.encodes_.load() == before + 1; }));
        recorder.shutdown();
    }
}

// Without an encoder, with an output that cannot be opened, while recording, and once the
// thread is gone, a start is refused; a shutdown finishes the file under way first.
TEST_F(FusionMp4Recording, AStartThatCannotRecordIsRefused) {
    EXPECT_EQ(recorder_.start(path("early.mp4")), FusionMp4Recorder::Start::NoEncoder) << "not launched";
    ASSERT_TRUE(recorder_.launch(kWidth, kHeight));
    EXPECT_EQ(recorder_.start(dir_.file("missing/folder.mp4")), FusionMp4Recorder::Start::OutputFailed);
    EXPECT_FALSE(recorder_.isRecording());

    ASSERT_EQ(recorder_.start(path("running.mp4")), FusionMp4Recorder::Start::Started);
    EXPECT_EQ(recorder_.start(path("second.mp4")), FusionMp4Recorder::Start::AlreadyRecording);
    const auto frame = picture();
    for (uint64_t end : {10'000, 20'000}) recorder_.addFrame(frame, endingAt(end));
    recorder_.shutdown();  // while the recording runs
    EXPECT_FALSE(recorder_.isRecording());
    EXPECT_EQ(facts("running.mp4").pts, (std::vector<int64_t>{0, 10'000})) << "finished, with its frames";
    EXPECT_EQ(recorder_.start(path("late.mp4")), FusionMp4Recorder::Start::NoEncoder) << "the thread is gone";

    ASSERT_TRUE(recorder_.launch(kWidth, kHeight)) << "a new thread for the same encoder";
    ASSERT_EQ(recorder_.start(path("again.mp4")), FusionMp4Recorder::Start::Started);
    recorder_.addFrame(frame, endingAt(5'000));
    recorder_.stop();
    recorder_.shutdown();
    EXPECT_EQ(facts("again.mp4").pts, (std::vector<int64_t>{0}));
}

}  // namespace
}  // namespace quorvex::test
