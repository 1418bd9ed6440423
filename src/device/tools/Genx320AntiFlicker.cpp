/*
 * Offers the GenX320's anti-flicker parameters as a camera tool: the constructor registers
 * ready-made records bound to this object's own field access, so the class itself holds no
 * anti-flicker logic.
 */
#include "quorvex/tools/Genx320AntiFlicker.h"

#include <utility>

#include "device/tools/AntiFlickerParams.h"

namespace quorvex {

Genx320AntiFlicker::Genx320AntiFlicker(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "afk/") {
    const tools::FieldIo io =
        tools::bindFieldIo(this, &Genx320AntiFlicker::readField, &Genx320AntiFlicker::writeField);
    // "afk_param" is the name given for this sensor; the IMX636 tool passes "param" instead.
    for (const auto& param : tools::antiFlickerParameters(io, {"afk_param", "Genx320AntiFlicker"}))
        addRegister2Map(param);
}

Genx320AntiFlicker::~Genx320AntiFlicker() = default;

ToolInfo Genx320AntiFlicker::getToolInfo() const {
    return ToolInfo{ToolType::AntiFlicker, "AntiFlicker", registeredNames(),
                    "Anti flicker of DVS cameras with GenX320 sensor."};
}

}  // namespace quorvex
