#pragma once

// Access to the parts of a camera that only the engine reaches: its recorder and its sensor.
// Used by the camera tests and benchmarks.

#include "FileRecorder/DvsFileRecorder.h"
#include "quorvex/DvsCameraPrivate.h"
#include "quorvex/Sensor.h"

namespace quorvex::test {

/// A pointer to a protected member, formed in a class derived from the engine, applies to any
/// engine object; these classes are never instantiated.
struct CameraInternals {
    static DvsFileRecorder& recorder(DvsCamera& camera) {
        return (dynamic_cast<DvsCameraPrivate&>(camera).*(Access::kRecorder))();
    }
    static Sensor& sensor(DvsCamera& camera) {
        return (dynamic_cast<DvsCameraPrivate&>(camera).*(Access::kSensor))();
    }

private:
    struct Access : DvsCameraPrivate {
        static constexpr auto kRecorder = &Access::fileRecorder;
        static constexpr auto kSensor = &Access::sensor;
    };
};

}  // namespace quorvex::test
