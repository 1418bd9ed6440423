#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

/// The trigger edges of a Counter stream, all on channel 0, by device time: the test edges of
/// EventSourceConfig::trigger_period_us (rising and falling in turn) and, during a run with
/// exposure edges, one edge of value 1 per exposure slot with its optional falling edge. Each
/// kind has at most one edge per microsecond, so at most kMaxDue edges fall on one.
class EdgeSchedule {
public:
    static constexpr uint64_t kNone = UINT64_MAX;
    static constexpr size_t kMaxDue = 3;

    EdgeSchedule(uint64_t start_timestamp, uint32_t trigger_period_us);

    /// From device time `now` on, exposure edges as `exposure` sets them (none when null). The
    /// first slot of the run is the first at or after `now` not yet passed.
    void beginRun(const FrameSourceConfig* exposure, Faults* faults, uint64_t now);

    /// The time of the next edge (kNone when there is none).
    uint64_t nextTime() const { return next_; }
    /// Edges due at or before `t`, at most (left-out edges count too).
    size_t countDue(uint64_t t) const;
    /// Writes the EXT_TRIGGER words of the edges due at or before `t` (at most kMaxDue) and
    /// returns their number.
    size_t take(uint64_t t, uint16_t* words);

    uint64_t exposureSlots() const { return slot_; }
    uint64_t runFirstSlot() const { return run_first_; }

private:
    uint64_t slotTime(uint64_t slot) const { return exposure_start_ + slot * period_; }
    void update();

    // Test edges.
    const uint32_t trigger_period_;
    uint64_t trigger_next_ = kNone;
    uint64_t trigger_index_ = 0;

    // Exposure edges of the current run.
    bool exposure_ = false;
    Faults* faults_ = nullptr;
    uint64_t exposure_start_ = 0;
    uint64_t period_ = 1;
    uint32_t falling_delay_ = 0;
    uint32_t falling_every_ = 1;
    uint64_t slot_ = 0;  // the next slot
    uint64_t run_first_ = 0;
    uint64_t falling_next_ = kNone;

    uint64_t next_ = kNone;
};

}  // namespace quorvex::sim
