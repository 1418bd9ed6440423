#pragma once

#include <cstdint>
#include <vector>

#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"

namespace quorvex {

/// Writes EVT 3.0 words (for tests and the simulated cameras). Time words are emitted only
/// when the time changes; rows only when the row changes; runs of events on one row at one
/// time with the same polarity and rising x are packed into vector words, so a decoder gives
/// back the same events in the same order. A forward jump of 2^23 us or more is written with
/// intermediate TIME_HIGH words, so that a decoder that read the stream from its start counts
/// every wrap; the first time after construction or reset() is written as it is.
class QX_HAL_EXPORT Evt3Encoder {
public:
    /// Word types.
    enum : uint16_t {
        EVT_ADDR_Y = 0x0,
        EVT_ADDR_X = 0x2,
        VECT_BASE_X = 0x3,
        VECT_12 = 0x4,
        VECT_8 = 0x5,
        EVT_TIME_LOW = 0x6,
        CONTINUED_4 = 0x7,
        EVT_TIME_HIGH = 0x8,
        EXT_TRIGGER = 0xA,
        OTHERS = 0xE,
        CONTINUED_12 = 0xF,
    };

    static constexpr uint16_t word(uint16_t type, uint16_t payload) {
        return static_cast<uint16_t>((type << 12) | (payload & 0x0FFF));
    }
    /// The EXT_TRIGGER word of an edge: `value` (0 falling, 1 rising) on `channel`.
    static constexpr uint16_t triggerWord(int16_t channel, int16_t value) {
        return word(EXT_TRIGGER, static_cast<uint16_t>(((channel & 0xF) << 8) | (value & 1)));
    }

    /// Forgets the current time and row, so the next event writes them again.
    void reset();
    /// Events in time order (a time that goes back is written as it is).
    void addEvents(const Event2D* begin, const Event2D* end);
    void addEvent(const Event2D& event) { addEvents(&event, &event + 1); }
    void addTrigger(uint64_t timestamp, int16_t channel, int16_t value);
    /// Writes TIME_HIGH and TIME_LOW for `timestamp` (both, even when unchanged).
    void addTime(uint64_t timestamp);
    void addWord(uint16_t w);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> take();
    void clear() { bytes_.clear(); }

private:
    void setTime(uint64_t timestamp);
    void setRow(uint16_t y);

    std::vector<uint8_t> bytes_;
    bool have_time_ = false;
    uint64_t time_ = 0;
    bool have_row_ = false;
    uint16_t row_ = 0;
};

}  // namespace quorvex
