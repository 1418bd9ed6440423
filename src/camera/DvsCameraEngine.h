#pragma once

// What an event camera's engine holds: the delivery of decoded events, the device it streams
// from, the run state, the recorder and the two loops.

#include <cstdint>
#include <memory>
#include <string>

#include "FileRecorder/DvsFileRecorder.h"
#include "camera/EventDelivery.h"
#include "camera/EventLoop.h"
#include "camera/RunState.h"
#include "camera/StatisticsLoop.h"
#include "quorvex/DvsCameraPrivate.h"
#include "quorvex/base/DvsFileInfo.h"

namespace quorvex {

/// The source name of the engine's log messages.
inline constexpr const char* kEngineLogSource = "DvsCameraPrivate";

/// Members go in reverse order: the loops first (their threads have ended by then), the
/// recorder before the decoder that its clock reads.
struct DvsCameraPrivate::Engine {
    explicit Engine(const std::string& serial_number);

    EventDelivery delivery{kEngineLogSource};
    /// Has a decoder once adopted (the camera counts as initialised from then on).
    Device device;
    RunState run;
    DvsFileInfo file_info;
    std::unique_ptr<DvsFileRecorder> file_recorder;
    EventLoop camera_loop{kEngineLogSource};
    StatisticsLoop statistics{kEngineLogSource};
};

}  // namespace quorvex
