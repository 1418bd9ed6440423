#pragma once

#include <cstdint>
#include <vector>

#include "ContentWriter.h"

namespace quorvex::sim {

/// Given EVT3 bytes, repeated. Round r adds r * span to every EVT_TIME_HIGH word, where span is
/// one more than the EVT_TIME_HIGH range the bytes cover, so each round starts one time-high step
/// after the last one ended and the steps inside a round stay as they were.
class PayloadWriter final : public ContentWriter {
public:
    PayloadWriter(const std::vector<uint8_t>& payload, uint64_t total_events);

    size_t fill(uint8_t* out, size_t capacity_words, uint64_t max_events, uint64_t& events) override;
    bool finished() const override { return words_.empty() || (total_ != 0 && produced_ >= total_); }
    /// Words without events may come in any number.
    size_t wordsFor(uint64_t /*events*/) const override { return SIZE_MAX; }

private:
    std::vector<uint8_t> bytes_;  // the payload's words as given (little-endian)
    std::vector<uint16_t> words_;
    std::vector<uint64_t> prefix_;     // events before word i (size words + 1)
    std::vector<size_t> highs_;        // positions of the EVT_TIME_HIGH words
    std::vector<uint64_t> unwrapped_;  // their values with wraps counted
    uint64_t base_high_ = 0;
    uint64_t span_ = 1;
    bool lead_high_ = false;  // each round needs a EVT_TIME_HIGH in front

    const uint64_t total_;
    uint64_t produced_ = 0;
    uint64_t round_ = 0;
    size_t pos_ = 0;
    size_t next_high_ = 0;  // index into highs_ of the first at or after pos_
    bool lead_pending_ = false;
};

}  // namespace quorvex::sim
