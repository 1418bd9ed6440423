#include "CounterWriter.h"

#include <algorithm>

#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex::sim {

namespace {

using E = Evt3Encoder;

constexpr uint16_t timeHigh(uint64_t t) {
    return E::word(E::EVT_TIME_HIGH, static_cast<uint16_t>((t >> 12) & 0xFFF));
}
constexpr uint16_t timeLow(uint64_t t) { return E::word(E::EVT_TIME_LOW, static_cast<uint16_t>(t & 0xFFF)); }

}  // namespace

CounterWriter::CounterWriter(const Params& params)
    : width_(std::max<uint32_t>(params.width, 1)),
      height_(std::max<uint32_t>(params.height, 1)),
      per_us_(std::max<uint32_t>(params.events_per_microsecond, 1)),
      total_(params.total_events),
      trigger_period_(params.trigger_period_us),
      mirror_(params.mirror_x),
      t_(params.start_timestamp),
      next_trigger_(params.start_timestamp) {}

void CounterWriter::advance(uint32_t n) {
    // n never crosses the end of a row nor of a microsecond.
    k_ += n;
    x_ += n;
    if (x_ == width_) {
        x_ = 0;
        if (++y_ == height_) {
            y_ = 0;
            p_ ^= 1;
        }
    }
    sub_ += n;
    if (sub_ == per_us_) {
        sub_ = 0;
        ++t_;
    }
}

size_t CounterWriter::fill(uint8_t* out, size_t capacity_words, uint64_t max_events, uint64_t& events) {
    uint8_t* p = out;
    uint8_t* const end = out + 2 * capacity_words;
    auto emit = [&p](uint16_t w) {
        putWord(p, w);
        p += 2;
    };
    time_set_ = false;
    row_set_ = false;
    uint64_t done = 0;

    while (done < max_events && !finished()) {
        uint64_t limit = max_events - done;
        if (total_ != 0) limit = std::min(limit, total_ - k_);
        const size_t room = static_cast<size_t>(end - p) / 2;

        // One event per microsecond on a row and in an epoch already written: a plain loop of
        // EVT_TIME_LOW / EVT_ADDR_X pairs up to the row's end, the epoch's end or the next edge.
        if (per_us_ == 1 && time_set_ && row_set_ && row_ == y_ && (time_ >> 12) == (t_ >> 12) &&
            !(trigger_period_ != 0 && next_trigger_ <= t_)) {
            uint64_t m = std::min<uint64_t>(width_ - x_, 4096 - (t_ & 0xFFF));
            m = std::min<uint64_t>(m, limit);
            m = std::min<uint64_t>(m, room / 2);
            if (trigger_period_ != 0) m = std::min<uint64_t>(m, next_trigger_ - t_);
            if (m == 0) break;  // the buffer is full
            const auto low0 = static_cast<uint16_t>(timeLow(t_));
            const auto col0 = static_cast<uint16_t>(E::word(E::EVT_ADDR_X, static_cast<uint16_t>(p_ << 11)));
            const auto n = static_cast<uint32_t>(m);
            if (mirror_) {
                for (uint32_t i = 0; i < n; ++i) {
                    putWord(p + 4 * i, static_cast<uint16_t>(low0 + i));
                    putWord(p + 4 * i + 2, static_cast<uint16_t>(col0 | (width_ - 1 - (x_ + i))));
                }
            } else {
                const auto col = static_cast<uint16_t>(col0 | x_);
                for (uint32_t i = 0; i < n; ++i) {
                    putWord(p + 4 * i, static_cast<uint16_t>(low0 + i));
                    putWord(p + 4 * i + 2, static_cast<uint16_t>(col + i));
                }
            }
            p += 4 * static_cast<size_t>(n);
            time_ = t_ + n - 1;
            k_ += n;
            t_ += n;
            x_ += n;
            if (x_ == width_) {
                x_ = 0;
                if (++y_ == height_) {
                    y_ = 0;
                    p_ ^= 1;
                }
            }
            done += n;
            continue;
        }

        // The general step: one run of events at one time on one row.
        uint64_t n = std::min<uint64_t>(width_ - x_, per_us_ - sub_);
        n = std::min(n, limit);
        const bool new_time = !time_set_ || time_ != t_;
        const bool new_high = !time_set_ || (time_ >> 12) != (t_ >> 12);
        const bool edge = new_time && trigger_period_ != 0 && next_trigger_ <= t_;
        const bool new_row = !row_set_ || row_ != y_;
        const size_t head = size_t{new_high} + size_t{new_time} + size_t{edge} + size_t{new_row};
        if (room <= head) break;
        const size_t avail = room - head;
        const bool singles = mirror_ || n <= 2;
        if (singles) {
            n = std::min<uint64_t>(n, avail);
        } else if (1 + (n + 11) / 12 > avail) {
            n = avail >= 2 ? (avail - 1) * 12 : 1;
        }

        if (new_high) emit(timeHigh(t_));
        if (new_time) emit(timeLow(t_));
        time_set_ = true;
        time_ = t_;
        if (edge) {
            const uint16_t value = (trigger_index_ & 1) ? 0 : 1;
            emit(E::word(E::EXT_TRIGGER, value));  // channel 0
            ++trigger_index_;
            next_trigger_ += trigger_period_;
        }
        if (new_row) emit(E::word(E::EVT_ADDR_Y, static_cast<uint16_t>(y_ & 0x7FF)));
        row_set_ = true;
        row_ = y_;

        const auto pol = static_cast<uint16_t>(p_ << 11);
        if (n <= 2 || mirror_) {
            for (uint32_t i = 0; i < n; ++i)
                emit(E::word(E::EVT_ADDR_X, static_cast<uint16_t>(pol | columnWord(x_ + i))));
        } else {
            emit(E::word(E::VECT_BASE_X, static_cast<uint16_t>(pol | x_)));
            const uint64_t full = n / 12;
            for (uint64_t i = 0; i < full; ++i) emit(E::word(E::VECT_12, 0xFFF));
            const auto rest = static_cast<uint32_t>(n % 12);
            if (rest != 0) {
                const auto mask = static_cast<uint16_t>((1u << rest) - 1);
                emit(rest <= 8 ? E::word(E::VECT_8, mask) : E::word(E::VECT_12, mask));
            }
        }
        advance(static_cast<uint32_t>(n));
        done += n;
    }
    events += done;
    return static_cast<size_t>(p - out) / 2;
}

}  // namespace quorvex::sim
