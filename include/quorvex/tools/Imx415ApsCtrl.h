#pragma once

#include <memory>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;

/// Frame control of the fusion camera's IMX415 (APS) sensor, on the camera board's registers:
///   "auto_exposure"      Bool  "aps_exposure"      / "aps_auto_exposure_en"
///   "auto_gain"          Bool  "aps_auto_gain"     / "aps_auto_gain_en"
///   "auto_white_balance" Bool  "aps_white_balance" / "aps_auto_white_balance_en"
///   "black_level"        Int   "aps_blk_level"     / "aps_blk_level_offset" (0 to 1023)
///   "exposure_time"      Int   "aps_shutter"       / "aps_shutter_sweep_time" (µs, 0 to 1048575)
///   "gain"               Int   "aps_gain_control"  / "aps_gain_pgc" (0 to 255)
class QUORVEX_EXPORT Imx415ApsCtrl : public CameraToolRegisterWithCallback {
public:
    explicit Imx415ApsCtrl(std::shared_ptr<RegisterController> controller);
    ~Imx415ApsCtrl() override;

    /// The parameter names are the registered ones, in ascending order.
    ToolInfo getToolInfo() const override;
};

}  // namespace quorvex
