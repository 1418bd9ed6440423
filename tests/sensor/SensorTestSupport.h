#pragma once

// Shared pieces of the sensor tests: a recorder of the register callbacks, and a simulated
// camera with a register controller over its table.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quorvex/Genx320Sensor.h"
#include "quorvex/Imx415Sensor.h"
#include "quorvex/Imx6x6Sensor.h"
#include "quorvex/RegisterSequences.h"
#include "quorvex/RegisterTables.h"
#include "quorvex/hal/Interface.h"
#include "quorvex/hal/RegisterController.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::test {

/// Whether the host has a started transfer on the device's endpoint: the sensor's stream runs.
inline bool streamRunning(const sim::SimDevice& device, UsbDataTransferEndpoint endpoint) {
    return device.endpointState(endpoint).started > 0;
}

/// The number of data transfers on the device's endpoint: 1 once the sensor made its stream.
inline size_t streams(const sim::SimDevice& device, UsbDataTransferEndpoint endpoint) {
    return device.endpointState(endpoint).transfers;
}

/// One call of a sensor's register callbacks, with whether the sensor's stream ran at the time.
struct Call {
    enum Kind { Sequence, Field, Register } kind = Field;
    const std::vector<RegisterOperation>* sequence = nullptr;
    std::string reg, field;
    uint32_t value = 0;
    bool stream_running = false;

    static Call seq(const std::vector<RegisterOperation>& s, bool running = false) {
        Call c;
        c.kind = Sequence;
        c.sequence = &s;
        c.stream_running = running;
        return c;
    }
    static Call fld(std::string reg, std::string field, uint32_t value) {
        Call c;
        c.kind = Field;
        c.reg = std::move(reg);
        c.field = std::move(field);
        c.value = value;
        return c;
    }
    static Call whole(std::string reg, uint32_t value, bool running) {
        Call c;
        c.kind = Register;
        c.reg = std::move(reg);
        c.value = value;
        c.stream_running = running;
        return c;
    }
    friend bool operator==(const Call& a, const Call& b) {
        return a.kind == b.kind && a.sequence == b.sequence && a.reg == b.reg && a.field == b.field &&
               a.value == b.value && a.stream_running == b.stream_running;
    }
};

inline const char* sequenceName(const std::vector<RegisterOperation>* s) {
    if (s == &imx636StopSequence) return "imx636StopSequence";
    if (s == &imx636InitSequenceA) return "imx636InitSequenceA";
    if (s == &imx636InitSequenceB) return "imx636InitSequenceB";
    if (s == &imx636StartSequence) return "imx636StartSequence";
    if (s == &genx320PreInitSequence) return "genx320PreInitSequence";
    if (s == &genx320InitSequence) return "genx320InitSequence";
    return "another sequence";
}

inline void PrintTo(const Call& c, std::ostream* os) {
    if (c.kind == Call::Sequence)
        *os << "sequence " << sequenceName(c.sequence);
    else if (c.kind == Call::Field)
        *os << c.reg << "." << c.field << " = " << c.value;
    else
        *os << c.reg << " := " << c.value;
    *os << (c.stream_running ? " (stream running)" : "");
}

/// Records what a sensor's callbacks receive, with whether the sensor's stream ran at the time.
class CallRecorder {
public:
    /// Binds all three callbacks of `sensor`, whose stream reads `endpoint` of `device`.
    void bind(Sensor& sensor, std::shared_ptr<sim::SimDevice> device, UsbDataTransferEndpoint endpoint) {
        running_ = [device = std::move(device), endpoint] { return streamRunning(*device, endpoint); };
        sensor.setApplyRegisterOperationSequenceCallback(
            [this](const std::vector<RegisterOperation>& s) { calls.push_back(Call::seq(s, running_())); });
        sensor.setWriteRegisterFieldCallback(fieldWriter());
        sensor.setWriteRegisterCallback(
            [this](const std::string& r, uint32_t v) { calls.push_back(Call::whole(r, v, running_())); });
    }

    /// A write-field callback that records (with no stream: never running).
    Sensor::WriteRegisterFieldCallback fieldWriter() {
        return [this](const std::string& r, const std::string& f, uint32_t v) {
            Call c = Call::fld(r, f, v);
            c.stream_running = running_ && running_();
            calls.push_back(c);
        };
    }

    std::vector<Call> take() {
        std::vector<Call> out;
        out.swap(calls);
        return out;
    }

    std::vector<Call> calls;

private:
    std::function<bool()> running_;
};

using FieldWrite = std::tuple<const char*, const char*, uint32_t>;

/// Field writes with the stream not running.
inline std::vector<Call> fields(const std::vector<FieldWrite>& list) {
    std::vector<Call> out;
    for (const auto& [r, f, v] : list) out.push_back(Call::fld(r, f, v));
    return out;
}

/// The field writes that follow the sequences of an initialisation: temperature sensing, the
/// photodiode mirror, the LIFO and the time base, in that order.
inline const std::vector<FieldWrite>& imx636InitFieldWrites() {
    static const std::vector<FieldWrite> writes{
        {"adc_control", "adc_en", 1},
        {"adc_control", "adc_clk_en", 1},
        {"adc_misc_ctrl", "adc_buf_cal_en", 1},
        {"temp_ctrl", "temp_buf_en", 1},
        {"temp_ctrl", "temp_buf_cal_en", 1},
        {"adc_control", "adc_clk_en", 0},
        {"iph_mirr_ctrl", "iph_mirr_en", 1},
        {"iph_mirr_ctrl", "iph_mirr_amp_en", 1},
        {"lifo_ctrl", "lifo_en", 1},
        {"lifo_ctrl", "lifo_out_en", 1},
        {"lifo_ctrl", "lifo_cnt_en", 1},
        {"ro/time_base_ctrl", "time_base_mode", 0},
        {"ro/time_base_ctrl", "external_mode", 1},
        {"ro/time_base_ctrl", "external_mode_enable", 0},
        {"ro/time_base_ctrl", "Reserved_10_4", 100},
    };
    return writes;
}

inline const std::vector<FieldWrite>& genx320InitFieldWrites() {
    static const std::vector<FieldWrite> writes{
        {"adc_control", "adc_en", 1},
        {"adc_control", "adc_clk_en", 1},
        {"adc_misc_ctrl", "adc_buf_cal_en", 1},
        {"temp_ctrl", "temp_buf_en", 1},
        {"temp_ctrl", "temp_buf_cal_en", 1},
        {"adc_control", "adc_clk_en", 0},
        {"iph_mirr_ctrl", "iph_mirr_en", 1},
        {"lifo_ctrl", "lifo_en", 1},
        {"ro/time_base_ctrl", "time_base_mode", 0},
        {"ro/time_base_ctrl", "external_mode", 1},
        {"ro/time_base_ctrl", "external_mode_enable", 0},
        {"ro/time_base_ctrl", "us_counter_max", 100},
        {"ro/time_base_ctrl", "th_every_64us_en", 1},
    };
    return writes;
}

inline std::string serialForThisTest(const char* tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string s = std::string(tag) + "-" + info->test_suite_name() + "." + info->name();
    for (char& c : s)
        if (c == '/') c = '_';
    return s;
}

/// A plugged simulated camera with a connection and a register controller over `table`; unplugged
/// when the rig goes.
struct SimRig {
    SimRig(sim::SimCameraConfig config, const RegisterInfo* table, uint32_t count, const char* prefix) {
        device = sim::Simulator::instance().plug(config);
        interface = config.fusion ? UsbInterface::createUsbFusionInterface(device->description())
                                  : UsbInterface::createUsbInterface(device->description());
        controller = std::make_shared<RegisterController>(interface, table, count, prefix);
    }
    ~SimRig() { sim::Simulator::instance().unplug(device->description().serial_number); }
    SimRig(const SimRig&) = delete;
    SimRig& operator=(const SimRig&) = delete;

    /// Binds the sensor's callbacks as the cameras do.
    void bindEventSensor(Sensor& sensor) const {
        auto c = controller;
        sensor.setApplyRegisterOperationSequenceCallback(
            [c](const std::vector<RegisterOperation>& s) { c->applyRegisterOperationSequence(s); });
        sensor.setWriteRegisterFieldCallback(
            [c](const std::string& r, const std::string& f, uint32_t v) { c->writeRegisterField(r, f, v); });
    }
    void bindFrameSensor(Sensor& sensor) const {
        auto c = controller;
        sensor.setWriteRegisterCallback(
            [c](const std::string& r, uint32_t v) { (void)c->writeRegisterWithControlTransfer(r, v); });
    }

    std::shared_ptr<sim::SimDevice> device;
    std::shared_ptr<Interface> interface;
    std::shared_ptr<RegisterController> controller;
};

}  // namespace quorvex::test
