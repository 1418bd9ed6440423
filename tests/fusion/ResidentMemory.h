#pragma once

// The resident memory of this process, as the system reports it in /proc/self/status (absent
// elsewhere: the callers skip then).

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quorvex::test {

/// Bytes of this process's memory that are resident now, if the system tells.
inline std::optional<uint64_t> residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        uint64_t kib = 0;
        std::string unit;
        if (fields >> kib >> unit && unit == "kB") return kib * 1024;
    }
    return std::nullopt;
}

}  // namespace quorvex::test
