#include "quorvex/tools/Genx320Sync.h"

#include <utility>

#include "device/tools/SyncModes.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
constexpr const char* kTimeBase = "time_base_ctrl";
}  // namespace

Genx320Sync::Genx320Sync(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "ro/") {
    EnumParameterInfo mode;
    mode.values = tools::syncModes();
    mode.default_value = "standalone";
    mode.getter = [this](std::string& value) { return getMode(value); };
    mode.setter = [this](const std::string& value) { return setMode(value); };
    addRegister2Map(FullParamteterInfo("mode", "Set the synchronisation mode: standalone, master or slave",
                                       ToolParameterType::Enum, mode));
}

Genx320Sync::~Genx320Sync() = default;

ToolInfo Genx320Sync::getToolInfo() const {
    return ToolInfo{ToolType::Sync, "Sync", {"mode"}, "Sync of DVS cameras with GenX320 sensors"};
}

bool Genx320Sync::getMode(std::string& mode) {
    tools::TimeBaseBits bits{};
    if (!readField(kTimeBase, "time_base_mode", bits.time_base_mode) ||
        !readField(kTimeBase, "external_mode", bits.external_mode) ||
        !readField(kTimeBase, "external_mode_enable", bits.external_mode_enable))
        return false;
    mode = tools::syncMode(bits);
    return true;
}

bool Genx320Sync::setMode(const std::string& mode) {
    tools::TimeBaseBits bits{};
    if (!tools::syncBits(mode, bits)) {
        QX_LOG(Warning, "Genx320Sync", "Unknown sync mode %s", mode.c_str());
        return false;
    }
    return writeField(kTimeBase, "time_base_mode", bits.time_base_mode) &&
           writeField(kTimeBase, "external_mode", bits.external_mode) &&
           writeField(kTimeBase, "external_mode_enable", bits.external_mode_enable);
}

}  // namespace quorvex
