#pragma once

#include <cstdint>
#include <memory>

#include "quorvex/Export.h"
#include "quorvex/Sensor.h"

namespace quorvex {

/// The IMX415 frame sensor of the fusion camera: one NV12 frame of 3840 x 2160 per buffer. It
/// switches the board's frame output by writing the whole register "aps_ctrl" (1 on, 0 off)
/// through the write-register callback.
class QUORVEX_EXPORT Imx415Sensor : public Sensor {
public:
    Imx415Sensor();
    ~Imx415Sensor() override;

    /// Makes the frame stream and switches the frame output off. -1 without the write-register
    /// callback.
    int init(std::shared_ptr<Interface> interface) override;
    /// Starts the frame stream, then switches the frame output on. -1 before `init` or without
    /// the write-register callback (the stream is then not started).
    int start() override;
    /// Stops the frame stream, then switches the frame output off. 0 with nothing done before
    /// `init`; -1 without the write-register callback.
    int stop() override;

    /// Bytes of one NV12 frame: width x height x 1.5 (12,441,600 for 3840 x 2160).
    uint32_t frameSize() const;

private:
    int32_t width;
    int32_t height;
};

}  // namespace quorvex
