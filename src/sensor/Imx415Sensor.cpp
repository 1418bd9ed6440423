/*
 * Drives the IMX415 image sensor through one register, aps_ctrl, which is 0 after init and stop
 * and 1 after start, together with a stream of NV12 frames. init makes the stream and sets the
 * flag that start requires.
 */
#include "quorvex/Imx415Sensor.h"

#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "Imx415Sensor";
constexpr const char* kApsCtrl = "aps_ctrl";
constexpr uint8_t kQueueDepth = 1;
}  // namespace

Imx415Sensor::Imx415Sensor() : width(3840), height(2160) {}
Imx415Sensor::~Imx415Sensor() = default;

// One transfer buffer holds one whole frame: 3840 x 2160 = 8294400 pixels, times 1.5 gives
// 12441600 bytes.
uint32_t Imx415Sensor::frameSize() const {
    // NV12: the luma plane plus half as much chroma.
    return static_cast<uint32_t>(static_cast<double>(width * height) * 1.5);
}

int Imx415Sensor::init(std::shared_ptr<Interface> interface) {
    if (createStream(kSource, std::move(interface), frameSize(), kQueueDepth,
                     UsbDataTransferEndpoint::ApsData) != 0)
        return -1;
    if (!writeRegisterCallback) {
        QX_LOG(Error, kSource, "Imx415Sensor init failed! No write register callback provided!");
        return -1;
    }
    initialized = true;
    writeRegisterCallback(kApsCtrl, 0);
    QX_LOG(Info, kSource, "Imx415Sensor init success!");
    return 0;
}

int Imx415Sensor::start() {
    if (!initialized) {
        QX_LOG(Error, kSource, "Please initialize the Imx415Sensor first!");
        return -1;
    }
    if (!writeRegisterCallback) {
        QX_LOG(Error, kSource, "Imx415Sensor start failed! No write register callback provided!");
        return -1;
    }
    stream->start();
    writeRegisterCallback(kApsCtrl, 1);
    return 0;
}

int Imx415Sensor::stop() {
    // Stopping a sensor that was not initialized counts as success, whereas the event sensors
    // return -1 for it.
    if (!initialized) return 0;
    if (!writeRegisterCallback) {
        QX_LOG(Error, kSource, "Imx415Sensor stop failed! No write register callback provided!");
        return -1;
    }
    // The stream goes first here as in start(); the event sensors write their stop sequence before
    // stopping the stream.
    stream->stop();
    writeRegisterCallback(kApsCtrl, 0);
    return 0;
}

}  // namespace quorvex
