#pragma once

#include <cstdint>
#include <istream>

#include "quorvex/Export.h"
#include "quorvex/hal/Decoder.h"

namespace quorvex {

/// Restarting EVT3 decoding in the middle of a recorded stream. The row and the vector base last
/// across words, so a decoder that starts inside a payload needs the words before the start: a
/// short stretch of them is read back, and a long one when that did not set both.
class QX_HAL_EXPORT Evt3Restart {
public:
    /// The stretches of words read back before a restart point, shortest first (bytes).
    static constexpr uint64_t kShortHistory = 4096;
    static constexpr uint64_t kLongHistory = 256 * 1024;

    /// Puts `decoder` where decoding the payload of `stream` from `payload_start` up to `at` would
    /// leave it, with the time `timestamp`: the row and the vector base from the words before `at`
    /// (as at the payload's start when there are none), no byte pending. The stream's position
    /// is left anywhere. Returns true when the state is exact: the words read back set both, or
    /// `at` is the payload's start. A decoder of another format only gets the time.
    static bool restart(Decoder& decoder, std::istream& stream, uint64_t payload_start, uint64_t at,
                        uint64_t timestamp);

    /// The latest time that the words of [begin, end) before their first event give when they are
    /// read from `timestamp` (in its epoch and EVT_TIME_HIGH step, as a decoder seeded with it
    /// reads them, but not raised to it), for a decoder of the geometry of `like`. False when they
    /// give no time at all.
    static bool timeBeforeFirstEvent(const Decoder& like, const uint8_t* begin, const uint8_t* end,
                                     uint64_t timestamp, uint64_t& time);
};

}  // namespace quorvex
