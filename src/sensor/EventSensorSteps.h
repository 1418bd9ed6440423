#pragma once

// The life cycle shared by the event sensors (IMX636 and GenX320). A sensor describes itself
// as data: its sequences, and its field-write steps as tables of writes applied by one
// function. The checks log the same errors under the sensor's own name.

#include <cstdint>
#include <string>
#include <vector>

#include "quorvex/RegisterOperation.h"
#include "quorvex/Sensor.h"
#include "quorvex/hal/EventStream.h"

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

/// The per-sensor steps of the field bring-up. The time base runs on the sensor's own clock
/// or, with `external`, on the sync pad; `drive_sync_out` makes the sensor drive the sync
/// signal (external_mode 1, and with an external time base the pad as an output) rather than
/// follow it (external_mode 0, the pad as an input).
struct EventSensorSteps {
    FieldSteps (*iphMirror)(bool enable);
    FieldSteps (*lifo)(bool enable, bool output_enable, bool count_enable);
    FieldSteps (*timeBase)(bool external, bool drive_sync_out);
};

/// Temperature sensing: the ADC and the temperature buffer, the same on both sensors.
const FieldSteps& temperatureInitSteps();

/// The first three time base writes of `external` / `drive_sync_out`, the same on both sensors.
FieldSteps timeBaseModeSteps(bool external, bool drive_sync_out);

/// The raw data stream of an event sensor.
constexpr uint32_t kEventBufferBytes = 0x20000;
constexpr uint8_t kEventQueueDepth = 20;

/// An event sensor's life cycle.
struct EventSensorProfile {
    const char* source;
    std::vector<const std::vector<RegisterOperation>*> init_sequences;  ///< applied in order by init
    const std::vector<RegisterOperation>* start_sequence;               ///< after the stream starts, or null
    const std::vector<RegisterOperation>* stop_sequence;                ///< before the stream stops, or null
    EventSensorSteps steps;
};

/// The life cycles of the IMX636 (Imx6x6Sensor.cpp) and the GenX320 (Genx320Sensor.cpp).
const EventSensorProfile& imx636Profile();
const EventSensorProfile& genx320Profile();

/// The members of the sensor its life cycle works on.
struct EventSensorState {
    const Sensor::ApplyRegisterOperationSequenceCallback& apply;
    FieldWriter fields;
    EventStream* stream;
    bool& initialized;
};

/// init after the stream was made: -1 without the apply-sequence or the write-field callback
/// (nothing is written then); otherwise the init sequences, then temperature sensing, the
/// photodiode mirror on, 1 ms, the LIFO with output and count, and the internal time base,
/// driving the sync signal.
int initEventSensor(const EventSensorProfile& profile, const EventSensorState& state);
/// -1 before init or without the apply-sequence callback; otherwise starts the stream, then
/// applies the start sequence.
int startEventSensor(const EventSensorProfile& profile, const EventSensorState& state);
/// -1 before init or without the apply-sequence callback; otherwise applies the stop sequence,
/// then stops the stream.
int stopEventSensor(const EventSensorProfile& profile, const EventSensorState& state);

}  // namespace quorvex::sensor
