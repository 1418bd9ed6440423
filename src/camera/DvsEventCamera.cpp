/*
 * Brings up an event camera over USB or Ethernet and runs it on one of two sensor paths, Genx320
 * or Imx636, chosen from the vendor and product ids. Initialisation opens the connection, sets up
 * the sensor through a register controller, creates the decoder and hands all of this to the base
 * class, then registers the tools on the same controller. Start and stop rely on the base class
 * for the loops and add the device steps, including the event stream switch that only Ethernet
 * needs.
 */
#include "quorvex/DvsEventCamera.h"

#include <utility>

#include "FileRecorder/DvsFileRecorder.h"
#include "camera/SensorRegisters.h"
#include "quorvex/Genx320Sensor.h"
#include "quorvex/Imx6x6Sensor.h"
#include "quorvex/RegisterTables.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Interface.h"
#include "quorvex/hal/RegisterController.h"
#include "quorvex/tools/Genx320AntiFlicker.h"
#include "quorvex/tools/Genx320Biases.h"
#include "quorvex/tools/Genx320EventRateControl.h"
#include "quorvex/tools/Genx320EventTrailFilter.h"
#include "quorvex/tools/Genx320ROI.h"
#include "quorvex/tools/Genx320Sync.h"
#include "quorvex/tools/Genx320TriggerIn.h"
#include "quorvex/tools/Imx636AntiFlicker.h"
#include "quorvex/tools/Imx636Biases.h"
#include "quorvex/tools/Imx636EventRateControl.h"
#include "quorvex/tools/Imx636EventTrailFilter.h"
#include "quorvex/tools/Imx636ROI.h"
#include "quorvex/tools/Imx636Sync.h"
#include "quorvex/tools/Imx636TriggerIn.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "DvsEventCamera";
constexpr uint16_t kGenx320VendorId = 0x04B5;
constexpr uint16_t kGenx320ProductId = 0xFFFF;

/// What differs between the two sensor paths.
struct SensorPath {
    // The table, its count and the prefix go to the register controller together, so they must
    // describe the same sensor.
    const RegisterInfo* table;
    uint32_t count;
    const char* prefix;
    uint16_t width;
    uint16_t height;
    const char* format;
};

// The size appears twice, as numbers and inside the format string that selects the decoder; both
// must agree.
constexpr SensorPath kGenx320Path{
    genx320RegisterTable,       genx320RegisterTableCount, genx320RegisterPrefix, 320, 320,
    "EVT3;height=320;width=320"};
constexpr SensorPath kImx636Path{
    imx636RegisterTable,         imx636RegisterTableCount, imx636RegisterPrefix, 1280, 720,
    "EVT3;height=720;width=1280"};

// The order of the type arguments decides which key each tool is filed under. All are built from
// the same controller argument, so two swapped types could still compile and end up under each
// other's key.
template <typename Biases, typename TriggerIn, typename AntiFlicker, typename RateControl,
          typename TrailFilter, typename Roi, typename Sync>
void addTools(std::map<ToolType, std::shared_ptr<CameraTool>>& tools,
              const std::shared_ptr<RegisterController>& controller) {
    tools[ToolType::Biases] = std::make_shared<Biases>(controller);
    tools[ToolType::TriggerIn] = std::make_shared<TriggerIn>(controller);
    tools[ToolType::AntiFlicker] = std::make_shared<AntiFlicker>(controller);
    tools[ToolType::EventRateControl] = std::make_shared<RateControl>(controller);
    tools[ToolType::EventTrailFilter] = std::make_shared<TrailFilter>(controller);
    tools[ToolType::ROI] = std::make_shared<Roi>(controller);
    tools[ToolType::Sync] = std::make_shared<Sync>(controller);
}

}  // namespace

DvsEventCamera::DvsEventCamera(CameraDescription description) : DvsCameraPrivate(std::move(description)) {}

// Stops here as well as in the base destructor, because by then this class's streamStopped and
// isConnected can no longer be reached through virtual calls.
DvsEventCamera::~DvsEventCamera() { stop(); }

// Returns 0 at once when a device is already adopted. Each step that can fail works on local
// objects, so a failure returns -1 and leaves inited() false for another try.
int DvsEventCamera::init() {
    if (inited()) return 0;

    std::shared_ptr<Interface> interface;
    switch (description_.interface_type) {
        case INTERFACE_TYPE::USB:
            interface = UsbInterface::createUsbInterface(description_);
            break;
        case INTERFACE_TYPE::ETHERNET:
            interface = EthInterface::createEthInterface(description_);
            break;
    }
    // Also catches an interface type outside the two cases, which leaves the pointer empty.
    if (!interface) return -1;
    uint64_t context = 0;
    if (interface->open(&context) != 0) {
        // Nothing is kept: a later init tries again from the start.
        QX_LOG(Error, kSource, "Failed to open the connection to camera %s",
               description_.serial_number.c_str());
        return -1;
    }

    // Both ids must match; a camera that matches only one of them, or neither, takes the Imx636
    // path.
    const bool genx320 =
        description_.vendor_id == kGenx320VendorId && description_.product_id == kGenx320ProductId;
    const SensorPath& path = genx320 ? kGenx320Path : kImx636Path;

    auto controller = std::make_shared<RegisterController>(interface, path.table, path.count, path.prefix);
    std::unique_ptr<Sensor> sensor;
    if (genx320)
        sensor = std::make_unique<Genx320Sensor>();
    else
        sensor = std::make_unique<Imx6x6Sensor>();
    // The registers are bound before init runs, so the sensor already has them during its set-up.
    // The controller is shared with the tools added at the end.
    bindSensorRegisters(*sensor, controller);
    if (sensor->init(interface) != 0) {
        // Nothing is kept: a later init tries again from the start.
        QX_LOG(Error, kSource, "Sensor set-up failed for camera %s", description_.serial_number.c_str());
        return -1;
    }

    Device device;
    // Set before the decoder is created, because the decoder is chosen by reading this format back
    // through the getter.
    raw_event_stream_format_ = RawEventStreamFormat(path.format);
    device.decoder = DecoderFactory::createUniqueDecoder(getRawEventStreamFormat());
    if (!device.decoder) {
        // A failed attempt leaves the Imx636 format in place, whichever path was tried.
        raw_event_stream_format_ = RawEventStreamFormat(kImx636Path.format);
        QX_LOG(Error, kSource, "No decoder for the stream format of camera %s",
               description_.serial_number.c_str());
        return -1;
    }
    device.interface = std::move(interface);
    device.interface_context = context;
    device.sensor = std::move(sensor);
    device.width = path.width;
    device.height = path.height;
    // From here inited() is true, so this follows the last step that can return an error. The
    // result needs no check: adoption refuses only a missing decoder or sensor, and both exist by
    // now.
    adoptDevice(std::move(device));
    is_genx320_ = genx320;
    width_ = path.width;
    height_ = path.height;

    if (genx320)
        addTools<Genx320Biases, Genx320TriggerIn, Genx320AntiFlicker, Genx320EventRateControl,
                 Genx320EventTrailFilter, Genx320ROI, Genx320Sync>(tools_, controller);
    else
        addTools<Imx636Biases, Imx636TriggerIn, Imx636AntiFlicker, Imx636EventRateControl,
                 Imx636EventTrailFilter, Imx636ROI, Imx636Sync>(tools_, controller);
    return 0;
}

int DvsEventCamera::start() {
    // The base class runs this under its run lock, only for an initialised camera that is not
    // already running. False makes start return -1 before any loop is launched.
    return startStreaming([this] {
        const char* serial = description_.serial_number.c_str();
        if (!isConnected()) {
            QX_LOG(Error, kSource, "Cannot start camera %s: the device is not connected", serial);
            return false;
        }
        if (sensor().start() != 0) {
            QX_LOG(Error, kSource, "Cannot start camera %s: the sensor did not start", serial);
            return false;
        }
        // Null for a USB camera, so the check below then rests on isConnected alone. For Ethernet
        // the stream is switched on after the sensor has started.
        auto* eth = ethernet();
        // The sensor's stream start and register writes do not tell a device that went away
        // meanwhile: ask the connection.
        if ((eth && !eth->setEventStream(true)) || !isConnected()) {
            QX_LOG(Error, kSource, "Cannot start camera %s: the device is not connected", serial);
            try {
                // The sensor did start, so it is stopped again before giving up; swallowing
                // exceptions lets start report -1 instead of throwing.
                sensor().stop();
            } catch (...) {
                // The device is gone; there is nothing left to stop.
            }
            return false;
        }
        return true;
    });
}

// Called by finishStop after the loops are joined and the sensor has stopped. It does nothing for
// USB, and a refusal by the device is not reported.
void DvsEventCamera::streamStopped() {
    if (auto* eth = ethernet()) eth->setEventStream(false);
}

// False before init, when there is no interface yet. While streaming, the camera loop uses this to
// notice a lost connection and stop the camera.
bool DvsEventCamera::isConnected() const { return interface() && interface()->isConnected(); }

uint16_t DvsEventCamera::getWidth() { return width_; }

uint16_t DvsEventCamera::getHeight() { return height_; }

// False without trying for a USB camera, or before init has adopted an interface.
bool DvsEventCamera::updateCameraFirmware(std::string path, uint32_t value) {
    auto* eth = ethernet();
    return eth && eth->updateFirmware(path, value);
}

// The pointer is borrowed from the shared interface and must not be deleted. Before init the cast
// is applied to null and gives null, so callers need only one check.
EthInterface* DvsEventCamera::ethernet() const {
    return description_.interface_type == INTERFACE_TYPE::ETHERNET
               ? dynamic_cast<EthInterface*>(interface().get())
               : nullptr;
}

RawEventStreamFormat DvsEventCamera::getRawEventStreamFormat() { return raw_event_stream_format_; }

}  // namespace quorvex
