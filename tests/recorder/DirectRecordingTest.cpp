/*
 * Runs DvsFileRecorder against real files in a temporary directory and compares each payload with
 * the matching range of a generated byte stream. The fixture owns the recorder, a settable clock
 * and the stream, whose position marks where a recording begins and ends, so a lost, repeated or
 * misplaced byte shows as a mismatch. Blocks go in through writeData, collect in a fill buffer,
 * and reach the file through a queue and a writer that the write hook can observe or hold back.
 * Files are read only after stopRecording has returned or the recorder has been destroyed, because
 * only then is the queue drained.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileRecorder/DvsFileRecorder.h"
#include "RecorderTestSupport.h"
#include "TestPaths.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex {
namespace {

using test::CodedStream;
using test::FakeClock;
using test::Gate;
using test::readRaw;
using test::TempDir;

constexpr std::size_t kMiB = 1048576;

// No date is set here, so the date found in a recorded header comes from the recorder. The start
// timestamp 4242 differs from the times the tests set on the clock, which shows which of the two
// ends up in a header or log line.
DvsFileInfo cameraInfo() {
    DvsFileInfo info;
    info.width = 1280;
    info.height = 720;
    info.serial_number = "SN-7";
    info.dvs_start_timestamp = 4242;
    return info;
}

class DirectRecording : public ::testing::Test {
protected:
    void SetUp() override {
        recorder_->setTimestampGetter(clock_.getter());
        recorder_->setFileInfo(cameraInfo());
    }

    // The stream advances even when the recorder is idle and drops the block. Tests therefore read
    // the position right after starting instead of assuming that a file begins at 0.
    std::vector<uint8_t> feed(std::size_t size) {
        auto block = stream_.next(size);
        recorder_->writeData(block);
        return block;
    }

    /// Records the size of every buffer the writer writes.
    void watchWrites() {
        // The hook runs while the writer works, apart from the test's own thread, so the mutex
        // guards the list on both sides.
        recorder_->setWriteHook([this](std::size_t bytes) {
            std::lock_guard<std::mutex> lock(mutex_);
            written_.push_back(bytes);
        });
    }
    std::vector<std::size_t> takeWrites() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto out = std::move(written_);
        // A moved-from vector has no guaranteed content, so clearing it makes the next case start
        // from an empty list.
        written_.clear();
        return out;
    }

    TempDir dir_;
    FakeClock clock_;
    CodedStream stream_;
    std::mutex mutex_;
    std::vector<std::size_t> written_;
    // Declared last and so destroyed first: the writer may still call the hook during destruction,
    // which needs the mutex and the list above alive.
    std::unique_ptr<DvsFileRecorder> recorder_ = std::make_unique<DvsFileRecorder>();
};

TEST_F(DirectRecording, FullBuffersAreHandedOverWholeOncePastOneMiB) {
    struct Case {
        const char* name;
        std::vector<std::size_t> blocks;
        std::vector<std::size_t> writes;  // including what stopRecording queues
    };
    // A buffer is handed over only when its size exceeds 1 MiB, and blocks are never split. With
    // 100 bytes waiting, a block of 1048577 makes 1048677, which goes out as a single write; a
    // smaller remainder waits for the stop.
    const Case cases[] = {
        {"exactly 1 MiB waits for more", {kMiB / 2, kMiB / 2}, {kMiB}},
        {"the next byte hands it over", {kMiB / 2, kMiB / 2, 1}, {kMiB + 1}},
        {"one large block into an empty buffer", {3 * kMiB + 5}, {3 * kMiB + 5}},
        {"a large block after a small one", {100, kMiB + 1}, {kMiB + 101}},
        {"a remainder after a hand-over", {kMiB + 1, 10}, {kMiB + 1, 10}},
        {"nothing at all", {}, {}},
    };
    watchWrites();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path serves all cases, so each start must also discard the previous content.
        const std::string path = dir_.file("threshold.raw");
        ASSERT_TRUE(recorder_->startRecording(path, cameraInfo()));
        const uint64_t begin = stream_.position();
        for (auto size : c.blocks) feed(size);
        ASSERT_TRUE(recorder_->stopRecording());
        EXPECT_EQ(takeWrites(), c.writes);
        EXPECT_BYTES_EQ(readRaw(path).payload, CodedStream::range(begin, stream_.position()));
    }
}

TEST_F(DirectRecording, FileIsTheHeaderThenExactlyTheBytesHandedInBetweenStartAndStop) {
    const std::string path = dir_.file("direct.raw");
    feed(5000);  // before the start: not recorded
    // Cut to whole seconds because a date stored to the second would otherwise seem earlier than a
    // start within that same second.
    const auto before = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(recorder_->startRecording(path, cameraInfo()));
    const uint64_t begin = stream_.position();
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> size(1, 400000);
    // Blocks stay below 1 MiB, so each buffer is filled from several of them. The fixed seed
    // repeats the same sizes on each run.
    while (stream_.position() - begin < 6 * kMiB) {
        // The clock moves on with each block, yet the header must still carry the 4242 passed at
        // the start.
        clock_.set(clock_.now() + 1000);
        feed(size(rng));
    }
    const uint64_t end = stream_.position();
    ASSERT_TRUE(recorder_->stopRecording());
    const auto after = std::chrono::system_clock::now();
    feed(5000);  // after the stop: not recorded

    const auto raw = readRaw(path);
    EXPECT_EQ(raw.value("format"), "EVT3;height=720;width=1280");
    EXPECT_EQ(raw.value("serial_number"), "SN-7");
    EXPECT_EQ(raw.value("dvs_start_timestamp"), "4242");
    const auto date = parseLocalTimeString(raw.value("date"));
    EXPECT_GE(date, before);
    EXPECT_LE(date, after);
    EXPECT_BYTES_EQ(raw.payload, CodedStream::range(begin, end));
}

TEST_F(DirectRecording, ProducerThreadRacingTheStopLosesNothingHandedInBeforeIt) {
    const std::string path = dir_.file("race.raw");
    ASSERT_TRUE(recorder_->startRecording(path, cameraInfo()));
    std::atomic<uint64_t> handed{0};
    std::atomic<bool> quit{false};
    std::thread producer([&] {
        // The thread has its own stream starting at 0, so the fixture's stream is not shared
        // between threads.
        CodedStream stream;
        std::mt19937 rng(3);
        std::uniform_int_distribution<std::size_t> size(1000, 200000);
        while (!quit) {
            recorder_->writeData(stream.next(size(rng)));
            // Updated only after writeData returns, so the counter never runs ahead of what the
            // recorder has been given.
            handed = stream.position();
        }
    });
    // The deadline keeps a stalled producer from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (handed < 8 * kMiB && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    const uint64_t before_stop = handed;
    ASSERT_TRUE(recorder_->stopRecording());
    quit = true;
    producer.join();

    const auto raw = readRaw(path);
    // A block under way during the stop may or may not be recorded, so the size has only a lower
    // bound; the next check demands an unbroken run from byte 0.
    EXPECT_GE(raw.payload.size(), before_stop);
    EXPECT_BYTES_EQ(raw.payload, CodedStream::range(0, raw.payload.size()));
}

TEST_F(DirectRecording, StopLogsTheClockOnlyWhenOneIsSet) {
    {
        // This recorder never gets a timestamp getter. The inner scope also ends its log capture
        // before the second one begins.
        DvsFileRecorder without_clock;
        LogCapture cap;
        ASSERT_TRUE(without_clock.startRecording(dir_.file("a.raw"), cameraInfo()));
        ASSERT_TRUE(without_clock.stopRecording());
        EXPECT_TRUE(cap.contains(LogLevelType::Info, "Start recording file ts: 4242"));
        EXPECT_FALSE(cap.contains("Stop recording file ts"));
    }
    LogCapture cap;
    clock_.set(777);
    ASSERT_TRUE(recorder_->startRecording(dir_.file("b.raw"), cameraInfo()));
    ASSERT_TRUE(recorder_->stopRecording());
    EXPECT_TRUE(cap.contains(LogLevelType::Info, "Stop recording file ts: 777"));
}

TEST_F(DirectRecording, OneRecordingAtATime) {
    EXPECT_FALSE(recorder_->stopRecording());
    const std::string first = dir_.file("first.raw");
    const std::string second = dir_.file("second.raw");
    ASSERT_TRUE(recorder_->startRecording(first, cameraInfo()));
    feed(kMiB + 1);
    // The refused start must neither create the second file nor disturb the first, which goes on
    // to take the next 1000 bytes.
    EXPECT_FALSE(recorder_->startRecording(second, cameraInfo()));
    EXPECT_FALSE(std::filesystem::exists(second));
    feed(1000);
    ASSERT_TRUE(recorder_->stopRecording());
    EXPECT_FALSE(recorder_->stopRecording());
    EXPECT_BYTES_EQ(readRaw(first).payload, CodedStream::range(0, stream_.position()));
}

TEST_F(DirectRecording, TwoRecordingsInARowShareNoBytes) {
    const std::string first = dir_.file("one.raw");
    const std::string second = dir_.file("two.raw");
    ASSERT_TRUE(recorder_->startRecording(first, cameraInfo()));
    feed(kMiB + 7);
    feed(300);  // stays in the fill buffer until the stop
    const uint64_t first_end = stream_.position();
    ASSERT_TRUE(recorder_->stopRecording());
    // These bytes separate the two ranges: the first file ends at 1048883 and the second begins at
    // 1049882, so anything carried over would show.
    feed(999);  // idle: dropped
    ASSERT_TRUE(recorder_->startRecording(second, cameraInfo()));
    const uint64_t second_begin = stream_.position();
    feed(200);
    feed(2 * kMiB);
    ASSERT_TRUE(recorder_->stopRecording());
    EXPECT_BYTES_EQ(readRaw(first).payload, CodedStream::range(0, first_end));
    EXPECT_BYTES_EQ(readRaw(second).payload, CodedStream::range(second_begin, stream_.position()));
}

TEST_F(DirectRecording, FilesThatCannotBeWrittenAreReported) {
    LogCapture cap;
    EXPECT_FALSE(recorder_->startRecording(dir_.file("missing/folder/x.raw"), cameraInfo()));
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "Failed to open recording file"));
    EXPECT_FALSE(recorder_->isActive());
    // On Linux this device opens normally but fails writes for lack of space, which reaches the
    // header failure rather than the open failure. Systems without it skip the check.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(recorder_->startRecording("/dev/full", cameraInfo()));
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "Failed to write the header"));
        EXPECT_FALSE(recorder_->isActive());
    }
    // The recorder stays usable.
    ASSERT_TRUE(recorder_->startRecording(dir_.file("ok.raw"), cameraInfo()));
    EXPECT_TRUE(recorder_->stopRecording());
}

TEST_F(DirectRecording, DestroyingMidRecordingLeavesACompleteFile) {
    const std::string path = dir_.file("destroyed.raw");
    ASSERT_TRUE(recorder_->startRecording(path, cameraInfo()));
    // Each pair of blocks makes 1048582 bytes and passes the threshold, so seven blocks give three
    // full buffers and leave 524291 bytes in the fill buffer.
    for (int i = 0; i < 7; ++i) feed(kMiB / 2 + 3);  // queued buffers and a partly filled one
    const uint64_t end = stream_.position();
    // Destruction has to write out the queue and the partial buffer before it returns, since the
    // file is read straight afterwards.
    recorder_.reset();
    EXPECT_BYTES_EQ(readRaw(path).payload, CodedStream::range(0, end));
}

TEST_F(DirectRecording, FullQueueDropsCountsLogsAndFailsTheStop) {
    Gate disk;
    disk.close();
    // The hook refers to a local gate, while the recorder belongs to the fixture and would
    // otherwise outlive it.
    recorder_->setWriteHook([&disk](std::size_t) { disk.pass(); });
    recorder_->setQueueLimit(3 * kMiB);
    LogCapture cap;
    const std::string path = dir_.file("dropped.raw");
    ASSERT_TRUE(recorder_->startRecording(path, cameraInfo()));
    feed(kMiB + 1);  // taken by the writer, which then waits at the gate
    ASSERT_TRUE(disk.waitForWaiter());
    feed(kMiB + 1);  // queued: 2 MiB + 2 pending
    const uint64_t kept_end = stream_.position();
    // The buffer held at the gate still counts towards the limit: 2097154 pending plus 1048577 is
    // 3145731, just over 3145728.
    feed(kMiB + 1);  // would pass 3 MiB: dropped
    feed(kMiB + 1);  // dropped
    EXPECT_EQ(recorder_->droppedBuffers(), 2u);
    EXPECT_EQ(recorder_->droppedBytes(), 2 * (kMiB + 1));
    // The gate must open first, because the stop waits for the writer to finish.
    disk.open();
    EXPECT_FALSE(recorder_->stopRecording());

    std::size_t queue_full_lines = 0;
    for (const auto& r : cap.records())
        if (r.level == LogLevelType::Error && r.text.find("Recorder queue full") != std::string::npos)
            ++queue_full_lines;
    EXPECT_EQ(queue_full_lines, 1u);  // the first drop is logged, the next within a second is not
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "is incomplete: 2 buffers dropped"));
    // Both dropped blocks came last, so what was kept is one unbroken range from 0.
    EXPECT_BYTES_EQ(readRaw(path).payload, CodedStream::range(0, kept_end));

    // The next recording starts clean.
    const std::string next = dir_.file("next.raw");
    ASSERT_TRUE(recorder_->startRecording(next, cameraInfo()));
    const uint64_t begin = stream_.position();
    feed(kMiB + 1);
    // Success here shows that the drop count of the earlier recording does not carry over.
    EXPECT_TRUE(recorder_->stopRecording());
    EXPECT_BYTES_EQ(readRaw(next).payload, CodedStream::range(begin, stream_.position()));
    recorder_.reset();  // before the gate goes
}

}  // namespace
}  // namespace quorvex
