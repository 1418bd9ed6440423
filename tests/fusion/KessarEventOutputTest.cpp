// The fusion camera's event output switch on a simulated device: the two control frames byte
// for byte, and a device that throws.

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FusionTestSupport.h"
#include "camera/KessarCameraEventOutput.h"
#include "quorvex/hal/Interface.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

using KessarEventOutput = FusionFixture;

/// A control frame as sent: property, payload size in bytes, payload words, little-endian.
std::vector<uint8_t> frameBytes(uint32_t property, uint32_t flag) {
    std::vector<uint8_t> bytes;
    // The shift takes the low byte first whatever the host's byte order. Property 0x40010010 with
    // flag 1 gives 16 bytes: 10 00 01 40, 08 00 00 00, 00 00 00 00, 01 00 00 00; the 8 counts the
    // last two words.
    for (uint32_t word : {property, 8u, 0u, flag})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return bytes;
}

TEST_F(KessarEventOutput, SendsTheEnableThenTheStartFrame) {
    auto device = simulator().plug(SimCameraConfig::kessar("K1"));
    auto interface = UsbInterface::createUsbFusionInterface(device->description());
    ASSERT_TRUE(interface);
    // Equal constants only show that library and simulator agree; the literals in the frame checks
    // below pin the values themselves.
    EXPECT_EQ(kKessarEventEnableProperty, sim::SimDevice::kEventEnableProperty);
    EXPECT_EQ(kKessarEventStartProperty, sim::SimDevice::kEventStartProperty);

    struct Case {
        bool on;
        uint32_t flag;
    };
    // The device starts with its output on, so beginning with off makes each of the three passes a
    // real change of state.
    for (const Case& c : {Case{false, 0}, Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.on);
        // The device keeps its frames across passes, so this is the index of the pass's first new
        // frame: 0, 2, then 4.
        const size_t before = device->ctrlFrames().size();
        LogCapture capture;
        switchKessarEventOutput(*interface, c.on, "KessarCamera");
        EXPECT_EQ(capture.count(LogLevelType::Error), 0u);
        const auto frames = device->ctrlFrames();
        // Fatal, because the two lookups below would read past the end if a frame were missing.
        ASSERT_EQ(frames.size(), before + 2);
        EXPECT_EQ(frames[before].bytes, frameBytes(0x40010010, c.flag));
        EXPECT_EQ(frames[before + 1].bytes, frameBytes(0x40010200, c.flag));
        EXPECT_EQ(device->eventOutputOn(), c.on);
    }
}

TEST_F(KessarEventOutput, AFailedTransferIsLoggedAndGoesNoFurther) {
    auto device = simulator().plug(SimCameraConfig::kessar("K1"));
    auto interface = UsbInterface::createUsbFusionInterface(device->description());
    ASSERT_TRUE(interface);
    // Set once the interface exists, so the fault meets the switch and not the opening.
    device->faults().throw_on_transfer_frame = true;
    LogCapture capture;
    // Off is requested because the output is already on: a switch that got through would show in
    // the state check below.
    switchKessarEventOutput(*interface, false, "KessarCamera");
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Camera is running or no this command."));
    EXPECT_TRUE(device->ctrlFrames().empty());
    EXPECT_TRUE(device->eventOutputOn()) << "nothing was switched";

    // A connection that is not USB cannot carry control frames.
    auto eth = simulator().plug(SimCameraConfig::ormalynEth("E1"));
    auto eth_interface = EthInterface::createEthInterface(eth->description());
    ASSERT_TRUE(eth_interface);
    // The same message is expected again, and the earlier record would satisfy the check.
    capture.clear();
    switchKessarEventOutput(*eth_interface, true, "KessarCamera");
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Camera is running or no this command."));
    EXPECT_TRUE(eth->ctrlFrames().empty());
}

}  // namespace
}  // namespace quorvex::test
