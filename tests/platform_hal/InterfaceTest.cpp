/*
 * Exercises the USB and Ethernet connection classes against simulated cameras. A test plugs a
 * camera, builds an interface from the description the device reports, makes calls through it and
 * then inspects what the device recorded. The device is held by shared pointer, so its records
 * stay readable after the camera is gone. Most failures come back as -1 or false, but a control
 * frame to a lost device and an exception raised inside a register write reach the caller as
 * exceptions. Injected faults stay in force until cleared, so the order of steps within a test
 * matters.
 */
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "SimFixture.h"
#include "TestPaths.h"

namespace quorvex::test {
namespace {

using sim::RegisterAccess;
using sim::SimCameraConfig;

using InterfaceTest = SimFixture;

TEST_F(InterfaceTest, RegisterAccessReachesTheDeviceUntilItIsGone) {
    auto device = simulator().plug(SimCameraConfig::evk4("E4"));
    auto interface = UsbInterface::createUsbInterface(device->description());
    ASSERT_TRUE(interface);

    // Starting from zero makes a non-zero context proof that open() filled it in. The out pointer
    // is optional: a second open with null still returns 0.
    uint64_t context = 0;
    EXPECT_EQ(interface->open(&context), 0);
    EXPECT_NE(context, 0u);
    EXPECT_EQ(interface->open(nullptr), 0);

    EXPECT_EQ(interface->writeRegister(0x9008, 0x644), 0);
    // Sets bit 0 and keeps the rest: (0x644 & ~0x1) | (0x1 & 0x1) = 0x645.
    EXPECT_EQ(interface->writeRegisterMasked(0x9008, 0x1, 0x1), 0);
    uint32_t value = 0;
    EXPECT_EQ(interface->readRegister(0x9008, value), 0);
    EXPECT_EQ(value, 0x645u);
    interface->delayMicroseconds(300);
    // Four register calls give four entries, so the masked write counts as one access without a
    // separate read. Its entry holds the resulting register value 0x645, not the 0x1 that was
    // passed in.
    const std::vector<RegisterAccess> log = device->registers().log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, RegisterAccess::Write);
    EXPECT_EQ(log[1].kind, RegisterAccess::MaskedWrite);
    EXPECT_EQ(log[1].value, 0x645u);
    EXPECT_EQ(log[1].mask, 0x1u);
    EXPECT_EQ(log[2].kind, RegisterAccess::Read);
    EXPECT_EQ(log[3].kind, RegisterAccess::Delay);
    EXPECT_EQ(log[3].delay, 300u);
    // The write log drops the read but keeps the delay, which leaves three of the four entries.
    EXPECT_EQ(device->registers().writeLog().size(), 3u);
    EXPECT_EQ(device->registers().totalDelayUs(), 300u);

    // Delays are only recorded unless the device is told to wait them out.
    device->registers().setSleepDelays(true);
    // Just the lower bound is checked, because a sleep may overrun; steady_clock cannot jump
    // backwards under the measurement.
    const auto before = std::chrono::steady_clock::now();
    interface->delayMicroseconds(3000);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(3000));
    device->registers().setSleepDelays(false);

    // The camera is still plugged here. The fault is cleared again before the unplug below, so
    // that the later -1 results can be put down to the missing device alone.
    device->faults().fail_register_access = true;
    EXPECT_EQ(interface->writeRegister(0x9008, 0), -1);
    EXPECT_EQ(interface->readRegister(0x9008, value), -1);
    device->faults().fail_register_access = false;

    simulator().unplug("E4");
    EXPECT_FALSE(interface->isConnected());
    EXPECT_EQ(interface->open(&context), -1);
    EXPECT_EQ(interface->writeRegister(0x9008, 0), -1);
    EXPECT_EQ(interface->writeRegisterMasked(0x9008, 0, 1), -1);
    EXPECT_EQ(interface->readRegister(0x9008, value), -1);
    uint8_t bytes[4] = {};
    EXPECT_EQ(interface->writeRegisterData(0x10, bytes, 4), -1);
    EXPECT_EQ(interface->readRegisterData(0x10, bytes, 4), -1);
    EXPECT_EQ(device->registers().value(0x9008), 0x645u);  // nothing reached the device
}

// A register write that throws, as a transport may, reaches the caller with what was thrown;
// reads and the register values are untouched.
TEST_F(InterfaceTest, AThrowingRegisterWriteReachesTheCaller) {
    auto device = simulator().plug(SimCameraConfig::evk4("E4"));
    auto interface = UsbInterface::createUsbInterface(device->description());
    ASSERT_TRUE(interface);
    ASSERT_EQ(interface->writeRegister(0x9008, 0x644), 0);
    // logic_error does not derive from runtime_error, so the checks below would fail if the
    // interface wrapped the exception in a runtime_error or turned it into -1.
    device->faults().setRegisterWriteThrower([] { throw std::logic_error("wire cut"); });

    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_THROW(interface->writeRegister(0x9008, 1), std::logic_error);
    EXPECT_THROW(interface->writeRegisterMasked(0x9008, 1, 1), std::logic_error);
    EXPECT_THROW(interface->writeRegisterData(0x9008, bytes, 4), std::logic_error);
    uint32_t value = 0;
    EXPECT_EQ(interface->readRegister(0x9008, value), 0);
    EXPECT_EQ(value, 0x644u);

    // Null removes the thrower, and the same interface writes again without being reopened.
    device->faults().setRegisterWriteThrower(nullptr);
    EXPECT_EQ(interface->writeRegister(0x9008, 1), 0);
    EXPECT_EQ(device->registers().value(0x9008), 1u);
}

TEST_F(InterfaceTest, ControlFramesAreRecordedAndAnswered) {
    auto device = simulator().plug(SimCameraConfig::kessar("KS"));
    auto interface = UsbInterface::createUsbFusionInterface(device->description());
    ASSERT_TRUE(interface);
    // The factory hands back a general interface, while transferFrame() is called on UsbInterface.
    // The raw pointer borrows from `interface`, which must outlive it.
    auto* usb = dynamic_cast<UsbInterface*>(interface.get());
    ASSERT_NE(usb, nullptr);

    CtrlFrame frame(0x40010010);
    frame.push_back32(0);
    frame.push_back32(1);
    EXPECT_TRUE(usb->transferFrame(frame));
    // transferFrame() overwrites the request with the answer, here 0xC0010010. The device's record
    // must therefore keep the property as it was sent, which the checks below compare.
    EXPECT_EQ(frame.get_property(), 0x40010010u ^ 0x80000000u);  // the answer
    const auto frames = device->ctrlFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].property, 0x40010010u);
    EXPECT_EQ(frames[0].payload, (std::vector<uint32_t>{0, 1}));

    device->disconnect();
    CtrlFrame late(0x40010200);
    EXPECT_THROW(usb->transferFrame(late), std::runtime_error);
}

TEST_F(InterfaceTest, CalibrationTravelsToAndFromTheDevice) {
    TempDir dir;
    auto device = simulator().plug(SimCameraConfig::kessar("KS"));
    device->setCalibration(sim::CalibrationPreset::Absent);
    auto interface = UsbInterface::createUsbFusionInterface(device->description());
    ASSERT_TRUE(interface);

    // The 9 is a marker: it must survive a failed read, which shows that the output is left alone
    // when there is nothing to return.
    std::vector<uint8_t> data{9};
    EXPECT_FALSE(interface->readCalibrationData(data));  // the device holds none
    EXPECT_EQ(data, std::vector<uint8_t>{9});
    EXPECT_FALSE(interface->writeCalibrationFile(dir.file("missing.json")));

    const std::string text = "{\"camera_matrix\": [1, 2, 3]}";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. Binary mode keeps the bytes identical for the comparison below.
    std::ofstream(dir.file("calib.json"), std::ios::binary) << text;
    EXPECT_TRUE(interface->writeCalibrationFile(dir.file("calib.json")));
    ASSERT_TRUE(interface->readCalibrationData(data));
    EXPECT_EQ(std::string(data.begin(), data.end()), text);

    device->disconnect();
    EXPECT_FALSE(interface->readCalibrationData(data));
    EXPECT_FALSE(interface->writeCalibrationFile(dir.file("calib.json")));
}

TEST_F(InterfaceTest, EthernetExtrasPassThroughWhileTheDeviceIsThere) {
    auto device = simulator().plug(SimCameraConfig::ormalynEth("OR", "192.0.2.5"));
    auto interface = EthInterface::createEthInterface(device->description());
    ASSERT_TRUE(interface);
    auto* eth = dynamic_cast<EthInterface*>(interface.get());
    ASSERT_NE(eth, nullptr);

    EXPECT_FALSE(eth->eventStreamEnabled());
    EXPECT_TRUE(eth->setEventStream(true));
    EXPECT_TRUE(eth->eventStreamEnabled());
    EXPECT_TRUE(device->ethEventStreamEnabled());
    EXPECT_TRUE(eth->updateFirmware("/tmp/fw.bin", 7));
    ASSERT_EQ(device->firmwareUpdates().size(), 1u);
    EXPECT_EQ(device->firmwareUpdates()[0], (std::pair<std::string, uint32_t>{"/tmp/fw.bin", 7}));

    // Addresses are packed with the first octet in the top byte: 0xC0 is 192, and 0xC0000205 is
    // the address the camera was plugged with.
    EXPECT_TRUE(EthInterface::ethCameraForceIP(device->description(), 0xC0000205, 0xFFFFFF00, 0xC0000201));
    ASSERT_EQ(device->forcedIps().size(), 1u);
    EXPECT_EQ(device->forcedIps()[0].ip, 0xC0000205u);
    EXPECT_EQ(device->forcedIps()[0].mask, 0xFFFFFF00u);
    EXPECT_EQ(device->forcedIps()[0].gateway, 0xC0000201u);

    // The copy differs from the plugged camera in its serial number alone, so that difference is
    // what makes the lookup fail.
    CameraDescription stranger = device->description();
    stranger.serial_number = "nobody";
    EXPECT_FALSE(EthInterface::ethCameraForceIP(stranger, 1, 2, 3));

    simulator().unplug("OR");
    EXPECT_FALSE(eth->setEventStream(false));
    EXPECT_FALSE(eth->updateFirmware("/tmp/fw.bin", 7));
    EXPECT_FALSE(EthInterface::ethCameraForceIP(device->description(), 1, 2, 3));
}

}  // namespace
}  // namespace quorvex::test
