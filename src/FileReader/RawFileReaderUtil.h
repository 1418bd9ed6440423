#pragma once

// Small helpers shared by the RawFileReader sources.

#include <cstdint>
#include <limits>
#include <string>

namespace quorvex::raw_reader {

inline constexpr const char* kSource = "RawFileReader";

inline uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

inline uint64_t saturatingSub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

/// The bookmark side file of a RAW path: its last ".raw" replaced by ".qxmark.tmp"; empty when
/// there is none (the index then lives in memory only).
inline std::string sideFilePath(const std::string& raw_path) {
    const size_t pos = raw_path.rfind(".raw");
    if (pos == std::string::npos) return {};
    std::string path = raw_path;
    path.replace(pos, 4, ".qxmark.tmp");
    return path;
}

}  // namespace quorvex::raw_reader
