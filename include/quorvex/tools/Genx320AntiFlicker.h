#pragma once

#include <memory>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;

/// The anti-flicker filter of the GenX320 sensor ("afk/" registers): drops (or keeps only) the
/// events of pixels that blink within a frequency band. Parameters: "enable" (Bool),
/// "filtering_mode" (Enum "BAND_STOP" / "BAND_PASS"), "high_frequency" and "low_frequency"
/// (Float, Hz, the band's edges as the filter's cut-off periods in 128 µs steps express them),
/// "start_threshold" and "stop_threshold" (Int, 0 to 7).
class QUORVEX_EXPORT Genx320AntiFlicker : public CameraToolRegisterWithCallback {
public:
    explicit Genx320AntiFlicker(std::shared_ptr<RegisterController> controller);
    ~Genx320AntiFlicker() override;

    /// The parameter names are the registered ones, in ascending order.
    ToolInfo getToolInfo() const override;
};

}  // namespace quorvex
