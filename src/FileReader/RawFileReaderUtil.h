#pragma once

// Small helpers shared by the RawFileReader sources.

#include <cstdint>
#include <limits>

namespace quorvex::raw_reader {

inline constexpr const char* kSource = "RawFileReader";

inline uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

inline uint64_t saturatingSub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace quorvex::raw_reader
