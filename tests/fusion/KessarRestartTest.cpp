// The fusion camera restarting one stream, both, or the whole camera while the fusion runs:
// every frame delivered, before and after, carries the window of its own exposure edge (by the
// index its pixels carry); frames the camera cannot tell an edge for are dropped, and only they.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FusionStreamProbe.h"
#include "FusionTestSupport.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

/// The restart's calls, and the events the device's event stream let go when it stopped (those
/// it had not handed out yet: a stop drops them).
struct Restart {
    FusionCamera& camera;
    sim::SimDevice& device;
    uint64_t events_dropped = 0;

    void start(STREAM_TYPE type) { camera.start(type); }
    void stop(STREAM_TYPE type) {
        camera.stop(type);
        if (type != STREAM_TYPE::APS_STREAM)
            events_dropped = device.eventsProduced() - device.eventsDelivered() - device.eventsLost();
    }
};

struct RestartCase {
    const char* name;
    /// What runs before the restart.
    std::vector<STREAM_TYPE> first;
    /// The restart.
    std::function<void(Restart&)> restart;
    /// At most how many frames between the first and the last delivered are missing, beyond
    /// those whose exposure edge fell into the restart (a stop lets go of the few under way).
    size_t missing_beyond_spell;
    /// The event output is off during the restart (or before it), which the event time shows.
    bool events_off = false;
    /// At least how many frames come while the events are off and are dropped for it.
    size_t min_in_spell = 0;
    /// Frames delivered before the restart (none when the fusion does not run yet).
    size_t frames_before = 25;  // about 1.7 s at 15 frames a second
    /// The event loop is held up this long, from half of it before the restart on (a slow events
    /// callback, a loaded machine), so that edges from before the restart come after it.
    std::chrono::milliseconds event_lag{0};
    /// The event time jumps by at least this much (µs) over the spell (0: not checked).
    uint64_t min_jump_us = 300'000;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class KessarRestart : public FusionFixture, public ::testing::WithParamInterface<RestartCase> {};

constexpr size_t kFramesAfter = 30;  // about 2 s at 15 frames a second

TEST_P(KessarRestart, EveryFrameAfterTheRestartCarriesItsOwnEdgesWindow) {
    const RestartCase& c = GetParam();
    sim::SimCameraConfig config = streamingKessar("R1");
    OpenedFusion opened(config);
    ASSERT_NE(opened.camera, nullptr);
    FusionCamera& camera = *opened.camera;
    sim::SimDevice& device = *opened.device;
    StreamProbe& probe = *opened.probe;
    LogCapture capture;
    std::atomic<int64_t> lag_ms{0};
    std::atomic<bool> lagging{false};
    camera.addEventsStreamHandleCallback([&](Event2D*, Event2D*) {
        if (const int64_t ms = lag_ms.exchange(0)) {
            lagging = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    });

    for (const STREAM_TYPE type : c.first) ASSERT_EQ(camera.start(type), 0);
    if (c.frames_before == 0) std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(eventually([&] { return probe.frameCount() >= c.frames_before; }, 30s))
        << probe.frameCount() << " frames";
    const auto before = probe.frames();
    const int64_t last_before = before.empty() ? -1 : int64_t{*before.back().index};
    const uint64_t spell_from = device.deviceTime();
    if (c.event_lag.count() > 0) {
        lag_ms = c.event_lag.count();
        ASSERT_TRUE(eventually([&] { return lagging.load(); }, 10s));
        std::this_thread::sleep_for(c.event_lag / 2);  // the edges of this half come after the restart
    }
    const uint64_t events_before = probe.events();
    Restart restart{camera, device};
    c.restart(restart);
    const uint64_t spell_to = device.deviceTime();
    ASSERT_TRUE(eventually([&] { return probe.frameCount() >= before.size() + kFramesAfter; }, 30s))
        << probe.frameCount() - before.size() << " frames after the restart";
    EXPECT_EQ(camera.stop(STREAM_TYPE::DVS_APS_STREAM), 0);

    // Every frame delivered carries its own edge's window.
    const auto frames = probe.frames();
    std::set<uint32_t> delivered;
    size_t after = 0, wrong = 0;
    for (const SeenFrame& frame : frames) {
        ASSERT_TRUE(frame.index.has_value());
        const uint32_t n = *frame.index;
        EXPECT_TRUE(delivered.insert(n).second) << "frame " << n << " twice";
        const DvsFusionData want = expectedWindow(edgeTimeOfFrame(device, n), config.aps_exposure_time_us);
        const bool right =
            frame.exposure_start == want.exposure_start && frame.exposure_end == want.exposure_end;
        EXPECT_TRUE(right) << "frame " << n << ": window [" << frame.exposure_start << ", "
                           << frame.exposure_end << "], its edge's [" << want.exposure_start << ", "
                           << want.exposure_end << "]";
        wrong += right ? 0 : 1;
        after += int64_t{n} > last_before ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << "of " << frames.size();

    // The frames missing between the first and the last delivered: those whose edges fell into
    // the spell with the events off, and a few more at most.
    size_t missing = 0, in_spell = 0;
    for (uint32_t n = *delivered.begin(); n < *delivered.rbegin(); ++n) {
        const auto edge = device.exposureEdgeOf(n);
        if (delivered.count(n) || !edge) continue;  // delivered, or an index no run gave
        ++missing;
        if (c.events_off && *edge >= spell_from && *edge <= spell_to) ++in_spell;
    }
    std::cout << c.name << ": " << frames.size() << " frames delivered, " << after << " after the restart, "
              << missing << " missing (" << in_spell << " with their edges in the spell)\n";
    if (fusionFramesDropped(capture) || windowsDropped(capture)) {
        // A machine too slow for the frames dropped some for the pairing's bounds: they are not
        // counted here (every frame delivered was still checked).
        std::cout << "frames or windows were dropped for the bounds: the missing frames not counted\n";
    } else {
        EXPECT_LE(missing - in_spell, c.missing_beyond_spell);
    }
    EXPECT_GE(in_spell, c.min_in_spell) << "the frames of the spell cannot be paired";
    if (c.min_in_spell > 0) {
        EXPECT_TRUE(capture.contains(LogLevelType::Warning, "Dropped frames whose exposure edge"))
            << "counted and logged";
    }
    // The events: every one once and in order, the time jumped over the spell. A stop of the
    // event stream lets go of what the device had not handed out yet; after such a loss (an
    // event loop held up by a loaded machine) the sequence is checked up to the restart only.
    if (restart.events_dropped != 0) {
        std::cout << restart.events_dropped << " events dropped by the stop\n";
        EXPECT_GE(probe.firstEventError(), events_before);
        return;
    }
    EXPECT_TRUE(probe.eventsInOrder()) << "first wrong event: " << probe.firstEventError();
    const auto jumps = probe.eventTimeJumps();
    if (c.events_off && c.min_jump_us > 0) {
        ASSERT_EQ(jumps.size(), 1u) << "the event time shows the spell";
        EXPECT_GE(jumps[0], c.min_jump_us);
    } else if (!c.events_off) {
        EXPECT_TRUE(jumps.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, KessarRestart,
    ::testing::Values(RestartCase{"Events",
                                  {STREAM_TYPE::DVS_APS_STREAM},
                                  [](Restart& camera) {
                                      camera.stop(STREAM_TYPE::DVS_STREAM);
                                      std::this_thread::sleep_for(500ms);
                                      camera.start(STREAM_TYPE::DVS_STREAM);
                                  },
                                  4,
                                  true,
                                  5},  // half a second at 15 frames a second
                      RestartCase{"Frames",
                                  {STREAM_TYPE::DVS_APS_STREAM},
                                  [](Restart& camera) {
                                      camera.stop(STREAM_TYPE::APS_STREAM);
                                      std::this_thread::sleep_for(500ms);
                                      camera.start(STREAM_TYPE::APS_STREAM);
                                  },
                                  3},
                      // No pause: the start waits for the gap in the edges to show.
                      RestartCase{"FramesAtOnce",
                                  {STREAM_TYPE::DVS_APS_STREAM},
                                  [](Restart& camera) {
                                      camera.stop(STREAM_TYPE::APS_STREAM);
                                      camera.start(STREAM_TYPE::APS_STREAM);
                                  },
                                  3},
                      // Late edges of the stopped run reach the camera after the new run began: they are not
                      // taken for its first.
                      RestartCase{"FramesAtOnceWhileTheEventLoopLags",
                                  {STREAM_TYPE::DVS_APS_STREAM},
                                  [](Restart& camera) {
                                      camera.stop(STREAM_TYPE::APS_STREAM);
                                      camera.start(STREAM_TYPE::APS_STREAM);
                                  },
                                  8,  // the stop lets go of the frames whose edges were held up (0.3 s)
                                  false,
                                  0,
                                  25,
                                  std::chrono::milliseconds(600)},
                      // The frames start again while the events are off: the camera starts them once more
                      // after the events, so that it sees their run begin.
                      RestartCase{"BothFramesFirst",
                                  {STREAM_TYPE::DVS_APS_STREAM},
                                  [](Restart& camera) {
                                      camera.stop(STREAM_TYPE::DVS_STREAM);
                                      camera.stop(STREAM_TYPE::APS_STREAM);
                                      std::this_thread::sleep_for(300ms);
                                      camera.start(STREAM_TYPE::APS_STREAM);
                                      std::this_thread::sleep_for(300ms);
                                      camera.start(STREAM_TYPE::DVS_STREAM);
                                  },
                                  3,
                                  true,
                                  2},
                      RestartCase{"Full",
                                  {STREAM_TYPE::DVS_APS_STREAM},
                                  [](Restart& camera) {
                                      camera.stop(STREAM_TYPE::DVS_APS_STREAM);
                                      camera.start(STREAM_TYPE::DVS_APS_STREAM);
                                  },
                                  3,
                                  true},
                      // Frames alone, then events alone, then the fusion joins them: the frame sensor starts
                      // again, after the gap its edges need.
                      RestartCase{"FusionJoinsFramesAndEvents",
                                  {STREAM_TYPE::APS_STREAM, STREAM_TYPE::DVS_STREAM},
                                  [](Restart& camera) { camera.start(STREAM_TYPE::DVS_APS_STREAM); },
                                  3,
                                  true,  // the events begin at the time the frames ran
                                  0,
                                  0,
                                  std::chrono::milliseconds(0),
                                  0},  // the events start as the frame sensor's run begins
                                       // Frames alone first, then the fusion joins them.
                      RestartCase{"FusionJoinsTheFrames",
                                  {STREAM_TYPE::APS_STREAM},
                                  [](Restart& camera) { camera.start(STREAM_TYPE::DVS_APS_STREAM); },
                                  3,
                                  true,  // the events begin at the time the frames ran
                                  0,
                                  0}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::test
