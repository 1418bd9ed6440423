// Handing out events by count and by time span.

#include <gtest/gtest.h>

#include <limits>

#include "ReaderTestUtil.h"
#include "TestPaths.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

// Reads a generated recording through one loaded reader per test and compares what comes out with
// the generated events. The reader keeps a read position, seen as an event number and a timestamp,
// that reads by count and by time both advance. Each test therefore depends on the order of its
// calls, and seeks first where it needs a known position. Results arrive in a vector the reader
// reuses, so the tests copy events out before the next read.
class RetrievalFixture : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingShape shape;
        shape.duration_us = 30'000;
        rec_ = makeRecording(shape);
        writeFile(dir_.file("rec.raw"), rec_.bytes());
        reader_ = std::make_unique<RawFileReader>(dir_.file("rec.raw"));
        ASSERT_TRUE(reader_->loadFile());
        reader_->getStartTimeStamp(start_);
        reader_->getEndTimeStamp(end_);
    }

    TempDir dir_;
    Recording rec_;
    std::unique_ptr<RawFileReader> reader_;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
};

TEST_F(RetrievalFixture, WholeRecordingByCountInAnyChunkSize) {
    for (const uint64_t chunk :
         {uint64_t{1}, uint64_t{7}, uint64_t{1000}, uint64_t{65536}, uint64_t{1} << 40}) {
        // The previous chunk size left the reader at the end.
        ASSERT_TRUE(reader_->seekNEvents(0));
        uint64_t expected_pos = 0;
        std::vector<Event2D> all;
        while (true) {
            auto got = reader_->getNEvents(chunk);
            if (got->empty()) break;
            ASSERT_LE(got->size(), chunk);
            expected_pos += got->size();
            ASSERT_EQ(reader_->getCurrentPosEventNum(), expected_pos);
            // The time position is one past the last event handed out, even if more events share
            // its timestamp. With 24 events per microsecond, a first read of 7 ends at start + 1
            // while 17 events of the start time are still unread.
            ASSERT_EQ(reader_->getCurrentPosTimeStamp(), got->back().timestamp + 1);
            all.insert(all.end(), got->begin(), got->end());
        }
        EXPECT_EQ(all, rec_.events) << "chunk " << chunk;
    }
}

TEST_F(RetrievalFixture, ResultVectorIsReusedAndOverwritten) {
    auto first = reader_->getNEvents(10);
    const std::vector<Event2D> copy = *first;
    auto second = reader_->getNEvents(10);
    EXPECT_EQ(first.get(), second.get());
    // The first pointer now shows the second read's events, which begin at index 10; only the copy
    // still holds event 0.
    EXPECT_EQ((*first)[0], rec_.events[10]);
    EXPECT_EQ(copy[0], rec_.events[0]);
}

TEST_F(RetrievalFixture, ZeroAndOversizedRequests) {
    EXPECT_TRUE(reader_->getNEvents(0)->empty());
    EXPECT_EQ(reader_->getCurrentPosEventNum(), 0u);
    EXPECT_EQ(reader_->getNEvents(3)->front(), rec_.events[0]);

    LogCapture cap;
    // The position is 3 here, and 3 + (2^64 - 1) would wrap to 2. The request has to be cut to the
    // events left instead.
    auto rest = reader_->getNEvents(std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(
        cap.contains(LogLevelType::Warning, "Requested number of events exceeds total number of events."));
    EXPECT_EQ(rest->size(), rec_.events.size() - 3);
    EXPECT_EQ(reader_->getCurrentPosEventNum(), rec_.events.size());
    EXPECT_TRUE(reader_->getNEvents(1)->empty());
    EXPECT_EQ(reader_->getCurrentPosEventNum(), rec_.events.size());
}

TEST_F(RetrievalFixture, WholeRecordingByTimeSlices) {
    // 2500 divides the 30,000 us of events evenly, while the last two values cover them in a
    // single slice.
    for (const uint64_t dt :
         {uint64_t{1}, uint64_t{100}, uint64_t{2500}, uint64_t{33'333}, uint64_t{10'000'000}}) {
        ASSERT_TRUE(reader_->seekTime(start_));
        std::vector<Event2D> all;
        uint64_t slice_start = start_;
        while (!reader_->reachedEndOfEvents()) {
            auto got = reader_->getNTimeEvents(dt);
            for (const auto& e : *got) {
                ASSERT_GE(e.timestamp, slice_start);
                ASSERT_LT(e.timestamp, slice_start + dt);
            }
            slice_start += dt;
            // The position advances by the full dt even when the slice runs past the last event,
            // so it can lie beyond the end of the recording.
            ASSERT_EQ(reader_->getCurrentPosTimeStamp(), slice_start);
            // Checked before the append below, so the slice just read is added to the count.
            ASSERT_EQ(reader_->getCurrentPosEventNum(), all.size() + got->size());
            all.insert(all.end(), got->begin(), got->end());
        }
        EXPECT_EQ(all, rec_.events) << "dt " << dt;
        LogCapture cap;
        EXPECT_TRUE(reader_->getNTimeEvents(dt)->empty());
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, "Current read pos exceeds end timestamp."));
        EXPECT_EQ(reader_->getCurrentPosEventNum(), rec_.events.size());
    }
}

TEST_F(RetrievalFixture, TimeSlicesAfterATimeSeek) {
    const uint64_t t = start_ + 12'345;
    ASSERT_TRUE(reader_->seekTime(t));
    for (int k = 0; k < 5; ++k) {
        auto got = reader_->getNTimeEvents(1000);
        // Slice k covers [t + 1000k, t + 1000(k + 1)). At 24 events per microsecond, k = 0 spans
        // events 296,280 to 320,280, which makes 24,000.
        const uint64_t from = eventsBefore(rec_.events, t + 1000 * k);
        const uint64_t to = eventsBefore(rec_.events, t + 1000 * (k + 1));
        // Must stop the test on a mismatch, because std::equal below takes its length from the
        // result and could run past the expected events.
        ASSERT_EQ(got->size(), to - from);
        EXPECT_TRUE(
            std::equal(got->begin(), got->end(), rec_.events.begin() + static_cast<std::ptrdiff_t>(from)));
    }
}

TEST_F(RetrievalFixture, MixingCountAndTimeContinuesWithoutGapOrRepeat) {
    std::vector<Event2D> all;
    std::mt19937 rng(11);
    while (all.size() < rec_.events.size() && !reader_->reachedEndOfEvents()) {
        // A count read can stop inside a timestamp. After 5 of the 24 events at one time, a
        // following time read has to begin with the other 19, although the time position is
        // already one later.
        auto got =
            (rng() % 2) ? reader_->getNEvents(1 + rng() % 5000) : reader_->getNTimeEvents(1 + rng() % 400);
        all.insert(all.end(), got->begin(), got->end());
    }
    // The loop also stops when the reader reports its end, so whatever is still unread is fetched
    // by count.
    auto rest = readAllByCount(*reader_, 100'000);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, rec_.events);
}

TEST_F(RetrievalFixture, IntervalsOutsideTheRecording) {
    {
        LogCapture cap;
        // The seek reports failure but still moves the position, to one microsecond before the
        // start and not to the time asked for.
        EXPECT_FALSE(reader_->seekTime(start_ - 10));
        EXPECT_EQ(reader_->getCurrentPosTimeStamp(), start_ - 1);
        auto got = reader_->getNTimeEvents(0);  // ends before the start
        EXPECT_TRUE(got->empty());
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, "Requested interval is before start timestamp."));
        EXPECT_EQ(reader_->getCurrentPosTimeStamp(), start_ - 1);
        EXPECT_EQ(reader_->getCurrentPosEventNum(), 0u);
    }
    {
        ASSERT_TRUE(reader_->seekTime(end_ - 50));
        LogCapture cap;
        // Plain addition would wrap: (end - 50) + (2^64 - 1) gives end - 51, an interval ending
        // before it begins. The position stops at the largest value instead, and the remaining
        // events are still handed out.
        auto got = reader_->getNTimeEvents(std::numeric_limits<uint64_t>::max());  // saturates
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, "Requested interval exceeds end timestamp."));
        EXPECT_EQ(got->size(), rec_.events.size() - eventsBefore(rec_.events, end_ - 50));
        EXPECT_EQ(reader_->getCurrentPosTimeStamp(), std::numeric_limits<uint64_t>::max());
        EXPECT_TRUE(reader_->reachedEndOfEvents());
    }
}

}  // namespace
}  // namespace quorvex::test
