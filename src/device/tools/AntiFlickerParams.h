#pragma once

// The parameters of the anti-flicker tools. Both sensors have the same filter block ("afk/"),
// with its parameter register under a different name.
//
//   "enable"          Bool   pipeline_control: enable, bypass
//   "filtering_mode"  Enum   <param>.invert: "BAND_STOP" (0, drops the flicker band) or "BAND_PASS" (1)
//   "high_frequency"  Float  Hz, filter_period.min_cutoff_period (in 128 µs steps)
//   "low_frequency"   Float  Hz, filter_period.max_cutoff_period (in 128 µs steps)
//   "start_threshold" Int    <param>.counter_high (0 to 7)
//   "stop_threshold"  Int    <param>.counter_low (0 to 7)
//
// A frequency is reported as the exact frequency of the period the device holds, so it reads
// back to the same period; 0 stands for a period of 0.

#include <vector>

#include "device/tools/FieldIo.h"
#include "quorvex/hal/tools/ParameterInfo.h"

namespace quorvex::tools {

struct AntiFlickerLayout {
    const char* param_register;  ///< "param" (IMX636) or "afk_param" (GenX320)
    const char* log_source;
};

std::vector<FullParamteterInfo> antiFlickerParameters(FieldIo io, const AntiFlickerLayout& layout);

/// The frequency of a cut-off period (in 128 µs steps), and back; exposed for the tests.
float afkPeriodToFrequency(uint32_t period);
/// False when the frequency needs a period outside 1 to 255 (0 Hz gives 0).
bool afkFrequencyToPeriod(float frequency, uint32_t& period);

}  // namespace quorvex::tools
