#include "quorvex/tools/Genx320AntiFlicker.h"

#include <utility>

#include "device/tools/AntiFlickerParams.h"

namespace quorvex {

Genx320AntiFlicker::Genx320AntiFlicker(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "afk/") {
    tools::FieldIo io;
    io.read = [this](const std::string& reg, const std::string& field, uint32_t& value) {
        return readField(reg, field, value);
    };
    io.write = [this](const std::string& reg, const std::string& field, uint32_t value) {
        return writeField(reg, field, value);
    };
    for (const auto& param : tools::antiFlickerParameters(io, {"afk_param", "Genx320AntiFlicker"}))
        addRegister2Map(param);
}

Genx320AntiFlicker::~Genx320AntiFlicker() = default;

ToolInfo Genx320AntiFlicker::getToolInfo() const {
    return ToolInfo{ToolType::AntiFlicker, "AntiFlicker", registeredNames(),
                    "Anti flicker of DVS cameras with GenX320 sensor."};
}

}  // namespace quorvex
