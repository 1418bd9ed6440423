#pragma once

// The bring-up machinery shared by the event sensors (IMX636 and GenX320): their field-write
// steps are tables of writes applied by one function, and their life-cycle checks log the
// same errors under the sensor's own name.

#include <cstdint>
#include <string>
#include <vector>

#include "quorvex/Sensor.h"

namespace quorvex::sensor {

/// One named field write, followed by a pause of `pause_us` µs (none for 0).
struct FieldStep {
    const char* reg;
    const char* field;
    uint32_t value;
    int pause_us;
};
using FieldSteps = std::vector<FieldStep>;

/// The sensor's field writes: its write-field callback, the prefix of its register names and
/// its log source (also its class name in the messages).
struct FieldWriter {
    const Sensor::WriteRegisterFieldCallback& write;
    const std::string& prefix;
    const char* source;

    /// Applies `steps` in order. Without the callback nothing is written and the error logged.
    void apply(const FieldSteps& steps) const;
};

/// The per-sensor steps of the field bring-up.
struct EventSensorSteps {
    FieldSteps (*iphMirror)(bool enable);
    FieldSteps (*lifo)(bool enable, bool output_enable, bool count_enable);
    FieldSteps (*timeBase)(bool external, bool master);
};

/// Temperature sensing: the ADC and the temperature buffer, the same on both sensors.
const FieldSteps& temperatureInitSteps();

/// The first three time base writes of `external` / `master`, the same on both sensors.
FieldSteps timeBaseModeSteps(bool external, bool master);

/// What `init` writes after the sequences: temperature sensing, the photodiode mirror on, 1 ms,
/// the LIFO with output and count, and the internal time base as master.
void applyBringUp(const FieldWriter& fields, const EventSensorSteps& steps);

/// False, with the error logged, without the apply-sequence or the write-field callback.
bool hasInitCallbacks(const char* source, bool has_sequence, bool has_field_write);
/// False, with the error logged, before `init` or without the apply-sequence callback.
bool canStartOrStop(const char* source, bool initialized, bool has_sequence);

}  // namespace quorvex::sensor
