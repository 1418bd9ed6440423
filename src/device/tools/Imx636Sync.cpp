/*
 * Reads and sets the IMX636's sync mode by name; a set also takes the sync pad described by
 * kLayout, while a get does not.
 */
#include "quorvex/tools/Imx636Sync.h"

#include <utility>

#include "device/tools/SyncModes.h"

namespace quorvex {

namespace {
// "pad_sync" of "dig_pad2_ctrl": the sync pad as output (master, 0xC) or input (0xF).
constexpr tools::SyncLayout kLayout{"Imx636Sync", "dig_pad2_ctrl", "pad_sync", 0xC, 0xF};
}  // namespace

Imx636Sync::Imx636Sync(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "ro/") {
    addRegister2Map(tools::syncModeParameter([this](std::string& value) { return getMode(value); },
                                             [this](const std::string& value) { return setMode(value); }));
}

Imx636Sync::~Imx636Sync() = default;

ToolInfo Imx636Sync::getToolInfo() const {
    return ToolInfo{ToolType::Sync, "Sync", {"mode"}, "Sync of DVS cameras with IMX636 sensors"};
}

bool Imx636Sync::getMode(std::string& mode) {
    // readSyncMode() is not given kLayout, so the pad's two values have no part in this call.
    return tools::readSyncMode(tools::bindFieldIo(this, &Imx636Sync::readField, &Imx636Sync::writeField),
                               mode);
}

bool Imx636Sync::setMode(const std::string& mode) {
    // writeFieldAt() is bound in addition to the two accessors getMode() uses, as this is the path
    // that writes.
    return tools::writeSyncMode(
        tools::bindFieldIo(this, &Imx636Sync::readField, &Imx636Sync::writeField, &Imx636Sync::writeFieldAt),
        kLayout, mode);
}

}  // namespace quorvex
