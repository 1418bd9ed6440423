#include "quorvex/Imx6x6Sensor.h"

#include <chrono>
#include <thread>
#include <utility>

#include "quorvex/RegisterSequences.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "Imx6x6Sensor";
constexpr uint32_t kBufferBytes = 0x20000;
constexpr uint8_t kQueueDepth = 20;

void sleepMicroseconds(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
}  // namespace

const std::string Imx6x6Sensor::registerNamePrefix;

Imx6x6Sensor::Imx6x6Sensor() = default;
Imx6x6Sensor::~Imx6x6Sensor() = default;

int Imx6x6Sensor::init(std::shared_ptr<Interface> interface) {
    if (createStream(kSource, std::move(interface), kBufferBytes, kQueueDepth,
                     UsbDataTransferEndpoint::DvsData) != 0)
        return -1;
    if (!applyRegisterOperationSequenceCallback) {
        QX_LOG(Error, kSource, "Imx6x6Sensor init failed! No sequence callback provided!");
        return -1;
    }
    // Without field writes the sensor would be left half configured: refuse before writing anything.
    if (!writeRegisterFieldCallback) {
        QX_LOG(Error, kSource, "Imx6x6Sensor init failed! No write register callback provided!");
        return -1;
    }
    applyRegisterOperationSequenceCallback(imx636StopSequence);
    applyRegisterOperationSequenceCallback(imx636InitSequenceA);
    applyRegisterOperationSequenceCallback(imx636InitSequenceB);
    temperatureInit();
    controlIphMirror(true);
    sleepMicroseconds(1000);
    controlLifo(true, true, true);
    timeBaseConfig(false, true);
    initialized = true;
    QX_LOG(Info, kSource, "Imx6x6Sensor init success!");
    return 0;
}

int Imx6x6Sensor::start() {
    if (!initialized) {
        QX_LOG(Error, kSource, "Please initialize the Imx6x6Sensor first!");
        return -1;
    }
    if (!applyRegisterOperationSequenceCallback) {
        QX_LOG(Error, kSource, "Imx6x6Sensor init failed! No sequence callback provided!");
        return -1;
    }
    stream->start();
    applyRegisterOperationSequenceCallback(imx636StartSequence);
    return 0;
}

int Imx6x6Sensor::stop() {
    if (!initialized) {
        QX_LOG(Error, kSource, "Please initialize the Imx6x6Sensor first!");
        return -1;
    }
    if (!applyRegisterOperationSequenceCallback) {
        QX_LOG(Error, kSource, "Imx6x6Sensor init failed! No sequence callback provided!");
        return -1;
    }
    applyRegisterOperationSequenceCallback(imx636StopSequence);
    stream->stop();
    return 0;
}

bool Imx6x6Sensor::writeField(const std::string& reg, const std::string& field, uint32_t value) {
    if (!writeRegisterFieldCallback) return false;
    writeRegisterFieldCallback(registerNamePrefix + reg, field, value);
    return true;
}

void Imx6x6Sensor::temperatureInit() {
    if (!writeRegisterFieldCallback) {
        QX_LOG(Error, kSource, "Imx6x6Sensor init failed! No write register callback provided!");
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

void Imx6x6Sensor::controlIphMirror(bool enable) {
    if (!writeRegisterFieldCallback) {
        QX_LOG(Error, kSource, "Imx6x6Sensor init failed! No write register callback provided!");
        return;
    }
    writeField("iph_mirr_ctrl", "iph_mirr_en", enable ? 1 : 0);
    sleepMicroseconds(20);
    writeField("iph_mirr_ctrl", "iph_mirr_amp_en", enable ? 1 : 0);
    sleepMicroseconds(20);
}

void Imx6x6Sensor::controlLifo(bool enable, bool output_enable, bool count_enable) {
    if (!writeRegisterFieldCallback) {
        QX_LOG(Error, kSource, "Imx6x6Sensor init failed! No write register callback provided!");
        return;
    }
    if (enable && output_enable) {
        writeField("lifo_ctrl", "lifo_en", 1);
        sleepMicroseconds(1000);
        writeField("lifo_ctrl", "lifo_out_en", 1);
        sleepMicroseconds(1000);
    } else if (enable) {
        writeField("lifo_ctrl", "lifo_en", 1);
    } else if (output_enable) {
        writeField("lifo_ctrl", "lifo_out_en", 1);
    } else {
        writeField("lifo_ctrl", "lifo_en", 0);
        writeField("lifo_ctrl", "lifo_out_en", 0);
    }
    writeField("lifo_ctrl", "lifo_cnt_en", count_enable ? 1 : 0);
}

void Imx6x6Sensor::timeBaseConfig(bool external, bool master) {
    if (!writeRegisterFieldCallback) {
        QX_LOG(Error, kSource, "Imx6x6Sensor init failed! No write register callback provided!");
        return;
    }
    writeField("ro/time_base_ctrl", "time_base_mode", external ? 1 : 0);
    writeField("ro/time_base_ctrl", "external_mode", master ? 1 : 0);
    writeField("ro/time_base_ctrl", "external_mode_enable", external ? 1 : 0);
    writeField("ro/time_base_ctrl", "Reserved_10_4", 100);
    // The sync pad drives the time base out (master) or takes it in.
    if (external) writeField("dig_pad2_ctrl", "pad_sync", master ? 12 : 15);
}

}  // namespace quorvex
