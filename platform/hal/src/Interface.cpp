/*
 * Finds cameras, connects to them and passes the operations of an interface down to its device
 * connection. The search functions turn attached devices into descriptions; a create function
 * takes such a description, connects by its serial number and wraps the connection in a USB or
 * Ethernet interface. A device that is absent or refuses ends as a null pointer with a Debug
 * message, not as an exception.
 */
#include "quorvex/hal/Interface.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "DeviceBackend.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

/// The connected devices on `transport` that `keep` accepts, in the backend's order, numbered.
template <typename Keep>
std::vector<CameraDescription> search(INTERFACE_TYPE transport, Keep keep) {
    std::vector<CameraDescription> found;
    for (backend::AttachedDevice& device : backend::attachedDevices(transport)) {
        if (!keep(device)) continue;
        // The index counts accepted devices, not attached ones: with three attached and the first
        // rejected, the other two get 0 and 1. It has to be set before the description is moved
        // out.
        device.description.device_index = static_cast<uint32_t>(found.size());
        found.push_back(std::move(device.description));
    }
    return found;
}

bool matches(const backend::AttachedDevice& device, uint16_t vendor_id, uint16_t product_id) {
    return device.description.vendor_id == vendor_id && device.description.product_id == product_id;
}

/// The connection for a description, unless the device is absent or refuses.
std::shared_ptr<DeviceConnection> connectTo(const CameraDescription& description, INTERFACE_TYPE transport,
                                            const char* what) {
    backend::Connection connection = backend::connect(description, transport);
    switch (connection.failure) {
        case backend::Connection::Failure::None:
            break;
        case backend::Connection::Failure::NoDevice:
            QX_LOG(Debug, "Interface", "%s: no device with serial %s", what,
                   description.serial_number.c_str());
            return nullptr;
        case backend::Connection::Failure::Refused:
            QX_LOG(Debug, "Interface", "%s: device %s refused the connection", what,
                   description.serial_number.c_str());
            return nullptr;
    }
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return; it would be copied.
    return std::move(connection.device);
}

/// The device's own description, numbered as the search that found it numbered it.
CameraDescription describe(const DeviceConnection& connection, const CameraDescription& asked) {
    // What the device reports replaces the fields the caller passed in. The index is the
    // exception, since a device does not know its place in a search: asked with index 2, the
    // result keeps 2.
    CameraDescription description = connection.description();
    description.device_index = asked.device_index;
    return description;
}

}  // namespace

// Derived destructors call this one, so it needs a definition although the other members are pure
// virtual.
DeviceConnection::~DeviceConnection() = default;

Interface::Interface(CameraDescription description, std::shared_ptr<DeviceConnection> connection)
    : description_(std::move(description)), connection_(std::move(connection)) {
    // The methods below use connection_ without testing it, so null is refused here. The member is
    // tested because the parameter has already been moved from.
    if (!connection_) throw std::invalid_argument("Interface: no device connection");
}

Interface::~Interface() = default;

bool Interface::isConnected() const { return connection_->connected(); }

int Interface::open(uint64_t* context) { return connection_->open(context); }

int Interface::writeRegister(uint32_t address, uint32_t value) {
    return connection_->writeRegister(address, value);
}

int Interface::readRegister(uint32_t address, uint32_t& value) {
    return connection_->readRegister(address, value);
}

// With a register holding 0xF0, value 0x35 and mask 0x0F give 0xF5. A separate read and write
// would let another thread's change slip in between and be lost.
int Interface::writeRegisterMasked(uint32_t address, uint32_t value, uint32_t mask) {
    return connection_->writeRegisterMasked(address, value, mask);
}

int Interface::writeRegisterData(uint32_t address, const uint8_t* data, uint16_t length) {
    // A null pointer passes only with length 0; otherwise the call fails before it reaches the
    // device.
    if (data == nullptr && length != 0) return -1;
    return connection_->writeRegisterData(address, data, length);
}

int Interface::readRegisterData(uint32_t address, uint8_t* data, uint16_t length) {
    if (data == nullptr && length != 0) return -1;
    return connection_->readRegisterData(address, data, length);
}

void Interface::delayMicroseconds(uint32_t microseconds) { connection_->delayMicroseconds(microseconds); }

bool Interface::writeCalibrationFile(const std::string& path) {
    // Spares reading the file when the device is already gone. The device can still vanish
    // afterwards, and then writeCalibration answers false.
    if (!connection_->connected()) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        QX_LOG(Warning, "Interface", "Cannot read calibration file %s", path.c_str());
        return false;
    }
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // gives an empty vector, which is still sent.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return false;
    return connection_->writeCalibration(std::move(bytes));
}

bool Interface::readCalibrationData(std::vector<uint8_t>& data) {
    // Read into a local first, so the caller's data stays as it was on failure. An empty store
    // counts as a failure too.
    std::vector<uint8_t> bytes;
    if (!connection_->readCalibration(bytes) || bytes.empty()) return false;
    data = std::move(bytes);
    return true;
}

// --- USB ---------------------------------------------------------------------------------------

UsbInterface::UsbInterface(CameraDescription description, std::shared_ptr<DeviceConnection> connection)
    : Interface(std::move(description), std::move(connection)) {}

std::vector<CameraDescription> UsbInterface::findUsbDvsCamera(uint16_t vendor_id, uint16_t product_id) {
    return search(INTERFACE_TYPE::USB, [&](const backend::AttachedDevice& d) {
        return !d.fusion && matches(d, vendor_id, product_id);
    });
}

std::vector<CameraDescription> UsbInterface::findUsbFusionCamera(uint16_t vendor_id, uint16_t product_id) {
    return search(INTERFACE_TYPE::USB, [&](const backend::AttachedDevice& d) {
        return d.fusion && matches(d, vendor_id, product_id);
    });
}

std::shared_ptr<Interface> UsbInterface::createUsbInterface(CameraDescription description) {
    std::shared_ptr<DeviceConnection> connection =
        connectTo(description, INTERFACE_TYPE::USB, "createUsbInterface");
    if (!connection) return nullptr;
    // std::move is only a cast here. The pointer is moved out inside make_shared, after describe()
    // has read the connection, whatever the order in which the arguments are evaluated.
    return std::make_shared<UsbInterface>(describe(*connection, description), std::move(connection));
}

std::shared_ptr<Interface> UsbInterface::createUsbFusionInterface(CameraDescription description) {
    std::shared_ptr<DeviceConnection> connection =
        connectTo(description, INTERFACE_TYPE::USB, "createUsbFusionInterface");
    if (!connection) return nullptr;
    // The connection itself is asked, not the caller's description. When the answer is no, the
    // local pointer gives up its reference on return.
    if (!connection->fusion()) {
        QX_LOG(Debug, "Interface", "createUsbFusionInterface: device %s is not a fusion camera",
               description.serial_number.c_str());
        return nullptr;
    }
    return std::make_shared<UsbInterface>(describe(*connection, description), std::move(connection));
}

// An exception from the connection passes through, so callers must handle a throw as well as
// false.
bool UsbInterface::transferFrame(CtrlFrame& frame) { return connection_->transferFrame(frame); }

// --- Ethernet ----------------------------------------------------------------------------------

EthInterface::EthInterface(CameraDescription description, std::shared_ptr<DeviceConnection> connection)
    : Interface(std::move(description), std::move(connection)) {}

std::vector<CameraDescription> EthInterface::findEthDvsCamera() {
    // No vendor or product filter applies, so the indexes follow the backend's order without gaps.
    return search(INTERFACE_TYPE::ETHERNET, [](const backend::AttachedDevice&) { return true; });
}

std::shared_ptr<Interface> EthInterface::createEthInterface(CameraDescription description) {
    std::shared_ptr<DeviceConnection> connection =
        connectTo(description, INTERFACE_TYPE::ETHERNET, "createEthInterface");
    if (!connection) return nullptr;
    return std::make_shared<EthInterface>(describe(*connection, description), std::move(connection));
}

bool EthInterface::ethCameraForceIP(CameraDescription description, uint32_t ip, uint32_t mask,
                                    uint32_t gateway) {
    return backend::forceIp(description, ip, mask, gateway);
}

bool EthInterface::setEventStream(bool enable) { return connection_->setEventStream(enable); }

bool EthInterface::eventStreamEnabled() const { return connection_->eventStreamEnabled(); }

bool EthInterface::updateFirmware(const std::string& path, uint32_t value) {
    return connection_->updateFirmware(path, value);
}

}  // namespace quorvex
