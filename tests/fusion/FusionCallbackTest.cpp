// The fusion camera's three callback tables and its batch settings: ids per table from 0, never
// reused, and emptied by every set-up with the counters going on, so that only callbacks added
// since the last set-up fire; callbacks that change their own tables while streaming.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CallbackReentry.h"
#include "FusionStreamProbe.h"
#include "FusionTestSupport.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

using FusionCallbacks = FusionFixture;

/// Add and remove of one table, named for the messages.
struct Table {
    const char* name;
    std::function<uint32_t(FusionCamera&)> add;
    std::function<bool(FusionCamera&, uint32_t)> remove;
};

std::vector<Table> tables() {
    return {
        {"events", [](FusionCamera& c) { return c.addEventsStreamHandleCallback([](Event2D*, Event2D*) {}); },
         [](FusionCamera& c, uint32_t id) { return c.removeEventsStreamHandleCallback(id); }},
        {"APS frames", [](FusionCamera& c) { return c.addApsFrameCallback([](ApsFrame) {}); },
         [](FusionCamera& c, uint32_t id) { return c.removeApsFrameCallback(id); }},
        {"sync signals", [](FusionCamera& c) { return c.addSyncSignalCallback([](EventTriggerIn) {}); },
         [](FusionCamera& c, uint32_t id) { return c.removeSyncSignalCallback(id); }},
    };
}

TEST_F(FusionCallbacks, IdsCountPerTableFromZeroAndAreNeverReused) {
    KessarCamera camera(SimCameraConfig::kessar("IDS").description);  // tables work before a set-up
    for (const Table& t : tables()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.add(camera), 0u) << "each table counts on its own";
        EXPECT_EQ(t.add(camera), 1u);
        EXPECT_TRUE(t.remove(camera, 0));
        EXPECT_FALSE(t.remove(camera, 0)) << "removed once";
        EXPECT_FALSE(t.remove(camera, 7)) << "never handed out";
        EXPECT_EQ(t.add(camera), 2u) << "a removed id is not handed out again";
        EXPECT_TRUE(t.remove(camera, 1));
        EXPECT_TRUE(t.remove(camera, 2));
    }
}

// Every open sets the tables empty and the ids go on; so does a set-up after destroy.
TEST_F(FusionCallbacks, EveryOpenEmptiesTheTablesAndTheIdsGoOn) {
    DvsCameraManager manager;
    auto camera = plugAndOpenFusion(manager, SimCameraConfig::kessar("K1"));
    ASSERT_NE(camera, nullptr);
    const auto all = tables();
    std::vector<uint32_t> next(all.size(), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].add(*camera), next[i]++);
            EXPECT_EQ(all[i].add(*camera), next[i]++);
        }
        if (round == 1) {
            EXPECT_EQ(camera->destroy(), 0);  // the next open is a whole new set-up
        }
        ASSERT_EQ(manager.openFusionCamera("K1"), camera);
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(all[i].name);
            EXPECT_FALSE(all[i].remove(*camera, next[i] - 1)) << "the open emptied the table";
            EXPECT_FALSE(all[i].remove(*camera, next[i] - 2));
        }
    }
}

// The callbacks of before a second open never fire: the streams reach only those added since.
TEST_F(FusionCallbacks, AfterASecondOpenOnlyTheNewCallbacksFire) {
    DvsCameraManager manager;
    auto camera = plugAndOpenFusion(manager, SimCameraConfig::kessar("K2"));
    ASSERT_NE(camera, nullptr);
    std::atomic<uint64_t> stale{0}, events{0}, frames{0}, syncs{0};
    camera->addEventsStreamHandleCallback([&](Event2D*, Event2D*) { ++stale; });
    camera->addApsFrameCallback([&](ApsFrame) { ++stale; });
    camera->addSyncSignalCallback([&](EventTriggerIn) { ++stale; });
    ASSERT_EQ(manager.openFusionCamera("K2"), camera);
    camera->addEventsStreamHandleCallback([&](Event2D* begin, Event2D* end) { events += end - begin; });
    camera->addApsFrameCallback([&](ApsFrame) { ++frames; });
    camera->addSyncSignalCallback([&](EventTriggerIn) { ++syncs; });

    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
    eventually([&] { return frames >= 3 && syncs >= 3; }, std::chrono::seconds(20));
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);
    EXPECT_GT(events.load(), 0u);
    EXPECT_GE(frames.load(), 3u);
    EXPECT_GE(syncs.load(), 3u);
    EXPECT_EQ(stale.load(), 0u);
}

TEST_F(FusionCallbacks, BatchesNeedAModeAndRefuseZero) {
    KessarCamera camera(SimCameraConfig::kessar("BATCH").description);
    std::vector<Event2D> events(3);
    EXPECT_FALSE(camera.getNextBatch(events)) << "no batch mode chosen";
    EXPECT_TRUE(events.empty());

    LogCapture capture;
    camera.setBatchEventsNum(0);
    camera.setBatchEventsTime(0);
    EXPECT_EQ(capture.count(LogLevelType::Warning), 2u);
    for (const auto& record : capture.records()) EXPECT_EQ(record.source, "KessarCamera");
    EXPECT_FALSE(camera.getNextBatch(events)) << "refused values choose no mode";
}

/// The three tables as the reentry cases see them; a frame's round key is its exposure end.
std::vector<ReentryTable> reentryTables(FusionCamera& camera) {
    return {
        eventsTable(camera),
        {"APS frames",
         [&camera](std::function<void(uint64_t)> f) {
             return camera.addApsFrameCallback([f](ApsFrame frame) { f(frame.end_timestamp); });
         },
         [&camera](uint32_t id) { return camera.removeApsFrameCallback(id); }},
        {"sync signals",
         [&camera](std::function<void(uint64_t)> f) {
             return camera.addSyncSignalCallback([f](EventTriggerIn t) { f(t.timestamp); });
         },
         [&camera](uint32_t id) { return camera.removeSyncSignalCallback(id); }},
    };
}

/// Both streams, with a plain edge after every exposure edge for the sync signals.
sim::SimCameraConfig reentryKessar(const std::string& serial) {
    sim::SimCameraConfig config = streamingKessar(serial);
    config.frames.falling_edge_delay_us = 10'000;
    return config;
}

template <class Probes>
void streamUntilSettled(FusionCamera& camera, Probes settled) {
    ASSERT_EQ(camera.start(STREAM_TYPE::DVS_APS_STREAM), 0);
    EXPECT_TRUE(eventually(settled, std::chrono::seconds(30)));
    mustReturnWithin(
        "stop", [&camera] { EXPECT_EQ(camera.stop(STREAM_TYPE::DVS_APS_STREAM), 0); },
        std::chrono::seconds(20));
}

// Removals and additions from inside on all three tables, and the statistics callback
// replacing itself, in one run.
TEST_F(FusionCallbacks, CallbacksChangingTheirOwnTablesWhileStreaming) {
    DvsCameraManager manager;
    auto camera = plugAndOpenFusion(manager, reentryKessar("REENTRY"));
    ASSERT_NE(camera, nullptr);
    std::vector<std::unique_ptr<ReentryProbe>> probes;
    for (const ReentryTable& table : reentryTables(*camera)) {
        for (Reentry kind : {Reentry::RemovesItself, Reentry::RemovesAnother, Reentry::Adds})
            probes.push_back(std::make_unique<ReentryProbe>(kind, table));
    }
    SelfReplacingStatistics statistics(*camera);

    streamUntilSettled(*camera, [&] {
        for (auto& probe : probes)
            if (!probe->settled()) return false;
        return statistics.settled();
    });
    for (auto& probe : probes) probe->check();
    statistics.check();
}

// A second open from inside a callback empties the tables; the one it runs in at once.
class ClearsFromInside : public FusionFixture, public ::testing::WithParamInterface<size_t> {};

TEST_P(ClearsFromInside, ASecondOpenFromACallback) {
    DvsCameraManager manager;
    auto camera = plugAndOpenFusion(manager, reentryKessar("CLEAR"));
    ASSERT_NE(camera, nullptr);
    ReentryProbe probe(Reentry::Clears, reentryTables(*camera)[GetParam()],
                       [&manager] { manager.openFusionCamera("CLEAR"); });
    streamUntilSettled(*camera, [&] { return probe.settled(); });
    probe.check();
}

std::string tableName(const ::testing::TestParamInfo<size_t>& info) {
    const char* const names[] = {"Events", "ApsFrames", "SyncSignals"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachTable, ClearsFromInside, ::testing::Values(0, 1, 2), tableName);

}  // namespace
}  // namespace quorvex::test
