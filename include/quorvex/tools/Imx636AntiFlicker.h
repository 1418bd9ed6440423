#pragma once

#include <memory>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;

/// The anti-flicker filter of the IMX636 sensor ("afk/" registers): drops (or keeps only) the
/// events of pixels that blink within a frequency band. Parameters: "enable" (Bool),
/// "filtering_mode" (Enum "BAND_STOP" / "BAND_PASS"), "high_frequency" and "low_frequency"
/// (Float, Hz, the band's edges as the filter's cut-off periods in 128 µs steps express them),
/// "start_threshold" and "stop_threshold" (Int, 0 to 7).
class QUORVEX_EXPORT Imx636AntiFlicker : public CameraToolRegisterWithCallback {
public:
    explicit Imx636AntiFlicker(std::shared_ptr<RegisterController> controller);
    ~Imx636AntiFlicker() override;

    /// The parameter names are the registered ones, in ascending order.
    ToolInfo getToolInfo() const override;
};

}  // namespace quorvex
