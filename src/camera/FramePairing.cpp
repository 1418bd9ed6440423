/*
 * Matches captured frames with exposure windows by number, so that frame n leaves with the window
 * of index n + 1 whichever arrived first. An edge reserves a slot and yields a ticket, the
 * ticket's window fills the slot, and arriving frames advance a count that gives each its number.
 * Under the mutex, settleLocked then assigns late indices, pairs, discards what can no longer
 * match and applies the bounds. What is let go collects in a Losses declared ahead of the lock, so
 * frames are freed and warnings logged after the mutex is released. takePair hands the finished
 * pairs to the consumer.
 */
#include "camera/FramePairing.h"

#include <cinttypes>
#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex {

FramePairing::FramePairing(const char* log_source, std::size_t max_frames, std::size_t max_windows)
    : log_source_(log_source), max_frames_(max_frames), max_windows_(max_windows) {}

void FramePairing::reset(bool accepting) {
    std::deque<Pair> pairs;
    std::map<uint64_t, Frame> frames;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accepting_ = accepting;
        pairs.swap(pairs_);
        frames.swap(frames_);
        windows_.clear();
        // The edges waiting for their indices stay in step with the index, without windows.
        for (Slot& slot : unindexed_) {
            // Indices are handed to these slots by position, so removing one would shift those of
            // the later edges. With wanted false, addWindow ignores a window that is still being
            // made.
            slot.wanted = false;
            slot.window.reset();
        }
    }
    // The frames go back to their pool here, outside the lock.
}

// Pairs already made stay in pairs_ and can still be taken after their run. No loss counter is
// raised here, so ending a run logs no dropped frames.
void FramePairing::clearRunLocked(Losses& losses) {
    for (auto& [index, frame] : frames_) losses.frames.push_back(std::move(frame));
    frames_.clear();
    windows_.clear();
    unindexed_.clear();
}

void FramePairing::beginFrameRun() {
    Losses losses;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clearRunLocked(losses);
        ++run_;
        run_on_ = true;
        next_frame_ = 0;
        ExposureIndex::Start start = ExposureIndex::Start::Unseen;
        // With the stream on, the first run since it started takes the first edge, and a second
        // run waits for a gap. With the stream off the start stays Unseen. The flag is read here
        // before the next statement sets it for this run.
        if (events_on_)
            start = stream_had_run_ ? ExposureIndex::Start::AfterGap : ExposureIndex::Start::FirstEdge;
        if (events_on_) stream_had_run_ = true;
        index_.begin(start);
    }
}

void FramePairing::endFrameRun() {
    Losses losses;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clearRunLocked(losses);
        ++run_;  // tickets of the run are void
        // Only a run that was on sets the time, so a repeated call does not prolong the wait in
        // settleBeforeRun.
        if (run_on_) run_ended_ = std::chrono::steady_clock::now();
        run_on_ = false;
        index_.end();
    }
}

void FramePairing::eventsStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_on_ = true;
    // A restarted stream can carry late edges only of a run that is on now, not of those that
    // ended before it.
    stream_had_run_ = run_on_;
    index_.eventsStarted();
}

void FramePairing::eventsStopped() {
    Losses losses;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_on_ = false;
        // This turns a first edge not seen yet into Unseen, so it has to come before settleLocked,
        // which then drops the frames of that run.
        index_.eventsStopped();
        settleLocked(losses);
    }
    report(losses);
}

bool FramePairing::runStartUnseen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_on_ && index_.unseen();
}

uint64_t FramePairing::periodUs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_.periodUs();
}

std::chrono::steady_clock::duration FramePairing::settleBeforeRun() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t period = index_.periodUs();
    if (!events_on_ || !stream_had_run_ || period == 0) return std::chrono::steady_clock::duration::zero();
    // ExposureIndex takes a gap of 1.5 periods as the start of a run, and three leave a margin.
    // With a period of 33,333 µs the spell is 99,999 µs; 40,000 µs after the run ended, 59,999 µs
    // remain.
    const auto spell = std::chrono::microseconds(3 * period);
    const auto since = std::chrono::steady_clock::now() - run_ended_;
    return since < spell ? spell - since : std::chrono::steady_clock::duration::zero();
}

std::optional<FramePairing::Ticket> FramePairing::exposureEdge(uint64_t time) {
    Losses losses;
    std::optional<Ticket> ticket;
    bool lost_now = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const ExposureIndex::Edge edge = index_.edge(time);
        lost_now = edge.lost_now;
        if (edge.index || edge.pending) {
            const bool wanted = accepting_ && run_on_;
            const Slot slot{++next_edge_, wanted, std::nullopt};
            // The edge that reveals the period is itself still pending while its index is already
            // among the resolved ones, so its slot must be queued before settleLocked matches the
            // two lists.
            if (edge.pending)
                unindexed_.push_back(slot);
            else if (wanted)
                windows_[*edge.index] = slot;
            if (wanted) ticket = Ticket{run_, slot.edge};
        }
        settleLocked(losses);
    }
    if (lost_now)
        QX_LOG(Warning, log_source_, "%s",
               "The exposure edges no longer tell which frame they belong to: frames are dropped until the "
               "frame stream starts again");
    report(losses);
    return ticket;
}

void FramePairing::addWindow(const Ticket& ticket, const DvsFusionData& window) {
    Losses losses;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ticket.run != run_) return;
        bool found = false;
        // The slot may have moved from unindexed_ to windows_ while the caller made the window, so
        // both are searched by edge number. If it is gone from both, the window is ignored.
        for (auto& [index, slot] : windows_) {
            if (slot.edge != ticket.edge) continue;
            if (slot.wanted) slot.window = window;
            found = true;
            break;
        }
        for (Slot& slot : unindexed_) {
            if (found || slot.edge != ticket.edge) continue;
            if (slot.wanted) slot.window = window;
            found = true;
        }
        settleLocked(losses);
    }
    report(losses);
}

void FramePairing::addFrame(Frame frame) {
    Losses losses;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted even when the frame is refused: if frames 0 to 9 went uncounted, frame 10 would
        // get the window of index 1 instead of 11.
        const uint64_t n = next_frame_++;
        if (!accepting_ || !run_on_) {
            losses.frames.push_back(std::move(frame));  // uncounted
        } else {
            frames_.emplace(n, std::move(frame));
            settleLocked(losses);
        }
    }
    report(losses);
}

void FramePairing::skipFrame() {
    Losses losses;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++next_frame_;
        // The skipped number now counts as passed, so a window waiting for it is erased here.
        settleLocked(losses);
    }
    report(losses);
}

void FramePairing::settleLocked(Losses& losses) {
    // Indices that became known.
    const std::vector<uint64_t> resolved = index_.resolved();
    for (size_t i = 0; i < resolved.size() && i < unindexed_.size(); ++i) {
        const Slot& slot = unindexed_[i];
        if (slot.wanted) windows_[resolved[i]] = slot;
    }
    // Learning the period resolves all waiting edges at once, so no slot is left over.
    if (!resolved.empty()) unindexed_.clear();

    if (index_.lost() || index_.unseen()) {
        // No window can be told any more: every frame of the run goes.
        for (auto& [n, frame] : frames_) losses.frames.push_back(std::move(frame));
        losses.unpaired += frames_.size();
        frames_.clear();
        windows_.clear();
        unindexed_.clear();
        return;
    }
    pairLocked();

    // A window whose frame has passed (it was dropped) waits for nothing.
    for (auto it = windows_.begin(); it != windows_.end();) {
        // Index 0 is tested first because 0 - 1 would wrap. The window of index 5 stays while
        // next_frame_ is 4, as frame 4 is still to come; once it is 5, the window stays only if
        // frame 4 waits.
        const bool passed =
            it->first == 0 || (it->first - 1 < next_frame_ && frames_.count(it->first - 1) == 0);
        it = passed ? windows_.erase(it) : std::next(it);
    }
    // A frame whose window cannot come: its edge's index has passed without it, or the event
    // stream is off and no later edge comes.
    const std::optional<uint64_t> last = index_.lastIndex();
    // Slots without an index may still turn out to belong to waiting frames, so those are kept
    // while there are any.
    const bool no_more_edges = !events_on_ && unindexed_.empty();
    for (auto it = frames_.begin(); it != frames_.end();) {
        const uint64_t edge = it->first + 1;
        // If the index jumps from 4 to 6, frame 4 needs index 5, which has no slot, and is
        // dropped. Frame 5 waits, as the slot of index 6 exists even before its window is made.
        const bool passed = last && edge <= *last && windows_.count(edge) == 0;
        const bool never = no_more_edges && (!last || edge > *last);
        if (passed || never) {
            losses.frames.push_back(std::move(it->second));
            ++losses.unpaired;
            it = frames_.erase(it);
        } else {
            ++it;
        }
    }
    boundLocked(losses);
}

void FramePairing::pairLocked() {
    for (auto it = frames_.begin(); it != frames_.end();) {
        const auto window = windows_.find(it->first + 1);
        // A frame whose slot is not filled yet is passed over, so a later frame with its window
        // ready is queued ahead of it.
        if (window == windows_.end() || !window->second.window) {
            ++it;
            continue;
        }
        pairs_.push_back(Pair{std::move(it->second), *window->second.window});
        windows_.erase(window);
        it = frames_.erase(it);
        cv_.notify_one();
    }
}

void FramePairing::boundLocked(Losses& losses) {
    // With a limit of 10, 4 pairs and 7 lone frames make 11, and the oldest pair goes.
    while (pairs_.size() + frames_.size() > max_frames_) {
        // Paired frames are the older ones.
        if (!pairs_.empty()) {
            losses.frames.push_back(std::move(pairs_.front().frame));
            pairs_.pop_front();
        } else {
            losses.frames.push_back(std::move(frames_.begin()->second));
            frames_.erase(frames_.begin());
        }
        ++losses.full_frames;
    }
    while (windows_.size() > max_windows_) {
        // A frame that needs this window is dropped as unpaired by a later settleLocked, since its
        // index has passed without a slot.
        windows_.erase(windows_.begin());
        ++losses.full_windows;
    }
}

// Call it without mutex_ held. A counter yields a total only when a message is due, so the losses
// in between show up in the next total.
void FramePairing::report(Losses& losses) {
    losses.frames.clear();  // back to their pool, outside the lock
    if (losses.full_frames != 0) {
        if (const auto total = dropped_frames_.add(losses.full_frames))
            QX_LOG(Warning, log_source_,
                   "Frames waiting for the fusion: more than %zu, dropped the oldest, %" PRIu64 " so far",
                   max_frames_, *total);
    }
    if (losses.full_windows != 0) {
        if (const auto total = dropped_windows_.add(losses.full_windows))
            QX_LOG(Warning, log_source_,
                   "Exposure windows waiting for a frame: more than %zu, dropped the oldest, %" PRIu64
                   " so far",
                   max_windows_, *total);
    }
    if (losses.unpaired != 0) {
        if (const auto total = unpaired_frames_.add(losses.unpaired))
            QX_LOG(Warning, log_source_,
                   "Dropped frames whose exposure edge did not come or cannot be told, %" PRIu64 " so far",
                   *total);
    }
}

std::optional<FramePairing::Pair> FramePairing::takePair(const std::function<bool()>& stopped) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs with mutex_ held, so `stopped` must not call back into this object.
    cv_.wait(lock, [&] { return !pairs_.empty() || stopped(); });
    // A stop wins over pairs that are ready; they stay queued.
    if (pairs_.empty() || stopped()) return std::nullopt;
    Pair pair = std::move(pairs_.front());
    pairs_.pop_front();
    return pair;
}

void FramePairing::wake() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
}

std::size_t FramePairing::pairsWaiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pairs_.size();
}

std::size_t FramePairing::framesWaiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pairs_.size() + frames_.size();
}

std::size_t FramePairing::windowsWaiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Slots whose window is still being made count as well.
    std::size_t waiting = windows_.size();
    for (const Slot& slot : unindexed_) waiting += slot.wanted ? 1 : 0;
    return waiting;
}

}  // namespace quorvex
