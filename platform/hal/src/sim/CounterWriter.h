#pragma once

#include <cstdint>
#include <optional>

#include "ContentWriter.h"
#include "EdgeSchedule.h"
#include "VectorGroups.h"

namespace quorvex::sim {

/// The Counter sequence (CounterPattern) as EVT3 words. Every buffer starts with the full time
/// and the row, so each buffer decodes on its own. The events of one row at one time go out as
/// the sensor sends them (VectorGroups.h): 32-column vector groups where five or more share a
/// group, else EVT_ADDR_X words. Mirrored columns fall along a run and always go out as
/// EVT_ADDR_X words. At one event per microsecond a tight loop writes EVT_TIME_LOW / EVT_ADDR_X
/// pairs; at five to twelve, MicrosecondRuns copies whole microseconds.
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
    bool finished() const override { return total_ != 0 && next_.k >= total_; }
    /// Each event needs at most its time words, its edges, its row and itself.
    size_t wordsFor(uint64_t events) const override {
        constexpr size_t per_event = 4 + EdgeSchedule::kMaxDue;
        return events > (SIZE_MAX - 8) / per_event ? SIZE_MAX : static_cast<size_t>(per_event * events + 8);
    }

    bool timed() const override { return true; }
    uint64_t time() const override { return next_.t; }
    void skipTo(uint64_t t) override;
    void setRun(const FrameRun* run, Faults* faults) override { edges_.setRun(run, faults, next_.t); }
    uint64_t runGeneration() const override { return edges_.runGeneration(); }
    uint64_t takeExposureEdgesSent() override { return edges_.takeExposureEdgesSent(); }

private:
    /// The next event of the sequence. fill() works on a local copy: the compiler must assume
    /// that every byte written to the buffer may change a member.
    struct Position {
        uint64_t k = 0;
        uint32_t x = 0, y = 0, sub = 0;
        uint32_t polarity = 0;
        uint64_t t = 0;
    };

    const uint32_t width_, height_, per_us_;
    const uint64_t total_;
    const bool mirror_;
    Position next_;
    EdgeSchedule edges_;
    /// Whole microseconds of five to twelve events, unmirrored.
    std::optional<MicrosecondRuns> runs_;
};

}  // namespace quorvex::sim
