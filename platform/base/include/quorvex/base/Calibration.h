#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorvex/Export.h"

namespace quorvex {

/// A matrix of a calibration: rows x cols values of an OpenCV-style element type.
struct QX_BASE_EXPORT CalibrationMatrix {
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t type = 0;
    std::vector<double> data;
};

/// The fusion camera's calibration (APS and event sensor intrinsics and their relation).
struct QX_BASE_EXPORT CalibratorParameters {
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

/// Largest calibration text accepted, and largest text written.
constexpr size_t kMaxCalibrationJsonBytes = 1 << 20;

/// Parses calibration JSON. False (logged, and `params` unchanged) for text larger than
/// kMaxCalibrationJsonBytes, text that is not a JSON object, a missing field or one of the wrong
/// type, a whole number out of its field's range (no wrapping), a matrix whose rows or cols are
/// below 1 or whose data does not hold rows x cols numbers, and a calibration whose written
/// form (paramToJson) would be larger than kMaxCalibrationJsonBytes: whatever it accepts,
/// paramToJsonFile writes and jsonDataToParam reads back as it was. Never throws.
QX_BASE_EXPORT bool jsonDataToParam(std::vector<uint8_t>& data, CalibratorParameters& params);
/// The calibration as compact JSON text, the form paramToJsonFile writes (text that is not
/// valid UTF-8 is replaced). Never throws.
QX_BASE_EXPORT std::string paramToJson(const CalibratorParameters& params);
/// Writes the calibration as a JSON file (paramToJson); false, with nothing written, for a
/// calibration that jsonDataToParam would refuse, and when the file cannot be written.
QX_BASE_EXPORT bool paramToJsonFile(CalibratorParameters& params, std::string path);

}  // namespace quorvex
