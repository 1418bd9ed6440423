#pragma once

#include <cstdint>
#include <string>

namespace quorvex {

/// The serial number as it may appear in a file name: its letters, digits, '-' and '_' only.
std::string safeCacheSerial(const std::string& serial);

/// The cache file of that index: `directory`/<safe serial>_<index>quorvex.raw.tmp. Empty when
/// the path would not name a file directly inside `directory`.
std::string cacheFileName(const std::string& directory, const std::string& serial, int32_t index);

}  // namespace quorvex
