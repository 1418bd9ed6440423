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
