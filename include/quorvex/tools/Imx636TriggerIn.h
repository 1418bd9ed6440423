#pragma once

#include <memory>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;

/// The external trigger input: "enable" (Bool) is the field "trigger_in_en" of "edf/trigger_in";
/// while it is set, edges on the input reach the event stream as trigger events.
class QUORVEX_EXPORT Imx636TriggerIn : public CameraToolRegisterWithCallback {
public:
    explicit Imx636TriggerIn(std::shared_ptr<RegisterController> controller);
    ~Imx636TriggerIn() override;

    ToolInfo getToolInfo() const override;
};

}  // namespace quorvex
