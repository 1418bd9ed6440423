// How arrivals are cut into count batches and time batches. Every publish is observed
// synchronously on the arriving thread, so each case sees every batch it publishes.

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

class Cutting : public ::testing::Test {
protected:
    void SetUp() override {
        camera_.batcher().setPublishObserver([this](BatchMode kind, const std::vector<Event2D>& batch) {
            published_.push_back(timestampsOf(batch));
            kinds_.push_back(kind);
        });
    }
    Timestamps pending(BatchMode kind) { return timestampsOf(camera_.batcher().channel(kind).buffer()); }

    ProbeCamera camera_;
    std::vector<Timestamps> published_;
    std::vector<BatchMode> kinds_;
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

TEST_F(Cutting, CountBatchesFollowTheCuttingRules) {
    for (const auto& c : kCountCases) {
        SCOPED_TRACE(c.name);
        ProbeCamera camera;
        std::vector<Timestamps> published;
        camera.batcher().setPublishObserver(
            [&](BatchMode, const std::vector<Event2D>& batch) { published.push_back(timestampsOf(batch)); });
        camera.setBatchEventsNum(c.count);
        uint64_t next = 0;
        for (size_t size : c.arrivals) {
            camera.arrive(numbered(next, size));
            next += size;
        }
        EXPECT_EQ(published, c.published);
        EXPECT_EQ(timestampsOf(camera.batcher().channel(BatchMode::BY_COUNT).buffer()), c.pending);
        EXPECT_EQ(camera.batcher().channel(BatchMode::BY_COUNT).publishedCount(), c.published.size());
    }
}

TEST_F(Cutting, LoweredCountPublishesTheFullerBufferFirst) {
    camera_.setBatchEventsNum(8);
    camera_.arrive(numbered(0, 6));
    camera_.setBatchEventsNum(4);
    camera_.arrive(numbered(6, 1));
    EXPECT_EQ(published_, (std::vector<Timestamps>{{0, 1, 2, 3, 4, 5}}));
    EXPECT_EQ(pending(BatchMode::BY_COUNT), (Timestamps{6}));
    camera_.arrive(numbered(7, 4));
    EXPECT_EQ(published_.back(), (Timestamps{6, 7, 8, 9}));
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

TEST_F(Cutting, TimeBatchesFollowTheCuttingRules) {
    for (const auto& c : kTimeCases) {
        SCOPED_TRACE(c.name);
        ProbeCamera camera;
        std::vector<Timestamps> published;
        camera.batcher().setPublishObserver(
            [&](BatchMode, const std::vector<Event2D>& batch) { published.push_back(timestampsOf(batch)); });
        camera.setBatchEventsTime(c.span);
        for (const auto& arrival : c.arrivals) camera.arrive(eventsAt(arrival));
        EXPECT_EQ(published, c.published);
        EXPECT_EQ(timestampsOf(camera.batcher().channel(BatchMode::BY_TIME).buffer()), c.pending);
    }
}

TEST_F(Cutting, UnsortedRangeStillEndsAndKeepsEveryEvent) {
    camera_.setBatchEventsTime(10);
    camera_.arrive(eventsAt({50, 3, 200, 7, 2, 1000, 40, 5000}));
    size_t kept = pending(BatchMode::BY_TIME).size();
    for (const auto& batch : published_) kept += batch.size();
    EXPECT_EQ(kept, 8u);
}

TEST_F(Cutting, SwitchingKindsKeepsEachBuffer) {
    camera_.setBatchEventsNum(4);
    camera_.arrive(numbered(0, 2));
    camera_.setBatchEventsTime(100);
    camera_.arrive(numbered(2, 2));
    EXPECT_EQ(pending(BatchMode::BY_TIME), (Timestamps{2, 3}));
    camera_.setBatchEventsNum(4);
    camera_.arrive(numbered(4, 3));
    // The count buffer's earlier events lead the next count batch; the time buffer is untouched.
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(kinds_[0], BatchMode::BY_COUNT);
    EXPECT_EQ(published_[0], (Timestamps{0, 1, 4, 5}));
    EXPECT_EQ(pending(BatchMode::BY_COUNT), (Timestamps{6}));
    EXPECT_EQ(pending(BatchMode::BY_TIME), (Timestamps{2, 3}));
}

TEST_F(Cutting, NoModeBuildsNoBatch) {
    camera_.arrive(numbered(0, 300000));
    EXPECT_TRUE(published_.empty());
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
