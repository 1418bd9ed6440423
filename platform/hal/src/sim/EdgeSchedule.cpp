/*
 * Keeps the next due time of three kinds of trigger edge and merges them into one earliest time
 * that the writer can compare cheaply. The writer asks countDue() for the room needed, then take()
 * produces the words and moves the schedule on. Each change of a due time must end in update(), or
 * nextTime() goes stale.
 */
#include "EdgeSchedule.h"

#include <algorithm>

#include "ExposureClock.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex::sim {

namespace {

constexpr int16_t kTestChannel = 0;

}  // namespace

EdgeSchedule::EdgeSchedule(uint64_t start_timestamp, uint32_t trigger_period_us)
    : trigger_period_(trigger_period_us) {
    // The first test edge falls on the start time itself. Without a period the time stays kNone.
    if (trigger_period_ != 0) trigger_next_ = start_timestamp;
    update();
}

void EdgeSchedule::beginRun(const FrameSourceConfig* exposure, Faults* faults, uint64_t now) {
    exposure_ = exposure != nullptr;
    faults_ = faults;
    falling_next_ = kNone;
    if (exposure_) {
        exposure_start_ = exposure->exposure_start;
        period_ = exposure->periodUs();
        falling_delay_ = exposure->falling_edge_delay_us;
        // Only one pending falling edge is stored, so it has to fall before the next slot can
        // replace it.
        if (falling_delay_ >= period_) {
            QX_LOG(Warning, "SimEventSource",
                   "Falling edges %u us after the exposure edges would pass the next edge (%llu us); none "
                   "are sent",
                   falling_delay_, static_cast<unsigned long long>(period_));
            falling_delay_ = 0;
        }
        falling_every_ = std::max<uint32_t>(exposure->falling_edge_every, 1);
        // The first slot at or after `now` (slots already passed stay passed).
        const uint64_t first = now <= exposure_start_ ? 0 : (now - exposure_start_ + period_ - 1) / period_;
        // The division rounds up: with start 100, period 50 and now 160, first is 2, the slot at
        // 200. The maximum keeps a new run from repeating slots already taken.
        slot_ = std::max(slot_, first);
        run_first_ = slot_;
    }
    update();
}

size_t EdgeSchedule::countDue(uint64_t t) const {
    size_t n = 0;
    if (trigger_next_ <= t) ++n;
    if (exposure_ && slotTime(slot_) <= t) ++n;
    if (falling_next_ <= t) ++n;
    return n;
}

size_t EdgeSchedule::take(uint64_t t, uint16_t* words) {
    size_t n = 0;
    if (exposure_ && slotTime(slot_) <= t) {
        // Frame k of the run belongs to the run's slot k + 1.
        const uint64_t run_index = slot_ - run_first_;
        // The test for run_index > 0 keeps the subtraction from wrapping. fireOnce() clears the
        // fault when it matches, so it comes last. A fault index of 4 drops the edge at run index
        // 5, yet the slot still counts as passed.
        const bool left_out =
            run_index > 0 && faults_ != nullptr && fireOnce(faults_->frame_without_edge_at, run_index - 1);
        if (!left_out) words[n++] = Evt3Encoder::triggerWord(kExposureTriggerChannel, 1);
        // With falling_every_ at 3, run indices 0, 3 and 6 get a falling edge.
        if (falling_delay_ != 0 && run_index % falling_every_ == 0)
            falling_next_ = slotTime(slot_) + falling_delay_;
        ++slot_;
    }
    if (falling_next_ <= t) {
        words[n++] = Evt3Encoder::triggerWord(kExposureTriggerChannel, 0);
        falling_next_ = kNone;
    }
    if (trigger_next_ <= t) {
        // Even indices rise and odd ones fall, so the first test edge has value 1.
        words[n++] = Evt3Encoder::triggerWord(kTestChannel, (trigger_index_ & 1) ? 0 : 1);
        ++trigger_index_;
        trigger_next_ += trigger_period_;
    }
    update();
    return n;
}

void EdgeSchedule::update() {
    // kNone is the largest value, so a kind with no pending edge drops out of the minimum.
    next_ = std::min(trigger_next_, falling_next_);
    if (exposure_) next_ = std::min(next_, slotTime(slot_));
}

}  // namespace quorvex::sim
