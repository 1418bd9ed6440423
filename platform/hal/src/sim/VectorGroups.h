#pragma once

// The events of one row at one time as an IMX636 writes them. The sensor reads its columns in
// groups of 32: a group's vector is VECT_BASE_X at the group's first column (a multiple of 32),
// then exactly VECT_12, VECT_12 and VECT_8 with the masks of the columns that fire (bit i of
// the 32: column base + i). A group with fewer than kVectorMinEvents events goes out as
// EVT_ADDR_X words instead, which are never more words. Every group has a base of its own, so
// readers that take a vector only as those four words read every event.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ContentWriter.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex::sim {

constexpr uint32_t kGroupColumns = 32;
constexpr uint32_t kVectorMinEvents = 5;

/// The four words of the group at column `base` (a multiple of 32) with `mask`, polarity bit
/// `pol` (bit 11), as one value: the first word in the low 16 bits.
constexpr uint64_t groupWords(uint16_t pol, uint32_t base, uint32_t mask) {
    using E = Evt3Encoder;
    return uint64_t{E::word(E::VECT_BASE_X, static_cast<uint16_t>(pol | base))} |
           (uint64_t{E::word(E::VECT_12, static_cast<uint16_t>(mask & 0xFFF))} << 16) |
           (uint64_t{E::word(E::VECT_12, static_cast<uint16_t>((mask >> 12) & 0xFFF))} << 32) |
           (uint64_t{E::word(E::VECT_8, static_cast<uint16_t>(mask >> 24))} << 48);
}

/// The most words a run of `n` events takes: it spans at most n / 32 + 2 groups, each of at most
/// four words.
constexpr size_t runWordsAtMost(uint32_t n) { return 4 * (size_t{n} / kGroupColumns + 2); }

/// Writes the events at columns [x, x + n) of the current row and time, polarity bit `pol`, in
/// at most `room` words; cuts `n` to the events written (at least one when room > 0). Returns
/// the end of the words.
inline uint8_t* putRun(uint8_t* p, uint16_t pol, uint32_t x, uint32_t& n, size_t room) {
    const uint32_t end = x + n;
    uint32_t at = x;
    while (at < end) {
        const uint32_t base = at & ~(kGroupColumns - 1);
        if (at == base && end - at >= kGroupColumns && room >= 4) {
            // Whole groups: the same four words but for the base.
            const size_t groups = std::min<size_t>((end - at) / kGroupColumns, room / 4);
            const uint64_t first = groupWords(pol, base, 0xFFFFFFFFu);
            for (size_t g = 0; g < groups; ++g) putQuad(p + 8 * g, first + kGroupColumns * g);
            p += 8 * groups;
            room -= 4 * groups;
            at += static_cast<uint32_t>(kGroupColumns * groups);
            continue;
        }
        const uint32_t stop = std::min(end, base + kGroupColumns);
        const uint32_t count = stop - at;
        if (count >= kVectorMinEvents && room >= 4) {
            const auto mask = static_cast<uint32_t>(((uint64_t{1} << (stop - base)) - 1) &
                                                    ~((uint64_t{1} << (at - base)) - 1));
            putQuad(p, groupWords(pol, base, mask));
            p += 8;
            room -= 4;
            at = stop;
            continue;
        }
        const auto singles = static_cast<uint32_t>(std::min<size_t>(count, room));
        for (uint32_t i = 0; i < singles; ++i) {
            putWord(p + 2 * i,
                    Evt3Encoder::word(Evt3Encoder::EVT_ADDR_X, static_cast<uint16_t>(pol | (at + i))));
        }
        p += 2 * singles;
        room -= singles;
        at += singles;
        if (singles < count) break;  // out of room
    }
    n = at - x;
    return p;
}

/// Whole microseconds of one run length (kVectorMinEvents to 12 events), each EVT_TIME_LOW and
/// its run: the loop that writes most of a Counter stream at such rates. A run's words depend
/// only on its first column modulo 32, so they repeat every 32 / gcd(length, 32) microseconds
/// (a period). The words of a block of whole periods and one period more are kept for each
/// residue class of first columns, and a stretch of microseconds is a copy of a part of them with
/// the time and the columns added.
class MicrosecondRuns {
public:
    /// The most words a microsecond takes: its time and two groups of four.
    static constexpr size_t kWordsAtMost = 9;

    explicit MicrosecondRuns(uint32_t length);

    /// Writes `n` microseconds, the first at time low bits `low` with its run at column `x`,
    /// polarity bit `pol`; the time stays in its epoch (low + n <= 4096) and the runs on the row.
    /// Returns the end of the words.
    uint8_t* put(uint8_t* p, uint32_t x, uint16_t pol, uint32_t low, uint32_t n) const;

private:
    const uint32_t length_;
    uint32_t block_ = 1;  // microseconds copied at once: whole periods, at least 32 microseconds
    // The kept microseconds, one after the other: microsecond e starts at word offset_[e] and has
    // its run at column column_[e] and time low bits time_[e] (its place in its class).
    std::vector<uint32_t> offset_;
    std::vector<uint32_t> column_;
    std::vector<uint32_t> time_;
    // Their words, and in each word all ones where it holds the time or a column (else 0).
    std::vector<uint16_t> words_;
    std::vector<uint16_t> time_lanes_;
    std::vector<uint16_t> column_lanes_;
    /// The first kept microsecond whose run starts at each column modulo 32.
    std::array<uint32_t, kGroupColumns> first_{};
};

}  // namespace quorvex::sim
