#include "quorvex/hal/Interface.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "quorvex/base/Logger.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex {

namespace {

using sim::SimDevice;
using sim::Simulator;

bool usable(const std::shared_ptr<SimDevice>& device) { return device && device->connected(); }

bool registersUsable(const std::shared_ptr<SimDevice>& device) {
    return usable(device) && !device->faults().fail_register_access.load();
}

/// Reads of one register can fail while the others work.
bool readable(const std::shared_ptr<SimDevice>& device, uint32_t address) {
    return registersUsable(device) && device->faults().fail_reads_of_register.load() != int64_t{address};
}

/// The plugged, connected devices that `keep` accepts, in plug order, numbered.
template <typename Keep>
std::vector<CameraDescription> search(Keep keep) {
    std::vector<CameraDescription> found;
    for (const auto& device : Simulator::instance().devices()) {
        if (!device->connected() || !keep(*device)) continue;
        CameraDescription description = device->description();
        description.device_index = static_cast<uint32_t>(found.size());
        found.push_back(std::move(description));
    }
    return found;
}

/// The device for a description, unless it is absent or refuses (a pending creation fault).
std::shared_ptr<SimDevice> deviceFor(const CameraDescription& description, INTERFACE_TYPE type,
                                     const char* what) {
    std::shared_ptr<SimDevice> device = Simulator::instance().find(description.serial_number, type);
    if (!usable(device)) {
        QX_LOG(Debug, "Interface", "%s: no device with serial %s", what, description.serial_number.c_str());
        return nullptr;
    }
    int pending = device->faults().fail_interface_creations.load();
    while (pending > 0) {
        if (device->faults().fail_interface_creations.compare_exchange_weak(pending, pending - 1)) {
            QX_LOG(Debug, "Interface", "%s: device %s refused the connection", what,
                   description.serial_number.c_str());
            return nullptr;
        }
    }
    return device;
}

/// The device's own description, numbered as the search that found it numbered it.
CameraDescription describe(const SimDevice& device, const CameraDescription& asked) {
    CameraDescription description = device.description();
    description.device_index = asked.device_index;
    return description;
}

}  // namespace

Interface::Interface(CameraDescription description, std::shared_ptr<SimDevice> device)
    : description_(std::move(description)), device_(std::move(device)) {}

Interface::~Interface() = default;

bool Interface::isConnected() const { return usable(device_); }

int Interface::open(uint64_t* context) {
    if (!usable(device_) || device_->faults().fail_interface_open.load()) return -1;
    if (context != nullptr) *context = reinterpret_cast<uintptr_t>(device_.get());
    return 0;
}

int Interface::writeRegister(uint32_t address, uint32_t value) {
    if (!registersUsable(device_)) return -1;
    device_->registers().write(address, value);
    return 0;
}

int Interface::readRegister(uint32_t address, uint32_t& value) {
    if (!readable(device_, address)) return -1;
    value = device_->registers().read(address);
    return 0;
}

int Interface::writeRegisterMasked(uint32_t address, uint32_t value, uint32_t mask) {
    if (!registersUsable(device_)) return -1;
    device_->registers().maskedWrite(address, value, mask);
    return 0;
}

int Interface::writeRegisterData(uint32_t address, const uint8_t* data, uint16_t length) {
    if (!registersUsable(device_) || (data == nullptr && length != 0)) return -1;
    device_->registers().writeData(address, data, length);
    return 0;
}

int Interface::readRegisterData(uint32_t address, uint8_t* data, uint16_t length) {
    if (!readable(device_, address) || (data == nullptr && length != 0)) return -1;
    device_->registers().readData(address, data, length);
    return 0;
}

void Interface::delayMicroseconds(uint32_t microseconds) {
    if (device_) device_->registers().delay(microseconds);
}

bool Interface::writeCalibrationFile(const std::string& path) {
    if (!usable(device_)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        QX_LOG(Warning, "Interface", "Cannot read calibration file %s", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return false;
    device_->setCalibration(std::move(bytes));
    return true;
}

bool Interface::readCalibrationData(std::vector<uint8_t>& data) {
    if (!usable(device_)) return false;
    std::vector<uint8_t> bytes = device_->calibration();
    if (bytes.empty()) return false;
    data = std::move(bytes);
    return true;
}

// --- USB ---------------------------------------------------------------------------------------

UsbInterface::UsbInterface(CameraDescription description, std::shared_ptr<SimDevice> device)
    : Interface(std::move(description), std::move(device)) {}

std::vector<CameraDescription> UsbInterface::findUsbDvsCamera(uint16_t vendor_id, uint16_t product_id) {
    return search([&](const SimDevice& d) {
        const CameraDescription& c = d.description();
        return c.interface_type == INTERFACE_TYPE::USB && !d.config().fusion && c.vendor_id == vendor_id &&
               c.product_id == product_id;
    });
}

std::vector<CameraDescription> UsbInterface::findUsbFusionCamera(uint16_t vendor_id, uint16_t product_id) {
    return search([&](const SimDevice& d) {
        const CameraDescription& c = d.description();
        return c.interface_type == INTERFACE_TYPE::USB && d.config().fusion && c.vendor_id == vendor_id &&
               c.product_id == product_id;
    });
}

std::shared_ptr<Interface> UsbInterface::createUsbInterface(CameraDescription description) {
    std::shared_ptr<SimDevice> device = deviceFor(description, INTERFACE_TYPE::USB, "createUsbInterface");
    if (!device) return nullptr;
    return std::make_shared<UsbInterface>(describe(*device, description), std::move(device));
}

std::shared_ptr<Interface> UsbInterface::createUsbFusionInterface(CameraDescription description) {
    std::shared_ptr<SimDevice> device =
        deviceFor(description, INTERFACE_TYPE::USB, "createUsbFusionInterface");
    if (!device) return nullptr;
    if (!device->config().fusion) {
        QX_LOG(Debug, "Interface", "createUsbFusionInterface: device %s is not a fusion camera",
               description.serial_number.c_str());
        return nullptr;
    }
    return std::make_shared<UsbInterface>(describe(*device, description), std::move(device));
}

bool UsbInterface::transferFrame(CtrlFrame& frame) {
    if (!usable(device_)) throw std::runtime_error("UsbInterface: device is not connected");
    if (device_->faults().throw_on_transfer_frame.load())
        throw std::runtime_error("UsbInterface: control frame transfer failed");
    frame.updateSize();
    sim::CtrlFrameRecord record;
    record.property = frame.get_property();
    for (size_t i = 0; i < frame.payload_words(); ++i) record.payload.push_back(frame.get32(i));
    record.bytes = frame.bytes;
    const bool switches_events = record.property == SimDevice::kEventEnableProperty ||
                                 record.property == SimDevice::kEventStartProperty;
    if (switches_events && record.payload.size() >= 2) device_->setEventOutput(record.payload[1] != 0);
    device_->recordCtrlFrame(std::move(record));
    frame.swap_req_and_answer();
    return true;
}

// --- Ethernet ----------------------------------------------------------------------------------

EthInterface::EthInterface(CameraDescription description, std::shared_ptr<SimDevice> device)
    : Interface(std::move(description), std::move(device)) {}

std::vector<CameraDescription> EthInterface::findEthDvsCamera() {
    return search(
        [](const SimDevice& d) { return d.description().interface_type == INTERFACE_TYPE::ETHERNET; });
}

std::shared_ptr<Interface> EthInterface::createEthInterface(CameraDescription description) {
    std::shared_ptr<SimDevice> device =
        deviceFor(description, INTERFACE_TYPE::ETHERNET, "createEthInterface");
    if (!device) return nullptr;
    return std::make_shared<EthInterface>(describe(*device, description), std::move(device));
}

bool EthInterface::ethCameraForceIP(CameraDescription description, uint32_t ip, uint32_t mask,
                                    uint32_t gateway) {
    std::shared_ptr<SimDevice> device =
        Simulator::instance().find(description.serial_number, INTERFACE_TYPE::ETHERNET);
    if (!usable(device)) return false;
    device->recordForcedIp(sim::ForcedIp{ip, mask, gateway});
    return true;
}

bool EthInterface::setEventStream(bool enable) {
    if (!usable(device_)) return false;
    device_->setEthEventStream(enable);
    return true;
}

bool EthInterface::eventStreamEnabled() const { return device_ && device_->ethEventStreamEnabled(); }

bool EthInterface::updateFirmware(const std::string& path, uint32_t value) {
    if (!usable(device_)) return false;
    device_->recordFirmwareUpdate(path, value);
    return true;
}

}  // namespace quorvex
