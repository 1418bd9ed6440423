#include "VectorGroups.h"

#include <numeric>

namespace quorvex::sim {

MicrosecondRuns::MicrosecondRuns(uint32_t length) : length_(length) {
    using E = Evt3Encoder;
    const uint32_t cosets = std::gcd(length, kGroupColumns);
    const uint32_t period = kGroupColumns / cosets;
    // Copies of at least 32 microseconds, so that the loop around them costs little.
    block_ = period * std::max<uint32_t>(1, kGroupColumns / period);
    // The runs that start at columns c, c + length, ... (c < cosets) meet every column of c's
    // residue class modulo `cosets` once a period; one period more than a block lets any of them
    // start a whole block.
    for (uint32_t c = 0; c < cosets; ++c) {
        for (uint32_t k = 0; k < block_ + period; ++k) {
            const uint32_t column = c + k * length;
            if (k < period) first_[column % kGroupColumns] = static_cast<uint32_t>(offset_.size());
            offset_.push_back(static_cast<uint32_t>(words_.size()));
            column_.push_back(column);
            time_.push_back(k);

            uint8_t bytes[2 * (kWordsAtMost - 1)];
            uint32_t n = length;
            const auto count = static_cast<size_t>(putRun(bytes, 0, column, n, kWordsAtMost - 1) - bytes) / 2;
            words_.push_back(E::word(E::EVT_TIME_LOW, static_cast<uint16_t>(k)));
            time_lanes_.push_back(0xFFFF);
            column_lanes_.push_back(0);
            for (size_t i = 0; i < count; ++i) {
                const uint16_t w = getWord(bytes + 2 * i);
                const bool has_column = (w >> 12) == E::EVT_ADDR_X || (w >> 12) == E::VECT_BASE_X;
                words_.push_back(w);
                time_lanes_.push_back(0);
                column_lanes_.push_back(has_column ? 0xFFFF : 0);
            }
        }
    }
    offset_.push_back(static_cast<uint32_t>(words_.size()));
}

uint8_t* MicrosecondRuns::put(uint8_t* p, uint32_t x, uint16_t pol, uint32_t low, uint32_t n) const {
    const uint32_t first = first_[x % kGroupColumns];
    const uint16_t* const words = words_.data();
    const uint16_t* const time_lanes = time_lanes_.data();
    const uint16_t* const column_lanes = column_lanes_.data();
    for (uint32_t done = 0; done < n;) {
        const uint32_t take = std::min(n - done, block_);
        // The sums wrap in 16 bits, word by word: the words come out right whichever way the
        // kept time and column lie from the wanted ones, as neither field overflows.
        const auto dt = static_cast<uint16_t>(low + done - time_[first]);
        const auto dx = static_cast<uint16_t>(x + done * length_ - column_[first] + pol);
        const size_t begin = offset_[first];
        const size_t count = offset_[first + take] - begin;
        const uint16_t* const w = words + begin;
        const uint16_t* const tl = time_lanes + begin;
        const uint16_t* const cl = column_lanes + begin;
        for (size_t i = 0; i < count; ++i)
            putWord(p + 2 * i, static_cast<uint16_t>(w[i] + (tl[i] & dt) + (cl[i] & dx)));
        p += 2 * count;
        done += take;
    }
    return p;
}

}  // namespace quorvex::sim
