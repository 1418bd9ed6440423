/*
 * Puts a 1280 x 720 region of interest window behind the camera tool interface, leaving the
 * window's state and mask writes to tools::RoiWindow.
 */
#include "quorvex/tools/Imx636ROI.h"

#include <utility>

#include "device/tools/RoiWindow.h"

namespace quorvex {

Imx636ROI::Imx636ROI(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "") {
    const tools::FieldIo io = tools::bindFieldIo(this, &Imx636ROI::readField, &Imx636ROI::writeField);
    window_ = std::make_unique<tools::RoiWindow>(io, tools::RoiLayout{1280, 720, "Imx636ROI"});
    // The records call back into window_, which therefore has to exist before this loop and
    // outlive their use.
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
