// Starting and stopping the fusion camera's streams one by one: each stream type starts the
// parts it names, a stop of one stream really stops it and a start restarts it, the full stop
// ends everything (once) and releases a caller waiting for a batch, and a camera that is not
// set up refuses to start.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FusionStreamProbe.h"
#include "FusionTestSupport.h"
#include "TestPaths.h"
#include "quorvex/hal/CameraTool.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using sim::SimCameraConfig;

using KessarLifecycle = FusionFixture;

/// Whether a count keeps growing over a short while.
template <typename Count>
bool grows(Count count) {
    const uint64_t before = count();
    return eventually([&] { return count() > before + 1; }, std::chrono::seconds(5));
}

/// Whether a count stays where it is over a short while.
template <typename Count>
bool staysStill(Count count) {
    const uint64_t before = count();
    std::this_thread::sleep_for(300ms);
    return count() == before;
}

TEST_F(KessarLifecycle, ACameraNotSetUpRefusesToStartAndToRecord) {
    auto device = simulator().plug(SimCameraConfig::kessar("IDLE"));
    KessarCamera camera(device->description());
    TempDir dir;
    LogCapture capture;
    EXPECT_EQ(camera.start(STREAM_TYPE::DVS_APS_STREAM), -1);
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "start: camera IDLE is not set up."));
    EXPECT_EQ(camera.startRecording(dir.path().string(), "rec", STREAM_TYPE::DVS_APS_STREAM), -1);
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "startRecording: camera IDLE is not set up."));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(camera.stop(STREAM_TYPE::DVS_APS_STREAM), 0);
    EXPECT_EQ(camera.stopRecording(STREAM_TYPE::DVS_APS_STREAM), 0);
    EXPECT_TRUE(device->ctrlFrames().empty()) << "nothing reached the device";
}

// One camera through the stream types: events alone, frames added, frames stopped and started
// again, events stopped and started again, the fusion, a start of what runs, the full stop.
TEST_F(KessarLifecycle, EachStreamStartsAndStopsOnItsOwn) {
    OpenedFusion opened(streamingKessar("L1"));
    ASSERT_NE(opened.camera, nullptr);
    auto& camera = opened.camera;
    auto& device = opened.device;
    StreamProbe& probe = *opened.probe;
    std::atomic<uint64_t> reports{0};
    camera->setStatisticInfoCallback([&](QxStatisticInfo) { ++reports; });
    const auto events = [&] { return probe.events(); };
    const auto frames_taken = [&] { return device->framesDelivered(); };
    const auto frames_seen = [&] { return static_cast<uint64_t>(probe.frameCount()); };

    // Not running: a stop does nothing.
    {
        LogCapture capture;
        EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);
        EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_STREAM), 0);
        EXPECT_TRUE(capture.records().empty());
        EXPECT_TRUE(device->ctrlFrames().empty());
    }

    // Every start gives the rate control 40 MEv/s, whatever a caller set before.
    auto erc = camera->getTool(ToolType::EventRateControl);
    ASSERT_TRUE(erc->setParam("max_event_rate", 10));
    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_STREAM), 0);
    int rate = 0;
    ASSERT_TRUE(erc->getParam("max_event_rate", rate));
    EXPECT_EQ(rate, 40);
    EXPECT_TRUE(device->eventOutputOn());
    EXPECT_TRUE(grows(events));
    EXPECT_TRUE(eventually([&] { return reports > 0; }, 20s)) << "statistics with the events";
    EXPECT_EQ(probe.frameCount(), 0u);
    EXPECT_EQ(device->framesDelivered(), 0u) << "no frame stream";

    {
        LogCapture capture;
        const size_t ctrl_frames = device->ctrlFrames().size();
        EXPECT_EQ(camera->start(STREAM_TYPE::DVS_STREAM), 0);
        EXPECT_TRUE(capture.contains(LogLevelType::Info, "Camera already started."));
        EXPECT_FALSE(capture.contains("Camera event stream start."));
        EXPECT_EQ(device->ctrlFrames().size(), ctrl_frames) << "nothing touched";
    }

    // The frames alongside, without fusion: captured, but no frame reaches a callback.
    ASSERT_EQ(camera->start(STREAM_TYPE::APS_STREAM), 0);
    EXPECT_TRUE(grows(frames_taken));
    EXPECT_EQ(probe.frameCount(), 0u);

    // Frames stopped, then started again. Stopping the frames ends an event recording too.
    TempDir dir;
    ASSERT_EQ(camera->startRecording(dir.path().string(), "events", STREAM_TYPE::DVS_STREAM), 0);
    EXPECT_EQ(camera->stop(STREAM_TYPE::APS_STREAM), 0);
    ASSERT_EQ(camera->startRecording(dir.path().string(), "again", STREAM_TYPE::DVS_STREAM), 0)
        << "the first recording ended";
    EXPECT_EQ(camera->stopRecording(STREAM_TYPE::DVS_STREAM), 0);
    EXPECT_TRUE(staysStill(frames_taken));
    EXPECT_TRUE(grows(events)) << "the events go on";
    ASSERT_EQ(camera->start(STREAM_TYPE::APS_STREAM), 0);
    EXPECT_TRUE(grows(frames_taken));

    // Events stopped: the event output is switched off and nothing comes; started again.
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_STREAM), 0);
    EXPECT_FALSE(device->eventOutputOn());
    EXPECT_TRUE(staysStill(events));
    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_STREAM), 0);
    EXPECT_TRUE(device->eventOutputOn());
    EXPECT_TRUE(grows(events));

    // The fusion: frames reach the callbacks.
    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
    EXPECT_TRUE(grows(frames_seen));
    {
        // A value outside the enum means both streams with fusion: all of it runs already.
        LogCapture capture;
        EXPECT_EQ(camera->start(static_cast<STREAM_TYPE>(7)), 0);
        EXPECT_TRUE(capture.contains(LogLevelType::Info, "Camera already started."));
    }

    // The full stop releases a caller waiting for a batch and ends every stream.
    camera->setBatchEventsNum(1'000'000'000);  // no batch completes meanwhile
    auto waiter = std::async(std::launch::async, [&] {
        std::vector<Event2D> batch;
        return camera->getNextBatch(batch);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(device->eventOutputOn());
    EXPECT_TRUE(staysStill(events));
    EXPECT_TRUE(staysStill(frames_taken));
    {
        LogCapture capture;
        EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0) << "stopped already";
        EXPECT_TRUE(capture.records().empty());
    }
}

// After a full stop the camera starts again, the pairing from the start: the frames of the new
// run have the windows of their own edges. A value outside the enum starts both streams with
// fusion.
TEST_F(KessarLifecycle, StartsAgainAfterAFullStop) {
    OpenedFusion opened(streamingKessar("L2"));
    ASSERT_NE(opened.camera, nullptr);
    auto& camera = opened.camera;
    auto& device = opened.device;
    StreamProbe& probe = *opened.probe;
    for (STREAM_TYPE type : {STREAM_TYPE::DVS_APS_STREAM, static_cast<STREAM_TYPE>(7)}) {
        SCOPED_TRACE(static_cast<int>(type));
        const size_t frames_before = probe.frameCount();
        ASSERT_EQ(camera->start(type), 0);
        EXPECT_TRUE(eventually([&] { return probe.frameCount() >= frames_before + 5; }, 20s));
        EXPECT_EQ(camera->stop(type), 0);
        const auto frames = probe.frames();
        const uint32_t first = device->lastFrameRun().first_frame;  // the device's index of the run's frame 0
        for (size_t k = frames_before; k < frames.size(); ++k) {
            ASSERT_TRUE(frames[k].index.has_value());
            EXPECT_EQ(*frames[k].index, first + (k - frames_before)) << "every frame of the run, in order";
            EXPECT_EQ(frames[k].exposure_end,
                      expectedWindow(edgeTimeOfFrame(*device, *frames[k].index), 10'000).exposure_end);
        }
    }
}

// An events callback that stops the camera at once, maybe while the start still goes on: the
// stop ends every part, also those the start began after it, and the camera starts again.
TEST_F(KessarLifecycle, AStopFromAnEventsCallbackEndsWhatTheStartBegan) {
    OpenedFusion opened(streamingKessar("L3"));
    ASSERT_NE(opened.camera, nullptr);
    auto& camera = opened.camera;
    auto& device = opened.device;
    std::atomic<bool> stop_once{true};
    std::atomic<bool> stopped{false};
    camera->addEventsStreamHandleCallback([&](Event2D*, Event2D*) {
        if (stop_once.exchange(false)) {
            camera->stop(STREAM_TYPE::DVS_APS_STREAM);
            stopped = true;
        }
    });
    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_TRUE(eventually([&] { return stopped.load(); }, 20s));
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0) << "stopped already: returns";
    EXPECT_FALSE(device->eventOutputOn());
    EXPECT_TRUE(staysStill([&] { return device->eventsDelivered(); }));
    EXPECT_TRUE(staysStill([&] { return device->framesDelivered(); }));

    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0) << "starts again";
    EXPECT_TRUE(grows([&] { return device->framesDelivered(); }));
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);
}

}  // namespace
}  // namespace quorvex::test
