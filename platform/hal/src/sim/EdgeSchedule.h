#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

struct FrameRun;

/// The trigger edges of a Counter stream, all on channel 0, by device time: the test edges of
/// EventSourceConfig::trigger_period_us (rising and falling in turn) and, while the frame sensor
/// runs (setRun), one edge of value 1 per exposure slot of its run with its optional falling
/// edge. Each kind has at most one edge per microsecond, so at most kMaxDue edges fall on one.
/// Edges whose time passed while the stream sent nothing (skipTo) are not sent.
class EdgeSchedule {
public:
    static constexpr uint64_t kNone = UINT64_MAX;
    static constexpr size_t kMaxDue = 3;

    EdgeSchedule(uint64_t start_timestamp, uint32_t trigger_period_us);

    /// The frame sensor's run for the words from device time `now` on (none: it does not run);
    /// `faults` may leave exposure edges out.
    void setRun(const FrameRun* run, Faults* faults, uint64_t now);
    /// Device time jumped to `t`: the edges before it are passed.
    void skipTo(uint64_t t);

    /// The time of the next edge (kNone when there is none).
    uint64_t nextTime() const { return next_; }
    /// Edges due at or before `t`, at most (left-out edges count too).
    size_t countDue(uint64_t t) const;
    /// Writes the EXT_TRIGGER words of the edges due at or before `t` (at most kMaxDue) and
    /// returns their number.
    size_t take(uint64_t t, uint16_t* words);

    /// The run the exposure edges belong to (0 = none) and how many were sent since the last call.
    uint64_t runGeneration() const { return run_generation_; }
    uint64_t takeExposureEdgesSent();

private:
    uint64_t slotTime(uint64_t slot) const { return exposure_start_ + slot * period_; }
    uint64_t slotAtOrAfter(uint64_t t) const {
        return t <= exposure_start_ ? 0 : (t - exposure_start_ + period_ - 1) / period_;
    }
    bool exposureDue(uint64_t t) const { return exposure_ && slot_ < end_slot_ && slotTime(slot_) <= t; }
    void update();

    // Test edges.
    const uint32_t trigger_period_;
    uint64_t trigger_next_ = kNone;
    uint64_t trigger_index_ = 0;

    // Exposure edges of the frame sensor's current run.
    bool exposure_ = false;
    Faults* faults_ = nullptr;
    uint64_t run_generation_ = 0;
    uint64_t exposure_start_ = 0;
    uint64_t period_ = 1;
    uint32_t falling_delay_ = 0;
    uint32_t falling_every_ = 1;
    uint64_t run_first_ = 0;
    uint64_t end_slot_ = kNone;
    uint32_t first_frame_ = 0;
    uint64_t slot_ = 0;  // the next slot
    uint64_t falling_next_ = kNone;
    uint64_t sent_ = 0;

    uint64_t next_ = kNone;
};

}  // namespace quorvex::sim
