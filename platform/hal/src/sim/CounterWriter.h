#pragma once

#include "ContentWriter.h"

namespace quorvex::sim {

/// The Counter sequence (CounterPattern) as EVT3 words. Every buffer starts with the full time
/// and the row, so each buffer decodes on its own. Runs of three or more events on one row at
/// one time become VECT_BASE_X + VECT_12/VECT_8 words, shorter runs EVT_ADDR_X words; at one
/// event per microsecond a tight loop writes EVT_TIME_LOW / EVT_ADDR_X pairs.
class CounterWriter final : public ContentWriter {
public:
    struct Params {
        uint16_t width = 1280;
        uint16_t height = 720;
        uint32_t events_per_microsecond = 1;
        uint64_t start_timestamp = 0;
        uint64_t total_events = 0;
        uint32_t trigger_period_us = 0;
        bool mirror_x = false;
    };

    explicit CounterWriter(const Params& params);

    size_t fill(uint8_t* out, size_t capacity_words, uint64_t max_events, uint64_t& events) override;
    bool finished() const override { return total_ != 0 && k_ >= total_; }

private:
    void advance(uint32_t n);
    uint16_t columnWord(uint32_t x) const { return static_cast<uint16_t>(mirror_ ? width_ - 1 - x : x); }

    const uint32_t width_, height_, per_us_;
    const uint64_t total_;
    const uint32_t trigger_period_;
    const bool mirror_;

    // The next event of the sequence.
    uint64_t k_ = 0;
    uint32_t x_ = 0, y_ = 0, sub_ = 0;
    uint32_t p_ = 0;
    uint64_t t_;

    uint64_t next_trigger_;
    uint64_t trigger_index_ = 0;

    // What the words of the current buffer have set.
    bool time_set_ = false;
    uint64_t time_ = 0;
    bool row_set_ = false;
    uint32_t row_ = 0;
};

}  // namespace quorvex::sim
