#pragma once

#include <memory>
#include <string>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;

/// Synchronisation of several cameras: the Enum parameter "mode" is "standalone" (own time
/// base), "master" (own time base, driven out to the sync output) or "slave" (time base taken
/// from the sync input), the fields "time_base_mode", "external_mode" and
/// "external_mode_enable" of "ro/time_base_ctrl". On the IMX636 the
/// sync pad is also switched between output (master) and input ("dig_pad2_ctrl", "pad_sync").
class QUORVEX_EXPORT Imx636Sync : public CameraToolRegisterWithCallback {
public:
    explicit Imx636Sync(std::shared_ptr<RegisterController> controller);
    ~Imx636Sync() override;

    ToolInfo getToolInfo() const override;

    bool getMode(std::string& mode);
    bool setMode(const std::string& mode);
};

}  // namespace quorvex
