#pragma once

// The synchronisation modes of a sensor's time base ("ro/time_base_ctrl"), shared by the Sync
// tools of both sensors.

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace quorvex::tools
