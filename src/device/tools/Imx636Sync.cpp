#include "quorvex/tools/Imx636Sync.h"

#include <utility>

#include "device/tools/SyncModes.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
constexpr const char* kTimeBase = "time_base_ctrl";
// "pad_sync" of "dig_pad2_ctrl": the sync pad as output (master) or input.
constexpr uint32_t kPadSyncOutput = 0xC;
constexpr uint32_t kPadSyncInput = 0xF;
}  // namespace

Imx636Sync::Imx636Sync(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "ro/") {
    EnumParameterInfo mode;
    mode.values = tools::syncModes();
    mode.default_value = "standalone";
    mode.getter = [this](std::string& value) { return getMode(value); };
    mode.setter = [this](const std::string& value) { return setMode(value); };
    addRegister2Map(FullParamteterInfo("mode", "Set the synchronisation mode: standalone, master or slave",
                                       ToolParameterType::Enum, mode));
}

Imx636Sync::~Imx636Sync() = default;

ToolInfo Imx636Sync::getToolInfo() const {
    return ToolInfo{ToolType::Sync, "Sync", {"mode"}, "Sync of DVS cameras with IMX636 sensors"};
}

bool Imx636Sync::getMode(std::string& mode) {
    tools::TimeBaseBits bits{};
    if (!readField(kTimeBase, "time_base_mode", bits.time_base_mode) ||
        !readField(kTimeBase, "external_mode", bits.external_mode) ||
        !readField(kTimeBase, "external_mode_enable", bits.external_mode_enable))
        return false;
    mode = tools::syncMode(bits);
    return true;
}

bool Imx636Sync::setMode(const std::string& mode) {
    tools::TimeBaseBits bits{};
    if (!tools::syncBits(mode, bits)) {
        QX_LOG(Warning, "Imx636Sync", "Unknown sync mode %s", mode.c_str());
        return false;
    }
    if (!writeFieldAt("dig_pad2_ctrl", "pad_sync", mode == "master" ? kPadSyncOutput : kPadSyncInput))
        return false;
    return writeField(kTimeBase, "time_base_mode", bits.time_base_mode) &&
           writeField(kTimeBase, "external_mode", bits.external_mode) &&
           writeField(kTimeBase, "external_mode_enable", bits.external_mode_enable);
}

}  // namespace quorvex
