#pragma once

#include <memory>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;

/// The external trigger input: "enable" (Bool) is the field "ext_trigger_in_en" of "edf/control";
/// while it is set, edges on the input reach the event stream as trigger events.
class QUORVEX_EXPORT Genx320TriggerIn : public CameraToolRegisterWithCallback {
public:
    explicit Genx320TriggerIn(std::shared_ptr<RegisterController> controller);
    ~Genx320TriggerIn() override;

    ToolInfo getToolInfo() const override;
};

}  // namespace quorvex
