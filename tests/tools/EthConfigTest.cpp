// The hardware library's Ethernet settings tool: what it reports about itself and what it sends.

#include <gtest/gtest.h>

#include <algorithm>

#include "SimSensor.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/hal/tools/EthConfig.h"

namespace quorvex::test {
namespace {

/// A network camera with a register controller over its Ethernet connection.
class NetworkCamera {
public:
    // The device has to be plugged before its description can feed the Ethernet interface. Members
    // are initialised in declaration order, so device_ must stay declared above controller_.
    explicit NetworkCamera(const std::string& serial)
        : device_(sim::Simulator::instance().plug(sim::SimCameraConfig::ormalynEth(serial, "192.0.2.10"))),
          controller_(std::make_shared<RegisterController>(
              EthInterface::createEthInterface(device_->description()), imx636RegisterTable,
              imx636RegisterTableCount, imx636RegisterPrefix)) {}
    // The body runs before the members are destroyed, so the simulator gives up the camera while
    // controller_ still exists.
    ~NetworkCamera() { sim::Simulator::instance().unplug(device_); }
    // A copy would unplug the same device a second time from its own destructor.
    NetworkCamera(const NetworkCamera&) = delete;
    NetworkCamera& operator=(const NetworkCamera&) = delete;

    const std::shared_ptr<RegisterController>& controller() const { return controller_; }
    sim::SimDevice& device() const { return *device_; }

private:
    std::shared_ptr<sim::SimDevice> device_;
    std::shared_ptr<RegisterController> controller_;
};

std::string read(CameraTool& tool, const std::string& name) {
    // A failed read that leaves the value alone returns "unread", so the caller's comparison fails
    // as well and the message names the parameter.
    std::string value = "unread";
    EXPECT_TRUE(tool.getParam(name, value)) << name;
    return value;
}

TEST(EthConfigTool, ReportsItsIdentityAndRegistersItsThreeAddresses) {
    NetworkCamera camera("ETH-INFO");
    EthConfig tool(camera.controller());
    const ToolInfo info = tool.getToolInfo();
    EXPECT_EQ(info.type, ToolType::EthConfig);
    EXPECT_EQ(static_cast<int>(info.type), 8);
    EXPECT_EQ(info.name, "EthConfig");
    EXPECT_EQ(info.parameter_names, (std::vector<std::string>{"ip_address", "subnet_mask", "gateway"}));
    EXPECT_EQ(info.description, "Ethernet configuration of network DVS cameras");

    std::vector<std::string> registered;
    for (const auto& [name, basic] : tool.getAllParamInfo()) {
        registered.push_back(name);
        EXPECT_EQ(basic.type, ToolParameterType::String) << name;
        EXPECT_FALSE(basic.description.empty()) << name;
    }
    // The tool lists its names as address, mask, gateway, while the registry is walked in
    // ascending order: gateway, ip_address, subnet_mask. Hence the comparison with a sorted copy.
    std::vector<std::string> sorted = info.parameter_names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(registered, sorted);

    // At first: the address discovery reported, a /24 mask, no gateway; nothing sent yet.
    EXPECT_EQ(read(tool, "ip_address"), "192.0.2.10");
    EXPECT_EQ(read(tool, "subnet_mask"), "255.255.255.0");
    EXPECT_EQ(read(tool, "gateway"), "0.0.0.0");
    StringParameterInfo mask;
    ASSERT_TRUE(tool.getParamInfo("subnet_mask", mask));
    EXPECT_EQ(mask.default_value, "255.255.255.0");
    EXPECT_TRUE(camera.device().forcedIps().empty());
}

TEST(EthConfigTool, EachSettingSendsAllThreeAddresses) {
    NetworkCamera camera("ETH-SET");
    EthConfig tool(camera.controller());
    ASSERT_TRUE(tool.setParam("ip_address", "10.1.2.3"));
    ASSERT_TRUE(tool.setParam("gateway", std::string("10.1.2.254")));
    ASSERT_TRUE(tool.setParam("subnet_mask", "255.255.0.0"));
    const auto sent = camera.device().forcedIps();
    // ASSERT ends the test here if a message is missing, because the indexing below would run past
    // the end of a shorter list.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].ip, 0x0A010203u);
    EXPECT_EQ(sent[0].mask, 0xFFFFFF00u);
    EXPECT_EQ(sent[0].gateway, 0u);
    EXPECT_EQ(sent[1].gateway, 0x0A0102FEu);
    // The third message was caused by the mask alone and repeats the address and gateway set
    // earlier, so the tool has to keep accepted values between calls.
    EXPECT_EQ(sent[2].ip, 0x0A010203u);
    EXPECT_EQ(sent[2].mask, 0xFFFF0000u);
    EXPECT_EQ(sent[2].gateway, 0x0A0102FEu);
    EXPECT_EQ(read(tool, "ip_address"), "10.1.2.3");
    EXPECT_EQ(read(tool, "subnet_mask"), "255.255.0.0");
    EXPECT_EQ(read(tool, "gateway"), "10.1.2.254");
}

TEST(EthConfigTool, RefusesWhatIsNotAnAddressAndCamerasOffTheNetwork) {
    NetworkCamera camera("ETH-BAD");
    EthConfig tool(camera.controller());
    LogCapture capture;
    // Each text breaks the format in its own way: nothing at all, three parts, five parts, an
    // octet over 255, a trailing space, letters, a four-digit part, an empty part and a sign.
    for (const char* bad : {"", "10.1.2", "10.1.2.3.4", "10.1.2.256", "10.1.2.3 ", "a.b.c.d", "1000.1.1.1",
                            "10..2.3", "-1.2.3.4"}) {
        EXPECT_FALSE(tool.setParam("ip_address", bad)) << bad;
        EXPECT_TRUE(capture.contains(LogLevelType::Warning, "is not an IPv4 address")) << bad;
    }
    // A number is refused for a text parameter, and after all these refusals the device has
    // received nothing and the old address still reads back.
    EXPECT_FALSE(tool.setParam("ip_address", 10));
    EXPECT_TRUE(camera.device().forcedIps().empty());
    EXPECT_EQ(read(tool, "ip_address"), "192.0.2.10");

    // The camera gone: nothing is kept.
    camera.device().disconnect();
    EXPECT_FALSE(tool.setParam("ip_address", "10.0.0.1"));
    EXPECT_EQ(read(tool, "ip_address"), "192.0.2.10");

    // A USB camera has no Ethernet settings.
    SimSensor usb(SimSensor::Imx636);
    EthConfig over_usb(usb.controller());
    // Emptying the capture makes sure the warning checked below comes from the tool on the USB
    // camera and not from the disconnected one above.
    capture.clear();
    EXPECT_EQ(read(over_usb, "ip_address"), "0.0.0.0");
    EXPECT_FALSE(over_usb.setParam("ip_address", "10.0.0.1"));
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "not connected over Ethernet"));
}

TEST(EthConfigTool, AddressTextConvertsBothWays) {
    uint32_t address = 0;
    ASSERT_TRUE(EthConfig::parseAddress("255.255.255.255", address));
    EXPECT_EQ(address, 0xFFFFFFFFu);
    ASSERT_TRUE(EthConfig::parseAddress("0.0.0.0", address));
    EXPECT_EQ(address, 0u);
    // Leading zeros are decimal padding, not octal: 020 is 20, not 16. Formatting drops them, so
    // the text does not come back as it was written.
    ASSERT_TRUE(EthConfig::parseAddress("192.168.001.020", address));
    EXPECT_EQ(EthConfig::formatAddress(address), "192.168.1.20");
}

}  // namespace
}  // namespace quorvex::test
