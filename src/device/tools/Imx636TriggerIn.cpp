/*
 * Switches the IMX636's trigger input through a single Bool parameter, "enable", bound to the
 * register field "trigger_in_en".
 */
#include "quorvex/tools/Imx636TriggerIn.h"

#include <utility>

#include "device/tools/FieldParameter.h"

namespace quorvex {

namespace {
// The values follow FieldBinding's member order: parameter, register, field, type, minimum,
// maximum, default, unit, description. Swapping the register and field names would still compile
// but address the wrong field.
constexpr tools::FieldBinding kEnable = {"enable",
                                         "trigger_in",
                                         "trigger_in_en",
                                         ToolParameterType::Bool,
                                         0,
                                         1,
                                         0,
                                         "",
                                         "Set whether trigger edges reach the event stream"};
}

Imx636TriggerIn::Imx636TriggerIn(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "edf/") {
    // The helper copies the register and field names into its callbacks.
    addRegister2Map(tools::fieldParameter(
        kEnable, tools::bindFieldIo(this, &Imx636TriggerIn::readField, &Imx636TriggerIn::writeField)));
}

Imx636TriggerIn::~Imx636TriggerIn() = default;

ToolInfo Imx636TriggerIn::getToolInfo() const {
    return ToolInfo{
        ToolType::TriggerIn, "TriggerIn", {"enable"}, "Trigger in of DVS cameras with IMX636 sensors"};
}

}  // namespace quorvex
