// Cameras found on the network: event stream switching, firmware updates and forced IPs.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CameraTestSupport.h"
#include "quorvex/QuorvexOrmalyn.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

using Ethernet = CameraFixture;

// Runs two rounds, so that switching is also checked on a camera that has already been stopped
// once.
TEST_F(Ethernet, StartSwitchesTheEventStreamOnAndStopSwitchesItOff) {
    SimCameraConfig config = SimCameraConfig::ormalynEth("NET", "192.0.2.20");
    config.events = unpacedCounter(100'000);
    // Declared before the manager and the camera so that it is destroyed after them; the callback
    // keeps a pointer to it.
    CounterSink sink(1280, 720);
    DvsCameraManager manager;
    std::shared_ptr<sim::SimDevice> device;
    auto camera = plugAndOpen(manager, config, &device);
    ASSERT_NE(camera, nullptr);
    EXPECT_NE(dynamic_cast<QuorvexOrmalyn*>(camera.get()), nullptr);
    EXPECT_EQ(camera->getDescription().interface_type, INTERFACE_TYPE::ETHERNET);
    EXPECT_EQ(camera->getDescription().ip_address, "192.0.2.20");
    camera->addEventsStreamHandleCallback(sink.callback());

    // Opening the camera alone must not switch the stream on.
    EXPECT_FALSE(device->ethEventStreamEnabled());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(camera->start(), 0);
        EXPECT_TRUE(device->ethEventStreamEnabled());
        // The first round uses up all 100,000 events. The second delivers none, so it has nothing
        // to wait for and the total below stays the same.
        if (round == 0) {
            EXPECT_TRUE(eventually([&] { return sink.count() >= 100'000; }));
        }
        EXPECT_EQ(camera->stop(), 0);
        EXPECT_FALSE(device->ethEventStreamEnabled());
    }
    EXPECT_EQ(sink.count(), 100'000u);
    EXPECT_TRUE(sink.checker().ok());
}

// Both cameras are open at once, so a refusal depends on the connection and not on the product
// class, which they share.
TEST_F(Ethernet, FirmwareUpdatesGoToNetworkCamerasOnly) {
    DvsCameraManager manager;
    std::shared_ptr<sim::SimDevice> eth_device;
    auto eth = plugAndOpen(manager, SimCameraConfig::ormalynEth("FW-ETH"), &eth_device);
    auto usb = plugAndOpen(manager, SimCameraConfig::ormalynUsb("FW-USB"));
    ASSERT_NE(eth, nullptr);
    ASSERT_NE(usb, nullptr);

    EXPECT_TRUE(eth->updateCameraFirmware("/firmware/ormalyn.bin", 0x1234));
    // Exactly one update is recorded, with both arguments unchanged.
    EXPECT_EQ(eth_device->firmwareUpdates(),
              (std::vector<std::pair<std::string, uint32_t>>{{"/firmware/ormalyn.bin", 0x1234}}));
    EXPECT_FALSE(usb->updateCameraFirmware("/firmware/ormalyn.bin", 0x1234));

    // `eth` still holds the camera object, so the call must fail cleanly without its device.
    simulator().unplug("FW-ETH");
    EXPECT_FALSE(eth->updateCameraFirmware("/firmware/ormalyn.bin", 1)) << "the device is gone";
}

// Works from a description alone, without a manager object or an opened camera. The three values
// differ, so swapped arguments would show.
TEST_F(Ethernet, ForcedIpSettingsReachTheDeviceUnchanged) {
    auto device = simulator().plug(SimCameraConfig::ormalynEth("IP"));
    EXPECT_TRUE(
        DvsCameraManager::ethCameraForceIP(device->description(), 0xC0000214, 0xFFFFFF00, 0xC0000201));
    ASSERT_EQ(device->forcedIps().size(), 1u);
    EXPECT_EQ(device->forcedIps()[0].ip, 0xC0000214u);
    EXPECT_EQ(device->forcedIps()[0].mask, 0xFFFFFF00u);
    EXPECT_EQ(device->forcedIps()[0].gateway, 0xC0000201u);

    // Only the serial differs from the plugged device, so the serial alone decides that no device
    // is found.
    CameraDescription absent = device->description();
    absent.serial_number = "ABSENT";
    EXPECT_FALSE(DvsCameraManager::ethCameraForceIP(absent, 1, 2, 3));
}

}  // namespace
}  // namespace quorvex::test
