// The fusion camera against the simulated device's faults: a frame without its exposure edge, an
// edge without its frame, a frame of the wrong size, a failing exposure-time read, stalled
// frames, a frame callback too slow for the camera, and a disconnect mid-stream. Frames pair with
// windows by exposure index, so each fault has a behaviour that follows from it, and nothing
// waits without bound.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FusionStreamProbe.h"
#include "FusionTestSupport.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using sim::SimCameraConfig;

using KessarFaults = FusionFixture;

/// Which window each arriving frame gets when frames pair by exposure index: the camera counts
/// the frames that reach it (all but `not_arriving`, a frame of the wrong size included), so the
/// k-th of them goes with the window of the k-th frame's edge. A frame the device skipped is
/// not seen, and every later frame goes with the window of the frame before it.
std::map<uint32_t, uint32_t> pairingByIndex(uint32_t frames, const std::set<uint32_t>& not_arriving) {
    std::map<uint32_t, uint32_t> window_of;
    uint32_t counted = 0;
    for (uint32_t n = 0; n < frames; ++n) {
        if (not_arriving.count(n)) continue;
        window_of[n] = counted++;
    }
    return window_of;
}

// Frames pair by exposure index: a frame whose edge did not come is dropped and no other frame is
// moved; only a frame that the device never sent (which no count can see) moves the later ones
// by one. A frame of the wrong size is dropped and keeps its place; stalls and the windows they
// make wait for their frames (beyond 64 the oldest go, and their frames with them).
TEST_F(KessarFaults, EachFaultDropsOrBlanksItsOwnFrameAndOnlyALostFrameShiftsThePairing) {
    constexpr uint32_t kNoEdge = 4;      // frame 4 comes, its edge does not
    constexpr uint32_t kNoFrame = 10;    // edge of frame 10 comes, the frame does not
    constexpr uint32_t kWrongSize = 15;  // frame 15 comes with half its bytes
    constexpr uint32_t kReadsFail = 20;  // the windows of frames 20 to 22 cannot read the exposure time
    constexpr uint32_t kReadsWork = 23;
    constexpr uint32_t kStall = 26;      // frames held back for a while (1 s: 15 windows wait)
    constexpr uint32_t kLongStall = 35;  // held back until more than 64 windows wait

    SimCameraConfig config = streamingKessar("F1");
    constexpr uint32_t kPlainEdgeDelayUs = 10'000;
    config.frames.falling_edge_delay_us = kPlainEdgeDelayUs;  // a plain edge after every exposure edge
    OpenedFusion opened(config);
    ASSERT_NE(opened.camera, nullptr);
    auto& camera = opened.camera;
    auto& device = opened.device;
    StreamProbe& probe = *opened.probe;
    sim::Faults& faults = device->faults();
    faults.frame_without_edge_at = kNoEdge;
    faults.edge_without_frame_at = kNoFrame;
    faults.wrong_size_frame_at = kWrongSize;
    LogCapture capture;
    // The exposure-time reads fail between the plain edges after the exposure edges of frames
    // kReadsFail - 1 and kReadsWork - 1 (edge k of a run belongs to frame k - 1): on the event
    // loop's own thread, so exactly the windows of frames kReadsFail to kReadsWork - 1 are blank.
    camera->addSyncSignalCallback([&](EventTriggerIn trigger) {
        if (trigger.polarity != 0) return;
        const sim::FrameSourceConfig frames = device->frameSource();
        const uint64_t first = frames.edgeTime(device->lastFrameRun().first_slot);
        const uint64_t edge = (trigger.timestamp - kPlainEdgeDelayUs - first) / frames.periodUs();
        if (edge == kReadsFail) faults.fail_reads_of_register = sim::board::kApsShutterAddress;
        if (edge == kReadsWork) faults.fail_reads_of_register = -1;
    });
    // The stalls begin at the first frame the callback sees at or past an index (a slow machine
    // may drop the very frame), the long one only once the first was over: the callback may run
    // well behind the device, and see frame kLongStall while the first stall still holds.
    enum Stall { kNone, kFirst, kFirstOver, kLong };
    std::atomic<Stall> stall{kNone};
    std::atomic<uint32_t> long_stall_at{0};         // the frame the long stall began at
    std::atomic<bool> dropped_early{false};         // windows dropped before the long stall
    std::atomic<bool> frames_dropped_early{false};  // frames (with their windows) dropped before it
    camera->addApsFrameCallback([&](ApsFrame frame) {
        const auto index = sim::FrameCode::readBgr24(frame.pixels(), frame.size());
        if (!index) return;
        if (stall == kNone && *index >= kStall) {
            faults.stall_frames = true;
            stall = kFirst;
        } else if (stall == kFirstOver && *index >= kLongStall) {
            dropped_early = windowsDropped(capture);
            frames_dropped_early = fusionFramesDropped(capture);
            long_stall_at = *index;
            faults.stall_frames = true;
            stall = kLong;
        }
    });
    const auto last_index = [&] {
        const auto frames = probe.frames();
        return frames.empty() || !frames.back().index ? 0u : *frames.back().index;
    };

    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_TRUE(eventually([&] { return stall == kFirst; }, 30s));
    std::this_thread::sleep_for(1000ms);
    faults.stall_frames = false;
    stall = kFirstOver;
    // 64 windows are about 4.3 s of edges; an event loop that a loaded machine keeps behind
    // takes longer to decode them, so the stall lasts until the camera says it dropped one.
    ASSERT_TRUE(eventually([&] { return stall == kLong; }, 30s));
    EXPECT_TRUE(eventually([&] { return windowsDropped(capture); }, 30s))
        << "\"Exposure windows waiting for a frame: more than 64\" was not logged";
    faults.stall_frames = false;
    ASSERT_TRUE(eventually([&] { return last_index() >= long_stall_at + 10; }, 30s))
        << "frames come again after the long stall; the last is " << last_index();
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);

    // Every frame delivered has the window its index gives it; while the exposure time cannot
    // be read, windows are {0, 0}. Lags and the bounds only drop frames, so this holds whatever
    // the machine's speed.
    const auto window_of = pairingByIndex(last_index() + 1, {kNoFrame});
    const auto frames = probe.frames();
    uint32_t previous = 0;
    size_t checked = 0, blank = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(frames[k].index.has_value());
        const uint32_t n = *frames[k].index;
        if (k > 0) {
            EXPECT_GT(n, previous) << "in order";
        }
        previous = n;
        EXPECT_NE(n, kNoFrame);
        EXPECT_NE(n, kNoEdge) << "a frame whose edge did not come is dropped";
        EXPECT_NE(n, kWrongSize) << "a frame of the wrong size is dropped";
        const auto it = window_of.find(n);
        ASSERT_NE(it, window_of.end()) << n;
        EXPECT_EQ(it->second, n < kNoFrame ? n : n - 1)
            << "one frame lost in the device shifts the later ones";
        const bool unread = it->second >= kReadsFail && it->second < kReadsWork;
        EXPECT_EQ(frames[k].exposure_start == 0 && frames[k].exposure_end == 0, unread)
            << "frame " << n << ", window of " << it->second;
        if (unread) {
            ++blank;
            continue;
        }
        const DvsFusionData want =
            expectedWindow(edgeTimeOfFrame(*device, it->second), config.aps_exposure_time_us);
        EXPECT_EQ(frames[k].exposure_start, want.exposure_start)
            << "frame " << n << ", window of " << it->second;
        EXPECT_EQ(frames[k].exposure_end, want.exposure_end) << "frame " << n << ", window of " << it->second;
        ++checked;
    }
    if (!dropped_early && !frames_dropped_early) {
        EXPECT_GT(checked, kStall);
        EXPECT_EQ(blank, kReadsWork - kReadsFail);
    } else {
        std::cout
            << "frames or windows were dropped before the long stall: frames with windows not counted\n";
    }
    EXPECT_TRUE(windowsDropped(capture)) << "the long stall let windows go";
    EXPECT_GT(checked, 0u);
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "Dropped frames whose exposure edge did not come"))
        << "frame " << kNoEdge << " and those of the dropped windows";

    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "Dropped a frame of 6220800 bytes"));
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Get aps exposure time failed."));
    EXPECT_TRUE(probe.eventsInOrder()) << "the events were never held up";
}

// A frame callback slower than the camera: frames that wait too long are dropped together with
// their windows, so every frame delivered still has its own.
TEST_F(KessarFaults, ASlowFrameCallbackLosesWholePairs) {
    SimCameraConfig config = streamingKessar("F2");
    OpenedFusion opened(config);
    ASSERT_NE(opened.camera, nullptr);
    auto& camera = opened.camera;
    auto& device = opened.device;
    StreamProbe& probe = *opened.probe;
    camera->addApsFrameCallback([](ApsFrame) { std::this_thread::sleep_for(150ms); });

    LogCapture capture;
    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_TRUE(eventually([&] { return device->framesDelivered() >= 60; }, 30s));
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);

    const auto frames = probe.frames();
    ASSERT_GT(frames.size(), 3u);
    EXPECT_LT(frames.size(), 30u) << "the callback takes 150 ms";
    for (const SeenFrame& frame : frames) {
        ASSERT_TRUE(frame.index.has_value());
        SCOPED_TRACE(*frame.index);
        const DvsFusionData want =
            expectedWindow(edgeTimeOfFrame(*device, *frame.index), config.aps_exposure_time_us);
        EXPECT_EQ(frame.exposure_start, want.exposure_start);
        EXPECT_EQ(frame.exposure_end, want.exposure_end);
    }
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "Frames waiting for the fusion: more than 10"));
    EXPECT_TRUE(probe.eventsInOrder()) << "the events were never held up";
}

// The device disconnects itself after ten frames while only frames stream: the capture loop,
// not only the event loop, notices, and the camera stops itself once.
TEST_F(KessarFaults, AFrameStreamNoticesADisconnectMidStream) {
    OpenedFusion opened(streamingKessar("F3"));
    ASSERT_NE(opened.camera, nullptr);
    auto& camera = opened.camera;
    opened.device->faults().disconnect_after_frames = 10;
    LogCapture capture;
    ASSERT_EQ(camera->start(STREAM_TYPE::APS_STREAM), 0);
    ASSERT_TRUE(
        eventually([&] { return capture.contains(LogLevelType::Info, "Kessar loss connection."); }, 20s));
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0) << "waits for the camera's own stop";
    EXPECT_EQ(countOf(capture, "Kessar loss connection."), 1u);
    EXPECT_FALSE(camera->isConnected());
    EXPECT_EQ(camera->start(STREAM_TYPE::APS_STREAM), -1) << "not set up any more";
    EXPECT_EQ(opened.device->framesProduced(), 10u);
}

}  // namespace
}  // namespace quorvex::test
