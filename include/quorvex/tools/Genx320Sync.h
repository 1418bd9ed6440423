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
/// "external_mode_enable" of "ro/time_base_ctrl".
class QUORVEX_EXPORT Genx320Sync : public CameraToolRegisterWithCallback {
public:
    explicit Genx320Sync(std::shared_ptr<RegisterController> controller);
    ~Genx320Sync() override;

    ToolInfo getToolInfo() const override;

    bool getMode(std::string& mode);
    bool setMode(const std::string& mode);
};

}  // namespace quorvex
