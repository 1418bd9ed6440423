// The fusion camera's device information against the simulated board: firmware version, serial
// number read and write with its refusals, calibration read and calibration file write.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FusionTestSupport.h"
#include "TestPaths.h"
#include "camera/KessarCameraCalibration.h"
#include "quorvex/hal/Interface.h"

namespace quorvex::test {
namespace {

using sim::CalibrationPreset;
using sim::SimCameraConfig;
namespace board = sim::board;

// Each test gets its own simulated camera, opened through its own manager. Tests act through the
// camera and then check the result on `device_`, which holds the board's blocks, its access log
// and the faults to inject.
class KessarDeviceInfo : public FusionFixture {
protected:
    // The base set-up runs first so that the camera is plugged into an empty simulator. If opening
    // fails, the fatal assertion keeps the test body from running, so the tests use `camera_`
    // without checking it. The log is cleared last because opening the camera may access registers
    // too, and the tests should see only their own accesses.
    void SetUp() override {
        FusionFixture::SetUp();
        SimCameraConfig config = SimCameraConfig::kessar("K1");
        config.firmware_version = "2.4.1-rc3";
        camera_ = plugAndOpenFusion(manager_, config, &device_);
        ASSERT_NE(camera_, nullptr);
        device_->registers().clearLog();
    }

    // The cast is to a reference, so a camera of another type throws std::bad_cast instead of
    // giving null.
    KessarCamera& camera() { return kessar(camera_); }

    /// The 64-byte block a serial number is sent as.
    static std::vector<uint8_t> serialBlock(const std::string& serial) {
        // The block starts zeroed, so whatever the text does not cover stays zero: "N" gives one
        // letter and 63 zero bytes. The copy checks no bounds, so the serial must fit in the
        // block.
        std::vector<uint8_t> block(board::kBlockBytes, 0);
        std::copy(serial.begin(), serial.end(), block.begin());
        return block;
    }

    // Members are destroyed in reverse order, so the test lets go of the camera first, then the
    // device, then the manager.
    DvsCameraManager manager_;
    std::shared_ptr<sim::SimDevice> device_;
    std::shared_ptr<FusionCamera> camera_;
};

// The firmware version and the serial number are text blocks of the board, read anew each time.
TEST_F(KessarDeviceInfo, TextBlocksAreReadFromTheBoardEachTime) {
    struct Case {
        const char* name;
        uint32_t address;
        // Reads through the camera into the given string; the result is false on failure. The same
        // loop body can thus serve both getters.
        std::function<bool(std::string&)> read;
        std::string preset;
        const char* info;
        const char* failure;
    };
    const Case cases[] = {
        {"firmware", board::kFirmwareVersionAddress,
         [&](std::string& t) { return camera().getFirmwareVersion(t); }, "2.4.1-rc3",
         "Firmware version: ", "Failed to get firmware version."},
        {"serial", board::kSerialNumberAddress, [&](std::string& t) { return camera().getSerialNumber(t); },
         "K1", "Serial number: ", "Failed to get Serial number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        std::string text;
        ASSERT_TRUE(c.read(text));
        EXPECT_EQ(text, c.preset);
        EXPECT_TRUE(capture.contains(LogLevelType::Info, c.info + c.preset));

        // A block of 64 bytes without a zero byte is taken whole.
        device_->setBlockText(c.address, std::string(64, 'v'));
        // The same camera object reads again after the block changed, so a value remembered from
        // the first read would fail here. With all 64 bytes in use there is no terminator to stop
        // at, and the length has to come from the block size.
        ASSERT_TRUE(c.read(text));
        EXPECT_EQ(text, std::string(64, 'v'));

        // Only the register at this address fails, so the error message must come from the getter
        // under test.
        device_->faults().fail_reads_of_register = c.address;
        capture.clear();
        // A marker that neither the board nor the preset holds, which shows that a failed read
        // does not clear or partly fill the caller's string.
        text = "untouched";
        EXPECT_FALSE(c.read(text));
        EXPECT_EQ(text, "untouched");
        EXPECT_TRUE(capture.contains(LogLevelType::Error, c.failure));
        device_->faults().fail_reads_of_register = -1;
    }
}

TEST_F(KessarDeviceInfo, SerialNumbersOfOneTo63AllowedCharactersAreWritten) {
    // 26 + 26 + 10 characters and the dot make 63, which leaves exactly one zero byte in the
    // 64-byte block.
    const std::string longest = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.";  // 63
    ASSERT_EQ(longest.size(), 63u);
    for (const std::string& serial : {longest, std::string("N"), std::string("QX-0001_b.2")}) {
        SCOPED_TRACE(serial);
        // Cleared on every pass, so that the single write expected below belongs to this serial
        // and not to an earlier one.
        device_->registers().clearLog();
        LogCapture capture;
        ASSERT_TRUE(camera().setSerialNumber(serial));
        EXPECT_TRUE(capture.contains(LogLevelType::Info, "Set Serial number: " + serial));
        const auto writes = writesTo(*device_, board::kSerialNumberAddress);
        ASSERT_EQ(writes.size(), 1u);
        // The whole block has to go out as one data write, padding included, so no tail of a
        // longer earlier serial remains: "N" follows the 63-character one here.
        EXPECT_EQ(writes[0].kind, sim::RegisterAccess::DataWrite);
        EXPECT_EQ(writes[0].data, serialBlock(serial)) << "the text, then zero bytes to 64";
        EXPECT_EQ(device_->blockText(board::kSerialNumberAddress), serial);
        std::string read;
        ASSERT_TRUE(camera().getSerialNumber(read));
        EXPECT_EQ(read, serial);
    }
    // By now the board holds "QX-0001_b.2", while the description still has the serial the camera
    // was opened by.
    EXPECT_EQ(camera_->getDescription().serial_number, "K1")
        << "the description keeps the serial of discovery";
}

TEST_F(KessarDeviceInfo, OtherSerialNumbersAreRefusedWithTheDeviceUntouched) {
    struct Case {
        const char* name;
        std::string serial;
        const char* message;
    };
    const char* kLength = "Serial number length must less than 64.";
    const char* kEmpty = "Serial number must not be empty";
    const char* kCharacters = "Serial number refused";
    // The length cases start at 64, the first length refused, as 63 is accepted in the test above.
    // Single dots are accepted there too, so only two in a row are refused. The zero-byte case
    // passes its length explicitly, because a plain literal would end at the zero and become the
    // valid serial "a".
    const Case cases[] = {
        {"64 characters", std::string(64, 'A'), kLength},
        {"far too long", std::string(1000, 'A'), kLength},
        {"empty", "", kEmpty},
        {"slash", "a/b", kCharacters},
        {"backslash", "a\\b", kCharacters},
        {"percent", "a%sb", kCharacters},
        {"blank", "a b", kCharacters},
        {"line feed", "a\nb", kCharacters},
        {"zero byte", std::string("a\0b", 3), kCharacters},
        {"two dots", "..", kCharacters},
        {"two dots inside", "a..b", kCharacters},
        {"non-ASCII", "caf\xc3\xa9", kCharacters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->registers().clearLog();
        LogCapture capture;
        EXPECT_FALSE(camera().setSerialNumber(c.serial));
        EXPECT_TRUE(capture.contains(LogLevelType::Error, c.message));
        // The log was cleared just before the call, so an empty log means the refusal came before
        // any register access.
        EXPECT_TRUE(device_->registers().log().empty()) << "nothing was sent";
        EXPECT_EQ(device_->blockText(board::kSerialNumberAddress), "K1");
    }

    // A device that fails the write.
    device_->faults().fail_register_access = true;
    LogCapture capture;
    // "NEW" passes the checks on length and characters, so this failure comes from the device and
    // has a message of its own.
    EXPECT_FALSE(camera().setSerialNumber("NEW"));
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Failed to set Serial number."));
    device_->faults().fail_register_access = false;
    EXPECT_EQ(device_->blockText(board::kSerialNumberAddress), "K1");
}

TEST_F(KessarDeviceInfo, CalibrationReadGoodThenBadKeepsTheGoodOne) {
    CalibratorParameters params;
    ASSERT_TRUE(camera().readCalibrationParam(params));
    EXPECT_EQ(params.name, "kessar-sim");
    EXPECT_EQ(params.aps_width, 3840);
    EXPECT_EQ(params.dvs_width, 1280);

    for (CalibrationPreset bad :
         {CalibrationPreset::Malformed, CalibrationPreset::Oversized, CalibrationPreset::Absent}) {
        SCOPED_TRACE(static_cast<int>(bad));
        device_->setCalibration(bad);
        // Starts as a copy of the good record with only the name changed, so a failed read that
        // filled in the preset's name would show.
        CalibratorParameters out = params;
        out.name = "untouched";
        EXPECT_FALSE(camera().readCalibrationParam(out));
        EXPECT_EQ(out.name, "untouched") << "a failed read leaves the caller's record alone";
    }
    // A good read after three failed ones shows that a failure does not block later reads.
    device_->setCalibration(CalibrationPreset::Present);
    CalibratorParameters again;
    ASSERT_TRUE(camera().readCalibrationParam(again));
    EXPECT_EQ(again.name, "kessar-sim");
}

// The calibration kept for recordings: the last good read, whatever failed after it.
TEST_F(KessarDeviceInfo, TheKeptCalibrationIsTheLastGoodRead) {
    // The calibration object is tested without the camera: it gets the interface with each read
    // and keeps its result between calls.
    auto interface = UsbInterface::createUsbFusionInterface(device_->description());
    ASSERT_TRUE(interface);
    KessarCalibration calibration;
    CalibratorParameters kept;
    EXPECT_FALSE(calibration.kept(kept)) << "nothing read yet";

    CalibratorParameters out;
    ASSERT_TRUE(calibration.read(*interface, out, "KessarCamera"));
    for (CalibrationPreset bad :
         {CalibrationPreset::Malformed, CalibrationPreset::Oversized, CalibrationPreset::Absent}) {
        SCOPED_TRACE(static_cast<int>(bad));
        device_->setCalibration(bad);
        LogCapture capture;
        EXPECT_FALSE(calibration.read(*interface, out, "KessarCamera"));
        // The refusal warning is expected only where there is a text to refuse, malformed or
        // oversized, and not for an absent calibration.
        if (bad != CalibrationPreset::Absent) {
            EXPECT_TRUE(capture.contains(LogLevelType::Warning, "refused"));
        }
        ASSERT_TRUE(calibration.kept(kept));
        EXPECT_EQ(kept.name, "kessar-sim");
        // `out` still holds the first good read, so the kept record is compared beyond its name,
        // down to the matrix values.
        EXPECT_EQ(kept.aps_camera_matrix.data, out.aps_camera_matrix.data);
    }

    // A later good read replaces it.
    std::vector<uint8_t> text = sim::calibrationText(CalibrationPreset::Present);
    const std::string original = textOf(text);
    std::string renamed = original;
    // Both names have 10 characters, so the text keeps its length and stays a valid calibration.
    // If the name were not found, replace would throw std::out_of_range.
    renamed.replace(renamed.find("kessar-sim"), 10, "second-one");
    device_->setCalibration(std::vector<uint8_t>(renamed.begin(), renamed.end()));
    ASSERT_TRUE(calibration.read(*interface, out, "KessarCamera"));
    ASSERT_TRUE(calibration.kept(kept));
    EXPECT_EQ(kept.name, "second-one");
}

TEST_F(KessarDeviceInfo, ACalibrationFileIsSentOnlyWhenItHoldsACalibration) {
    TempDir dir;
    const std::string good = dir.file("good.json");
    const std::vector<uint8_t> present = sim::calibrationText(CalibrationPreset::Present);
    writeFile(good, textOf(present));

    struct Case {
        const char* name;
        std::string path;
        std::string content;  // written to the path first unless empty
        const char* message;
    };
    // A directory with a .json name, so the refusal must rest on the kind of file and not on its
    // extension.
    const std::string folder = dir.file("folder.json");
    std::filesystem::create_directories(folder);
    const Case cases[] = {
        {"missing", dir.file("missing.json"), "", "is not a regular file"},
        {"folder", folder, "", "is not a regular file"},
        {"empty", dir.file("empty.json"), "", "does not hold a valid calibration"},
        {"malformed", dir.file("malformed.json"), textOf(sim::calibrationText(CalibrationPreset::Malformed)),
         "does not hold a valid calibration"},
        {"not a calibration", dir.file("object.json"), "{\"name\": 1}", "does not hold a valid calibration"},
        {"above 1 MiB", dir.file("large.json"), textOf(sim::calibrationText(CalibrationPreset::Oversized)),
         "is larger than"},
    };
    // Created here because the loop writes only non-empty content. The missing file must stay
    // missing and the folder cannot be written as a file, so both have empty content as well.
    writeFile(dir.file("empty.json"), "");
    // The device starts without a calibration, so anything found on it after a refused file must
    // have been sent by that call.
    device_->setCalibration(CalibrationPreset::Absent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.content.empty()) writeFile(c.path, c.content);
        LogCapture capture;
        EXPECT_FALSE(camera().writeCalibrationFile(c.path));
        EXPECT_TRUE(capture.contains(LogLevelType::Error, c.message));
        EXPECT_TRUE(device_->calibration().empty()) << "nothing was sent";
    }

    // The bytes on the device must equal the file's, so the text is sent as it stands and not
    // written anew from the parsed values.
    ASSERT_TRUE(camera().writeCalibrationFile(good));
    EXPECT_EQ(device_->calibration(), present);
    CalibratorParameters params;
    EXPECT_TRUE(camera().readCalibrationParam(params));
    EXPECT_EQ(params.name, "kessar-sim");

    // A device gone away refuses it.
    device_->disconnect();
    // The same file was accepted a moment ago, so this failure can only come from the lost device.
    LogCapture capture;
    EXPECT_FALSE(camera().writeCalibrationFile(good));
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Failed to write calibration file"));
}

}  // namespace
}  // namespace quorvex::test
