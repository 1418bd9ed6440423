// How arrivals are cut into count batches and time batches: the batcher itself, over channels
// that keep every batch published into them, so each case sees every batch it publishes.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineProbe.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

using Timestamps = std::vector<uint64_t>;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

/// The hand-over of one batch kind, keeping every batch published into it.
class RecordingChannel {
public:
    std::vector<Event2D>& buffer() { return buffer_; }
    const std::vector<Event2D>& buffer() const { return buffer_; }
    void publish() {
        published.push_back(timestampsOf(buffer_));
        buffer_.clear();
    }

    std::vector<Timestamps> published;

private:
    std::vector<Event2D> buffer_;
};

using Batcher = BasicEventBatcher<RecordingChannel>;

/// Hands a copy of `events` to the batcher as one decoded range.
void arrive(Batcher& batcher, const std::vector<Event2D>& events) {
    batcher.arrive(events.data(), events.data() + events.size());
}

class Cutting : public ::testing::Test {
protected:
    Timestamps pending(BatchMode kind) { return timestampsOf(batcher_.channel(kind).buffer()); }
    const std::vector<Timestamps>& published(BatchMode kind) { return batcher_.channel(kind).published; }

    Batcher batcher_;
};

struct CountCase {
    const char* name;
    uint64_t count;
    std::vector<size_t> arrivals;  // sizes; events are numbered on across arrivals
    std::vector<Timestamps> published;
    Timestamps pending;
};

const CountCase kCountCases[] = {
    {"TenIntoFours", 4, {10}, {{0, 1, 2, 3}, {4, 5, 6, 7}}, {8, 9}},
    {"ExactlyFullWaits", 4, {3, 1}, {}, {0, 1, 2, 3}},
    {"ExactlyFullGoesWithNextEvent", 4, {3, 1, 1}, {{0, 1, 2, 3}}, {4}},
    {"ExactMultipleKeepsLastBatch", 4, {8}, {{0, 1, 2, 3}}, {4, 5, 6, 7}},
    {"EmptyArrivalPublishesNothing", 4, {4, 0}, {}, {0, 1, 2, 3}},
    {"FillsAcrossArrivals", 4, {3, 3, 3}, {{0, 1, 2, 3}, {4, 5, 6, 7}}, {8}},
    {"CountOfOne", 1, {3}, {{0}, {1}}, {2}},
};

TEST(CountCutting, CountBatchesFollowTheCuttingRules) {
    for (const auto& c : kCountCases) {
        SCOPED_TRACE(c.name);
        Batcher batcher;
        ASSERT_TRUE(batcher.setBatchEventsNum(c.count));
        uint64_t next = 0;
        for (size_t size : c.arrivals) {
            arrive(batcher, numbered(next, size));
            next += size;
        }
        EXPECT_EQ(batcher.channel(BatchMode::BY_COUNT).published, c.published);
        EXPECT_EQ(timestampsOf(batcher.channel(BatchMode::BY_COUNT).buffer()), c.pending);
        EXPECT_TRUE(batcher.channel(BatchMode::BY_TIME).published.empty());
    }
}

// The same cases through the camera's own channels: as many publishes, and the same batch left
// under construction.
TEST(CountCutting, TheCameraChannelCountsEachPublish) {
    for (const auto& c : kCountCases) {
        SCOPED_TRACE(c.name);
        ProbeCamera camera;
        camera.setBatchEventsNum(c.count);
        uint64_t next = 0;
        for (size_t size : c.arrivals) {
            camera.arrive(numbered(next, size));
            next += size;
        }
        EXPECT_EQ(camera.batcher().channel(BatchMode::BY_COUNT).publishedCount(), c.published.size());
        EXPECT_EQ(timestampsOf(camera.batcher().channel(BatchMode::BY_COUNT).buffer()), c.pending);
    }
}

TEST_F(Cutting, LoweredCountPublishesTheFullerBufferFirst) {
    batcher_.setBatchEventsNum(8);
    arrive(batcher_, numbered(0, 6));
    batcher_.setBatchEventsNum(4);
    arrive(batcher_, numbered(6, 1));
    EXPECT_EQ(published(BatchMode::BY_COUNT), (std::vector<Timestamps>{{0, 1, 2, 3, 4, 5}}));
    EXPECT_EQ(pending(BatchMode::BY_COUNT), (Timestamps{6}));
    arrive(batcher_, numbered(7, 4));
    EXPECT_EQ(published(BatchMode::BY_COUNT).back(), (Timestamps{6, 7, 8, 9}));
    EXPECT_EQ(pending(BatchMode::BY_COUNT), (Timestamps{10}));
}

struct TimeCase {
    const char* name;
    uint64_t span;
    std::vector<Timestamps> arrivals;
    std::vector<Timestamps> published;
    Timestamps pending;
};

const TimeCase kTimeCases[] = {
    {"SplitsOneArrival", 100, {{0, 50, 120, 250}}, {{0, 50}, {120}}, {250}},
    // A jump over several spans: the real batch, then a single empty batch for the whole gap.
    {"JumpGivesOneEmptyBatch", 100, {{0, 50, 120, 250}, {600}}, {{0, 50}, {120}, {250}, {}}, {600}},
    {"JumpInsideArrival", 10, {{0, 5, 100, 105}}, {{0, 5}, {}}, {100, 105}},
    {"OneSpanGapHasNoEmptyBatch", 100, {{0}, {150}}, {{0}}, {150}},
    // An event at the deadline opens the next batch unless its arrival ends at the deadline.
    {"AtDeadlineOpensNextBatch", 100, {{0}, {100, 150}}, {{0}}, {100, 150}},
    {"AtDeadlineJoinsWhenArrivalEndsThere", 100, {{0}, {100}}, {}, {0, 100}},
    {"AtDeadlineWithinArrival", 100, {{0, 100, 100, 250}}, {{0}, {100, 100}}, {250}},
    // Within one arrival the deadlines step by one span from the first buffered event ...
    {"DeadlinesStepBySpanWithinArrival", 100, {{10, 20, 115, 212}}, {{10, 20}, {115}}, {212}},
    // ... and each arrival fixes the deadline anew from the first buffered event.
    {"DeadlineFixedAnewPerArrival", 100, {{10, 20, 115}, {212}}, {{10, 20}}, {115, 212}},
    {"BufferedEventSetsDeadline", 100, {{0, 50}, {99}, {150}}, {{0, 50, 99}}, {150}},
    {"EmptyArrivalChangesNothing", 100, {{0, 50}, {}}, {}, {0, 50}},
    {"HugeJumpIsNotWalkedSpanBySpan", 1, {{0}, {uint64_t{1} << 62}}, {{0}, {}}, {uint64_t{1} << 62}},
    {"HugeSpanSaturates", kMax, {{5}, {kMax - 1, kMax}}, {}, {5, kMax - 1, kMax}},
    {"DeadlineSaturatesNearTheEndOfTime",
     100,
     {{kMax - 150}, {kMax - 20, kMax}},
     {{kMax - 150}},
     {kMax - 20, kMax}},
};

TEST(TimeCutting, TimeBatchesFollowTheCuttingRules) {
    for (const auto& c : kTimeCases) {
        SCOPED_TRACE(c.name);
        Batcher batcher;
        ASSERT_TRUE(batcher.setBatchEventsTime(c.span));
        for (const auto& arrival : c.arrivals) arrive(batcher, eventsAt(arrival));
        EXPECT_EQ(batcher.channel(BatchMode::BY_TIME).published, c.published);
        EXPECT_EQ(timestampsOf(batcher.channel(BatchMode::BY_TIME).buffer()), c.pending);
        EXPECT_TRUE(batcher.channel(BatchMode::BY_COUNT).published.empty());
    }
}

TEST_F(Cutting, UnsortedRangeStillEndsAndKeepsEveryEvent) {
    batcher_.setBatchEventsTime(10);
    arrive(batcher_, eventsAt({50, 3, 200, 7, 2, 1000, 40, 5000}));
    size_t kept = pending(BatchMode::BY_TIME).size();
    for (const auto& batch : published(BatchMode::BY_TIME)) kept += batch.size();
    EXPECT_EQ(kept, 8u);
}

TEST_F(Cutting, SwitchingKindsKeepsEachBuffer) {
    batcher_.setBatchEventsNum(4);
    arrive(batcher_, numbered(0, 2));
    batcher_.setBatchEventsTime(100);
    arrive(batcher_, numbered(2, 2));
    EXPECT_EQ(pending(BatchMode::BY_TIME), (Timestamps{2, 3}));
    batcher_.setBatchEventsNum(4);
    arrive(batcher_, numbered(4, 3));
    // The count buffer's earlier events lead the next count batch; the time buffer is untouched.
    EXPECT_EQ(published(BatchMode::BY_COUNT), (std::vector<Timestamps>{{0, 1, 4, 5}}));
    EXPECT_TRUE(published(BatchMode::BY_TIME).empty());
    EXPECT_EQ(pending(BatchMode::BY_COUNT), (Timestamps{6}));
    EXPECT_EQ(pending(BatchMode::BY_TIME), (Timestamps{2, 3}));
}

TEST_F(Cutting, NoModeBuildsNoBatch) {
    EXPECT_EQ(batcher_.mode(), BatchMode::NONE);
    arrive(batcher_, numbered(0, 300000));
    EXPECT_TRUE(published(BatchMode::BY_COUNT).empty());
    EXPECT_TRUE(published(BatchMode::BY_TIME).empty());
    EXPECT_TRUE(pending(BatchMode::BY_COUNT).empty());
    EXPECT_TRUE(pending(BatchMode::BY_TIME).empty());
}

TEST(BatchSettings, DefaultsAndLaterCallDecides) {
    ProbeCamera camera;
    EXPECT_EQ(camera.batcher().mode(), BatchMode::NONE);
    EXPECT_EQ(camera.batcher().batchEventsNum(), 131072u);
    EXPECT_EQ(camera.batcher().batchEventsTime(), 10000u);
    camera.setBatchEventsNum(7);
    EXPECT_EQ(camera.batcher().mode(), BatchMode::BY_COUNT);
    camera.setBatchEventsTime(30);
    EXPECT_EQ(camera.batcher().mode(), BatchMode::BY_TIME);
    EXPECT_EQ(camera.batcher().batchEventsNum(), 7u);
    EXPECT_EQ(camera.batcher().batchEventsTime(), 30u);
}

TEST(BatchSettings, ZeroIsRefusedWithAWarning) {
    ProbeCamera camera;
    {
        LogCapture cap;
        camera.setBatchEventsNum(0);
        EXPECT_EQ(cap.count(LogLevelType::Warning), 1u);
        for (const auto& r : cap.records()) EXPECT_EQ(r.source, "DvsCameraPrivate");
    }
    EXPECT_EQ(camera.batcher().mode(), BatchMode::NONE);
    std::vector<Event2D> out = numbered(0, 1);
    EXPECT_FALSE(camera.getNextBatch(out));  // still no mode: answers at once

    camera.setBatchEventsNum(5);
    {
        LogCapture cap;
        camera.setBatchEventsTime(0);
        camera.setBatchEventsNum(0);
        EXPECT_EQ(cap.count(LogLevelType::Warning), 2u);
    }
    EXPECT_EQ(camera.batcher().mode(), BatchMode::BY_COUNT);
    EXPECT_EQ(camera.batcher().batchEventsNum(), 5u);
    EXPECT_EQ(camera.batcher().batchEventsTime(), 10000u);
}

}  // namespace
}  // namespace quorvex::test
