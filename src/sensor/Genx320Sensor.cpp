#include "quorvex/Genx320Sensor.h"

#include <utility>

#include "quorvex/RegisterSequences.h"
#include "quorvex/base/Logger.h"
#include "sensor/EventSensorSteps.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "Genx320Sensor";
constexpr uint32_t kBufferBytes = 0x20000;
constexpr uint8_t kQueueDepth = 20;

// The GenX320 mirror has no amplifier enable.
sensor::FieldSteps iphMirrorSteps(bool enable) {
    return {{"iph_mirr_ctrl", "iph_mirr_en", enable ? 1u : 0u, 20}};
}

// The GenX320 LIFO has only its enable.
sensor::FieldSteps lifoSteps(bool enable, bool /*output_enable*/, bool /*count_enable*/) {
    return {{"lifo_ctrl", "lifo_en", enable ? 1u : 0u, 0}};
}

// The GenX320 has no sync pad register, so an external time base only sets the mode bits.
sensor::FieldSteps timeBaseSteps(bool external, bool master) {
    sensor::FieldSteps steps = sensor::timeBaseModeSteps(external, master);
    steps.push_back({"ro/time_base_ctrl", "us_counter_max", 100, 0});
    steps.push_back({"ro/time_base_ctrl", "th_every_64us_en", 1, 0});
    return steps;
}

constexpr sensor::EventSensorSteps kSteps{iphMirrorSteps, lifoSteps, timeBaseSteps};
}  // namespace

const std::string Genx320Sensor::registerNamePrefix;

Genx320Sensor::Genx320Sensor() : width(320), height(320) {}
Genx320Sensor::~Genx320Sensor() = default;

int Genx320Sensor::init(std::shared_ptr<Interface> interface) {
    if (createStream(kSource, std::move(interface), kBufferBytes, kQueueDepth,
                     UsbDataTransferEndpoint::DvsData) != 0)
        return -1;
    if (!sensor::hasInitCallbacks(kSource, static_cast<bool>(applyRegisterOperationSequenceCallback),
                                  static_cast<bool>(writeRegisterFieldCallback)))
        return -1;
    applyRegisterOperationSequenceCallback(genx320PreInitSequence);
    applyRegisterOperationSequenceCallback(genx320InitSequence);
    sensor::applyBringUp(fields(), kSteps);
    initialized = true;
    QX_LOG(Info, kSource, "%s init success!", kSource);
    return 0;
}

int Genx320Sensor::start() {
    if (!sensor::canStartOrStop(kSource, initialized,
                                static_cast<bool>(applyRegisterOperationSequenceCallback)))
        return -1;
    stream->start();
    return 0;
}

int Genx320Sensor::stop() {
    if (!sensor::canStartOrStop(kSource, initialized,
                                static_cast<bool>(applyRegisterOperationSequenceCallback)))
        return -1;
    stream->stop();
    return 0;
}

sensor::FieldWriter Genx320Sensor::fields() const {
    return {writeRegisterFieldCallback, registerNamePrefix, kSource};
}

void Genx320Sensor::temperatureInit() { fields().apply(sensor::temperatureInitSteps()); }
void Genx320Sensor::controlIphMirror(bool enable) { fields().apply(kSteps.iphMirror(enable)); }
void Genx320Sensor::controlLifo(bool enable, bool output_enable, bool count_enable) {
    fields().apply(kSteps.lifo(enable, output_enable, count_enable));
}
void Genx320Sensor::timeBaseConfig(bool external, bool master) {
    fields().apply(kSteps.timeBase(external, master));
}

}  // namespace quorvex
