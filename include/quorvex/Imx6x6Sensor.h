#pragma once

#include <memory>
#include <string>

#include "quorvex/Export.h"
#include "quorvex/Sensor.h"

namespace quorvex {

namespace sensor {
struct EventSensorState;
}

/// The IMX636 event sensor (1280 x 720) of the EVK4, EVK5 and Ormalyn cameras and of the fusion
/// camera. Register sequences go through the apply-sequence callback, named fields (as the IMX636
/// register table spells them) through the write-field callback.
class QUORVEX_EXPORT Imx6x6Sensor : public Sensor {
public:
    Imx6x6Sensor();
    ~Imx6x6Sensor() override;

    /// Makes the event stream, applies the stop and the two initialisation sequences, then
    /// configures temperature sensing, the photodiode mirror, the LIFO and the time base.
    /// -1 without the apply-sequence or the write-field callback (nothing is written then).
    int init(std::shared_ptr<Interface> interface) override;
    /// Starts the event stream, then applies the start sequence. -1 before `init` or without the
    /// apply-sequence callback (the stream is then not started).
    int start() override;
    /// Applies the stop sequence, then stops the event stream. -1 before `init` or without the
    /// apply-sequence callback.
    int stop() override;

private:
    void temperatureInit();
    void controlIphMirror(bool enable);
    void controlLifo(bool enable, bool output_enable, bool count_enable);
    void timeBaseConfig(bool external, bool drive_sync_out);
    sensor::EventSensorState state();  // what the shared life cycle works on

    static const std::string registerNamePrefix;
};

}  // namespace quorvex
