#pragma once

// The transport seam of the hardware-access library. The generic parts (Interface, EventStream,
// RegisterController) reach devices only through what this header declares; one backend folder
// implements it: platform/hal/src/sim, the simulated devices. A port to real devices replaces
// that folder with one that implements the same declarations over USB and Ethernet.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/hal/CtrlFrame.h"
#include "quorvex/hal/EventStream.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

/// One open connection to a device. Operations answer as the Interface operations of the same
/// name do (0 or true on success); every one may be called from any thread, and each fails
/// (-1, false, or an empty transfer) once the device is gone.
class DeviceConnection {
public:
    virtual ~DeviceConnection();

    /// What the device reports about itself (its position in a search is the searcher's).
    virtual CameraDescription description() const = 0;
    /// A fusion camera: events and frames side by side.
    virtual bool fusion() const = 0;
    /// False once the device is gone.
    virtual bool connected() const = 0;
    /// `context` (when given) receives an opaque handle.
    virtual int open(uint64_t* context) = 0;

    virtual int writeRegister(uint32_t address, uint32_t value) = 0;
    virtual int readRegister(uint32_t address, uint32_t& value) = 0;
    /// (old & ~mask) | (value & mask) in one device step.
    virtual int writeRegisterMasked(uint32_t address, uint32_t value, uint32_t mask) = 0;
    /// Control transfers of a byte block to or from a register; `data` holds `length` bytes.
    virtual int writeRegisterData(uint32_t address, const uint8_t* data, uint16_t length) = 0;
    virtual int readRegisterData(uint32_t address, uint8_t* data, uint16_t length) = 0;
    /// The value a register holds after power-up, as a description table gives it. A real
    /// device has it already; a simulated one starts from it.
    virtual void declareResetValue(uint32_t address, uint32_t value) = 0;
    /// The wait a register sequence asks for, in microseconds.
    virtual void delayMicroseconds(uint32_t microseconds) = 0;

    /// The fusion camera's calibration store: replaced by `bytes`, or read into `bytes`.
    virtual bool writeCalibration(std::vector<uint8_t> bytes) = 0;
    virtual bool readCalibration(std::vector<uint8_t>& bytes) = 0;
    /// Sends a USB control frame and puts the device's answer into it; true when the device took
    /// it. Throws std::runtime_error when the device is gone or the transfer fails.
    virtual bool transferFrame(CtrlFrame& frame) = 0;

    /// Ethernet cameras: the event output switch and the firmware update.
    virtual bool setEventStream(bool enable) = 0;
    virtual bool eventStreamEnabled() const = 0;
    virtual bool updateFirmware(const std::string& path, uint32_t value) = 0;

    /// A raw data transfer from `endpoint`; empty when the device has no such endpoint.
    virtual std::unique_ptr<DataTransfer> makeDataTransfer(uint32_t mode, uint32_t buffer_size,
                                                           uint8_t queue_depth,
                                                           UsbDataTransferEndpoint endpoint) = 0;
};

namespace backend {

/// A connected device that a search can see.
struct AttachedDevice {
    CameraDescription description;
    bool fusion = false;
};

/// The connected devices on one transport, in the backend's order.
std::vector<AttachedDevice> attachedDevices(INTERFACE_TYPE transport);

/// A connection, or why there is none.
struct Connection {
    enum class Failure { None, NoDevice, Refused };
    std::shared_ptr<DeviceConnection> device;
    Failure failure = Failure::None;
};

/// Connects to the device with the description's serial number on `transport`.
Connection connect(const CameraDescription& description, INTERFACE_TYPE transport);

/// Sends IP settings to the network camera with the description's serial number; false when no
/// such camera is connected.
bool forceIp(const CameraDescription& description, uint32_t ip, uint32_t mask, uint32_t gateway);

}  // namespace backend
}  // namespace quorvex
