// The fusion camera's identity, set-up and teardown, its event output switch and stream sizes.

#include "quorvex/KessarCamera.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "camera/EventDelivery.h"
#include "camera/FrameEncoder.h"
#include "camera/KessarCameraEventOutput.h"
#include "camera/KessarCameraState.h"
#include "camera/SensorRegisters.h"
#include "quorvex/Imx415Sensor.h"
#include "quorvex/Imx6x6Sensor.h"
#include "quorvex/RegisterTables.h"
#include "quorvex/base/Logger.h"
#include "quorvex/tools/Imx636AntiFlicker.h"
#include "quorvex/tools/Imx636Biases.h"
#include "quorvex/tools/Imx636EventTrailFilter.h"
#include "quorvex/tools/Imx636ROI.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "KessarCamera";
// openDevice() hands this string to the decoder factory; if no decoder comes back for it, the
// set-up fails.
constexpr const char* kRawEventStreamFormat = "EVT3;height=720;width=1280";
/// The highest event rate (MEv/s) the rate control lets through.
constexpr uint32_t kMaxEventRate = 40;

/// A size of the stream `type`: the frames' or the events'; 0 for a type of no single size.
uint16_t sizeOf(STREAM_TYPE type, int aps, int dvs) {
    switch (type) {
        case STREAM_TYPE::APS_STREAM:
            return static_cast<uint16_t>(aps);
        case STREAM_TYPE::DVS_STREAM:
            return static_cast<uint16_t>(dvs);
        default:
            return 0;
    }
}

}  // namespace

const uint16_t KessarCamera::vendorId = 0x2207;
const uint16_t KessarCamera::productId = 0x0006;
const INTERFACE_TYPE KessarCamera::interfaceType = INTERFACE_TYPE::USB;
std::string KessarCamera::getManufacturer() { return "Quorvex"; }
std::string KessarCamera::getProductName() { return "Kessar"; }

// The pools are sized from the two byte counts, so those must stay declared before them: members
// are initialised in declaration order. The cast makes the BGR product a size_t from its first
// factor on.
KessarCamera::FrameBuffers::FrameBuffers(int width, int height)
    : nv12_frame_bytes(nv12FrameBytes(width, height)),
      bgr_frame_bytes(static_cast<size_t>(width) * height * 3),
      capture_pool(kCaptureBuffers, nv12_frame_bytes),
      bgr_pool(1, bgr_frame_bytes) {
    display_converter.setConverterFmt(AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24);
    // Height goes before width here, unlike in the constructor's own parameters. Both sides have
    // the same size, so only the pixel format changes.
    display_converter.setConverterFrameSize(height, width, height, width);
}

KessarCamera::KessarCamera(CameraDescription description)
    : FusionCameraPrivate(std::move(description)),
      state_(std::make_unique<State>(description_.serial_number)) {
    // The first frame of a frame recording tells an event recording that waits for it when its
    // header can be written.
    Recordings& recordings = state_->recordings;
    // The captured reference holds because both recorders live in the same Recordings object. It
    // is set here since the listener has to be in place before the recorder is launched.
    recordings.mp4.setOffsetListener([&raw = recordings.raw](uint64_t offset) { raw.setMp4Offset(offset); });
}

// The decoder is bound to delivery() and to this object, so the device is released while both
// still exist.
KessarCamera::~KessarCamera() { releaseDevice(); }

// Returns 0 when the camera is set up and -1 otherwise. Callbacks have to be added after this
// call, since even a call that finds the camera already set up removes those added before.
int KessarCamera::init() {
    // On every call, also on a camera that is set up; the ids go on.
    delivery().clearCallbacks();
    state_->aps_frame_callbacks.clear();
    if (state_->inited) return 0;

    // Set up before and destroyed, or a set-up that failed: what runs ends and the old device
    // goes before a new one is opened.
    releaseDevice();
    try {
        std::unique_ptr<Device> device = openDevice();
        // openDevice() has logged the reason, and nothing has reached state_ or tools_ yet, so
        // there is nothing to release.
        if (!device) return -1;
        makeTools(*device);
        // Handed over only once the tools are made. If makeTools() throws, the local device is
        // destroyed on the way out and the release below clears the tools already entered.
        state_->device = std::move(device);
        Decoder& decoder = *state_->device->decoder;
        // The getter holds a plain reference to the decoder, so it must be replaced before the
        // device goes; releaseDevice() does that.
        state_->recordings.raw.setTimestampGetter([&decoder] { return decoder.getCurrentTimestamp(); });
        // Made once and kept by releaseDevice(), so a later set-up reuses the same buffers.
        if (!state_->frames) state_->frames = std::make_unique<FrameBuffers>(aps_width_, aps_height_);

        // The calibration is only tested here; readCalibrationParam keeps it.
        std::vector<uint8_t> calibration_data;
        // A failed read is logged, but the set-up goes on.
        if (!state_->device->interface->readCalibrationData(calibration_data))
            QX_LOG(Error, kSource, "%s", "Read calibration data error.");
        std::string firmware_version;
        getFirmwareVersion(firmware_version);

        // If starting the thread throws, releaseDevice() below takes this flag back.
        state_->inited = true;
        startFrameRecordingThread();
        return 0;
    } catch (const std::exception& e) {
        QX_LOG(Error, kSource, "%s", "Kessar Camera init error.");
        QX_LOG(Error, kSource, "%s", e.what());
    } catch (...) {
        QX_LOG(Error, kSource, "%s", "Kessar Camera init error.");
    }
    // Nothing of a failed set-up is kept: the next init starts from the beginning.
    releaseDevice();
    return -1;
}

// Everything is built into a local Device, so an early return or an exception gives up whatever
// was opened so far. Failure comes out as null, already logged, or as an exception that init()
// logs; init() turns both into -1.
std::unique_ptr<KessarCamera::Device> KessarCamera::openDevice() {
    const char* serial = description_.serial_number.c_str();
    auto device = std::make_unique<Device>();
    device->interface = UsbInterface::createUsbFusionInterface(description_);
    if (!device->interface) {
        QX_LOG(Error, kSource, "%s", "Interface init error.");
        return nullptr;
    }
    if (device->interface->open(&device->interface_context) != 0) {
        QX_LOG(Error, kSource, "%s", "Interface init error.");
        QX_LOG(Error, kSource, "Failed to open the connection to camera %s", serial);
        return nullptr;
    }
    // Two controllers share one interface, each with its own register table and prefix: this one
    // serves the event sensor and its tools, the board's serves the frame sensor.
    const auto sensor_controller = std::make_shared<RegisterController>(
        device->interface, imx636RegisterTable, imx636RegisterTableCount, imx636RegisterPrefix);
    const auto board_controller =
        std::make_shared<RegisterController>(device->interface, fusionBoardRegisterTable,
                                             fusionBoardRegisterTableCount, fusionBoardRegisterPrefix);
    device->sensor_register_controller = sensor_controller;
    device->board_register_controller = board_controller;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

    device->decoder = DecoderFactory::createUniqueDecoder(RawEventStreamFormat(kRawEventStreamFormat));
    if (!device->decoder)
        throw std::runtime_error("No decoder for the stream format " + std::string(kRawEventStreamFormat));
    device->decoder->setFlipX(true);  // the sensor is mounted mirrored
    // The lambda captures this, so the decoder must not outlive the camera.
    delivery().bind(*device->decoder, [this](EventTriggerIn trigger) { triggerInArrived(trigger); });

    device->dvs_sensor = std::make_unique<Imx6x6Sensor>();
    bindSensorRegisters(*device->dvs_sensor, sensor_controller);
    if (device->dvs_sensor->init(device->interface) != 0) {
        QX_LOG(Error, kSource, "Event sensor set-up failed for camera %s", serial);
        return nullptr;
    }

    device->aps_sensor = std::make_unique<Imx415Sensor>();
    // The controller is captured by value as a shared pointer, so it lives at least as long as the
    // callback.
    device->aps_sensor->setWriteRegisterCallback([board_controller](const std::string& reg, uint32_t value) {
        board_controller->writeRegisterWithControlTransfer(reg, value);
    });
    if (device->aps_sensor->init(device->interface) != 0) {
        QX_LOG(Error, kSource, "Frame sensor set-up failed for camera %s", serial);
        return nullptr;
    }
    return device;
}

// Needs tools_ to be empty: emplace does not replace an entry already there, so tools of an
// earlier device would stay in use. releaseDevice() sees to that before each set-up. Some tools
// are also kept in the Device under their concrete type, and the trigger input is kept only there,
// so it is not found through tools_.
void KessarCamera::makeTools(Device& device) {
    const auto& sensor_controller = device.sensor_register_controller;
    tools_.emplace(ToolType::Biases, std::make_shared<Imx636Biases>(sensor_controller));

    device.trigger_in_tool = std::make_shared<Imx636TriggerIn>(sensor_controller);
    device.trigger_in_tool->setParam("enable", true);

    tools_.emplace(ToolType::AntiFlicker, std::make_shared<Imx636AntiFlicker>(sensor_controller));

    device.event_rate_control_tool = std::make_shared<Imx636EventRateControl>(sensor_controller);
    // Enabling comes first because it sets a rate of its own; done last, it could undo the rate
    // set below.
    device.event_rate_control_tool->setParam("enable", true);
    device.event_rate_control_tool->setMaxLimitEventRate(kMaxEventRate);
    // The rate the enable set is the tool's default, above the limit: bring it within, so that
    // the camera's own configuration reads back.
    device.event_rate_control_tool->setMaxEventRate(static_cast<int>(kMaxEventRate));
    tools_.emplace(ToolType::EventRateControl, device.event_rate_control_tool);

    tools_.emplace(ToolType::EventTrailFilter, std::make_shared<Imx636EventTrailFilter>(sensor_controller));
    tools_.emplace(ToolType::ROI, std::make_shared<Imx636ROI>(sensor_controller));

    device.aps_ctrl_tool = std::make_shared<Imx415ApsCtrl>(device.board_register_controller);
    tools_.emplace(ToolType::ApsCtrl, device.aps_ctrl_tool);
}

// Also runs on a camera without a device, as on the first init(), and may be repeated. The order
// matters: streaming ends first, then the recordings are closed, then their thread ends, and only
// then do the tools, the decoder and the connection go.
void KessarCamera::releaseDevice() {
    endStreaming();
    endRecordings();
    endFrameRecordingThread();
    state_->inited = false;
    tools_.clear();
    state_->recordings.raw.setTimestampGetter({});  // the decoder it reads goes next
    state_->device.reset();
}

// The device and the tools stay in place until the next init() or the destructor releases them.
// With the flag down, that init() does a full set-up instead of returning early.
int KessarCamera::destroy() {
    endRecordings();
    state_->inited = false;
    return 0;
}

// Asks the interface and not the inited flag, so after destroy() the answer still depends on the
// connection.
bool KessarCamera::isConnected() const {
    const Device* device = state_->device.get();
    return device != nullptr && device->interface->isConnected();
}

// Tests for a device, not for the inited flag, so it also succeeds between destroy() and the next
// init(). The pointer belongs to state_ and is good only until releaseDevice().
const KessarCamera::Device* KessarCamera::deviceFor(const char* operation) const {
    const Device* device = state_->device.get();
    if (device == nullptr)
        QX_LOG(Error, kSource, "%s: camera %s is not set up.", operation, description_.serial_number.c_str());
    return device;
}

// Without a device this logs an error and does nothing else.
void KessarCamera::dvsEnable(bool on) {
    if (const Device* device = deviceFor("dvsEnable"))
        switchKessarEventOutput(*device->interface, on, kSource);
}

uint16_t KessarCamera::getWidth(STREAM_TYPE type) { return sizeOf(type, aps_width_, dvs_width_); }

uint16_t KessarCamera::getHeight(STREAM_TYPE type) { return sizeOf(type, aps_height_, dvs_height_); }

// The callback lasts until it is removed or init() is called again.
uint32_t KessarCamera::addApsFrameCallback(ApsFrameCallback callback) {
    return state_->aps_frame_callbacks.add(std::move(callback));
}

bool KessarCamera::removeApsFrameCallback(uint32_t id) { return state_->aps_frame_callbacks.remove(id); }

}  // namespace quorvex
