// The fusion camera streaming events and frames together: every event once and in order with x
// as the scene, every frame paired with the window of its own exposure edge, the sync signals,
// and the statistics.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "FusionStreamProbe.h"
#include "FusionTestSupport.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using sim::SimCameraConfig;

using KessarStreaming = FusionFixture;

constexpr uint64_t kPlainEdgeDelayUs = 10'000;

// A few seconds of both streams. The exposure time is long enough that the first windows would
// start before the clock does: they start at 0.
TEST_F(KessarStreaming, EventsAndFramesForAFewSeconds) {
    SimCameraConfig config = streamingKessar("S1");
    config.events.total_events = 2'600'000;                   // 2.6 s of device time
    config.aps_exposure_time_us = 1'000'000;                  // longer than the frame sensor takes to start
    config.frames.falling_edge_delay_us = kPlainEdgeDelayUs;  // a plain edge after every exposure edge
    OpenedFusion opened(config);
    ASSERT_NE(opened.camera, nullptr);
    auto& camera = opened.camera;
    auto& device = opened.device;
    StreamProbe& probe = *opened.probe;
    std::mutex stats_mutex;
    std::vector<QxStatisticInfo> stats;
    camera->setStatisticInfoCallback([&](QxStatisticInfo info) {
        std::lock_guard<std::mutex> lock(stats_mutex);
        stats.push_back(info);
    });

    LogCapture capture;
    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_TRUE(eventually([&] { return probe.events() >= config.events.total_events; }, 20s))
        << probe.events() << " events";
    const uint64_t edges = device->lastFrameRun().edges_sent;
    ASSERT_GT(edges, 30u);
    ASSERT_TRUE(eventually([&] { return probe.frameCount() >= edges - 1; }, 20s))
        << probe.frameCount() << " frames for " << edges << " exposure edges";
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);

    // Every event the device delivered, once, in order, unmirrored.
    EXPECT_TRUE(probe.eventsInOrder()) << "first wrong event: " << probe.firstEventError();
    EXPECT_EQ(probe.events(), device->eventsDelivered());
    EXPECT_EQ(device->eventsLost(), 0u);

    // Frames: one per exposure edge but the first, in order, each with its own edge's window.
    const auto frames = probe.frames();
    ASSERT_EQ(frames.size(), edges - 1);
    for (size_t n = 0; n < frames.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(frames[n].index.has_value());
        EXPECT_EQ(*frames[n].index, n);
        const DvsFusionData want = expectedWindow(edgeTimeOfFrame(*device, n), config.aps_exposure_time_us);
        EXPECT_EQ(frames[n].exposure_start, want.exposure_start);
        EXPECT_EQ(frames[n].exposure_end, want.exposure_end);
        EXPECT_EQ(frames[n].width, 3840);
        EXPECT_EQ(frames[n].height, 2160);
        EXPECT_EQ(frames[n].bytes, sim::FrameCode::kBgrBytes);
    }
    EXPECT_EQ(frames.front().exposure_start, 0u) << "held at 0";

    // Sync signals: the plain edges as they came, and for every frame whose window ended before
    // the events did one sync edge (as polarity 1) at the end of its window; never an exposure
    // edge.
    const uint64_t last_time = config.events.total_events - 1;  // one event per µs from 0
    std::vector<uint64_t> plain, sync;
    for (const EventTriggerIn& t : probe.syncs()) {
        EXPECT_EQ(t.id, kExposureTriggerChannel);
        EXPECT_TRUE(t.polarity == 0 || t.polarity == 1) << t.polarity;
        (t.polarity == 0 ? plain : sync).push_back(t.timestamp);
    }
    std::vector<uint64_t> want_plain, want_sync;
    for (uint64_t k = 0; k < edges; ++k) {
        const uint64_t plain_at =
            device->frameSource().edgeTime(device->lastFrameRun().first_slot + k) + kPlainEdgeDelayUs;
        if (plain_at <= last_time) want_plain.push_back(plain_at);
    }
    for (const SeenFrame& frame : frames)
        if (frame.exposure_end <= last_time) want_sync.push_back(frame.exposure_end);
    EXPECT_EQ(plain, want_plain);
    EXPECT_EQ(sync, want_sync);
    EXPECT_GE(want_sync.size(), frames.size() - 1);

    std::lock_guard<std::mutex> lock(stats_mutex);
    ASSERT_FALSE(stats.empty()) << "a report every second";
    EXPECT_GT(stats.back().statisticA, 0u) << "events decoded";
    EXPECT_LE(stats.back().statisticA, probe.events());
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Camera event stream start."));
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "dvs start."));
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Aps start."));
    EXPECT_EQ(capture.count(LogLevelType::Warning), 0u);
    EXPECT_EQ(capture.count(LogLevelType::Error), 0u);
}

}  // namespace
}  // namespace quorvex::test
