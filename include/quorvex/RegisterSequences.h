#pragma once

// The register programs of the event sensors: constant sequences of writes, masked writes and
// delays (microseconds), built once when the library is loaded and shared read-only by every
// driver. The register controller carries a sequence out step by step, in order.

#include <vector>

#include "quorvex/Export.h"
#include "quorvex/RegisterOperation.h"

namespace quorvex {

/// IMX636 stop; also the first sequence of its initialisation. 7 steps.
QUORVEX_EXPORT extern const std::vector<RegisterOperation> imx636StopSequence;
/// IMX636 initialisation, first part. 27 steps.
QUORVEX_EXPORT extern const std::vector<RegisterOperation> imx636InitSequenceA;
/// IMX636 initialisation, second part. 81 steps.
QUORVEX_EXPORT extern const std::vector<RegisterOperation> imx636InitSequenceB;
/// IMX636 start, after the data stream has started. 5 steps.
QUORVEX_EXPORT extern const std::vector<RegisterOperation> imx636StartSequence;
/// GenX320 pre-initialisation. 7 steps.
QUORVEX_EXPORT extern const std::vector<RegisterOperation> genx320PreInitSequence;
/// GenX320 initialisation. 28 steps.
QUORVEX_EXPORT extern const std::vector<RegisterOperation> genx320InitSequence;

}  // namespace quorvex
