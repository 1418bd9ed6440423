/*
 * Exercises how simulated cameras are found and opened. The fixture plugs a mixed set of devices
 * into the simulator. Searches by USB ids or over Ethernet return descriptions, and the factories
 * turn a description into a connected interface. The simulator is the state shared by all steps,
 * so unplugging, replacing or faulting a device there changes what later searches and factory
 * calls return, and also what interfaces already open report.
 */
#include <string>
#include <vector>

#include "SimFixture.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

std::vector<std::string> serials(const std::vector<CameraDescription>& found) {
    std::vector<std::string> out;
    for (const auto& d : found) out.push_back(d.serial_number);
    return out;
}

// The plug order matters: E4-B comes before E4-A, so a search that sorted by serial would fail.
// OR-1 is plugged twice, once per interface, and both devices stay present because a serial
// replaces an earlier device on the same interface only.
class DiscoveryTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        simulator().plug(SimCameraConfig::evk4("E4-B"));
        simulator().plug(SimCameraConfig::brel320("BR-1"));
        simulator().plug(SimCameraConfig::evk4("E4-A"));
        simulator().plug(SimCameraConfig::evk5("E5-1"));
        simulator().plug(SimCameraConfig::ormalynEth("OR-1", "192.0.2.33"));
        simulator().plug(SimCameraConfig::kessar("KS-1"));
        simulator().plug(SimCameraConfig::ormalynUsb("OR-1"));
    }
};

TEST_F(DiscoveryTest, EachSearchFindsItsKindInPlugOrder) {
    struct Case {
        const char* name;
        std::vector<CameraDescription> found;
        std::vector<std::string> expected;
    };
    // The searches run while this table is built, against the state left by SetUp. The empty
    // expectations show that ids alone are not enough: the device must also be of the kind the
    // search asks for.
    const Case cases[] = {
        {"evk4", UsbInterface::findUsbDvsCamera(0x04B4, 0x00F5), {"E4-B", "E4-A"}},
        {"evk5", UsbInterface::findUsbDvsCamera(0x04B4, 0x00C4), {"E5-1"}},
        {"ormalyn usb", UsbInterface::findUsbDvsCamera(0x04B5, 0x0001), {"OR-1"}},
        {"brel320", UsbInterface::findUsbDvsCamera(0x04B5, 0xFFFF), {"BR-1"}},
        {"kessar is no event camera", UsbInterface::findUsbDvsCamera(0x2207, 0x0006), {}},
        {"kessar fusion", UsbInterface::findUsbFusionCamera(0x2207, 0x0006), {"KS-1"}},
        {"event camera is no fusion camera", UsbInterface::findUsbFusionCamera(0x04B4, 0x00F5), {}},
        {"unknown ids", UsbInterface::findUsbDvsCamera(0x1234, 0x5678), {}},
        {"ethernet", EthInterface::findEthDvsCamera(), {"OR-1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serials(c.found), c.expected) << c.name;
        // The index counts within one result list, not across all plugged devices: E4-A gets 1
        // although it was the third device plugged.
        for (size_t i = 0; i < c.found.size(); ++i) EXPECT_EQ(c.found[i].device_index, i) << c.name;
    }
}

TEST_F(DiscoveryTest, DescriptionsCarryTheDeviceIdentity) {
    const auto eth = EthInterface::findEthDvsCamera();
    ASSERT_EQ(eth.size(), 1u);
    EXPECT_EQ(eth[0].interface_type, INTERFACE_TYPE::ETHERNET);
    EXPECT_EQ(eth[0].ip_address, "192.0.2.33");
    EXPECT_EQ(eth[0].vendor_id, 0x04B5);
    EXPECT_EQ(eth[0].product_id, 0x0001);

    const auto brel = UsbInterface::findUsbDvsCamera(0x04B5, 0xFFFF);
    ASSERT_EQ(brel.size(), 1u);
    EXPECT_EQ(brel[0].interface_type, INTERFACE_TYPE::USB);
    EXPECT_TRUE(brel[0].ip_address.empty());
    EXPECT_EQ(simulator().find("BR-1")->width(), 320);
    EXPECT_EQ(simulator().find("BR-1")->height(), 320);
}

TEST_F(DiscoveryTest, GoneDevicesAreNotFound) {
    EXPECT_TRUE(simulator().unplug("E4-B"));
    // The second call has nothing left to remove and reports that with false instead of failing.
    EXPECT_FALSE(simulator().unplug("E4-B"));
    simulator().find("E4-A")->disconnect();  // gone without being removed
    EXPECT_TRUE(UsbInterface::findUsbDvsCamera(0x04B4, 0x00F5).empty());

    // Unplugging a serial removes it from every interface.
    EXPECT_TRUE(simulator().unplug("OR-1"));
    EXPECT_TRUE(EthInterface::findEthDvsCamera().empty());
    EXPECT_TRUE(UsbInterface::findUsbDvsCamera(0x04B5, 0x0001).empty());

    simulator().plug(SimCameraConfig::evk4("E4-B"));  // it comes back
    // E4-A stays disconnected in the simulator, so the returned E4-B is the sole match.
    EXPECT_EQ(serials(UsbInterface::findUsbDvsCamera(0x04B4, 0x00F5)), std::vector<std::string>{"E4-B"});
}

TEST_F(DiscoveryTest, PluggingASerialAgainReplacesTheOldDevice) {
    // Keep the old device and an interface opened on it, so that both can be asked about their
    // state after the replacement.
    auto old_device = simulator().find("E5-1");
    auto old_interface = UsbInterface::createUsbInterface(old_device->description());
    ASSERT_TRUE(old_interface);
    auto new_device = simulator().plug(SimCameraConfig::evk5("E5-1"));
    EXPECT_FALSE(old_device->connected());
    // The interface does not move over to the new device with the same serial; a user of it has to
    // open a new one.
    EXPECT_FALSE(old_interface->isConnected());
    EXPECT_EQ(simulator().find("E5-1"), new_device);
    // One match, so the replaced device no longer shows up beside its successor.
    EXPECT_EQ(UsbInterface::findUsbDvsCamera(0x04B4, 0x00C4).size(), 1u);
}

TEST_F(DiscoveryTest, FactoriesAnswerEmptyForAbsentOrRefusingDevices) {
    CameraDescription unknown;
    unknown.serial_number = "nobody";
    EXPECT_FALSE(UsbInterface::createUsbInterface(unknown));
    EXPECT_FALSE(UsbInterface::createUsbFusionInterface(unknown));
    EXPECT_FALSE(EthInterface::createEthInterface(unknown));

    // The serial exists, but not on that interface or not of that kind.
    const CameraDescription e4 = simulator().find("E4-A")->description();
    EXPECT_FALSE(EthInterface::createEthInterface(e4));
    EXPECT_FALSE(UsbInterface::createUsbFusionInterface(e4));
    EXPECT_TRUE(UsbInterface::createUsbInterface(e4));
    EXPECT_TRUE(UsbInterface::createUsbFusionInterface(simulator().find("KS-1")->description()));

    // Two refusals, then the device answers.
    simulator().find("E4-A")->faults().fail_interface_creations = 2;
    EXPECT_FALSE(UsbInterface::createUsbInterface(e4));
    EXPECT_FALSE(UsbInterface::createUsbInterface(e4));
    auto interface = UsbInterface::createUsbInterface(e4);
    ASSERT_TRUE(interface);
    EXPECT_TRUE(interface->isConnected());
    EXPECT_EQ(interface->description().serial_number, "E4-A");
    EXPECT_NE(dynamic_cast<UsbInterface*>(interface.get()), nullptr);

    // The Ethernet factory finds the network twin of a serial that is also on USB: what goes
    // through its connection reaches that device and not the USB one.
    const auto eth_device = simulator().find("OR-1", INTERFACE_TYPE::ETHERNET);
    const auto usb_device = simulator().find("OR-1", INTERFACE_TYPE::USB);
    auto eth = EthInterface::createEthInterface(eth_device->description());
    ASSERT_TRUE(eth);
    EXPECT_NE(dynamic_cast<EthInterface*>(eth.get()), nullptr);
    EXPECT_EQ(eth->description().interface_type, INTERFACE_TYPE::ETHERNET);
    EXPECT_EQ(eth->description().ip_address, "192.0.2.33");
    // The value is written through the Ethernet interface and read back from the device itself,
    // which shows where the write landed.
    ASSERT_EQ(eth->writeRegister(0x9008, 0x1234), 0);
    EXPECT_EQ(eth_device->registers().value(0x9008), 0x1234u);
    // This needs a USB twin without any register access so far, so do not open or configure it
    // earlier in this test.
    EXPECT_TRUE(usb_device->registers().log().empty());

    simulator().unplug("E4-A");
    // The same description worked a few lines above; the factory looks the device up again at each
    // call.
    EXPECT_FALSE(UsbInterface::createUsbInterface(e4));
}

}  // namespace
}  // namespace quorvex::test
