#pragma once

// What a KessarCamera holds besides the shared delivery of its events: the device its set-up
// made, the frame memory, the APS-frame callbacks and the calibration kept for recordings.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera/KessarCameraCalibration.h"
#include "quorvex/KessarCamera.h"
#include "quorvex/ObjectPool.h"
#include "quorvex/Sensor.h"
#include "quorvex/detail/CallbackTable.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/Interface.h"
#include "quorvex/hal/RegisterController.h"
#include "quorvex/tools/Imx415ApsCtrl.h"
#include "quorvex/tools/Imx636EventRateControl.h"
#include "quorvex/tools/Imx636TriggerIn.h"

namespace quorvex {

/// What one set-up makes, released whole. Members go in reverse order: the tools, the sensors
/// with their streams, the decoder, the controllers, the connection last.
struct KessarCamera::Device {
    std::shared_ptr<Interface> interface;  ///< a UsbInterface
    uint64_t interface_context = 0;        ///< what Interface::open gave; kept, never read
    /// The IMX636 table ("PSEE/IMX636/"): the event sensor and its tools.
    std::shared_ptr<RegisterController> sensor_register_controller;
    /// The board table (" "): the frame sensor, ApsCtrl, the serial number and firmware version.
    std::shared_ptr<RegisterController> board_register_controller;
    std::unique_ptr<Decoder> decoder;                  ///< EVT3 1280 x 720, x mirrored, bound to the delivery
    std::unique_ptr<Sensor> dvs_sensor;                ///< Imx6x6Sensor
    std::unique_ptr<Sensor> aps_sensor;                ///< Imx415Sensor
    std::shared_ptr<Imx636TriggerIn> trigger_in_tool;  ///< enabled; not in the tool map
    std::shared_ptr<Imx636EventRateControl> event_rate_control_tool;
    std::shared_ptr<Imx415ApsCtrl> aps_ctrl_tool;
};

/// The frame memory (about 149 MB), made by the first set-up and kept until the camera goes, so
/// that capturing a frame copies into memory that exists already.
struct KessarCamera::FrameBuffers {
    static constexpr size_t kCaptureBuffers = 10;

    /// Frames of width x height.
    FrameBuffers(int width, int height);

    /// Bytes of one NV12 frame: width x height x 1.5 (12,441,600 for 3840 x 2160).
    const size_t nv12_frame_bytes;
    /// kCaptureBuffers NV12 frames on their way from the capture to the fusion.
    BufferPool capture_pool;
    /// One BGR24 frame (width x height x 3 bytes) for the frame callbacks.
    std::shared_ptr<std::vector<uint8_t>> bgr_buffer;
};

/// Members go in reverse order; a thread of the camera is declared after everything it uses, so
/// that it has ended before they go.
struct KessarCamera::State {
    std::atomic<bool> inited{false};
    /// Empty before the first set-up and after a failed one.
    std::unique_ptr<Device> device;
    std::unique_ptr<FrameBuffers> frames;
    CallbackTable<ApsFrameCallback> aps_frame_callbacks;
    KessarCalibration calibration;
};

}  // namespace quorvex
