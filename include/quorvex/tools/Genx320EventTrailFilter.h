#pragma once

#include <memory>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;

/// The event trail filter of the GenX320 sensor ("stc/" registers): drops the burst of events that
/// follows the first event of a pixel ("STC_CUT_TRAIL", "STC_KEEP_TRAIL") or the trail itself
/// ("TRAIL"). Parameters: "enable" (Bool), "threshold" (Int, µs), "type" (Enum).
class QUORVEX_EXPORT Genx320EventTrailFilter : public CameraToolRegisterWithCallback {
public:
    explicit Genx320EventTrailFilter(std::shared_ptr<RegisterController> controller);
    ~Genx320EventTrailFilter() override;

    ToolInfo getToolInfo() const override;
};

}  // namespace quorvex
