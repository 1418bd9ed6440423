/*
 * Describes the GenX320 to the shared event sensor life cycle and forwards the class's methods to
 * it. The profile carries the sequences and step builders, while state() lends the sensor's
 * callbacks, stream and flag for one call. The single control methods apply the same step tables
 * that init uses.
 */
#include "quorvex/Genx320Sensor.h"

#include <utility>

#include "quorvex/RegisterSequences.h"
#include "sensor/EventSensorSteps.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "Genx320Sensor";

// The GenX320 mirror has no amplifier enable.
sensor::FieldSteps iphMirrorSteps(bool enable) {
    return {{"iph_mirr_ctrl", "iph_mirr_en", enable ? 1u : 0u, 20}};
}

// The GenX320 LIFO has only its enable.
sensor::FieldSteps lifoSteps(bool enable, bool /*output_enable*/, bool /*count_enable*/) {
    // The unused parameters stay because the signature has to match the lifo pointer in
    // EventSensorSteps.
    return {{"lifo_ctrl", "lifo_en", enable ? 1u : 0u, 0}};
}

// The GenX320 has no sync pad register, so an external time base only sets the mode bits.
sensor::FieldSteps timeBaseSteps(bool external, bool drive_sync_out) {
    sensor::FieldSteps steps = sensor::timeBaseModeSteps(external, drive_sync_out);
    // Appended after the three mode bits, so the table has five writes, applied in this order.
    steps.push_back({"ro/time_base_ctrl", "us_counter_max", 100, 0});
    steps.push_back({"ro/time_base_ctrl", "th_every_64us_en", 1, 0});
    return steps;
}

constexpr sensor::EventSensorSteps kSteps{iphMirrorSteps, lifoSteps, timeBaseSteps};

}  // namespace

const sensor::EventSensorProfile& sensor::genx320Profile() {
    // The pre-init sequence runs before the init sequence. Both nulls mean that start and stop
    // write no registers and only switch the stream.
    static const sensor::EventSensorProfile profile{
        kSource, {&genx320PreInitSequence, &genx320InitSequence}, nullptr, nullptr, kSteps};
    return profile;
}

const std::string Genx320Sensor::registerNamePrefix;

Genx320Sensor::Genx320Sensor() : width(320), height(320) {}
Genx320Sensor::~Genx320Sensor() = default;

// The stream has to be made first, since state() hands out its raw pointer; when that fails, no
// register is written.
int Genx320Sensor::init(std::shared_ptr<Interface> interface) {
    if (createStream(kSource, std::move(interface), sensor::kEventBufferBytes, sensor::kEventQueueDepth,
                     UsbDataTransferEndpoint::DvsData) != 0)
        return -1;
    return sensor::initEventSensor(sensor::genx320Profile(), state());
}

int Genx320Sensor::start() { return sensor::startEventSensor(sensor::genx320Profile(), state()); }
int Genx320Sensor::stop() { return sensor::stopEventSensor(sensor::genx320Profile(), state()); }

// Built anew for each call, so it picks up the current stream. It holds references to members of
// this sensor and must not outlive it.
sensor::EventSensorState Genx320Sensor::state() {
    return {applyRegisterOperationSequenceCallback,
            {writeRegisterFieldCallback, registerNamePrefix, kSource},
            stream.get(),
            initialized};
}

// This and the controls below need only the write-field callback; they do not look at the
// initialized flag.
void Genx320Sensor::temperatureInit() { state().fields.apply(sensor::temperatureInitSteps()); }
void Genx320Sensor::controlIphMirror(bool enable) { state().fields.apply(kSteps.iphMirror(enable)); }
void Genx320Sensor::controlLifo(bool enable, bool output_enable, bool count_enable) {
    state().fields.apply(kSteps.lifo(enable, output_enable, count_enable));
}
void Genx320Sensor::timeBaseConfig(bool external, bool drive_sync_out) {
    state().fields.apply(kSteps.timeBase(external, drive_sync_out));
}

}  // namespace quorvex
