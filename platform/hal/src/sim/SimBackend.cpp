// The transport backend over the simulated devices: discovery searches the plugged devices, and a
// connection reaches one device's register store, calibration, control frames and endpoints,
// with the faults a test injected.

#include <stdexcept>

#include "DeviceBackend.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex {

namespace {

using sim::SimDevice;
using sim::Simulator;

// A device can be known to the simulator and still be unplugged, so a lookup's result needs both
// tests.
bool usable(const std::shared_ptr<SimDevice>& device) { return device && device->connected(); }

// One open connection to a simulated device. The shared pointer keeps the device alive after it is
// unplugged, so most calls ask again whether it is still connected. Failures follow the return
// type: -1 from the int calls, false from the bool ones, while transferFrame() throws. device_ is
// used without a null test, so the constructor needs a real device; connect() sees to that.
class SimConnection final : public DeviceConnection {
public:
    explicit SimConnection(std::shared_ptr<SimDevice> device) : device_(std::move(device)) {}

    CameraDescription description() const override { return device_->description(); }
    bool fusion() const override { return device_->config().fusion; }
    bool connected() const override { return device_->connected(); }

    int open(uint64_t* context) override {
        if (!connected() || device_->faults().fail_interface_open.load()) return -1;
        // The context is just the device's address as a number; no ownership goes with it, and a
        // caller that does not want it may pass null.
        if (context != nullptr) *context = reinterpret_cast<uintptr_t>(device_.get());
        return 0;
    }

    int writeRegister(uint32_t address, uint32_t value) override {
        if (!registersUsable()) return -1;
        // Comes before the store is touched, so a write that throws here changes no register and
        // leaves no log entry.
        device_->faults().throwOnRegisterWrite();
        device_->registers().write(address, value);
        return 0;
    }

    int readRegister(uint32_t address, uint32_t& value) override {
        // On failure the caller's value stays as it was, and the failed read is not logged.
        if (!readable(address)) return -1;
        value = device_->registers().read(address);
        return 0;
    }

    int writeRegisterMasked(uint32_t address, uint32_t value, uint32_t mask) override {
        if (!registersUsable()) return -1;
        device_->faults().throwOnRegisterWrite();
        device_->registers().maskedWrite(address, value, mask);
        return 0;
    }

    int writeRegisterData(uint32_t address, const uint8_t* data, uint16_t length) override {
        if (!registersUsable()) return -1;
        device_->faults().throwOnRegisterWrite();
        device_->registers().writeData(address, data, length);
        return 0;
    }

    int readRegisterData(uint32_t address, uint8_t* data, uint16_t length) override {
        if (!readable(address)) return -1;
        device_->registers().readData(address, data, length);
        return 0;
    }

    // Neither this nor delayMicroseconds() looks at the connection or the register faults, so both
    // reach the store even when the device is unplugged.
    void declareResetValue(uint32_t address, uint32_t value) override {
        device_->registers().setResetValue(address, value);
    }

    void delayMicroseconds(uint32_t microseconds) override { device_->registers().delay(microseconds); }

    bool writeCalibration(std::vector<uint8_t> bytes) override {
        if (!connected()) return false;
        // The bytes are kept by the device, not by this connection, so a later connection to the
        // same device reads them back.
        device_->setCalibration(std::move(bytes));
        return true;
    }

    bool readCalibration(std::vector<uint8_t>& bytes) override {
        if (!connected()) return false;
        bytes = device_->calibration();
        return true;
    }

    // Plays both sides of a control transfer: the request is recorded, its effect on the event
    // output applied, and the same frame turned into the answer. A lost device and the injected
    // fault are reported by exceptions, and neither leaves a record.
    bool transferFrame(CtrlFrame& frame) override {
        if (!connected()) throw std::runtime_error("UsbInterface: device is not connected");
        if (device_->faults().throw_on_transfer_frame.load())
            throw std::runtime_error("UsbInterface: control frame transfer failed");
        // Must come before frame.bytes is copied, so that the record holds the frame with its size
        // updated.
        frame.updateSize();
        sim::CtrlFrameRecord record;
        record.property = frame.get_property();
        for (size_t i = 0; i < frame.payload_words(); ++i) record.payload.push_back(frame.get32(i));
        record.bytes = frame.bytes;
        const bool switches_events = record.property == SimDevice::kEventEnableProperty ||
                                     record.property == SimDevice::kEventStartProperty;
        // The second payload word is the switch: any value but 0 turns the output on. A shorter
        // payload is still recorded but leaves the output as it was. This has to precede the move
        // of the record below.
        if (switches_events && record.payload.size() >= 2) device_->setEventOutput(record.payload[1] != 0);
        device_->recordCtrlFrame(std::move(record));
        // The simulated device answers with the request, marked as its answer.
        frame.swap_req_and_answer();
        return true;
    }

    bool setEventStream(bool enable) override {
        if (!connected()) return false;
        device_->setEthEventStream(enable);
        return true;
    }

    bool eventStreamEnabled() const override { return device_->ethEventStreamEnabled(); }

    bool updateFirmware(const std::string& path, uint32_t value) override {
        if (!connected()) return false;
        device_->recordFirmwareUpdate(path, value);
        return true;
    }

    std::unique_ptr<DataTransfer> makeDataTransfer(uint32_t /*mode*/, uint32_t buffer_size,
                                                   uint8_t queue_depth,
                                                   UsbDataTransferEndpoint endpoint) override {
        // The mode has no effect here. The result can be null, for example when the frame endpoint
        // is asked of a camera without fusion.
        return device_->makeDataTransfer(buffer_size, queue_depth, endpoint);
    }

private:
    bool registersUsable() const { return connected() && !device_->faults().fail_register_access.load(); }

    /// Reads of one register can fail while the others work.
    bool readable(uint32_t address) const {
        // The address is widened to 64 bits and so is never negative; a negative setting therefore
        // matches no register, not even 0xFFFFFFFF.
        return registersUsable() && device_->faults().fail_reads_of_register.load() != int64_t{address};
    }

    const std::shared_ptr<SimDevice> device_;
};

}  // namespace

namespace backend {

// Lists the plugged devices on one transport. Unplugged ones are skipped, though the simulator
// still holds them.
std::vector<AttachedDevice> attachedDevices(INTERFACE_TYPE transport) {
    std::vector<AttachedDevice> attached;
    for (const auto& device : Simulator::instance().devices()) {
        if (!device->connected() || device->description().interface_type != transport) continue;
        attached.push_back(AttachedDevice{device->description(), device->config().fusion});
    }
    return attached;
}

// Finds the device by serial number and transport and wraps it in a connection, or says why not.
// The device is tested first, so an attempt on an absent or unplugged one does not use up a
// pending refusal.
Connection connect(const CameraDescription& description, INTERFACE_TYPE transport) {
    std::shared_ptr<SimDevice> device = Simulator::instance().find(description.serial_number, transport);
    if (!usable(device)) return Connection{nullptr, Connection::Failure::NoDevice};
    // A pending creation fault refuses this one connection.
    int pending = device->faults().fail_interface_creations.load();
    while (pending > 0) {
        // When another thread changed the counter first, the exchange reloads pending and the loop
        // tries again, so two callers cannot take the same refusal and the count does not fall
        // below 0. With 2 pending, the next two connections are refused and the third succeeds.
        if (device->faults().fail_interface_creations.compare_exchange_weak(pending, pending - 1))
            return Connection{nullptr, Connection::Failure::Refused};
    }
    return Connection{std::make_shared<SimConnection>(std::move(device)), Connection::Failure::None};
}

bool forceIp(const CameraDescription& description, uint32_t ip, uint32_t mask, uint32_t gateway) {
    std::shared_ptr<SimDevice> device =
        Simulator::instance().find(description.serial_number, INTERFACE_TYPE::ETHERNET);
    if (!usable(device)) return false;
    // The request is only recorded on the device; the address in its description is not changed
    // here.
    device->recordForcedIp(sim::ForcedIp{ip, mask, gateway});
    return true;
}

}  // namespace backend
}  // namespace quorvex
