/*
 * Plugs a simulated device of a chosen kind, opens it over the matching USB interface and builds a
 * register controller with the table for that kind. Tools under test work through the controller,
 * while the checks read the device's own register store, so they do not depend on a tool's read
 * path. Two snapshots, one before and one after a tool's calls, are compared to find the registers
 * that changed. The object keeps its device plugged for its whole life and unplugs it by serial
 * when destroyed.
 */
#pragma once

// A register controller over a plugged simulated device, for the tool tests.

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "quorvex/RegisterTables.h"
#include "quorvex/hal/Interface.h"
#include "quorvex/hal/RegisterController.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::test {

class SimSensor {
public:
    enum Kind { Imx636, Genx320, Board };

    explicit SimSensor(Kind kind) : serial_(nextSerial()) {
        sim::SimCameraConfig config = kind == Imx636    ? sim::SimCameraConfig::evk4(serial_)
                                      : kind == Genx320 ? sim::SimCameraConfig::brel320(serial_)
                                                        : sim::SimCameraConfig::kessar(serial_);
        device_ = sim::Simulator::instance().plug(config);
        // The board needs the fusion interface; both sensor kinds share the plain USB one. The
        // table chosen below must belong to the same kind.
        auto interface = kind == Board ? UsbInterface::createUsbFusionInterface(device_->description())
                                       : UsbInterface::createUsbInterface(device_->description());
        switch (kind) {
            case Imx636:
                controller_ = std::make_shared<RegisterController>(
                    interface, imx636RegisterTable, imx636RegisterTableCount, imx636RegisterPrefix);
                break;
            case Genx320:
                controller_ = std::make_shared<RegisterController>(
                    interface, genx320RegisterTable, genx320RegisterTableCount, genx320RegisterPrefix);
                break;
            case Board:
                controller_ = std::make_shared<RegisterController>(interface, fusionBoardRegisterTable,
                                                                   fusionBoardRegisterTableCount,
                                                                   fusionBoardRegisterPrefix);
                break;
        }
    }
    ~SimSensor() { sim::Simulator::instance().unplug(serial_); }
    SimSensor(const SimSensor&) = delete;
    SimSensor& operator=(const SimSensor&) = delete;

    const std::shared_ptr<RegisterController>& controller() const { return controller_; }
    sim::SimDevice& device() const { return *device_; }
    sim::RegisterStore& store() const { return device_->registers(); }

    uint32_t address(const std::string& reg) const {
        return controller_->getRegisterMap()[reg].get_address();
    }
    /// The value the device holds in a field.
    uint32_t field(const std::string& reg, const std::string& name) const {
        const Register& r = controller_->getRegisterMap()[reg];
        const Register::Field& f = r[name];
        // The mask is in place, so it is applied before the shift: for a field in bits 4 to 10, a
        // register value of 0x640 gives 100.
        return (store().value(r.get_address()) & f.get_mask()) >> f.get_start();
    }
    /// Every register of the table with the value the device holds.
    std::map<std::string, uint32_t> snapshot() const {
        std::map<std::string, uint32_t> values;
        for (const auto& [name, reg] : controller_->getRegisterMap().get_registers())
            values[name] = store().value(reg.get_address());
        return values;
    }

private:
    static std::string nextSerial() {
        // The counter gives each instance its own serial (TOOLS-0, TOOLS-1, ...), so several can
        // be plugged at once and each destructor unplugs its own device.
        static std::atomic<int> counter{0};
        return "TOOLS-" + std::to_string(counter++);
    }

    std::string serial_;
    std::shared_ptr<sim::SimDevice> device_;
    std::shared_ptr<RegisterController> controller_;
};

/// The registers whose values differ between two snapshots.
inline std::map<std::string, std::pair<uint32_t, uint32_t>> changedRegisters(
    const std::map<std::string, uint32_t>& before, const std::map<std::string, uint32_t>& after) {
    std::map<std::string, std::pair<uint32_t, uint32_t>> changed;
    // Only names in the later snapshot are visited. Snapshots of one sensor hold the same names,
    // so nothing is lost.
    for (const auto& [name, value] : after) {
        const auto it = before.find(name);
        // A register without an earlier value counts as 0 and is reported only if it is now
        // nonzero.
        const uint32_t old = it == before.end() ? 0 : it->second;
        if (old != value) changed[name] = {old, value};
    }
    return changed;
}

}  // namespace quorvex::test
