/*
 * Merges three kinds of trigger edge into one schedule ordered by time and turns those that are
 * due into EVT3 trigger words. setRun loads or refreshes the frame run, skipTo drops what has
 * passed, and take writes what is due, moving each kind on by at most one edge. All three end in
 * update(), which caches the earliest pending time for nextTime().
 */
#include "EdgeSchedule.h"

#include <algorithm>

#include "DeviceClock.h"
#include "FireOnce.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex::sim {

namespace {

constexpr int16_t kTestChannel = 0;

}  // namespace

EdgeSchedule::EdgeSchedule(uint64_t start_timestamp, uint32_t trigger_period_us)
    : trigger_period_(trigger_period_us) {
    if (trigger_period_ != 0) trigger_next_ = start_timestamp;
    update();
}

void EdgeSchedule::setRun(const FrameRun* run, Faults* faults, uint64_t now) {
    faults_ = faults;
    exposure_ = run != nullptr && run->frames.exposure_edges;
    if (!exposure_) {
        update();
        return;
    }
    // Run generations start at 1 and run_generation_ at 0, so the first run is loaded here too.
    // For a run already loaded only end_slot_ below is refreshed, which keeps slot_ and a pending
    // falling edge.
    if (run->generation != run_generation_) {
        run_generation_ = run->generation;
        exposure_start_ = run->frames.exposure_start;
        period_ = run->frames.periodUs();
        falling_delay_ = run->frames.falling_edge_delay_us;
        if (falling_delay_ >= period_) {
            QX_LOG(Warning, "SimEventSource",
                   "Falling edges %u us after the exposure edges would pass the next edge (%llu us); none "
                   "are sent",
                   falling_delay_, static_cast<unsigned long long>(period_));
            falling_delay_ = 0;
        }
        falling_every_ = std::max<uint32_t>(run->frames.falling_edge_every, 1);
        run_first_ = run->first_slot;
        first_frame_ = run->first_frame;
        // The run began at or after the time the writer had reached; slots it has passed stay passed.
        slot_ = std::max(run_first_, slotAtOrAfter(now));
    }
    end_slot_ = run->end_slot;
    update();
}

void EdgeSchedule::skipTo(uint64_t t) {
    if (exposure_ || run_generation_ != 0) slot_ = std::max(slot_, slotAtOrAfter(t));
    if (trigger_next_ != kNone && trigger_next_ < t) {
        // Rounds up, so an edge exactly at t stays due: next 1000, period 100 and t 1250 give 3
        // passed and next 1300. Adding the same 3 to the index keeps rising and falling in turn.
        const uint64_t passed = (t - trigger_next_ + trigger_period_ - 1) / trigger_period_;
        trigger_index_ += passed;
        trigger_next_ += passed * trigger_period_;
    }
    if (falling_next_ != kNone && falling_next_ < t) falling_next_ = kNone;
    update();
}

size_t EdgeSchedule::countDue(uint64_t t) const {
    size_t n = 0;
    if (trigger_next_ <= t) ++n;
    if (exposureDue(t)) ++n;
    if (falling_next_ <= t) ++n;
    return n;
}

size_t EdgeSchedule::take(uint64_t t, uint16_t* words) {
    size_t n = 0;
    if (exposureDue(t)) {
        // Slot first + 1 + k of the run is the edge of its frame k.
        const uint64_t run_index = slot_ - run_first_;
        // The index test comes first because the run's first edge has no frame and run_index - 1
        // would wrap. With first_frame_ 5, run index 3 asks for frame 7. A left-out edge still
        // uses up its slot and may still set a falling edge.
        const bool left_out = run_index > 0 && faults_ != nullptr &&
                              fireOnce(faults_->frame_without_edge_at, first_frame_ + (run_index - 1));
        if (!left_out) {
            words[n++] = Evt3Encoder::triggerWord(kExposureTriggerChannel, 1);
            ++sent_;
        }
        if (falling_delay_ != 0 && run_index % falling_every_ == 0)
            falling_next_ = slotTime(slot_) + falling_delay_;
        ++slot_;
    }
    if (falling_next_ <= t) {
        words[n++] = Evt3Encoder::triggerWord(kExposureTriggerChannel, 0);
        falling_next_ = kNone;
    }
    if (trigger_next_ <= t) {
        words[n++] = Evt3Encoder::triggerWord(kTestChannel, (trigger_index_ & 1) ? 0 : 1);
        ++trigger_index_;
        trigger_next_ += trigger_period_;
    }
    update();
    return n;
}

uint64_t EdgeSchedule::takeExposureEdgesSent() {
    const uint64_t sent = sent_;
    sent_ = 0;
    return sent;
}

void EdgeSchedule::update() {
    // kNone is the largest uint64_t, so an absent edge loses every minimum without a check.
    next_ = std::min(trigger_next_, falling_next_);
    if (exposure_ && slot_ < end_slot_) next_ = std::min(next_, slotTime(slot_));
}

}  // namespace quorvex::sim
