// The simulated fusion camera's set-up side: board blocks and registers, the calibration store,
// control frames as sent, and the faults of each.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "quorvex/base/Calibration.h"
#include "quorvex/hal/RegisterController.h"

namespace quorvex::test {
namespace {

using sim::CalibrationPreset;
using sim::SimCameraConfig;
namespace board = sim::board;

// The board registers as the camera's controller names them.
constexpr RegisterInfo kBoard[] = {
    {RegisterInfo::Register, "aps_ctrl", 0x5000, 0, 0},
    {RegisterInfo::Field, "aps_en", 0, 1, 0},
    {RegisterInfo::Register, "aps_shutter", 0x5002, 0, 0},
    {RegisterInfo::Field, "aps_shutter_sweep_time", 0, 20, 0x66},
    {RegisterInfo::Register, "firmware_version", 0x6000, 0, 0},
    {RegisterInfo::Register, "usb_serialnumber", 0x6001, 0, 0},
};

// Each test starts with a kessar camera of serial KS-7 already plugged in and connected. It then
// compares two views of that camera: what the controller reads and writes through the interface,
// and what the device object itself holds. Agreement between the two is what most tests check.
class FusionBoardTest : public SimFixture {
protected:
    // Replaces device, interface and controller together, so a test may call it again for a camera
    // with other settings; pointers taken from the earlier interface must not be used after that.
    // The config comes by value, so the caller's copy stays usable. A failed ASSERT here returns
    // from this helper only: after SetUp() the test body is skipped, but a test that calls plug()
    // itself runs on.
    void plug(SimCameraConfig config) {
        device_ = simulator().plug(std::move(config));
        interface_ = connect(device_);
        ASSERT_TRUE(interface_);
        controller_ = std::make_shared<RegisterController>(interface_, kBoard, std::size(kBoard), " ");
    }
    void SetUp() override {
        SimFixture::SetUp();
        plug(SimCameraConfig::kessar("KS-7"));
    }

    /// A 64-byte control-transfer read of a board register, into a buffer that starts dirty.
    std::vector<uint8_t> readBlock(const std::string& reg, int& result) {
        // The 0xEE fill exposes bytes the read never wrote: for "1.0.0" the 59 bytes after the
        // text must really arrive as zeros, not merely be left alone.
        std::vector<uint8_t> block(board::kBlockBytes, 0xEE);
        result = controller_->readRegisterWithControlTransfer(reg, block.data(), board::kBlockBytes);
        return block;
    }

    // The block as the device should hold it: text from byte 0, zeros up to 64 bytes. Longer text
    // is cut at the block size, and text of exactly 64 characters leaves no terminating zero.
    static std::vector<uint8_t> textBlock(const std::string& text) {
        std::vector<uint8_t> block(board::kBlockBytes, 0);
        std::copy_n(text.begin(), std::min(text.size(), block.size()), block.begin());
        return block;
    }

    std::shared_ptr<sim::SimDevice> device_;
    std::shared_ptr<Interface> interface_;
    std::shared_ptr<RegisterController> controller_;
};

TEST_F(FusionBoardTest, BlocksAnswerTheirTextFollowedByZeros) {
    struct Case {
        const char* reg;
        std::string text;
    };
    for (const Case& c : {Case{"firmware_version", "1.0.0"}, Case{"usb_serialnumber", "KS-7"}}) {
        SCOPED_TRACE(c.reg);
        int result = -1;
        EXPECT_EQ(readBlock(c.reg, result), textBlock(c.text));
        // Checked after the block comparison because that call is what fills result.
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(device_->blockText(board::kFirmwareVersionAddress), "1.0.0");
    EXPECT_EQ(device_->blockText(board::kSerialNumberAddress), "KS-7");

    // A preset of its own, and a shorter read that takes the front of the block.
    SimCameraConfig config = SimCameraConfig::kessar("KS-8");
    config.firmware_version = "2.4.1-rc3";
    plug(config);
    int result = -1;
    EXPECT_EQ(readBlock("firmware_version", result), textBlock("2.4.1-rc3"));
    uint8_t front[4] = {};
    EXPECT_EQ(controller_->readRegisterWithControlTransfer("firmware_version", front, 4), 0);
    // Four bytes carry no terminator, so the string is built from a pointer range; "2.4.1-rc3"
    // gives "2.4.".
    EXPECT_EQ(std::string(front, front + 4), "2.4.");
}

TEST_F(FusionBoardTest, SerialWritesAreStoredAndReadBack) {
    struct Case {
        const char* name;
        std::string serial;
    };
    // The order matters: "NEW-1" follows 63 letters, so a write that stored only the text would
    // leave 58 old letters behind it. The lengths cover one spare zero (63), an all-zero block
    // (empty) and no zero at all (64).
    for (const Case& c : {Case{"63 characters", std::string(63, 'A')}, Case{"short", "NEW-1"},
                          Case{"empty", ""}, Case{"64 bytes with no zero", std::string(64, 'z')}}) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> sent = textBlock(c.serial);
        ASSERT_EQ(controller_->writeRegisterDataWithControlTransfer("usb_serialnumber", sent.data(),
                                                                    board::kBlockBytes),
                  0);
        int result = -1;
        EXPECT_EQ(readBlock("usb_serialnumber", result), sent);
        EXPECT_EQ(result, 0);
        // The text ends at the first zero or, when there is none, at the end of the block: 64
        // times 'z' must come back as 64 characters without running past it.
        EXPECT_EQ(device_->blockText(board::kSerialNumberAddress), c.serial);
        const auto log = device_->registers().writeLog();
        ASSERT_FALSE(log.empty());
        // The read-back above came after the write, yet the write must still be the last entry:
        // reads do not enter this log.
        EXPECT_EQ(log.back().kind, sim::RegisterAccess::DataWrite);
        EXPECT_EQ(log.back().data, sent);
    }
    // The firmware block is untouched, and discovery keeps the serial it had.
    EXPECT_EQ(device_->blockText(board::kFirmwareVersionAddress), "1.0.0");
    EXPECT_EQ(device_->description().serial_number, "KS-7");
}

TEST_F(FusionBoardTest, BoardRegistersStartAtTheirResetValuesOrThePresetExposure) {
    // The kessar preset sets the exposure time; the controller's reset value does not replace it.
    EXPECT_EQ(device_->registers().value(board::kApsShutterAddress), 10'000u);
    uint32_t exposure = 0;
    EXPECT_EQ(controller_->readRegisterField("aps_shutter", "aps_shutter_sweep_time", exposure), 0);
    EXPECT_EQ(exposure, 10'000u);

    SimCameraConfig config = SimCameraConfig::kessar("KS-9");
    // Zero means that the preset gives no exposure, so the declared reset value 0x66 (102) stays
    // in the register.
    config.aps_exposure_time_us = 0;
    plug(config);
    EXPECT_EQ(controller_->readRegisterField("aps_shutter", "aps_shutter_sweep_time", exposure), 0);
    EXPECT_EQ(exposure, 0x66u) << "the reset value the controller declared";
    // Starts at 1 so that the expected 0 can only come from the read.
    uint32_t ctrl = 1;
    EXPECT_EQ(controller_->readRegister("aps_ctrl", ctrl), 0);
    EXPECT_EQ(ctrl, 0u);
}

TEST_F(FusionBoardTest, ApsCtrlWrittenEitherWayReadsTheSameEitherWay) {
    // The frame sensor writes the whole register by control transfer; a tool may write the field.
    ASSERT_EQ(controller_->writeRegisterWithControlTransfer("aps_ctrl", 1), 0);
    EXPECT_EQ(device_->registers().value(board::kApsCtrlAddress), 1u);
    // Only bit 0 is written; the register held 1, so all of it becomes 0 and the four bytes read
    // next must be zeros.
    ASSERT_EQ(controller_->writeRegisterField("aps_ctrl", "aps_en", 0), 0);
    uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(controller_->readRegisterWithControlTransfer("aps_ctrl", bytes, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    // Bits 0 and 8 are set, so the field read has to mask: aps_en must give 1, not 0x0101.
    ASSERT_EQ(controller_->writeRegisterWithControlTransfer("aps_ctrl", 0x0101), 0);
    uint32_t en = 0;
    ASSERT_EQ(controller_->readRegisterField("aps_ctrl", "aps_en", en), 0);
    EXPECT_EQ(en, 1u);
}

TEST_F(FusionBoardTest, OneRegisterCanRefuseItsReadsWhileTheOthersWork) {
    // The fault is chosen by register address and hits both ways of reading: the field read and
    // the control transfer.
    device_->faults().fail_reads_of_register = board::kApsShutterAddress;
    uint32_t value = 0;
    EXPECT_EQ(controller_->readRegisterField("aps_shutter", "aps_shutter_sweep_time", value), -1);
    uint8_t bytes[4] = {};
    EXPECT_EQ(controller_->readRegisterWithControlTransfer("aps_shutter", bytes, 4), -1);
    // Writes and the other registers go on working.
    EXPECT_EQ(controller_->writeRegister("aps_shutter", 5000), 0);
    EXPECT_EQ(device_->registers().value(board::kApsShutterAddress), 5000u);
    EXPECT_EQ(controller_->readRegister("aps_ctrl", value), 0);
    int result = -1;
    readBlock("firmware_version", result);
    EXPECT_EQ(result, 0);

    // -1 matches no register and so ends the fault. The 5000 read next shows that the write made
    // while reads were refused was stored.
    device_->faults().fail_reads_of_register = -1;
    EXPECT_EQ(controller_->readRegisterField("aps_shutter", "aps_shutter_sweep_time", value), 0);
    EXPECT_EQ(value, 5000u);

    // The device-wide fault refuses every access, the blocks included.
    device_->faults().fail_register_access = true;
    readBlock("usb_serialnumber", result);
    // result was 0 from the firmware read, so -1 comes from this refused one.
    EXPECT_EQ(result, -1);
    const std::vector<uint8_t> serial = textBlock("X");
    EXPECT_EQ(controller_->writeRegisterDataWithControlTransfer("usb_serialnumber", serial.data(), 64), -1);
    device_->faults().fail_register_access = false;
    // Asks the device directly, past the register path: the refused write of "X" must not have
    // changed the stored serial.
    EXPECT_EQ(device_->blockText(board::kSerialNumberAddress), "KS-7");
}

TEST_F(FusionBoardTest, CalibrationPresetsAreParsedOrRefused) {
    struct Case {
        CalibrationPreset preset;
        const char* name;
        bool readable;
        bool parses;
    };
    const Case cases[] = {
        {CalibrationPreset::Present, "present", true, true},
        {CalibrationPreset::Absent, "absent", false, false},
        {CalibrationPreset::Malformed, "malformed", true, false},
        {CalibrationPreset::Oversized, "oversized", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Swaps the store of a camera that is already connected; the same interface must see the
        // new content without reconnecting.
        device_->setCalibration(c.preset);
        std::vector<uint8_t> data;
        // Reading and parsing fail separately: only Absent fails here, while Malformed and
        // Oversized are read in full and refused later by the parser.
        ASSERT_EQ(interface_->readCalibrationData(data), c.readable);
        if (!c.readable) continue;
        EXPECT_EQ(data, sim::calibrationText(c.preset));
        CalibratorParameters params;
        // A marker that shows whether a refused parse wrote to its output: the name must survive
        // it and be replaced by a successful one.
        params.name = "untouched";
        EXPECT_EQ(jsonDataToParam(data, params), c.parses);
        if (c.parses) {
            EXPECT_EQ(params.name, "kessar-sim");
            EXPECT_EQ(params.aps_width, 3840);
            EXPECT_EQ(params.dvs_height, 720);
            EXPECT_EQ(params.aps_camera_matrix.data.size(), 9u);
            EXPECT_EQ(params.extrinsics.size(), 2u);
        } else {
            EXPECT_EQ(params.name, "untouched");
        }
    }
    // Oversized is refused for its size alone: the same text within the cap would parse.
    std::vector<uint8_t> big = sim::calibrationText(CalibrationPreset::Oversized);
    EXPECT_GT(big.size(), kMaxCalibrationJsonBytes);
    // Keeps the preset just above the cap, less than 4096 bytes over, so that it tests the limit
    // itself and not some far larger size.
    EXPECT_LT(big.size(), kMaxCalibrationJsonBytes + 4096);
    // The kessar preset ships calibrated.
    plug(SimCameraConfig::kessar("KS-10"));
    std::vector<uint8_t> data;
    ASSERT_TRUE(interface_->readCalibrationData(data));
    EXPECT_EQ(data, sim::calibrationText(CalibrationPreset::Present));
}

TEST_F(FusionBoardTest, ControlFramesAreRecordedByteForByteAsSent) {
    // transferFrame() is called on the USB type, so the general interface is cast down. The raw
    // pointer is good only while interface_ holds the same object.
    auto* usb = dynamic_cast<UsbInterface*>(interface_.get());
    ASSERT_NE(usb, nullptr);
    CtrlFrame enable(0x40010010);
    enable.push_back32(0);
    enable.push_back32(1);
    CtrlFrame start(0x40010200);
    start.push_back32(0);
    // Four different bytes, so a swapped byte order cannot go unnoticed: the word must be sent as
    // D4 C3 B2 A1.
    start.push_back32(0xA1B2C3D4);
    EXPECT_TRUE(usb->transferFrame(enable));
    EXPECT_TRUE(usb->transferFrame(start));

    // All words go out low byte first: the property 0x40010010 as 10 00 01 40, then the payload
    // length in bytes (two words, so 8), then the payload words 0 and 1.
    const std::vector<uint8_t> expected_enable = {0x10, 0x00, 0x01, 0x40, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    const std::vector<uint8_t> expected_start = {0x00, 0x02, 0x01, 0x40, 8,    0,    0,    0,
                                                 0,    0,    0,    0,    0xD4, 0xC3, 0xB2, 0xA1};
    const auto frames = device_->ctrlFrames();
    // Exactly two also means that connecting in SetUp() recorded no control frames of its own.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, expected_enable);
    EXPECT_EQ(frames[0].property, 0x40010010u);
    EXPECT_EQ(frames[0].payload, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(frames[1].bytes, expected_start);
    EXPECT_EQ(frames[1].payload, (std::vector<uint32_t>{0, 0xA1B2C3D4}));

    // A throwing transfer records nothing and leaves the frame as it was.
    device_->faults().throw_on_transfer_frame = true;
    CtrlFrame again(0x40010010);
    again.push_back32(0);
    again.push_back32(0);
    // Kept to compare after the throw: the caller must be able to send the same frame object
    // again, as the last transfer below does.
    const std::vector<uint8_t> before = again.bytes;
    EXPECT_THROW(usb->transferFrame(again), std::runtime_error);
    EXPECT_EQ(again.bytes, before);
    EXPECT_EQ(device_->ctrlFrames().size(), 2u);
    device_->faults().throw_on_transfer_frame = false;
    EXPECT_TRUE(usb->transferFrame(again));
    EXPECT_EQ(device_->ctrlFrames().size(), 3u);
}

TEST_F(FusionBoardTest, InterfaceCreationFailsAsOftenAsAsked) {
    // Set after SetUp() has connected, so that connection uses up none of the count. Each failed
    // creation takes one off: 2 makes the next two calls return null and the third succeed.
    device_->faults().fail_interface_creations = 2;
    EXPECT_FALSE(UsbInterface::createUsbFusionInterface(device_->description()));
    EXPECT_FALSE(UsbInterface::createUsbFusionInterface(device_->description()));
    EXPECT_TRUE(UsbInterface::createUsbFusionInterface(device_->description()));
}

}  // namespace
}  // namespace quorvex::test
