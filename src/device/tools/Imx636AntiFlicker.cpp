/*
 * Offers the IMX636's anti-flicker parameters as a camera tool, with records built by the same
 * helper as the GenX320 tool and bound to this object's readField() and writeField().
 */
#include "quorvex/tools/Imx636AntiFlicker.h"

#include <utility>

#include "device/tools/AntiFlickerParams.h"

namespace quorvex {

Imx636AntiFlicker::Imx636AntiFlicker(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "afk/") {
    const tools::FieldIo io =
        tools::bindFieldIo(this, &Imx636AntiFlicker::readField, &Imx636AntiFlicker::writeField);
    for (const auto& param : tools::antiFlickerParameters(io, {"param", "Imx636AntiFlicker"}))
        addRegister2Map(param);
}

Imx636AntiFlicker::~Imx636AntiFlicker() = default;

ToolInfo Imx636AntiFlicker::getToolInfo() const {
    // The names come from registeredNames() instead of a hand-written list.
    return ToolInfo{ToolType::AntiFlicker, "AntiFlicker", registeredNames(),
                    "Anti flicker of DVS cameras with IMX636 sensor."};
}

}  // namespace quorvex
