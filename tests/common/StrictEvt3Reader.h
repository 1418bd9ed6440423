#pragma once

// An EVT3 reader as the strict open readers are written, for checking that what the simulated
// cameras write reads the same there as in the library.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvex/EventTypes.h"

namespace quorvex::test {

/// An EVT3 reader written from the word layout alone, as the strict open readers are: a vector
/// is a VECT_BASE_X followed by exactly VECT_12, VECT_12, VECT_8 (32 columns from the base). The
/// sensor may follow such a group at once with another three words for the 32 columns after it;
/// they count too. Every other vector word, and a base without its three words, is skipped.
class StrictEvt3Reader {
public:
    explicit StrictEvt3Reader(const std::vector<uint8_t>& payload) {
        const size_t n = payload.size() / 2;
        auto word = [&](size_t i) {
            return static_cast<uint16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
        };
        auto type = [&](size_t i) { return word(i) >> 12; };
        auto group = [&](size_t i) {
            return i + 2 < n && type(i) == 0x4 && type(i + 1) == 0x4 && type(i + 2) == 0x5;
        };
        uint64_t high = 0;  // TIME_HIGH with its wraps counted
        bool have_high = false;
        uint64_t low = 0;
        uint16_t y = 0;
        auto add = [&](uint32_t x, uint32_t polarity) {
            events_.emplace_back(static_cast<uint16_t>(x), y, static_cast<uint8_t>(polarity),
                                 (high << 12) | low);
        };
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = word(i) & 0x0FFF;
            switch (type(i)) {
                case 0x0:  // EVT_ADDR_Y
                    y = v & 0x7FF;
                    break;
                case 0x2:  // EVT_ADDR_X
                    add(v & 0x7FF, v >> 11);
                    break;
                case 0x3: {  // VECT_BASE_X
                    uint32_t base = v & 0x7FF;
                    if (!group(i + 1)) {
                        ++lone_vector_words_;
                        break;
                    }
                    if (base % 32 != 0) ++bases_off_grid_;
                    const size_t first = i + 1;
                    for (size_t g = first; group(g); g += 3, base += 32) {
                        if (g != first) ++continued_groups_;
                        const uint32_t mask = (word(g) & 0xFFFu) | ((word(g + 1) & 0xFFFu) << 12) |
                                              ((word(g + 2) & 0xFFu) << 24);
                        for (uint32_t bit = 0; bit < 32; ++bit) {
                            if ((mask >> bit) & 1) {
                                add(base + bit, v >> 11);
                                ++in_vectors_;
                            }
                        }
                        i = g + 2;
                    }
                    break;
                }
                case 0x4:  // VECT_12
                case 0x5:  // VECT_8
                    ++lone_vector_words_;
                    break;
                case 0x6:  // EVT_TIME_LOW
                    low = v;
                    break;
                case 0x8:  // EVT_TIME_HIGH: a fall by more than half the range is a wrap
                    if (have_high && v < (high & 0xFFF) && (high & 0xFFF) - v > 2048) high += 0x1000;
                    high = (high & ~uint64_t{0xFFF}) | v;
                    have_high = true;
                    break;
                default:
                    break;
            }
        }
    }

    const std::vector<Event2D>& events() const { return events_; }
    /// Events that came in vectors.
    uint64_t inVectors() const { return in_vectors_; }
    /// Vector words skipped because they were not in the four-word form.
    uint64_t loneVectorWords() const { return lone_vector_words_; }
    /// Vectors whose base is not a multiple of 32 (a sensor never sends one).
    uint64_t basesOffTheGrid() const { return bases_off_grid_; }
    /// Groups of three words that went on from the group before them, without a base of their own.
    uint64_t continuedGroups() const { return continued_groups_; }

private:
    std::vector<Event2D> events_;
    uint64_t in_vectors_ = 0;
    uint64_t lone_vector_words_ = 0;
    uint64_t bases_off_grid_ = 0;
    uint64_t continued_groups_ = 0;
};

}  // namespace quorvex::test
