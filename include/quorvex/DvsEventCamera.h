#pragma once

#include <cstdint>
#include <string>

#include "quorvex/DvsCameraPrivate.h"
#include "quorvex/Export.h"
#include "quorvex/hal/Decoder.h"

namespace quorvex {

class EthInterface;

/// The generic event camera: sets up the connection, sensor, register controller, decoder and
/// tools that the description's identifiers select (GenX320 for 0x04B5:0xFFFF, IMX636 otherwise).
class QUORVEX_EXPORT DvsEventCamera : public DvsCameraPrivate {
public:
    explicit DvsEventCamera(CameraDescription description);
    ~DvsEventCamera() override;

    bool isConnected() const override;
    int start() override;
    uint16_t getWidth() override;
    uint16_t getHeight() override;
    bool updateCameraFirmware(std::string path, uint32_t value) override;

private:
    int init() override;
    RawEventStreamFormat getRawEventStreamFormat() override;
    void streamStopped() override;
    /// The Ethernet connection of a camera found on the network (null otherwise or before init).
    EthInterface* ethernet() const;

    uint16_t width_ = 1280;
    uint16_t height_ = 720;
    RawEventStreamFormat raw_event_stream_format_{"EVT3;height=720;width=1280"};
    bool is_genx320_ = false;
};

}  // namespace quorvex
