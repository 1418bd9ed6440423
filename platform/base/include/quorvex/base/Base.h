#pragma once

// Small conversions of the base library: RAW header text, the header's date, byte order,
// local strings.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvex/Export.h"
#include "quorvex/base/DvsFileInfo.h"

namespace quorvex {

/// The header text of a RAW recording: "%" lines, each ending with a line feed, with
///   "% format EVT3;height=H;width=W", "% evt 3.0", "% serial_number S", "% dvs_start_timestamp T",
///   "% aps_start_timestamp T", "% date D" (local time, at most 25 characters) and last "% end".
/// Control characters in a value are replaced, so no value can start a header line of its own.
QX_BASE_EXPORT std::string generateDvsFileHeader(DvsFileInfo& info);

/// The date text written after "% date " (the inverse of parseLocalTimeString).
QX_BASE_EXPORT std::string formatLocalTimeString(std::chrono::system_clock::time_point time);

/// Parses the text of "% date " (local time). Bad text gives the clock's epoch; never throws.
QX_BASE_EXPORT std::chrono::system_clock::time_point parseLocalTimeString(const std::string& text);

/// The same text in UTF-8 (identity where the local code page is UTF-8).
QX_BASE_EXPORT std::string local8bitToUtf8(const std::string& text);

/// Swaps the two bytes of every 16-bit word in place; an odd trailing byte stays as it is.
QX_BASE_EXPORT void convertEndian(std::vector<uint8_t>& bytes);

}  // namespace quorvex
