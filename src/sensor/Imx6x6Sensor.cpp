/*
 * Describes the IMX636 to the shared event sensor life cycle and forwards the class's methods to
 * it. Unlike the GenX320 it has start and stop sequences, an amplifier enable for the mirror,
 * three LIFO bits and a sync pad. init creates the stream and then runs the profile; the control
 * methods apply single step tables from kSteps.
 */
#include "quorvex/Imx6x6Sensor.h"

#include <utility>

#include "quorvex/RegisterSequences.h"
#include "sensor/EventSensorSteps.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "Imx6x6Sensor";

sensor::FieldSteps iphMirrorSteps(bool enable) {
    const uint32_t on = enable ? 1u : 0u;
    return {{"iph_mirr_ctrl", "iph_mirr_en", on, 20}, {"iph_mirr_ctrl", "iph_mirr_amp_en", on, 20}};
}

// Only the case with both flags false clears lifo_en and lifo_out_en. When just one flag is true,
// the other bit is not written and keeps its value. The count bit is written in each case, and
// last. init passes (true, true, true), which gives three writes with 1000 µs after each of the
// first two.
sensor::FieldSteps lifoSteps(bool enable, bool output_enable, bool count_enable) {
    sensor::FieldSteps steps;
    if (enable && output_enable)
        steps = {{"lifo_ctrl", "lifo_en", 1, 1000}, {"lifo_ctrl", "lifo_out_en", 1, 1000}};
    else if (enable)
        steps = {{"lifo_ctrl", "lifo_en", 1, 0}};
    else if (output_enable)
        steps = {{"lifo_ctrl", "lifo_out_en", 1, 0}};
    else
        steps = {{"lifo_ctrl", "lifo_en", 0, 0}, {"lifo_ctrl", "lifo_out_en", 0, 0}};
    steps.push_back({"lifo_ctrl", "lifo_cnt_en", count_enable ? 1u : 0u, 0});
    return steps;
}

sensor::FieldSteps timeBaseSteps(bool external, bool drive_sync_out) {
    sensor::FieldSteps steps = sensor::timeBaseModeSteps(external, drive_sync_out);
    steps.push_back({"ro/time_base_ctrl", "Reserved_10_4", 100, 0});
    // The sync pad is an output when the sensor drives the sync signal, else an input.
    if (external) steps.push_back({"dig_pad2_ctrl", "pad_sync", drive_sync_out ? 12u : 15u, 0});
    return steps;
}

constexpr sensor::EventSensorSteps kSteps{iphMirrorSteps, lifoSteps, timeBaseSteps};

}  // namespace

const sensor::EventSensorProfile& sensor::imx636Profile() {
    // The stop sequence serves twice: init applies it first, to begin from the stopped state, and
    // stop applies it again. A change to it therefore affects both.
    static const sensor::EventSensorProfile profile{
        kSource,
        {&imx636StopSequence, &imx636InitSequenceA, &imx636InitSequenceB},
        &imx636StartSequence,
        &imx636StopSequence,
        kSteps};
    return profile;
}

const std::string Imx6x6Sensor::registerNamePrefix;

Imx6x6Sensor::Imx6x6Sensor() = default;
Imx6x6Sensor::~Imx6x6Sensor() = default;

int Imx6x6Sensor::init(std::shared_ptr<Interface> interface) {
    // The stream is made with buffers of 0x20000 (131072) bytes and a queue depth of 20.
    if (createStream(kSource, std::move(interface), sensor::kEventBufferBytes, sensor::kEventQueueDepth,
                     UsbDataTransferEndpoint::DvsData) != 0)
        return -1;
    return sensor::initEventSensor(sensor::imx636Profile(), state());
}

int Imx6x6Sensor::start() { return sensor::startEventSensor(sensor::imx636Profile(), state()); }
int Imx6x6Sensor::stop() { return sensor::stopEventSensor(sensor::imx636Profile(), state()); }

// The callbacks and the flag are passed by reference, so initEventSensor sets this sensor's own
// initialized member through it.
sensor::EventSensorState Imx6x6Sensor::state() {
    return {applyRegisterOperationSequenceCallback,
            {writeRegisterFieldCallback, registerNamePrefix, kSource},
            stream.get(),
            initialized};
}

void Imx6x6Sensor::temperatureInit() { state().fields.apply(sensor::temperatureInitSteps()); }
void Imx6x6Sensor::controlIphMirror(bool enable) { state().fields.apply(kSteps.iphMirror(enable)); }
void Imx6x6Sensor::controlLifo(bool enable, bool output_enable, bool count_enable) {
    state().fields.apply(kSteps.lifo(enable, output_enable, count_enable));
}
void Imx6x6Sensor::timeBaseConfig(bool external, bool drive_sync_out) {
    state().fields.apply(kSteps.timeBase(external, drive_sync_out));
}

}  // namespace quorvex
