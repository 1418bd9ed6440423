#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvex/Export.h"
#include "quorvex/hal/CtrlFrame.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

class DeviceConnection;

/// The connection to one camera. All operations are safe to call from any thread.
class QX_HAL_EXPORT Interface {
public:
    virtual ~Interface();

    const CameraDescription& description() const { return description_; }

    /// False once the device is gone.
    virtual bool isConnected() const;
    /// Opens the connection; `context` receives an opaque handle. 0 on success.
    virtual int open(uint64_t* context);

    /// Whole-register access by address; 0 on success, -1 when the device is gone.
    virtual int writeRegister(uint32_t address, uint32_t value);
    virtual int readRegister(uint32_t address, uint32_t& value);
    /// (old & ~mask) | (value & mask) in one device step; 0 on success.
    virtual int writeRegisterMasked(uint32_t address, uint32_t value, uint32_t mask);
    /// Control transfers of a byte block to or from a register; 0 on success.
    virtual int writeRegisterData(uint32_t address, const uint8_t* data, uint16_t length);
    virtual int readRegisterData(uint32_t address, uint8_t* data, uint16_t length);
    /// Waits `microseconds` as a register sequence asks (a simulated device records the wait
    /// and sleeps only when told to).
    virtual void delayMicroseconds(uint32_t microseconds);

    /// Calibration transfer of the fusion camera.
    virtual bool writeCalibrationFile(const std::string& path);
    virtual bool readCalibrationData(std::vector<uint8_t>& data);

    /// The transport behind this connection (for the hardware-access library's own parts).
    const std::shared_ptr<DeviceConnection>& connection() const { return connection_; }

    /// Held by register controllers around each read-modify-write, so that every controller
    /// over this connection (and every copy of one) sees whole cycles.
    std::mutex& registerMutex() const { return register_mutex_; }

protected:
    /// Throws std::invalid_argument for an empty connection.
    Interface(CameraDescription description, std::shared_ptr<DeviceConnection> connection);

    CameraDescription description_;
    std::shared_ptr<DeviceConnection> connection_;
    mutable std::mutex register_mutex_;
};

class QX_HAL_EXPORT UsbInterface : public Interface {
public:
    static std::vector<CameraDescription> findUsbDvsCamera(uint16_t vendor_id, uint16_t product_id);
    static std::vector<CameraDescription> findUsbFusionCamera(uint16_t vendor_id, uint16_t product_id);
    /// Empty when the device is not there (or refuses, by fault injection).
    static std::shared_ptr<Interface> createUsbInterface(CameraDescription description);
    static std::shared_ptr<Interface> createUsbFusionInterface(CameraDescription description);

    /// Sends a control frame and puts the answer into it (the request with its answer bit set);
    /// true when the device took it. Throws std::runtime_error when the device is gone (or a
    /// simulated device's Faults::throw_on_transfer_frame is set).
    bool transferFrame(CtrlFrame& frame);

    UsbInterface(CameraDescription description, std::shared_ptr<DeviceConnection> connection);
};

class QX_HAL_EXPORT EthInterface : public Interface {
public:
    static std::vector<CameraDescription> findEthDvsCamera();
    static std::shared_ptr<Interface> createEthInterface(CameraDescription description);
    /// Sends IP settings to the network camera with the description's serial; false when no such
    /// camera is attached.
    static bool ethCameraForceIP(CameraDescription description, uint32_t ip, uint32_t mask, uint32_t gateway);

    /// Switches the camera's event output on or off; false when the device is gone.
    bool setEventStream(bool enable);
    bool eventStreamEnabled() const;
    /// Hands a firmware file to the camera; false when the device is gone.
    bool updateFirmware(const std::string& path, uint32_t value);

    EthInterface(CameraDescription description, std::shared_ptr<DeviceConnection> connection);
};

}  // namespace quorvex
