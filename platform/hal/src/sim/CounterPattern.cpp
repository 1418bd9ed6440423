/*
 * Computes the counter test sequence in two ways: event() derives any event directly from its
 * index, while CounterChecker steps through the same sequence with carrying counters and compares
 * what it is fed. Its position carries over between feed() calls, so batches must arrive in stream
 * order.
 */
#include <algorithm>

#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

Event2D CounterPattern::event(uint64_t k, uint16_t width, uint16_t height, uint32_t events_per_microsecond,
                              uint64_t start_timestamp) {
    const uint64_t w = std::max<uint16_t>(width, 1);
    const uint64_t h = std::max<uint16_t>(height, 1);
    const uint64_t per_us = std::max<uint32_t>(events_per_microsecond, 1);
    // At width 1280, height 720 and two events per microsecond, k = 1281 gives x 1, y 1, polarity
    // 0 and start + 640.
    return Event2D(static_cast<uint16_t>(k % w), static_cast<uint16_t>((k / w) % h),
                   static_cast<uint8_t>((k / (w * h)) & 1), start_timestamp + k / per_us);
}

CounterChecker::CounterChecker(uint16_t width, uint16_t height, uint32_t events_per_microsecond,
                               uint64_t start_timestamp, bool time_may_jump)
    : width_(std::max<uint16_t>(width, 1)),
      height_(std::max<uint16_t>(height, 1)),
      per_us_(std::max<uint32_t>(events_per_microsecond, 1)),
      time_may_jump_(time_may_jump),
      t_(start_timestamp) {}

void CounterChecker::feed(const Event2D* begin, const Event2D* end) {
    for (const Event2D* e = begin; e != end; ++e) {
        const bool place = e->x == x_ && e->y == y_ && (e->polarity != 0) == (p_ != 0);
        if (place && time_may_jump_ && e->timestamp > t_) {
            // The sequence goes on at a later time, from the start of that microsecond.
            jumps_.push_back(e->timestamp - t_);
            t_ = e->timestamp;
            // CounterWriter::skipTo() also restarts the microsecond; keeping the old count would
            // end this one early.
            sub_ = 0;
        }
        const bool same = place && e->timestamp == t_;
        if (!same) {
            if (errors_ == 0) first_error_ = next_;
            ++errors_;
        }
        // The expectation advances even after a mismatch, without resynchronising, so one lost
        // event makes later ones count as errors too.
        ++next_;
        if (++x_ == width_) {
            x_ = 0;
            if (++y_ == height_) {
                y_ = 0;
                p_ ^= 1;
            }
        }
        if (++sub_ == per_us_) {
            sub_ = 0;
            ++t_;
        }
    }
}

}  // namespace quorvex::sim
