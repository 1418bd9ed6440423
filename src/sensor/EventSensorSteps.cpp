/*
 * Runs the bring-up, start and stop that the event sensors share. A profile supplies the register
 * sequences and the functions that build field steps; a state supplies the callbacks, the stream
 * and the initialized flag. Field steps are plain tables that FieldWriter::apply walks in order.
 * initEventSensor sets the flag that start and stop test, so it has to succeed before either of
 * them does anything.
 */
#include "sensor/EventSensorSteps.h"

#include <chrono>
#include <thread>

#include "quorvex/base/Logger.h"

namespace quorvex::sensor {

namespace {
void sleepMicroseconds(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

void logNoFieldWrite(const char* source) {
    QX_LOG(Error, source, "%s init failed! No write register callback provided!", source);
}
}  // namespace

void FieldWriter::apply(const FieldSteps& steps) const {
    if (!write) {
        logNoFieldWrite(source);
        return;
    }
    for (const FieldStep& step : steps) {
        write(prefix + step.reg, step.field, step.value);
        // The pause follows its own write and precedes the next one: in temperatureInitSteps, 100
        // µs pass after temp_buf_cal_en is set before adc_clk_en is cleared.
        if (step.pause_us > 0) sleepMicroseconds(step.pause_us);
    }
}

const FieldSteps& temperatureInitSteps() {
    static const FieldSteps steps = {
        {"adc_control", "adc_en", 1, 0},
        {"adc_control", "adc_clk_en", 1, 0},
        {"adc_misc_ctrl", "adc_buf_cal_en", 1, 100},
        {"temp_ctrl", "temp_buf_en", 1, 0},
        {"temp_ctrl", "temp_buf_cal_en", 1, 100},
        {"adc_control", "adc_clk_en", 0, 0},
    };
    return steps;
}

// external sets both time_base_mode and external_mode_enable, so (true, false) gives 1, 0, 1, the
// bits syncBits() uses for "slave".
FieldSteps timeBaseModeSteps(bool external, bool drive_sync_out) {
    return {
        {"ro/time_base_ctrl", "time_base_mode", external ? 1u : 0u, 0},
        {"ro/time_base_ctrl", "external_mode", drive_sync_out ? 1u : 0u, 0},
        {"ro/time_base_ctrl", "external_mode_enable", external ? 1u : 0u, 0},
    };
}

namespace {
bool hasInitCallbacks(const char* source, bool has_sequence, bool has_field_write) {
    if (!has_sequence) {
        QX_LOG(Error, source, "%s init failed! No sequence callback provided!", source);
        return false;
    }
    // Without field writes the sensor would be left half configured: refuse before writing anything.
    if (!has_field_write) {
        logNoFieldWrite(source);
        return false;
    }
    return true;
}

bool canStartOrStop(const char* source, bool initialized, bool has_sequence) {
    if (!initialized) {
        QX_LOG(Error, source, "Please initialize the %s first!", source);
        return false;
    }
    if (!has_sequence) {
        QX_LOG(Error, source, "%s init failed! No sequence callback provided!", source);
        return false;
    }
    return true;
}
}  // namespace

int initEventSensor(const EventSensorProfile& profile, const EventSensorState& state) {
    if (!hasInitCallbacks(profile.source, static_cast<bool>(state.apply),
                          static_cast<bool>(state.fields.write)))
        return -1;
    // The sequences go first because they write whole registers and would overwrite fields set by
    // the steps below.
    for (const auto* sequence : profile.init_sequences) state.apply(*sequence);
    const EventSensorSteps& steps = profile.steps;
    state.fields.apply(temperatureInitSteps());
    state.fields.apply(steps.iphMirror(true));
    sleepMicroseconds(1000);
    state.fields.apply(steps.lifo(true, true, true));
    state.fields.apply(steps.timeBase(false, true));
    // Set last: an init refused by the callback check returns earlier and leaves the flag as it
    // was.
    state.initialized = true;
    QX_LOG(Info, profile.source, "%s init success!", profile.source);
    return 0;
}

int startEventSensor(const EventSensorProfile& profile, const EventSensorState& state) {
    if (!canStartOrStop(profile.source, state.initialized, static_cast<bool>(state.apply))) return -1;
    // The stream is started before the start sequence and stopped after the stop sequence, so it
    // covers the whole time between the two. Where a profile has null sequences, only the stream
    // is switched.
    state.stream->start();
    if (profile.start_sequence) state.apply(*profile.start_sequence);
    return 0;
}

int stopEventSensor(const EventSensorProfile& profile, const EventSensorState& state) {
    if (!canStartOrStop(profile.source, state.initialized, static_cast<bool>(state.apply))) return -1;
    if (profile.stop_sequence) state.apply(*profile.stop_sequence);
    state.stream->stop();
    return 0;
}

}  // namespace quorvex::sensor
