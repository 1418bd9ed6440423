#include "quorvex/tools/Imx636ROI.h"

#include <utility>

#include "device/tools/RoiWindow.h"

namespace quorvex {

Imx636ROI::Imx636ROI(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "") {
    tools::FieldIo io;
    io.read = [this](const std::string& reg, const std::string& field, uint32_t& value) {
        return readField(reg, field, value);
    };
    io.write = [this](const std::string& reg, const std::string& field, uint32_t value) {
        return writeField(reg, field, value);
    };
    window_ = std::make_unique<tools::RoiWindow>(io, tools::RoiLayout{1280, 720, "Imx636ROI"});
    for (const auto& param : window_->parameters()) addRegister2Map(param);
}

Imx636ROI::~Imx636ROI() = default;

ToolInfo Imx636ROI::getToolInfo() const {
    return ToolInfo{ToolType::ROI,
                    "ROI",
                    {"enable", "mode", "x", "y", "x_width", "y_height"},
                    "ROI of DVS cameras with IMX636 sensor"};
}

}  // namespace quorvex
