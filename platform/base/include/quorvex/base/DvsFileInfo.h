/*
 * A plain record of a RAW recording's header values, filled by the caller and turned into header
 * text by generateDvsFileHeader.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "quorvex/Export.h"

namespace quorvex {

/// What the header of a RAW recording holds.
class QX_BASE_EXPORT DvsFileInfo {
public:
    uint64_t dvs_start_timestamp = 0;
    // Not part of the header text: generateDvsFileHeader writes neither this nor aps_reserved.
    uint64_t dvs_reserved = 0;
    uint64_t aps_start_timestamp = 0;
    uint64_t aps_reserved = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    std::string serial_number;
    std::chrono::system_clock::time_point date{};  ///< the clock's epoch by default

    DvsFileInfo() = default;
    // The two start times alternate with their reserved values, and all four are uint64_t, so
    // swapped arguments compile without a warning.
    DvsFileInfo(uint64_t dvs_start, uint64_t dvs_res, uint64_t aps_start, uint64_t aps_res, uint16_t w,
                uint16_t h, std::string serial, std::chrono::system_clock::time_point d)
        : dvs_start_timestamp(dvs_start),
          dvs_reserved(dvs_res),
          aps_start_timestamp(aps_start),
          aps_reserved(aps_res),
          width(w),
          height(h),
          serial_number(std::move(serial)),
          date(d) {}
    DvsFileInfo(const DvsFileInfo&) = default;
    DvsFileInfo& operator=(const DvsFileInfo&) = default;
    DvsFileInfo(DvsFileInfo&&) noexcept = default;
    DvsFileInfo& operator=(DvsFileInfo&&) noexcept = default;
};

}  // namespace quorvex
