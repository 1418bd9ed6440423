/*
 * Produces the bytes of a simulated calibration store for each preset: nothing, a complete JSON
 * text, one cut short, or one too large. The last two are derived from the same valid text, so
 * each differs from it in a single known way and exercises one kind of reader failure.
 */
#include <string>

#include "quorvex/base/Calibration.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

namespace {

// What the fusion camera's calibration store holds: both sensors' intrinsics and their relation.
constexpr const char* kCalibration = R"({
    "name": "kessar-sim",
    "aps_width": 3840,
    "aps_height": 2160,
    "dvs_width": 1280,
    "dvs_height": 720,
    "aps_camera_matrix": {"rows": 3, "cols": 3, "type": 6,
                          "data": [3012.5, 0.0, 1919.5, 0.0, 3012.5, 1079.5, 0.0, 0.0, 1.0]},
    "dvs_camera_matrix": {"rows": 3, "cols": 3, "type": 6,
                          "data": [1004.2, 0.0, 639.5, 0.0, 1004.2, 359.5, 0.0, 0.0, 1.0]},
    "extrinsics": {
        "rotation": {"rows": 3, "cols": 3, "type": 6, "data": [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]},
        "translation": {"rows": 3, "cols": 1, "type": 6, "data": [-12.5, 0.25, 0.0]}
    },
    "aps_distortion": [-0.125, 0.0625, 0.0, 0.0, 0.0],
    "dvs_distortion": [-0.25, 0.125, 0.0, 0.0, 0.0]
}
)";

}  // namespace

std::vector<uint8_t> calibrationText(CalibrationPreset preset) {
    const std::string valid = kCalibration;
    switch (preset) {
        case CalibrationPreset::Absent:
            return {};
        case CalibrationPreset::Present:
            return std::vector<uint8_t>(valid.begin(), valid.end());
        case CalibrationPreset::Malformed: {
            // Half of the text ends before the outer closing brace, so it cannot parse as JSON.
            const std::string cut = valid.substr(0, valid.size() / 2);
            return std::vector<uint8_t>(cut.begin(), cut.end());
        }
        case CalibrationPreset::Oversized: {
            // The valid calibration with a note that takes it past the cap: only its size is wrong.
            std::string padded = valid.substr(0, valid.rfind('}'));
            // The last closing brace was cut off so that the note can join the object as one more
            // member, and it is put back here. The note's value alone has kMaxCalibrationJsonBytes
            // characters, so the whole exceeds the cap however long the calibration itself is.
            padded += ",\n    \"note\": \"" + std::string(kMaxCalibrationJsonBytes, 'x') + "\"\n}\n";
            return std::vector<uint8_t>(padded.begin(), padded.end());
        }
    }
    // Reached only with a value outside the cases above; it reads as an absent calibration.
    return {};
}

}  // namespace quorvex::sim
