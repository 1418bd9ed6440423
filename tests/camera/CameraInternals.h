#pragma once

// Access to the parts of a camera that only the engine reaches: its recorder and its sensor.
// Used by the camera tests and benchmarks.

#include "FileRecorder/DvsFileRecorder.h"
#include "quorvex/DvsCameraPrivate.h"
#include "quorvex/Sensor.h"

namespace quorvex::test {

/// A pointer to a protected member, formed in a class derived from the engine, applies to any
/// engine object; this class is never instantiated.
struct CameraInternals : DvsCameraPrivate {
    static DvsFileRecorder& recorder(DvsCamera& camera) {
        auto& engine = dynamic_cast<DvsCameraPrivate&>(camera);
        return *(engine.*(&CameraInternals::file_recorder_));
    }
    static Sensor& sensor(DvsCamera& camera) {
        auto& engine = dynamic_cast<DvsCameraPrivate&>(camera);
        return *(engine.*(&CameraInternals::sensor_));
    }
};

}  // namespace quorvex::test
