#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex {

namespace {

// A decoder counts a wrap when TIME_HIGH falls by more than half its range, so a forward jump of
// the 36-bit high counter must be written in steps of at most this many units.
constexpr uint64_t kMaxHighStep = 2047;

}  // namespace

void Evt3Encoder::reset() {
    have_time_ = false;
    have_row_ = false;
}

void Evt3Encoder::addWord(uint16_t w) {
    bytes_.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(w >> 8));
}

std::vector<uint8_t> Evt3Encoder::take() {
    std::vector<uint8_t> out;
    out.swap(bytes_);
    return out;
}

void Evt3Encoder::addTime(uint64_t timestamp) {
    const uint64_t high = timestamp >> 12;
    if (have_time_ && timestamp > time_) {
        // Intermediate TIME_HIGH words keep every wrap visible to the decoder.
        for (uint64_t cur = time_ >> 12; high - cur > kMaxHighStep;) {
            cur += kMaxHighStep;
            addWord(word(EVT_TIME_HIGH, static_cast<uint16_t>(cur & 0xFFF)));
        }
    }
    addWord(word(EVT_TIME_HIGH, static_cast<uint16_t>(high & 0xFFF)));
    addWord(word(EVT_TIME_LOW, static_cast<uint16_t>(timestamp & 0xFFF)));
    have_time_ = true;
    time_ = timestamp;
}

void Evt3Encoder::setTime(uint64_t timestamp) {
    if (have_time_ && timestamp == time_) return;
    if (have_time_ && (timestamp >> 12) == (time_ >> 12)) {
        addWord(word(EVT_TIME_LOW, static_cast<uint16_t>(timestamp & 0xFFF)));
        time_ = timestamp;
        return;
    }
    addTime(timestamp);
}

void Evt3Encoder::setRow(uint16_t y) {
    if (have_row_ && y == row_) return;
    addWord(word(EVT_ADDR_Y, y & 0x7FF));
    have_row_ = true;
    row_ = y;
}

void Evt3Encoder::addTrigger(uint64_t timestamp, int16_t channel, int16_t value) {
    setTime(timestamp);
    addWord(triggerWord(channel, value));
}

void Evt3Encoder::addEvents(const Event2D* begin, const Event2D* end) {
    const Event2D* it = begin;
    while (it != end) {
        // A run: one time, one row, one polarity, x strictly increasing (so decoding keeps the order).
        const uint16_t pol = it->polarity ? 1 : 0;
        const Event2D* run_end = it + 1;
        while (run_end != end && run_end->timestamp == it->timestamp && run_end->y == it->y &&
               (run_end->polarity ? 1 : 0) == pol && run_end->x > (run_end - 1)->x)
            ++run_end;

        setTime(it->timestamp);
        setRow(it->y);
        const uint16_t pol_bit = static_cast<uint16_t>(pol << 11);
        bool have_base = false;
        uint32_t base = 0;
        while (it != run_end) {
            if (run_end - it == 1) {
                addWord(word(EVT_ADDR_X, pol_bit | (it->x & 0x7FF)));
                ++it;
                break;
            }
            if (!have_base || it->x >= base + 12) {
                base = it->x;
                addWord(word(VECT_BASE_X, static_cast<uint16_t>(pol_bit | (base & 0x7FF))));
                have_base = true;
            }
            const uint32_t span = ((run_end - 1)->x < base + 8) ? 8 : 12;
            uint16_t mask = 0;
            for (; it != run_end && it->x < base + span; ++it)
                mask |= static_cast<uint16_t>(1u << (it->x - base));
            addWord(word(span == 8 ? VECT_8 : VECT_12, mask));
            base += span;
        }
    }
}

}  // namespace quorvex
