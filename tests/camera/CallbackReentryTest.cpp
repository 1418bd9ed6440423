// Callbacks of a streaming event camera that change their own tables or replace themselves: the
// camera goes on, each change has its effect, and stop returns.

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "CallbackReentry.h"
#include "CameraTestSupport.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using sim::SimCameraConfig;

using ChangesFromInside = CameraFixture;

std::vector<ReentryTable> tablesOf(DvsCamera& camera) {
    return {
        eventsTable(camera),
        {"trigger in",
         [&camera](std::function<void(uint64_t)> f) {
             return camera.addTriggerInCallback([f](EventTriggerIn t) { f(t.timestamp); });
         },
         [&camera](uint32_t id) { return camera.removeTriggerInCallback(id); }},
    };
}

void stopWithin(DvsCamera& camera) {
    mustReturnWithin("stop", [&camera] { EXPECT_EQ(camera.stop(), 0); });
}

// Every case on both tables, and the statistics callback replacing itself, in one run.
TEST_F(ChangesFromInside, CallbacksChangingTheirOwnTablesWhileStreaming) {
    SimCameraConfig config = SimCameraConfig::evk4("REENTRY");
    config.events.trigger_period_us = 500;  // paced at 1M events/s: 2000 edges a second
    DvsCameraManager manager;
    auto camera = plugAndOpen(manager, config);
    ASSERT_NE(camera, nullptr);
    std::vector<std::unique_ptr<ReentryProbe>> probes;
    for (const ReentryTable& table : tablesOf(*camera)) {
        for (Reentry kind : {Reentry::RemovesItself, Reentry::RemovesAnother, Reentry::Adds})
            probes.push_back(std::make_unique<ReentryProbe>(kind, table));
    }
    SelfReplacingStatistics statistics(*camera);

    ASSERT_EQ(camera->start(), 0);
    EXPECT_TRUE(eventually(
        [&] {
            for (auto& probe : probes)
                if (!probe->settled()) return false;
            return statistics.settled();
        },
        20s));
    stopWithin(*camera);
    for (auto& probe : probes) probe->check();
    statistics.check();
}

}  // namespace
}  // namespace quorvex::test
