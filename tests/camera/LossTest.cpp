// A camera whose device goes away while it streams.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "CameraTestSupport.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

constexpr const char* kStopped = "Stop camera successfully.";
constexpr const char* kLost = "Loss connection to the camera, camera loop thread exited.";

enum class Cut { Unplugged, CableDropsMidStream };

class ConnectionLoss : public CameraFixture, public ::testing::WithParamInterface<Cut> {};

TEST_P(ConnectionLoss, StopsCleanlyAndTheDeviceComesBackAsANewCamera) {
    const std::string serial = "LOSS";
    SimCameraConfig config = SimCameraConfig::evk4(serial);
    if (GetParam() == Cut::Unplugged) {
        config.events.events_per_second = 2'000'000;  // endless, paced
    } else {
        config.events = unpacedCounter(0);
    }
    CounterSink sink(1280, 720);
    LogCapture capture;
    DvsCameraManager manager;
    std::shared_ptr<sim::SimDevice> device;
    auto camera = plugAndOpen(manager, config, &device);
    ASSERT_NE(camera, nullptr);
    camera->addEventsStreamHandleCallback(sink.callback());
    if (GetParam() == Cut::CableDropsMidStream) device->faults().disconnect_after_events = 500'000;

    ASSERT_EQ(camera->start(), 0);
    ASSERT_TRUE(eventually([&] { return sink.count() > 10'000; }));
    if (GetParam() == Cut::Unplugged) {
        ASSERT_TRUE(simulator().unplug(serial));
    }

    ASSERT_TRUE(eventually([&] { return capture.contains(LogLevelType::Info, kLost); }));
    const long stopped_at = indexOf(capture, kStopped);
    ASSERT_GE(stopped_at, 0);
    EXPECT_LT(stopped_at, indexOf(capture, kLost)) << "the stop is logged before the loop's last word";
    EXPECT_FALSE(camera->isConnected());

    // Stopped already: a stop from outside joins the ended loop and logs nothing more.
    EXPECT_EQ(camera->stop(), 0);
    EXPECT_EQ(countOf(capture, kStopped), 1u);
    EXPECT_TRUE(sink.checker().ok()) << "what arrived before the loss is an unbroken prefix";
    if (GetParam() == Cut::CableDropsMidStream) {
        EXPECT_LE(sink.count(), 500'000u);
    }

    // The manager drops the camera; the caller's pointer still works as far as it can.
    capture.clear();
    EXPECT_TRUE(manager.getCameraDescs().empty());
    EXPECT_TRUE(capture.contains(LogLevelType::Debug, "Camera LOSS disconnected"));
    EXPECT_EQ(manager.openCamera(serial), nullptr);

    // Starting the lost camera again fails at once, with the old loop joined on the way; no
    // new loop runs to find the loss.
    capture.clear();
    EXPECT_EQ(camera->start(), -1);
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "the device is not connected"));
    EXPECT_EQ(camera->stop(), 0);
    EXPECT_FALSE(capture.contains(LogLevelType::Info, kLost));
    EXPECT_FALSE(capture.contains(LogLevelType::Info, kStopped));

    // Plugged back in: a new object under the same serial, which streams.
    SimCameraConfig again = SimCameraConfig::evk4(serial);
    again.events = unpacedCounter(100'000);
    CounterSink fresh_sink(1280, 720);
    auto fresh = plugAndOpen(manager, again);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, camera);
    fresh->addEventsStreamHandleCallback(fresh_sink.callback());
    ASSERT_EQ(fresh->start(), 0);
    EXPECT_TRUE(eventually([&] { return fresh_sink.count() >= 100'000; }));
    EXPECT_EQ(fresh->stop(), 0);
    EXPECT_TRUE(fresh_sink.checker().ok());

    camera.reset();  // the destructor of the lost camera returns
    fresh.reset();
}

INSTANTIATE_TEST_SUITE_P(Cuts, ConnectionLoss, ::testing::Values(Cut::Unplugged, Cut::CableDropsMidStream),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                             return info.param == Cut::Unplugged ? std::string("Unplugged")
                                                                 : std::string("CableDropsMidStream");
                         });

using LostCamera = CameraFixture;

// A start on a camera whose device has gone fails with an Error log and starts nothing, on USB
// and on Ethernet alike.
TEST_F(LostCamera, StartFailsWhenTheDeviceHasGone) {
    for (const SimCameraConfig& config :
         {SimCameraConfig::evk4("GONE-USB"), SimCameraConfig::ormalynEth("GONE-ETH")}) {
        SCOPED_TRACE(config.description.serial_number);
        LogCapture capture;
        DvsCameraManager manager;
        auto camera = plugAndOpen(manager, config);
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(simulator().unplug(config.description.serial_number));

        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(camera->start(), -1);
        }
        EXPECT_EQ(countOf(capture, "the device is not connected"), 2u);
        EXPECT_EQ(capture.count(LogLevelType::Error), 2u);
        EXPECT_EQ(camera->stop(), 0);
        EXPECT_FALSE(capture.contains(LogLevelType::Info, kStopped)) << "it never ran";
        EXPECT_FALSE(capture.contains(LogLevelType::Info, kLost)) << "no loop ran";
        camera.reset();
    }
}

// The destructor of a camera whose loop ended on its own joins that loop.
TEST_F(LostCamera, DestructorJoinsALoopThatEndedOnItsOwn) {
    LogCapture capture;
    auto manager = std::make_unique<DvsCameraManager>();
    auto camera = plugAndOpen(*manager, SimCameraConfig::evk5("GONE"));
    ASSERT_NE(camera, nullptr);
    manager.reset();  // the caller's pointer is the last one
    ASSERT_EQ(camera->start(), 0);
    ASSERT_TRUE(simulator().unplug("GONE"));
    ASSERT_TRUE(eventually([&] { return capture.contains(LogLevelType::Info, kLost); }));
    camera.reset();
    EXPECT_EQ(countOf(capture, kStopped), 1u);
}

}  // namespace
}  // namespace quorvex::test
