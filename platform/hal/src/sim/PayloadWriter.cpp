/*
 * Replays a fixed block of EVT3 words round after round, changing only the time-high words so that
 * time keeps rising. The constructor scans the payload once, keeping running event counts and the
 * place and unwrapped value of each time-high word. fill() then copies whole stretches and patches
 * the time-high words in the copy. Position and round survive between calls, so a call may stop in
 * the middle of a round and the next one goes on from there.
 */
#include "PayloadWriter.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex::sim {

namespace {

using E = Evt3Encoder;

// A vector word counts one event per set bit: VECT_12 with payload 0x00F is 4. VECT_8 uses the low
// 8 bits alone, so the upper payload bits are masked off before counting.
uint64_t eventsOf(uint16_t word) {
    const uint16_t payload = word & 0x0FFF;
    switch (word >> 12) {
        case E::EVT_ADDR_X:
            return 1;
        case E::VECT_12:
            return std::bitset<12>(payload).count();
        case E::VECT_8:
            return std::bitset<8>(payload & 0xFF).count();
        default:
            return 0;
    }
}

}  // namespace

PayloadWriter::PayloadWriter(const std::vector<uint8_t>& payload, uint64_t total_events)
    : total_(total_events) {
    // An odd byte at the end of the payload is dropped.
    const size_t count = payload.size() / 2;
    bytes_.assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(2 * count));
    words_.resize(count);
    prefix_.assign(count + 1, 0);
    bool have_high = false;
    uint64_t last = 0;
    uint64_t highest = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t w = getWord(payload.data() + 2 * i);
        words_[i] = w;
        prefix_[i + 1] = prefix_[i] + eventsOf(w);
        if ((w >> 12) == E::EVT_TIME_HIGH) {
            const uint64_t value = w & 0x0FFF;
            uint64_t unwrapped = value;
            if (have_high) {
                // Read as a decoder does: a fall by more than half the range is a wrap.
                uint64_t epoch = last >> 12;
                // From 4095 to 0 is a fall of 4095 and opens a new epoch, giving 4096. From 100 to
                // 90 is a small step back and stays in the same epoch.
                if (value < (last & 0xFFF) && (last & 0xFFF) - value > 2048) ++epoch;
                unwrapped = (epoch << 12) | value;
            } else {
                base_high_ = value;
            }
            have_high = true;
            last = unwrapped;
            highest = std::max(highest, unwrapped);
            highs_.push_back(i);
            unwrapped_.push_back(unwrapped);
        }
    }
    // The next round starts one step after the highest time of this one.
    if (have_high) span_ = highest - base_high_ + 1;
    // Without a time-high word in front, the first words of a round would still be read under the
    // last time of the round before.
    lead_high_ = !words_.empty() && (words_[0] >> 12) != E::EVT_TIME_HIGH;
    lead_pending_ = lead_high_;
}

size_t PayloadWriter::fill(uint8_t* out, size_t capacity_words, uint64_t max_events, uint64_t& events) {
    size_t written = 0;
    uint64_t done = 0;
    const size_t n = words_.size();
    while (written < capacity_words && done < max_events && !finished()) {
        if (pos_ == 0 && lead_pending_) {
            putWord(out + 2 * written,
                    E::word(E::EVT_TIME_HIGH, static_cast<uint16_t>((base_high_ + round_ * span_) & 0xFFF)));
            // The added word uses output room but no event budget; the loop condition then checks
            // the room again.
            ++written;
            lead_pending_ = false;
            continue;
        }
        size_t m = std::min(capacity_words - written, n - pos_);
        uint64_t budget = max_events - done;
        // finished() was false, so produced_ is below total_ here and the subtraction cannot wrap.
        if (total_ != 0) budget = std::min(budget, total_ - produced_);
        if (prefix_[pos_ + m] - prefix_[pos_] > budget) {
            // The longest stretch within the budget, and at least one word.
            const auto first = prefix_.begin() + static_cast<std::ptrdiff_t>(pos_);
            const auto it =
                std::upper_bound(first, first + static_cast<std::ptrdiff_t>(m) + 1, prefix_[pos_] + budget);
            // With counts 0, 1, 1, 5 and a budget of 2, upper_bound stops at the 5 and m is 2. A
            // vector word larger than the budget is still sent whole, so that the loop moves on;
            // the result can then exceed max_events or total_ by a few events.
            m = std::max<size_t>(1, static_cast<size_t>(it - first) - 1);
        }
        uint8_t* dst = out + 2 * written;
        std::memcpy(dst, bytes_.data() + 2 * pos_, 2 * m);
        const uint64_t shift = round_ * span_;
        // The patch goes into the output, so bytes_ keeps the given values and each round's shift
        // is added to the originals, not to the last round's result.
        while (next_high_ < highs_.size() && highs_[next_high_] < pos_ + m) {
            const size_t at = highs_[next_high_] - pos_;
            putWord(dst + 2 * at, E::word(E::EVT_TIME_HIGH,
                                          static_cast<uint16_t>((unwrapped_[next_high_] + shift) & 0xFFF)));
            ++next_high_;
        }
        const uint64_t got = prefix_[pos_ + m] - prefix_[pos_];
        done += got;
        produced_ += got;
        written += m;
        pos_ += m;
        if (pos_ == n) {
            pos_ = 0;
            next_high_ = 0;
            ++round_;
            lead_pending_ = lead_high_;
        }
    }
    // Adds to the caller's count instead of replacing it.
    events += done;
    return written;
}

}  // namespace quorvex::sim
