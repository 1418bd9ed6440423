#pragma once

// The synchronisation modes of a sensor's time base ("ro/time_base_ctrl"), shared by the Sync
// tools of both sensors.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/tools/FieldIo.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/tools/ParameterInfo.h"

namespace quorvex::tools {

struct TimeBaseBits {
    uint32_t time_base_mode;        ///< 0: internal time base, 1: taken from the sync input
    uint32_t external_mode;         ///< 1: drives the sync output (master)
    uint32_t external_mode_enable;  ///< 1: the sync pins are in use
};

inline const std::vector<std::string>& syncModes() {
    static const std::vector<std::string> modes{"standalone", "master", "slave"};
    return modes;
}

/// False for a name that is not a mode.
inline bool syncBits(const std::string& mode, TimeBaseBits& bits) {
    if (mode == "standalone")
        bits = {0, 0, 0};
    else if (mode == "master")
        bits = {0, 1, 1};
    else if (mode == "slave")
        bits = {1, 0, 1};
    else
        return false;
    return true;
}

inline std::string syncMode(const TimeBaseBits& bits) {
    if (!bits.external_mode_enable) return "standalone";
    if (bits.time_base_mode) return "slave";
    return bits.external_mode ? "master" : "standalone";
}

/// What a sensor adds to the time base writes of a mode.
struct SyncLayout {
    const char* log_source;
    /// The sync pad, switched to `pad_output` (master) or `pad_input` (the other modes) before
    /// the time base is written; null when the sensor has none. A full register name.
    const char* pad_register;
    const char* pad_field;
    uint32_t pad_output;
    uint32_t pad_input;
};

/// The registry record of "mode", reading and writing through `getter` / `setter`.
inline FullParamteterInfo syncModeParameter(std::function<bool(std::string&)> getter,
                                            std::function<bool(const std::string&)> setter) {
    EnumParameterInfo mode;
    mode.values = syncModes();
    mode.default_value = "standalone";
    mode.getter = std::move(getter);
    mode.setter = std::move(setter);
    return FullParamteterInfo("mode", "Set the synchronisation mode: standalone, master or slave",
                              ToolParameterType::Enum, mode);
}

/// The mode the time base register holds ("time_base_ctrl" of the tool's group).
inline bool readSyncMode(const FieldIo& io, std::string& mode) {
    TimeBaseBits bits{};
    if (!io.readAll("time_base_ctrl", {{"time_base_mode", &bits.time_base_mode},
                                       {"external_mode", &bits.external_mode},
                                       {"external_mode_enable", &bits.external_mode_enable}}))
        return false;
    mode = syncMode(bits);
    return true;
}

/// Writes the sync pad (if any), then the time base bits of `mode`; an unknown mode is
/// refused with a warning before anything is written.
inline bool writeSyncMode(const FieldIo& io, const SyncLayout& layout, const std::string& mode) {
    TimeBaseBits bits{};
    if (!syncBits(mode, bits)) {
        QX_LOG(Warning, layout.log_source, "Unknown sync mode %s", mode.c_str());
        return false;
    }
    if (layout.pad_register && !io.writeAt(layout.pad_register, layout.pad_field,
                                           mode == "master" ? layout.pad_output : layout.pad_input))
        return false;
    return io.writeAll("time_base_ctrl", {{"time_base_mode", bits.time_base_mode},
                                          {"external_mode", bits.external_mode},
                                          {"external_mode_enable", bits.external_mode_enable}});
}

}  // namespace quorvex::tools
