#pragma once

#include <memory>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;

/// The event trail filter of the IMX636 sensor ("stc/" registers): drops the burst of events that
/// follows the first event of a pixel ("STC_CUT_TRAIL", "STC_KEEP_TRAIL") or the trail itself
/// ("TRAIL"). Parameters: "enable" (Bool), "threshold" (Int, µs), "type" (Enum).
class QUORVEX_EXPORT Imx636EventTrailFilter : public CameraToolRegisterWithCallback {
public:
    explicit Imx636EventTrailFilter(std::shared_ptr<RegisterController> controller);
    ~Imx636EventTrailFilter() override;

    ToolInfo getToolInfo() const override;
};

}  // namespace quorvex
