#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorvex/Export.h"
#include "quorvex/Sensor.h"

namespace quorvex {

namespace sensor {
struct EventSensorState;
}

/// The GenX320 event sensor (320 x 320). Programmed like the IMX636 with its own sequences and
/// the names of the GenX320 register table; `start` and `stop` only start and stop the stream.
class QUORVEX_EXPORT Genx320Sensor : public Sensor {
public:
    Genx320Sensor();
    ~Genx320Sensor() override;

    /// Makes the event stream, applies the pre-initialisation and initialisation sequences, then
    /// configures temperature sensing, the photodiode mirror, the LIFO and the time base.
    /// -1 without the apply-sequence or the write-field callback (nothing is written then).
    int init(std::shared_ptr<Interface> interface) override;
    /// Starts the event stream. -1 before `init` or without the apply-sequence callback.
    int start() override;
    /// Stops the event stream. -1 before `init` or without the apply-sequence callback.
    int stop() override;

private:
    void temperatureInit();
    void controlIphMirror(bool enable);
    void controlLifo(bool enable, bool output_enable, bool count_enable);
    void timeBaseConfig(bool external, bool drive_sync_out);
    sensor::EventSensorState state();  // what the shared life cycle works on

    int32_t width;
    int32_t height;

    static const std::string registerNamePrefix;
};

}  // namespace quorvex
