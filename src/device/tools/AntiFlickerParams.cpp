/*
 * Builds the parameter records of the anti-flicker filter, each a description with a getter and a
 * setter that go straight to register fields through a FieldIo. No value is cached, so a getter
 * reports what the device holds at that moment. The two band limits are shown in Hz but stored as
 * periods, and the conversion functions at the end of the code link the two forms. The closures
 * copy the FieldIo, so they stay usable after the building function returns, as long as the tool
 * behind it lives.
 */
#include "device/tools/AntiFlickerParams.h"

#include <cmath>
#include <string>
#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex::tools {

namespace {

constexpr double kPeriodStepUs = 128.0;
constexpr uint32_t kMaxPeriod = 255;     // 8-bit fields
constexpr int kMaxCounterThreshold = 7;  // 3-bit fields
constexpr const char* kPipeline = "pipeline_control";
constexpr const char* kFilterPeriod = "filter_period";

// Makes the record of one event counter. The closures own copies of io and reg but keep field as a
// bare pointer, so pass a string literal or something that lives as long.
IntParameterInfo counterField(FieldIo io, std::string reg, const char* field, int default_value) {
    IntParameterInfo info;
    info.min = 0;
    info.max = kMaxCounterThreshold;
    info.default_value = default_value;
    info.unit = "events";
    info.getter = [io, reg, field](int& value) {
        uint32_t raw = 0;
        if (!io.read(reg, field, raw)) return false;
        value = static_cast<int>(raw);
        return true;
    };
    info.setter = [io, reg, field](int value) { return io.write(reg, field, static_cast<uint32_t>(value)); };
    return info;
}

// Makes the record of one band limit, held in the device as a period. The top of the range is the
// frequency of period 1, 1e6 / 128 = 7812.5 Hz. Both field and source are kept as pointers and
// must outlive the record.
FloatParameterInfo frequencyField(FieldIo io, const char* field, float default_value, const char* source) {
    FloatParameterInfo info;
    info.min = 0.0f;
    info.max = afkPeriodToFrequency(1);
    info.default_value = default_value;
    info.unit = "Hz";
    info.getter = [io, field](float& value) {
        uint32_t period = 0;
        if (!io.read(kFilterPeriod, field, period)) return false;
        value = afkPeriodToFrequency(period);
        return true;
    };
    info.setter = [io, field, source](float value) {
        uint32_t period = 0;
        // A refused frequency returns before the write, so the register keeps its earlier period.
        if (!afkFrequencyToPeriod(value, period)) {
            QX_LOG(Warning, source,
                   "AntiFlicker: %g Hz is below the lowest frequency the filter takes (%g Hz)",
                   static_cast<double>(value), static_cast<double>(afkPeriodToFrequency(kMaxPeriod)));
            return false;
        }
        return io.write(kFilterPeriod, field, period);
    };
    return info;
}

}  // namespace

// One step is 128 µs, so period 156 gives 1e6 / (128 * 156), about 50.08 Hz. Period 0 is answered
// apart to avoid a division by zero.
float afkPeriodToFrequency(uint32_t period) {
    return period == 0 ? 0.0f : static_cast<float>(1e6 / (kPeriodStepUs * period));
}

bool afkFrequencyToPeriod(float frequency, uint32_t& period) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // along with negative values.
    if (!(frequency >= 0.0f) || !std::isfinite(frequency)) return false;
    if (frequency == 0.0f) {
        period = 0;
        return true;
    }
    // Rounds to the nearest step: 50 Hz gives 156.25 and so period 156, which reads back as about
    // 50.08 Hz. The range is checked on the double, before the cast, so a tiny frequency with a
    // huge period cannot overflow the integer.
    const double p = std::round(1e6 / (kPeriodStepUs * static_cast<double>(frequency)));
    if (p < 1.0 || p > kMaxPeriod) return false;
    period = static_cast<uint32_t>(p);
    return true;
}

std::vector<FullParamteterInfo> antiFlickerParameters(FieldIo io, const AntiFlickerLayout& layout) {
    // Copied into a string that the closures can own, so the records do not depend on layout for
    // the register name.
    const std::string param_reg = layout.param_register;
    std::vector<FullParamteterInfo> params;

    BoolParameterInfo enable;
    enable.default_value = false;
    enable.getter = [io](bool& value) { return io.readFlag(kPipeline, "enable", value); };
    enable.setter = [io](bool value) { return io.switchPipeline(value); };
    params.emplace_back("enable", "Set whether the anti-flicker filter is enabled", ToolParameterType::Bool,
                        enable);

    EnumParameterInfo mode;
    mode.values = {"BAND_STOP", "BAND_PASS"};
    mode.default_value = "BAND_STOP";
    mode.getter = [io, param_reg](std::string& value) {
        uint32_t raw = 0;
        if (!io.read(param_reg, "invert", raw)) return false;
        value = raw ? "BAND_PASS" : "BAND_STOP";
        return true;
    };
    mode.setter = [io, param_reg](const std::string& value) {
        return io.write(param_reg, "invert", value == "BAND_PASS" ? 1u : 0u);
    };
    params.emplace_back("filtering_mode",
                        "Set whether the frequency band is dropped (BAND_STOP) or kept (BAND_PASS)",
                        ToolParameterType::Enum, mode);

    // Frequency and period run in opposite directions, so the upper frequency goes to the minimum
    // period. The default period 15 is about 520.8 Hz.
    params.emplace_back("high_frequency", "Set the upper frequency of the band", ToolParameterType::Float,
                        frequencyField(io, "min_cutoff_period", afkPeriodToFrequency(15), layout.log_source));
    params.emplace_back(
        "low_frequency", "Set the lower frequency of the band", ToolParameterType::Float,
        frequencyField(io, "max_cutoff_period", afkPeriodToFrequency(156), layout.log_source));
    params.emplace_back("start_threshold", "Set how many flicker events start the filtering of a pixel",
                        ToolParameterType::Int, counterField(io, param_reg, "counter_high", 6));
    params.emplace_back("stop_threshold", "Set how many flicker events keep the filtering of a pixel going",
                        ToolParameterType::Int, counterField(io, param_reg, "counter_low", 4));
    return params;
}

}  // namespace quorvex::tools
