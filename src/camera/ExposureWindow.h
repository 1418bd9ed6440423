#pragma once

#include <cstdint>
#include <optional>

#include "quorvex/FusionCameraPrivate.h"

namespace quorvex {

/// The fusion camera's exposure timing: an exposure edge at T (event clock, µs) with an exposure
/// time of E µs frames the window [T - 200 - E, T + 25,720]. The start stops at 0 rather than
/// wrap below it.
struct ExposureWindow {
    /// How long before the edge, besides the exposure time, the exposure starts.
    static constexpr uint64_t kLeadUs = 200;
    /// How long after the edge the exposure ends, whatever the exposure time.
    static constexpr uint64_t kTailUs = 25'720;

    /// The window of the edge at `edge_time`; {0, 0} when the exposure time could not be read
    /// (`exposure_us` empty) or is negative, which no sensor reports.
    static DvsFusionData of(uint64_t edge_time, std::optional<int32_t> exposure_us) {
        if (!exposure_us || *exposure_us < 0) return {};
        const uint64_t lead = kLeadUs + static_cast<uint64_t>(*exposure_us);
        DvsFusionData window;
        window.exposure_start = edge_time > lead ? edge_time - lead : 0;
        window.exposure_end = edge_time + kTailUs;
        return window;
    }

    /// True for the window of an edge whose exposure time could not be read.
    static bool unknown(const DvsFusionData& window) {
        return window.exposure_start == 0 && window.exposure_end == 0;
    }
};

}  // namespace quorvex
