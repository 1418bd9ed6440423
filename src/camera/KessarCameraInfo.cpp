// The fusion camera's device information: the serial number and firmware version on the board,
// and the calibration stored on the device.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "camera/KessarCameraState.h"
#include "quorvex/KessarCamera.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "KessarCamera";
constexpr const char* kFirmwareVersionRegister = "firmware_version";
constexpr const char* kSerialNumberRegister = "usb_serialnumber";

/// The board's text registers are read and written as one block of this many bytes: the text,
/// then zero bytes.
constexpr uint16_t kBlockBytes = 64;
using Block = std::array<uint8_t, kBlockBytes>;

/// The text of a block: its bytes up to the first zero byte.
std::string textOf(const Block& block) {
    const auto end = std::find(block.begin(), block.end(), uint8_t{0});
    return std::string(block.begin(), end);
}

/// The board's register controller of a set-up device (none: not set up).
template <typename Device>
RegisterController* boardOf(const Device* device) {
    return device != nullptr ? device->board_register_controller.get() : nullptr;
}

/// Reads a text register of the board (none: a camera not set up) into `text`, which a failed
/// read leaves alone.
bool readText(RegisterController* board, const char* reg, std::string& text) {
    Block data{};
    if (board == nullptr || board->readRegisterWithControlTransfer(reg, data.data(), kBlockBytes) != 0)
        return false;
    text = textOf(data);
    return true;
}

/// A serial number reaches file names and RAW headers: only these characters, no "..".
bool serialCharactersAllowed(const std::string& serial) {
    const bool allowed = std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
    return allowed && serial.find("..") == std::string::npos;
}

}  // namespace

bool KessarCamera::getFirmwareVersion(std::string& version) {
    if (!readText(boardOf(deviceFor("getFirmwareVersion")), kFirmwareVersionRegister, version)) {
        QX_LOG(Error, kSource, "%s", "Failed to get firmware version.");
        return false;
    }
    QX_LOG(Info, kSource, "Firmware version: %s", version.c_str());
    return true;
}

bool KessarCamera::getSerialNumber(std::string& serial) {
    if (!readText(boardOf(deviceFor("getSerialNumber")), kSerialNumberRegister, serial)) {
        QX_LOG(Error, kSource, "%s", "Failed to get Serial number.");
        return false;
    }
    QX_LOG(Info, kSource, "Serial number: %s", serial.c_str());
    return true;
}

bool KessarCamera::setSerialNumber(std::string serial) {
    if (serial.size() >= kBlockBytes) {
        QX_LOG(Error, kSource, "%s", "Serial number length must less than 64.");
        return false;
    }
    if (serial.empty()) {
        QX_LOG(Error, kSource, "%s", "Serial number must not be empty; nothing was sent.");
        return false;
    }
    if (!serialCharactersAllowed(serial)) {
        QX_LOG(Error, kSource, "%s",
               "Serial number refused: only letters, digits, '.', '_' and '-' are allowed, and no \"..\"; "
               "nothing was sent.");
        return false;
    }
    RegisterController* board = boardOf(deviceFor("setSerialNumber"));
    Block data{};  // at least one zero byte follows the text
    std::copy(serial.begin(), serial.end(), data.begin());
    if (board == nullptr ||
        board->writeRegisterDataWithControlTransfer(kSerialNumberRegister, data.data(), kBlockBytes) != 0) {
        QX_LOG(Error, kSource, "%s", "Failed to set Serial number.");
        return false;
    }
    QX_LOG(Info, kSource, "Set Serial number: %s", serial.c_str());
    return true;
}

bool KessarCamera::readCalibrationParam(CalibratorParameters& params) {
    const Device* device = deviceFor("readCalibrationParam");
    return device != nullptr && state_->calibration.read(*device->interface, params, kSource);
}

bool KessarCamera::writeCalibrationFile(std::string path) {
    const Device* device = deviceFor("writeCalibrationFile");
    if (device == nullptr || !KessarCalibration::acceptableFile(path, kSource)) return false;
    if (!device->interface->writeCalibrationFile(path)) {
        QX_LOG(Error, kSource, "Failed to write calibration file %s to the device.", path.c_str());
        return false;
    }
    return true;
}

}  // namespace quorvex
