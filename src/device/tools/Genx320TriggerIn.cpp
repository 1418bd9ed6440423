/*
 * Turns one register field, "ext_trigger_in_en" of "control", into the Bool parameter "enable",
 * using the shared field parameter helper for both directions.
 */
#include "quorvex/tools/Genx320TriggerIn.h"

#include <utility>

#include "device/tools/FieldParameter.h"

namespace quorvex {

namespace {
// As the type is Bool, fieldParameter() does not use the 0 to 1 range or the unit. The default 0
// becomes false, a non-zero field reads as true, and a write sends exactly 1 or 0.
constexpr tools::FieldBinding kEnable = {"enable",
                                         "control",
                                         "ext_trigger_in_en",
                                         ToolParameterType::Bool,
                                         0,
                                         1,
                                         0,
                                         "",
                                         "Set whether trigger edges reach the event stream"};
}

Genx320TriggerIn::Genx320TriggerIn(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "edf/") {
    addRegister2Map(tools::fieldParameter(
        kEnable, tools::bindFieldIo(this, &Genx320TriggerIn::readField, &Genx320TriggerIn::writeField)));
}

Genx320TriggerIn::~Genx320TriggerIn() = default;

ToolInfo Genx320TriggerIn::getToolInfo() const {
    return ToolInfo{
        ToolType::TriggerIn, "TriggerIn", {"enable"}, "Trigger in of DVS cameras with GenX320 sensor"};
}

}  // namespace quorvex
