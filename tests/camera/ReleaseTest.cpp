// A camera whose last reference goes on one of its own threads: a callback that holds the camera
// through a weak pointer it locks, after the application and the manager let go. The camera is
// released on a thread of its own once the callback returned, and its serial opens again.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "CameraTestSupport.h"
#include "OwnThreadSupport.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using sim::SimCameraConfig;

using Release = CameraFixture;

TEST_F(Release, TheLastReferenceGoingOnTheCamerasOwnThread) {
    enum class From { EventsCallback, TriggerCallback, StatisticsCallback };
    for (From from : {From::EventsCallback, From::TriggerCallback, From::StatisticsCallback}) {
        const std::string serial = from == From::EventsCallback    ? "REL-EV"
                                   : from == From::TriggerCallback ? "REL-TR"
                                                                   : "REL-ST";
        SCOPED_TRACE(serial);
        SimCameraConfig config = SimCameraConfig::evk4(serial);
        config.events.events_per_second = 2'000'000;
        config.events.trigger_period_us = 1000;
        auto holder = std::make_shared<LastHolder<DvsCamera>>();
        LogCapture capture;
        {
            DvsCameraManager manager;
            auto camera = plugAndOpen(manager, config);
            ASSERT_NE(camera, nullptr);
            holder->camera = camera;
            switch (from) {
                case From::EventsCallback:
                    camera->addEventsStreamHandleCallback([holder](Event2D*, Event2D*) { holder->hold(); });
                    break;
                case From::TriggerCallback:
                    camera->addTriggerInCallback([holder](EventTriggerIn) { holder->hold(); });
                    break;
                case From::StatisticsCallback:
                    camera->setStatisticInfoCallback([holder](QxStatisticInfo) { holder->hold(); });
                    break;
            }
            ASSERT_EQ(camera->start(), 0);
            ASSERT_TRUE(eventually([&] { return holder->holding.load(); }, 5s));
        }  // the application's reference and the manager go
        holder->let_go.set_value();

        // Released on a thread of its own, after the callback returned: stopped, its threads
        // ended, the device let go.
        ASSERT_TRUE(eventually(
            [&] { return capture.contains(LogLevelType::Info, "Camera " + serial + " released."); }, 10s));
        EXPECT_TRUE(holder->camera.expired());
        EXPECT_TRUE(capture.contains(LogLevelType::Info, "Stop camera successfully."));
        EXPECT_FALSE(capture.contains(LogLevelType::Error, "")) << "no error on the way";

        // The serial opens again and streams.
        DvsCameraManager manager;
        EventCollector events;
        manager.getCameraDescs();
        auto again = manager.openCamera(serial);
        ASSERT_NE(again, nullptr);
        again->addEventsStreamHandleCallback(events.callback());
        ASSERT_EQ(again->start(), 0);
        EXPECT_TRUE(eventually([&] { return events.count() > 0; }));
        EXPECT_EQ(again->stop(), 0);
        again.reset();
        simulator().unplugAll();
    }
}

}  // namespace
}  // namespace quorvex::test
