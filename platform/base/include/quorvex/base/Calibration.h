#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorvex/Export.h"

namespace quorvex {

/// A matrix of a calibration: rows x cols values of an OpenCV-style element type.
struct QX_PLATFORM_EXPORT CalibrationMatrix {
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t type = 0;
    std::vector<double> data;
};

/// The fusion camera's calibration (APS and event sensor intrinsics and their relation).
struct QX_PLATFORM_EXPORT CalibratorParameters {
    std::string name;
    uint16_t aps_width = 0;
    uint16_t aps_height = 0;
    uint16_t dvs_width = 0;
    uint16_t dvs_height = 0;
    CalibrationMatrix aps_camera_matrix;
    CalibrationMatrix dvs_camera_matrix;
    std::map<std::string, CalibrationMatrix> extrinsics;
    std::vector<double> aps_distortion;
    std::vector<double> dvs_distortion;
};

/// Largest calibration text accepted.
constexpr size_t kMaxCalibrationJsonBytes = 1 << 20;

/// Parses calibration JSON. False (and `params` unchanged) for text that is not a valid
/// calibration or larger than kMaxCalibrationJsonBytes. Never throws.
QX_PLATFORM_EXPORT bool jsonDataToParam(std::vector<uint8_t>& data, CalibratorParameters& params);
/// The calibration as JSON text.
QX_PLATFORM_EXPORT std::string paramToJson(const CalibratorParameters& params);
/// Writes the calibration as a JSON file; false when the file cannot be written.
QX_PLATFORM_EXPORT bool paramToJsonFile(CalibratorParameters& params, std::string path);

}  // namespace quorvex
