#include "quorvex/Genx320Sensor.h"

#include <chrono>
#include <thread>
#include <utility>

#include "quorvex/RegisterSequences.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "Genx320Sensor";
constexpr uint32_t kBufferBytes = 0x20000;
constexpr uint8_t kQueueDepth = 20;

void sleepMicroseconds(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
}  // namespace

const std::string Genx320Sensor::registerNamePrefix;

Genx320Sensor::Genx320Sensor() : width(320), height(320) {}
Genx320Sensor::~Genx320Sensor() = default;

int Genx320Sensor::init(std::shared_ptr<Interface> interface) {
    if (createStream(kSource, std::move(interface), kBufferBytes, kQueueDepth,
                     UsbDataTransferEndpoint::DvsData) != 0)
        return -1;
    if (!applyRegisterOperationSequenceCallback) {
        QX_LOG(Error, kSource, "Genx320Sensor init failed! No sequence callback provided!");
        return -1;
    }
    // Without field writes the sensor would be left half configured: refuse before writing anything.
    if (!writeRegisterFieldCallback) {
        QX_LOG(Error, kSource, "Genx320Sensor init failed! No write register callback provided!");
        return -1;
    }
    applyRegisterOperationSequenceCallback(genx320PreInitSequence);
    applyRegisterOperationSequenceCallback(genx320InitSequence);
    temperatureInit();
    controlIphMirror(true);
    sleepMicroseconds(1000);
    controlLifo(true, true, true);
    timeBaseConfig(false, true);
    initialized = true;
    QX_LOG(Info, kSource, "Genx320Sensor init success!");
    return 0;
}

int Genx320Sensor::start() {
    if (!initialized) {
        QX_LOG(Error, kSource, "Please initialize the Genx320Sensor first!");
        return -1;
    }
    if (!applyRegisterOperationSequenceCallback) {
        QX_LOG(Error, kSource, "Genx320Sensor init failed! No sequence callback provided!");
        return -1;
    }
    stream->start();
    return 0;
}

int Genx320Sensor::stop() {
    if (!initialized) {
        QX_LOG(Error, kSource, "Please initialize the Genx320Sensor first!");
        return -1;
    }
    if (!applyRegisterOperationSequenceCallback) {
        QX_LOG(Error, kSource, "Genx320Sensor init failed! No sequence callback provided!");
        return -1;
    }
    stream->stop();
    return 0;
}

bool Genx320Sensor::writeField(const std::string& reg, const std::string& field, uint32_t value) {
    if (!writeRegisterFieldCallback) return false;
    writeRegisterFieldCallback(registerNamePrefix + reg, field, value);
    return true;
}

void Genx320Sensor::temperatureInit() {
    if (!writeRegisterFieldCallback) {
        QX_LOG(Error, kSource, "Genx320Sensor init failed! No write register callback provided!");
        return;
    }
    writeField("adc_control", "adc_en", 1);
    writeField("adc_control", "adc_clk_en", 1);
    writeField("adc_misc_ctrl", "adc_buf_cal_en", 1);
    sleepMicroseconds(100);
    writeField("temp_ctrl", "temp_buf_en", 1);
    writeField("temp_ctrl", "temp_buf_cal_en", 1);
    sleepMicroseconds(100);
    writeField("adc_control", "adc_clk_en", 0);
}

// The GenX320 mirror has no amplifier enable.
void Genx320Sensor::controlIphMirror(bool enable) {
    if (!writeRegisterFieldCallback) {
        QX_LOG(Error, kSource, "Genx320Sensor init failed! No write register callback provided!");
        return;
    }
    writeField("iph_mirr_ctrl", "iph_mirr_en", enable ? 1 : 0);
    sleepMicroseconds(20);
}

// The GenX320 LIFO has only its enable.
void Genx320Sensor::controlLifo(bool enable, bool /*output_enable*/, bool /*count_enable*/) {
    if (!writeRegisterFieldCallback) {
        QX_LOG(Error, kSource, "Genx320Sensor init failed! No write register callback provided!");
        return;
    }
    writeField("lifo_ctrl", "lifo_en", enable ? 1 : 0);
}

// The GenX320 has no sync pad register, so an external time base only sets the mode bits.
void Genx320Sensor::timeBaseConfig(bool external, bool master) {
    if (!writeRegisterFieldCallback) {
        QX_LOG(Error, kSource, "Genx320Sensor init failed! No write register callback provided!");
        return;
    }
    writeField("ro/time_base_ctrl", "time_base_mode", external ? 1 : 0);
    writeField("ro/time_base_ctrl", "external_mode", master ? 1 : 0);
    writeField("ro/time_base_ctrl", "external_mode_enable", external ? 1 : 0);
    writeField("ro/time_base_ctrl", "us_counter_max", 100);
    writeField("ro/time_base_ctrl", "th_every_64us_en", 1);
}

}  // namespace quorvex
