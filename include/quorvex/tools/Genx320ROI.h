#pragma once

#include <memory>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;
namespace tools {
class RoiWindow;
}

/// The region of interest of the GenX320 sensor (320 x 320): a window of columns and rows whose
/// events are kept ("mode" "ROI") or dropped ("RONI") while "enable" is set. The window ("x",
/// "y", "x_width", "y_height", Int) is written to the "roi/td_roi_x.." and "roi/td_roi_y.."
/// masks, one bit per column and row (set: the line is disabled), whenever ROI is enabled or the
/// window changes while it is. A new tool is not enabled, whatever the bring-up left in the
/// device; setting a parameter to the value it has writes nothing.
class QUORVEX_EXPORT Genx320ROI : public CameraToolRegisterWithCallback {
public:
    explicit Genx320ROI(std::shared_ptr<RegisterController> controller);
    ~Genx320ROI() override;

    ToolInfo getToolInfo() const override;

private:
    std::unique_ptr<tools::RoiWindow> window_;
};

}  // namespace quorvex
