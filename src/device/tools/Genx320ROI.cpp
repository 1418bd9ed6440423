#include "quorvex/tools/Genx320ROI.h"

#include <utility>

#include "device/tools/RoiWindow.h"

namespace quorvex {

Genx320ROI::Genx320ROI(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "") {
    tools::FieldIo io;
    io.read = [this](const std::string& reg, const std::string& field, uint32_t& value) {
        return readField(reg, field, value);
    };
    io.write = [this](const std::string& reg, const std::string& field, uint32_t value) {
        return writeField(reg, field, value);
    };
    window_ = std::make_unique<tools::RoiWindow>(io, tools::RoiLayout{320, 320, "Genx320ROI"});
    for (const auto& param : window_->parameters()) addRegister2Map(param);
}

Genx320ROI::~Genx320ROI() = default;

ToolInfo Genx320ROI::getToolInfo() const {
    return ToolInfo{ToolType::ROI,
                    "ROI",
                    {"enable", "mode", "x", "y", "x_width", "y_height"},
                    "ROI of DVS cameras with GenX320 sensor"};
}

}  // namespace quorvex
