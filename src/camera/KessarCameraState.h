#pragma once

// What a KessarCamera holds besides the shared delivery of its events: the device its set-up
// made, the frame memory, the APS-frame callbacks, the calibration kept for recordings, the
// recordings and the loops that stream.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileRecorder/FusionRawRecorder.h"
#include "camera/EventLoop.h"
#include "camera/FramePairing.h"
#include "camera/FusionMp4Recorder.h"
#include "camera/KessarCameraCalibration.h"
#include "camera/LoopThread.h"
#include "camera/RunState.h"
#include "camera/StatisticsLoop.h"
#include "device/DropCounter.h"
#include "quorvex/DataToVideoConverter.h"
#include "quorvex/KessarCamera.h"
#include "quorvex/ObjectPool.h"
#include "quorvex/Sensor.h"
#include "quorvex/base/DvsFileInfo.h"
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
/// that capturing a frame copies into memory that exists already, and the colour conversion of
/// the frames for the callbacks.
struct KessarCamera::FrameBuffers {
    static constexpr size_t kCaptureBuffers = 10;

    /// Frames of width x height.
    FrameBuffers(int width, int height);

    /// Bytes of one NV12 frame: width x height x 1.5 (12,441,600 for 3840 x 2160).
    const size_t nv12_frame_bytes;
    /// Bytes of one BGR24 frame: width x height x 3 (24,883,200).
    const size_t bgr_frame_bytes;
    /// kCaptureBuffers NV12 frames on their way from the capture to the fusion; a buffer the
    /// pool adds when all are in use is sized once and then joins it.
    BufferPool capture_pool;
    /// BGR24 frames for the frame callbacks, one to start with: an ApsFrame holds its buffer
    /// until every copy handed out is gone, so a frame a caller keeps is never overwritten.
    BufferPool bgr_pool;
    /// NV12 to BGR24, used by the fusion loop only.
    DataToVideoConverter display_converter;
};

/// The recordings: the events into the RAW file, the frames into the MP4 file.
struct KessarCamera::Recordings {
    FusionRawRecorder raw{"KessarCamera"};
    FusionMp4Recorder mp4{"KessarCamera"};
};

/// What streams, and the loops that serve it. The camera streams (`run`) from the first start
/// to the full stop; within that each part runs on its own: the events (event loop and
/// statistics loop), the frames (capture loop) and the fusion of the two (fusion loop). The
/// flags change under the lifecycle lock, or by the one caller that makes the full stop.
struct KessarCamera::Streaming {
    Streaming()
        : pairing("KessarCamera"),
          dvs_loop("KessarCamera"),
          statistics("KessarCamera"),
          capture_loop("KessarCamera"),
          fusion_loop("KessarCamera") {}

    RunState run;
    std::atomic<bool> events_on{false};
    std::atomic<bool> frames_on{false};
    std::atomic<bool> fusion_on{false};

    /// Exposure edges of polarity 2 since the last arming of the fusion; while it is 0 the next
    /// exposure edge makes no window (its frame came before the fusion did).
    std::atomic<uint64_t> trigger_count{0};
    /// Frames captured since the last arming of the fusion.
    std::atomic<uint64_t> aps_frame_count{0};
    FramePairing pairing;
    DropCounter wrong_size_frames;

    // The loops last: they end before what they use goes.
    EventLoop dvs_loop;
    StatisticsLoop statistics;
    EventLoop capture_loop;
    LoopThread fusion_loop;
};

/// Members go in reverse order; a thread of the camera is declared after everything it uses, so
/// that it has ended before they go.
struct KessarCamera::State {
    /// What the RAW header is made from: the event sensor's size and the serial of discovery.
    explicit State(const std::string& serial_number)
        : dvs_file_info(0, 0, 0, 0, 1280, 720, serial_number, std::chrono::system_clock::time_point{}) {}

    std::atomic<bool> inited{false};
    const DvsFileInfo dvs_file_info;
    /// Empty before the first set-up and after a failed one.
    std::unique_ptr<Device> device;
    std::unique_ptr<FrameBuffers> frames;
    CallbackTable<ApsFrameCallback> aps_frame_callbacks;
    KessarCalibration calibration;
    Recordings recordings;
    Streaming streaming;
};

}  // namespace quorvex
