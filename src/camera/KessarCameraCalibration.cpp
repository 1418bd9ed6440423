/*
 * Moves calibration text across the border between the device, files and memory, with the same
 * size limit and the same parser in both directions. read() parses what the device stores and
 * keeps a copy, which kept() hands out later without touching the device. acceptableFile() is a
 * static check that reads and parses a file but keeps nothing. Standard exceptions in both reading
 * paths are logged and become false.
 */
#include "camera/KessarCameraCalibration.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "quorvex/base/Logger.h"
#include "quorvex/hal/Interface.h"

namespace quorvex {

bool KessarCalibration::read(Interface& interface, CalibratorParameters& out, const char* log_source) {
    try {
        std::vector<uint8_t> calibration_data;
        // A failed device read returns without a message here, unlike the two refusals below.
        if (!interface.readCalibrationData(calibration_data)) return false;
        if (calibration_data.size() > kMaxBytes) {
            QX_LOG(Warning, log_source, "Calibration data of %zu bytes is larger than %zu bytes; refused.",
                   calibration_data.size(), kMaxBytes);
            return false;
        }
        // Parsed into a local, so text that fails halfway changes neither out nor the kept copy.
        CalibratorParameters parsed;
        if (!jsonDataToParam(calibration_data, parsed)) {
            QX_LOG(Warning, log_source, "%s", "The calibration data of the device do not parse; refused.");
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied rather than moved, because parsed is still needed for out; the lock covers
            // just this copy and the flag.
            calibration_ = parsed;
            has_calibration_ = true;
        }
        out = std::move(parsed);
        return true;
    } catch (const std::exception& e) {
        QX_LOG(Error, log_source, "Reading the calibration failed: %s", e.what());
    }
    return false;
}

bool KessarCalibration::kept(CalibratorParameters& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_calibration_) return false;
    out = calibration_;
    return true;
}

bool KessarCalibration::acceptableFile(const std::string& path, const char* log_source) {
    // With an error code these calls report a missing or unreadable path through their result
    // instead of throwing, which matters since they stand outside the try block.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        QX_LOG(Error, log_source, "Calibration file %s is not a regular file.", path.c_str());
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxBytes) {
        QX_LOG(Error, log_source, "Calibration file %s is larger than %zu bytes.", path.c_str(), kMaxBytes);
        return false;
    }
    try {
        std::ifstream file(path, std::ios::binary);
        // One byte past the bound: a file that grew since its size was asked is refused too.
        std::vector<uint8_t> text(kMaxBytes + 1);
        if (file.is_open())
            file.read(reinterpret_cast<char*>(text.data()), static_cast<std::streamsize>(text.size()));
        // A file shorter than the buffer ends the read with eof and fail set, which is the normal
        // case; only bad marks a real read error.
        if (!file.is_open() || file.bad()) {
            QX_LOG(Error, log_source, "Cannot read calibration file %s.", path.c_str());
            return false;
        }
        // Cuts the buffer to the bytes really read, so the parser does not see the zeros behind
        // them.
        text.resize(static_cast<size_t>(file.gcount()));
        if (text.size() > kMaxBytes) {
            QX_LOG(Error, log_source, "Calibration file %s is larger than %zu bytes.", path.c_str(),
                   kMaxBytes);
            return false;
        }
        CalibratorParameters parsed;
        if (!jsonDataToParam(text, parsed)) {
            QX_LOG(Error, log_source, "Calibration file %s does not hold a valid calibration.", path.c_str());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        QX_LOG(Error, log_source, "Cannot read calibration file %s: %s", path.c_str(), e.what());
    }
    return false;
}

}  // namespace quorvex
