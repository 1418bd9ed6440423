/*
 * Reads and sets the GenX320's sync mode by name, with the registered "mode" parameter calling
 * getMode() and setMode() so that registry access and direct calls take one path.
 */
#include "quorvex/tools/Genx320Sync.h"

#include <utility>

#include "device/tools/SyncModes.h"

namespace quorvex {

namespace {
// The GenX320 has no sync pad register: a mode is its time base bits alone.
constexpr tools::SyncLayout kLayout{"Genx320Sync", nullptr, nullptr, 0, 0};
}  // namespace

Genx320Sync::Genx320Sync(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "ro/") {
    // The callbacks capture this, so the record must not be called after the tool is gone.
    addRegister2Map(tools::syncModeParameter([this](std::string& value) { return getMode(value); },
                                             [this](const std::string& value) { return setMode(value); }));
}

Genx320Sync::~Genx320Sync() = default;

ToolInfo Genx320Sync::getToolInfo() const {
    return ToolInfo{ToolType::Sync, "Sync", {"mode"}, "Sync of DVS cameras with GenX320 sensors"};
}

bool Genx320Sync::getMode(std::string& mode) {
    return tools::readSyncMode(tools::bindFieldIo(this, &Genx320Sync::readField, &Genx320Sync::writeField),
                               mode);
}

bool Genx320Sync::setMode(const std::string& mode) {
    // kLayout still goes along: its null names stand for the pad register this sensor does not
    // have.
    return tools::writeSyncMode(tools::bindFieldIo(this, &Genx320Sync::readField, &Genx320Sync::writeField),
                                kLayout, mode);
}

}  // namespace quorvex
