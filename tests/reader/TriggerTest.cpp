// Trigger edges: the list, the callbacks, and their use from other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ReaderTestUtil.h"
#include "TestPaths.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

class TriggerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingShape shape;
        shape.duration_us = 50'000;
        shape.trigger_period_us = 700;
        rec_ = makeRecording(shape);
        ASSERT_GT(rec_.triggers.size(), 50u);
        writeFile(dir_.file("rec.raw"), rec_.bytes());
    }

    TempDir dir_;
    Recording rec_;
};

TEST_F(TriggerFixture, ListHoldsEveryEdgeOnceAfterBuildAndLoadAndRereads) {
    for (int load = 0; load < 2; ++load) {  // built, then taken from the side file
        LogCapture cap;
        RawFileReader reader(dir_.file("rec.raw"));
        ASSERT_TRUE(reader.loadFile());
        EXPECT_TRUE(
            cap.contains(LogLevelType::Debug, load == 0 ? "Bookmark index built" : "Bookmark index taken"));
        EXPECT_EQ(reader.getTriggerList(), rec_.triggers);
        readAllByCount(reader, 5000);
        uint64_t start = 0;
        reader.getStartTimeStamp(start);
        ASSERT_TRUE(reader.seekTime(start + 20'000));
        readAllByTime(reader, 1000);
        ASSERT_TRUE(reader.seekNEvents(1000));
        readAllByCount(reader, 3);
        EXPECT_EQ(reader.getTriggerList(), rec_.triggers);

        reader.clearTriggerList();
        EXPECT_TRUE(reader.getTriggerList().empty());
        ASSERT_TRUE(reader.seekNEvents(0));
        readAllByCount(reader, 5000);
        EXPECT_TRUE(reader.getTriggerList().empty());
    }
}

TEST_F(TriggerFixture, CallbacksGetTheEdgesAsTheyAreRead) {
    RawFileReader reader(dir_.file("rec.raw"));
    ASSERT_TRUE(reader.loadFile());
    std::vector<EventTriggerIn> seen_a, seen_b;
    EXPECT_EQ(reader.addTriggerInCallback([&](EventTriggerIn t) { seen_a.push_back(t); }), 0u);
    const uint32_t id_b = reader.addTriggerInCallback([&](EventTriggerIn t) {
        seen_b.push_back(t);
        (void)reader.getTriggerList();  // allowed from a callback
    });
    EXPECT_EQ(id_b, 1u);
    readAllByCount(reader, 4096);
    EXPECT_EQ(seen_a, rec_.triggers);
    EXPECT_EQ(seen_b, rec_.triggers);

    EXPECT_TRUE(reader.removeTriggerInCallback(id_b));
    EXPECT_FALSE(reader.removeTriggerInCallback(id_b));
    EXPECT_EQ(reader.addTriggerInCallback([](EventTriggerIn) {}), 2u);  // ids are not reused

    // Reading a range again reports its edges again.
    seen_a.clear();
    ASSERT_TRUE(reader.seekNEvents(0));
    readAllByTime(reader, 500);
    EXPECT_EQ(seen_a, rec_.triggers);
}

// After any seek every edge at or after the target reaches the callbacks exactly once, when it is
// read, and no edge before it does. An edge every few microseconds puts edges in every stretch a
// seek counts through and in the words next to every target.
TEST(TriggerEdges, EachOnceAfterSeeksByTimeAndByCount) {
    RecordingShape shape;
    shape.duration_us = 30'000;
    shape.events_per_step = 12;
    shape.trigger_period_us = 3;
    const Recording rec = makeRecording(shape);
    TempDir dir;
    writeFile(dir.file("edges.raw"), rec.bytes());
    RawFileReader reader(dir.file("edges.raw"));
    ASSERT_TRUE(reader.loadFile());
    ASSERT_GT(reader.getAllBookmarks().size(), 3u);
    std::vector<EventTriggerIn> seen;
    reader.addTriggerInCallback([&](EventTriggerIn t) { seen.push_back(t); });
    uint64_t start = 0, end = 0;
    reader.getStartTimeStamp(start);
    reader.getEndTimeStamp(end);
    const uint64_t total = rec.events.size();
    // The edges written after a time (those at it or later) or after an event (those later than it).
    auto edgesFrom = [&](uint64_t t) {
        std::vector<EventTriggerIn> out;
        for (const auto& e : rec.triggers)
            if (e.timestamp >= t) out.push_back(e);
        return out;
    };
    std::mt19937 rng(17);
    for (int i = 0; i < 60; ++i) {
        const bool by_time = i % 2 == 0;
        std::vector<EventTriggerIn> expected;
        seen.clear();
        if (by_time) {
            // Random times, bookmark keys and the times next to them.
            uint64_t t = start + rng() % (end - start);
            if (i % 6 == 0) t = std::next(reader.getAllBookmarks().begin(), 1 + rng() % 2)->first - rng() % 2;
            ASSERT_TRUE(reader.seekTime(t)) << t;
            expected = edgesFrom(t);
            SCOPED_TRACE("seekTime(" + std::to_string(t) + ")");
        } else {
            uint64_t n = rng() % total;
            if (i % 6 == 1)
                n = std::next(reader.getAllBookmarks().begin(), 1 + rng() % 2)->second.event_count;
            ASSERT_TRUE(reader.seekNEvents(n)) << n;
            expected = n == 0 ? rec.triggers : edgesFrom(rec.events[n - 1].timestamp + 1);
            SCOPED_TRACE("seekNEvents(" + std::to_string(n) + ")");
        }
        EXPECT_TRUE(seen.empty()) << seen.size() << " edges reported by the seek itself";
        seen.clear();
        if (i % 3 == 0) {
            readAllByTime(reader, 777);
        } else {
            readAllByCount(reader, 1 + rng() % 5000);
        }
        ASSERT_EQ(seen, expected) << "target " << i;
    }
}

TEST_F(TriggerFixture, CallbacksAndListFromOtherThreadsWhileReading) {
    RawFileReader reader(dir_.file("rec.raw"));
    ASSERT_TRUE(reader.loadFile());
    std::atomic<uint64_t> calls{0};
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 2000 && !done; ++i) {
            const uint32_t id = reader.addTriggerInCallback([&](EventTriggerIn) { ++calls; });
            EXPECT_EQ(reader.getTriggerList().size(), rec_.triggers.size());
            reader.removeTriggerInCallback(id);
        }
    });
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(reader.seekNEvents(0));
        EXPECT_EQ(readAllByCount(reader, 2000).size(), rec_.events.size());
    }
    done = true;
    other.join();
}

}  // namespace
}  // namespace quorvex::test
