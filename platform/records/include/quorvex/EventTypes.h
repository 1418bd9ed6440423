#pragma once

#include <cstdint>

#include "quorvex/Export.h"

namespace quorvex {

/// One decoded event. Events travel as contiguous ranges [begin, end).
class QX_RECORD Event2D {
public:
    uint16_t x = 0;          ///< column of the pixel
    uint16_t y = 0;          ///< row of the pixel
    uint8_t polarity = 0;    ///< 0 or non-zero
    uint64_t timestamp = 0;  ///< microseconds

    constexpr Event2D() = default;
    constexpr Event2D(uint16_t x_, uint16_t y_, uint8_t polarity_, uint64_t timestamp_)
        : x(x_), y(y_), polarity(polarity_), timestamp(timestamp_) {}

    friend constexpr bool operator==(const Event2D& a, const Event2D& b) {
        return a.x == b.x && a.y == b.y && a.polarity == b.polarity && a.timestamp == b.timestamp;
    }
    friend constexpr bool operator!=(const Event2D& a, const Event2D& b) { return !(a == b); }
};

/// One edge on the external trigger input.
class QX_RECORD EventTriggerIn {
public:
    int16_t polarity = 0;    ///< the edge value
    uint64_t timestamp = 0;  ///< microseconds
    int16_t id = 0;          ///< the trigger channel

    constexpr EventTriggerIn() = default;
    /// Note the argument order: (id, polarity, timestamp).
    constexpr EventTriggerIn(int16_t id_, int16_t polarity_, uint64_t timestamp_)
        : polarity(polarity_), timestamp(timestamp_), id(id_) {}

    friend constexpr bool operator==(const EventTriggerIn& a, const EventTriggerIn& b) {
        return a.polarity == b.polarity && a.timestamp == b.timestamp && a.id == b.id;
    }
    friend constexpr bool operator!=(const EventTriggerIn& a, const EventTriggerIn& b) { return !(a == b); }
};

/// The once-per-second statistics report: the decoder's two counters.
class QX_RECORD QxStatisticInfo {
public:
    uint64_t statisticA = 0;
    uint64_t statisticB = 0;

    constexpr QxStatisticInfo() = default;
    constexpr QxStatisticInfo(uint64_t first, uint64_t second) : statisticA(first), statisticB(second) {}

    friend constexpr bool operator==(const QxStatisticInfo& a, const QxStatisticInfo& b) {
        return a.statisticA == b.statisticA && a.statisticB == b.statisticB;
    }
    friend constexpr bool operator!=(const QxStatisticInfo& a, const QxStatisticInfo& b) { return !(a == b); }
};

}  // namespace quorvex
