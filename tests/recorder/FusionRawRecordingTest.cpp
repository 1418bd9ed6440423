#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileRecorder/FusionRawRecorder.h"
#include "RecorderTestSupport.h"
#include "TestPaths.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::CodedStream;
using test::eventually;
using test::FakeClock;
using test::Gate;
using test::readRaw;
using test::TempDir;

constexpr std::size_t kFull = FusionRawRecorder::kBufferSize;
constexpr const char* kSource = "KessarCamera";

DvsFileInfo cameraInfo() {
    DvsFileInfo info;
    info.width = 1280;
    info.height = 720;
    info.serial_number = "KS-42";
    info.dvs_start_timestamp = 999;  // replaced by the clock when the recording begins
    info.aps_start_timestamp = 888;  // replaced by the offset, or 0
    return info;
}

/// The header text that a recording begun at `clock` with `offset` must start with (frames) or
/// without a preface (no frames), dated as the file says.
std::string expectedHeader(const test::RawFile& raw, bool frames, uint64_t offset, uint64_t clock) {
    DvsFileInfo info = cameraInfo();
    info.dvs_start_timestamp = clock;
    info.aps_start_timestamp = frames ? offset : 0;
    info.date = parseLocalTimeString(raw.value("date"));
    std::string text = frames ? "% aps_start_timestamp " + std::to_string(offset) + "\n" : "";
    return text + "% flip_x 1\n" + generateDvsFileHeader(info);
}

class FusionRawRecording : public ::testing::Test {
protected:
    FusionRawRecording() { recorder_->setTimestampGetter(clock_.getter()); }

    /// Hands one block over as the camera's event loop does: only while the recorder takes them.
    std::vector<uint8_t> feed(std::size_t size) {
        auto block = stream_.next(size);
        if (recorder_->isActive()) recorder_->writeData(block);
        return block;
    }

    TempDir dir_;
    FakeClock clock_;
    CodedStream stream_;
    test::WriteLog writes_;
    std::unique_ptr<FusionRawRecorder> recorder_ = std::make_unique<FusionRawRecorder>(kSource);
};

TEST_F(FusionRawRecording, HeaderComesWithTheOffsetAndOnlyLaterEventsAreRecorded) {
    struct Case {
        const char* name;
        bool frames;
        uint64_t offset;
    };
    const Case cases[] = {
        {"frames, offset of the first frame", true, 25720},
        {"frames, offset 0 is a valid time", true, 0},
        {"frames, largest offset", true, std::numeric_limits<uint64_t>::max()},
        {"events only: no preface, aps start 0", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("fusion.raw");
        clock_.set(1000);
        const auto before =
            std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        ASSERT_TRUE(recorder_->start(path, cameraInfo(), c.frames));
        EXPECT_TRUE(recorder_->isOpen());
        EXPECT_EQ(recorder_->isActive(), !c.frames);
        if (c.frames) {
            recorder_->writeData(stream_.next(5000));  // before the offset: not taken
            feed(kFull + 1);
            EXPECT_EQ(fs::file_size(path), 0u);  // nothing before the offset, not even a preface
            clock_.set(70000);
        }
        const uint64_t begin_clock = clock_.now();
        EXPECT_EQ(recorder_->setMp4Offset(c.offset), c.frames);
        EXPECT_TRUE(recorder_->isActive());
        EXPECT_FALSE(recorder_->setMp4Offset(c.offset + 1));  // the first offset counts
        const uint64_t begin = stream_.position();
        clock_.set(begin_clock + 500000);  // later readings of the clock change nothing
        feed(300);
        feed(kFull + 7);
        feed(1234);
        const uint64_t end = stream_.position();
        ASSERT_TRUE(recorder_->stop());
        const auto after = std::chrono::system_clock::now();
        EXPECT_FALSE(recorder_->isOpen());
        EXPECT_FALSE(recorder_->isActive());
        feed(100);  // after the stop: not taken

        const auto raw = readRaw(path);
        EXPECT_EQ(raw.header, expectedHeader(raw, c.frames, c.offset, begin_clock));
        const auto date = parseLocalTimeString(raw.value("date"));
        EXPECT_GE(date, before);
        EXPECT_LE(date, after);
        EXPECT_BYTES_EQ(raw.payload, CodedStream::range(begin, end));
    }
}

TEST_F(FusionRawRecording, BuffersAreHandedOverWholeOncePastTheirSize) {
    struct Case {
        const char* name;
        std::vector<std::size_t> blocks;
        std::vector<std::size_t> writes;  // including what the stop queues
    };
    const Case cases[] = {
        {"exactly the buffer size waits for more", {kFull / 2, kFull / 2}, {kFull}},
        {"the next byte hands it over", {kFull / 2, kFull / 2, 1}, {kFull + 1}},
        {"one block larger than the reserved room", {2 * kFull + 3, 10}, {2 * kFull + 3, 10}},
    };
    recorder_->setWriteHook(writes_.hook());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("sizes.raw");
        ASSERT_TRUE(recorder_->start(path, cameraInfo(), false));
        const uint64_t begin = stream_.position();
        for (auto size : c.blocks) feed(size);
        ASSERT_TRUE(recorder_->stop());
        EXPECT_EQ(writes_.take(), c.writes);
        EXPECT_BYTES_EQ(readRaw(path).payload, CodedStream::range(begin, stream_.position()));
    }
}

TEST_F(FusionRawRecording, StopBeforeTheOffsetLeavesAnEmptyClosedFile) {
    const std::string path = dir_.file("no-frame.raw");
    ASSERT_TRUE(recorder_->start(path, cameraInfo(), true));
    feed(kFull + 1);
    recorder_->writeData(stream_.next(kFull + 1));  // even handed over regardless: not taken
    LogCapture cap;
    EXPECT_TRUE(recorder_->stop());  // nothing was taken, so nothing was lost
    EXPECT_FALSE(recorder_->isOpen());
    EXPECT_FALSE(recorder_->setMp4Offset(5));
    EXPECT_FALSE(recorder_->isActive());
    EXPECT_EQ(cap.count(LogLevelType::Error), 0u);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    // Closed: the file can be removed and the recorder stays usable.
    fs::remove(path);
    EXPECT_TRUE(recorder_->stop());
    ASSERT_TRUE(recorder_->start(path, cameraInfo(), false));
    const uint64_t begin = stream_.position();
    feed(77);
    ASSERT_TRUE(recorder_->stop());
    EXPECT_BYTES_EQ(readRaw(path).payload, CodedStream::range(begin, stream_.position()));
}

TEST_F(FusionRawRecording, OffsetArrivingWhileTheEventLoopRunsStartsTheFileAtABlock) {
    // The event loop hands blocks over on its own thread; the offset comes from another one.
    constexpr std::size_t kMaxBlock = 300000;
    std::atomic<uint64_t> handed{0};
    std::atomic<bool> quit{false};
    std::vector<uint64_t> block_starts;
    std::thread producer([&] {
        CodedStream stream;
        std::mt19937 rng(11);
        std::uniform_int_distribution<std::size_t> size(1000, kMaxBlock);
        while (!quit) {
            block_starts.push_back(stream.position());
            auto block = stream.next(size(rng));
            if (recorder_->isActive()) recorder_->writeData(block);
            handed = stream.position();
        }
    });
    const auto waitFor = [&](uint64_t bytes) {
        eventually([&] { return handed >= bytes; }, std::chrono::seconds(30), std::chrono::milliseconds(0));
    };
    const std::string path = dir_.file("racing.raw");
    ASSERT_TRUE(recorder_->start(path, cameraInfo(), true));
    waitFor(2 * kFull);
    const uint64_t before_offset = handed;
    ASSERT_TRUE(recorder_->setMp4Offset(33333));
    const uint64_t after_offset = handed;
    waitFor(after_offset + 3 * kFull);
    const uint64_t before_stop = handed;
    ASSERT_TRUE(recorder_->stop());
    quit = true;
    producer.join();

    const auto raw = readRaw(path);
    EXPECT_EQ(raw.header.rfind("% aps_start_timestamp 33333\n% flip_x 1\n", 0), 0u);
    ASSERT_FALSE(raw.payload.empty());
    // The payload is the stream from the start of one block on, without a gap: the first block
    // handed over after the offset was taken, and everything handed over before the stop.
    uint64_t first = 0;
    bool found = false;
    for (const uint64_t start : block_starts) {
        // A block whose test came just before the offset may still be under way at its return.
        if (start < before_offset || start > after_offset + kMaxBlock) continue;
        if (CodedStream::range(start, start + 16) ==
            std::vector<uint8_t>(raw.payload.begin(), raw.payload.begin() + 16)) {
            first = start;
            found = true;
            break;
        }
    }
    ASSERT_TRUE(found) << "the payload does not begin at a block handed over around the offset";
    EXPECT_GE(first + raw.payload.size(), before_stop);
    EXPECT_BYTES_EQ(raw.payload, CodedStream::range(first, first + raw.payload.size()));
}

TEST_F(FusionRawRecording, FullQueueDropsAreCountedWarnedAndFailTheStop) {
    Gate disk;
    disk.close();
    recorder_->setWriteHook([&disk](std::size_t) { disk.pass(); });
    recorder_->setQueueLimit(3 * kFull);
    LogCapture cap;
    const std::string path = dir_.file("dropped.raw");
    ASSERT_TRUE(recorder_->start(path, cameraInfo(), false));
    feed(kFull + 1);  // taken by the writing thread, which then waits at the gate
    ASSERT_TRUE(disk.waitForWaiter());
    feed(kFull + 1);  // queued
    const uint64_t kept_end = stream_.position();
    feed(kFull + 1);  // would pass the limit: dropped
    feed(kFull + 1);  // dropped
    EXPECT_EQ(recorder_->droppedBuffers(), 2u);
    EXPECT_EQ(recorder_->droppedBytes(), 2 * (kFull + 1));
    disk.open();
    EXPECT_FALSE(recorder_->stop());

    std::size_t warnings = 0;
    for (const auto& r : cap.records()) {
        if (r.text.find("Recorder queue full") == std::string::npos) continue;
        EXPECT_EQ(r.level, LogLevelType::Warning);
        EXPECT_EQ(r.source, kSource);
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u);  // the first drop at once, the next within a second not
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "is incomplete: 2 buffers dropped"));
    EXPECT_BYTES_EQ(readRaw(path).payload, CodedStream::range(0, kept_end));

    // The next recording starts clean.
    const std::string next = dir_.file("next.raw");
    ASSERT_TRUE(recorder_->start(next, cameraInfo(), false));
    const uint64_t begin = stream_.position();
    feed(kFull + 1);
    EXPECT_TRUE(recorder_->stop());
    EXPECT_BYTES_EQ(readRaw(next).payload, CodedStream::range(begin, stream_.position()));
    recorder_.reset();  // before the gate goes
}

TEST_F(FusionRawRecording, FilesThatCannotBeOpenedOrWrittenAreReported) {
    LogCapture cap;
    const std::string missing = dir_.file("missing/folder/x.raw");
    EXPECT_FALSE(recorder_->start(missing, cameraInfo(), true));
    EXPECT_FALSE(recorder_->isOpen());
    EXPECT_FALSE(recorder_->setMp4Offset(1));
    EXPECT_TRUE(cap.records().empty());  // the camera logs the failure in its own words
    if (fs::exists("/dev/full")) {
        ASSERT_TRUE(recorder_->start("/dev/full", cameraInfo(), false));
        feed(1000);
        EXPECT_FALSE(recorder_->stop());
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "/dev/full"));
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "a write to the file failed"));
    }
    const std::string ok = dir_.file("ok.raw");
    ASSERT_TRUE(recorder_->start(ok, cameraInfo(), false));
    EXPECT_TRUE(recorder_->stop());
}

TEST_F(FusionRawRecording, OneRecordingAtATimeAndTwoInARowShareNothing) {
    const std::string first = dir_.file("first.raw");
    const std::string second = dir_.file("second.raw");
    clock_.set(10);
    ASSERT_TRUE(recorder_->start(first, cameraInfo(), true));
    EXPECT_FALSE(recorder_->start(second, cameraInfo(), false));
    EXPECT_FALSE(fs::exists(second));
    ASSERT_TRUE(recorder_->setMp4Offset(4000));
    const uint64_t first_begin = stream_.position();
    feed(kFull + 3);
    feed(500);  // stays in the fill buffer until the stop
    const uint64_t first_end = stream_.position();
    EXPECT_FALSE(recorder_->start(second, cameraInfo(), false));
    ASSERT_TRUE(recorder_->stop());
    EXPECT_TRUE(recorder_->stop());  // nothing open: nothing lost

    feed(999);  // between the recordings: not taken
    clock_.set(20);
    ASSERT_TRUE(recorder_->start(second, cameraInfo(), false));
    const uint64_t second_begin = stream_.position();
    feed(200);
    feed(kFull);
    ASSERT_TRUE(recorder_->stop());

    const auto one = readRaw(first);
    const auto two = readRaw(second);
    EXPECT_EQ(one.header, expectedHeader(one, true, 4000, 10));
    EXPECT_EQ(two.header, expectedHeader(two, false, 0, 20));
    EXPECT_BYTES_EQ(one.payload, CodedStream::range(first_begin, first_end));
    EXPECT_BYTES_EQ(two.payload, CodedStream::range(second_begin, stream_.position()));
}

TEST_F(FusionRawRecording, DestroyingMidRecordingLeavesACompleteFile) {
    const std::string path = dir_.file("destroyed.raw");
    ASSERT_TRUE(recorder_->start(path, cameraInfo(), true));
    ASSERT_TRUE(recorder_->setMp4Offset(12));
    for (int i = 0; i < 3; ++i) feed(kFull / 2 + 3);  // a queued buffer and a partly filled one
    const uint64_t end = stream_.position();
    recorder_.reset();
    const auto raw = readRaw(path);
    EXPECT_EQ(raw.header.rfind("% aps_start_timestamp 12\n% flip_x 1\n% format EVT3", 0), 0u);
    EXPECT_BYTES_EQ(raw.payload, CodedStream::range(0, end));
}

}  // namespace
}  // namespace quorvex
