// What an application's callbacks may do to the fusion camera on the camera's own threads:
// throw, and let go of the last reference to the camera. Neither ends the process: a throwing
// callback is logged as an Error and stops the camera, which starts again; a camera let go of
// there is released on a thread of its own once the callback returned, and opens again.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FusionStreamProbe.h"
#include "FusionTestSupport.h"
#include "OwnThreadSupport.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using sim::SimCameraConfig;

using KessarOwnThreads = FusionFixture;

/// The callbacks of a fusion camera that run on its own threads.
enum class From { Events, Sync, Frame, Statistics };

const char* nameOf(From from) {
    switch (from) {
        case From::Events:
            return "events";
        case From::Sync:
            return "sync";
        case From::Frame:
            return "frame";
        case From::Statistics:
            return "statistics";
    }
    return "";
}

/// Registers `action` as the callback of kind `from` (called with no argument).
template <class Action>
void addCallback(FusionCamera& camera, From from, Action action) {
    switch (from) {
        case From::Events:
            camera.addEventsStreamHandleCallback([action](Event2D*, Event2D*) { action(); });
            break;
        case From::Sync:
            camera.addSyncSignalCallback([action](EventTriggerIn) { action(); });
            break;
        case From::Frame:
            camera.addApsFrameCallback([action](ApsFrame) { action(); });
            break;
        case From::Statistics:
            camera.setStatisticInfoCallback([action](QxStatisticInfo) { action(); });
            break;
    }
}

// A frame callback that throws, once, a standard exception or anything else: the fusion loop
// logs it, the camera stops itself and streams again after a start.
TEST_F(KessarOwnThreads, AFrameCallbackThatThrowsStopsTheCameraWithAnError) {
    for (const LoopErrorCase& row : loopErrorCases("frame refused")) {
        SCOPED_TRACE(row.name);
        OpenedFusion opened(streamingKessar("THROW"));
        ASSERT_NE(opened.camera, nullptr);
        auto& camera = opened.camera;
        auto thrown = std::make_shared<std::atomic<int>>(0);
        camera->addApsFrameCallback([thrown, thrower = row.thrower](ApsFrame) {
            if (thrown->fetch_add(1) == 0) thrower();
        });
        LogCapture capture;
        ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
        ASSERT_TRUE(eventually([&] { return capture.contains(LogLevelType::Error, row.logged); }, 10s));
        // The camera stopped itself: the device's event output went off and no frame follows.
        ASSERT_TRUE(eventually([&] { return !opened.device->eventOutputOn(); }, 10s));
        EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);
        const size_t seen = opened.probe->frameCount();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(opened.probe->frameCount(), seen);

        // And it streams again.
        ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
        EXPECT_TRUE(eventually([&] { return opened.probe->frameCount() > seen + 2; }, 10s));
        EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);
        EXPECT_EQ(thrown->load() > 1, true) << "the callback ran again after the restart";
        opened.close();
        simulator().unplugAll();
    }
}

TEST_F(KessarOwnThreads, TheLastReferenceGoingOnTheCamerasOwnThread) {
    for (From from : {From::Events, From::Sync, From::Frame, From::Statistics}) {
        const std::string serial = std::string("REL-") + nameOf(from);
        SCOPED_TRACE(serial);
        const SimCameraConfig config = streamingKessar(serial);
        auto holder = std::make_shared<LastHolder<FusionCamera>>();
        LogCapture capture;
        std::shared_ptr<sim::SimDevice> device;
        {
            DvsCameraManager manager;
            auto camera = plugAndOpenFusion(manager, config, &device);
            ASSERT_NE(camera, nullptr);
            holder->camera = camera;
            addCallback(*camera, from, [holder] { holder->hold(); });
            ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
            ASSERT_TRUE(eventually([&] { return holder->holding.load(); }, 10s));
        }  // the application's reference and the manager go
        holder->let_go.set_value();

        // Released on a thread of its own once the callback returned: stopped, its threads ended,
        // the device let go.
        ASSERT_TRUE(eventually([&] { return released(capture, serial); }, 15s));
        EXPECT_TRUE(holder->camera.expired());
        EXPECT_FALSE(device->eventOutputOn());
        EXPECT_FALSE(capture.contains(LogLevelType::Error, "")) << "no error on the way";

        // The serial opens again and streams both kinds.
        DvsCameraManager manager;
        manager.getCameraDescs();
        auto again = manager.openFusionCamera(serial);
        ASSERT_NE(again, nullptr);
        {
            StreamProbe probe(*again, *device);
            ASSERT_EQ(again->start(STREAM_TYPE::DVS_APS_STREAM), 0);
            EXPECT_TRUE(eventually([&] { return probe.frameCount() > 2 && probe.events() > 0; }, 10s));
            EXPECT_EQ(again->stop(STREAM_TYPE::DVS_APS_STREAM), 0);
        }
        again.reset();
        manager = DvsCameraManager();
        simulator().unplugAll();
    }
}

}  // namespace
}  // namespace quorvex::test
