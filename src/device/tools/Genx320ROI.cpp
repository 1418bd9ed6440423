/*
 * Exposes a 320 x 320 region of interest window as a camera tool; the window object holds the
 * coordinates and does the register writes.
 */
#include "quorvex/tools/Genx320ROI.h"

#include <utility>

#include "device/tools/RoiWindow.h"

namespace quorvex {

Genx320ROI::Genx320ROI(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "") {
    const tools::FieldIo io = tools::bindFieldIo(this, &Genx320ROI::readField, &Genx320ROI::writeField);
    // The records made below point into this window, so it must not be replaced while they are
    // registered.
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
