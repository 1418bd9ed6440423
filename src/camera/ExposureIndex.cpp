#include "camera/ExposureIndex.h"

#include <algorithm>
#include <cmath>

namespace quorvex {

namespace {

/// How far from a whole number of periods a gap may be (in periods): device clocks jitter by
/// microseconds, a period is tens of milliseconds.
constexpr double kStepTolerance = 0.25;
/// Gaps within period / this of the smallest one agree with it.
constexpr uint64_t kAgreement = 16;
/// Edges that may wait for the period before the run is taken as lost.
constexpr size_t kMaxPending = 32;

}  // namespace

void ExposureIndex::begin(Start start) {
    if (period_ != 0) last_period_ = period_;
    period_ = 0;
    last_index_.reset();
    pending_.clear();
    resolved_.clear();
    unseen_gaps_.clear();
    switch (start) {
        case Start::FirstEdge:
            state_ = State::FirstEdge;
            break;
        case Start::AfterGap:
            // Without the period of a run before, a late edge cannot be told from the first one.
            state_ = last_period_ != 0 ? State::AfterGap : State::Lost;
            break;
        case Start::Unseen:
            state_ = State::Unseen;
            break;
    }
}

void ExposureIndex::end() {
    if (period_ != 0) last_period_ = period_;
    state_ = State::None;
    pending_.clear();
    resolved_.clear();
}

void ExposureIndex::eventsStarted() {
    previous_edge_.reset();
    unseen_gaps_.clear();
}

void ExposureIndex::eventsStopped() {
    if (state_ == State::FirstEdge || state_ == State::AfterGap) state_ = State::Unseen;
}

bool ExposureIndex::wholeSteps(uint64_t gap, uint64_t period, uint64_t& steps) const {
    const double ratio = static_cast<double>(gap) / static_cast<double>(period);
    const double rounded = ratio + 0.5;
    steps = static_cast<uint64_t>(rounded);
    return steps >= 1 && std::abs(ratio - static_cast<double>(steps)) <= kStepTolerance;
}

ExposureIndex::Edge ExposureIndex::edge(uint64_t time) {
    Edge edge;
    const std::optional<uint64_t> previous = previous_edge_;
    if (previous && time <= *previous) return edge;  // not later than the one before: ignored
    previous_edge_ = time;
    switch (state_) {
        case State::None:
        case State::Lost:
            return edge;
        case State::Unseen:
            // No indices, but the period shows all the same, for the run that follows.
            if (previous) observeGap(time - *previous);
            return edge;
        case State::AfterGap:
            // Late edges of the run before come one period apart; the run's first comes after the
            // spell the frame sensor was off.
            if (!previous) {
                // No edge of this stream came before: this one may be the first of the run or
                // a late one of the run before.
                state_ = State::Lost;
                edge.lost_now = true;
                return edge;
            }
            if (2 * (time - *previous) < 3 * last_period_) return edge;
            [[fallthrough]];
        case State::FirstEdge:
            state_ = State::Learning;
            first_time_ = last_time_ = time;
            return edge;
        case State::Learning:
            pending_.push_back(time);
            edge.pending = true;
            learn(edge);
            return edge;
        case State::Indexed: {
            uint64_t steps = 0;
            if (!wholeSteps(time - last_time_, period_, steps)) {
                state_ = State::Lost;
                edge.lost_now = true;
                return edge;
            }
            last_time_ = time;
            last_index_ = *last_index_ + steps;
            edge.index = last_index_;
            return edge;
        }
    }
    return edge;
}

void ExposureIndex::learn(Edge& edge) {
    // The gaps from the first edge on, and the smallest of them.
    uint64_t smallest = UINT64_MAX;
    uint64_t before = first_time_;
    for (const uint64_t t : pending_) {
        smallest = std::min(smallest, t - before);
        before = t;
    }
    size_t agreeing = 0;
    bool whole = true;
    before = first_time_;
    for (const uint64_t t : pending_) {
        const uint64_t gap = t - before;
        before = t;
        uint64_t steps = 0;
        if (gap - smallest <= smallest / kAgreement) ++agreeing;
        whole = whole && wholeSteps(gap, smallest, steps);
    }
    if (agreeing < 2 || !whole) {
        if (pending_.size() >= kMaxPending) {
            state_ = State::Lost;
            edge.lost_now = true;
            edge.pending = false;
            pending_.clear();
        }
        return;
    }
    period_ = smallest;
    state_ = State::Indexed;
    uint64_t index = 0;
    before = first_time_;
    for (const uint64_t t : pending_) {
        uint64_t steps = 0;
        wholeSteps(t - before, period_, steps);
        before = t;
        index += steps;
        resolved_.push_back(index);
    }
    pending_.clear();
    last_time_ = before;
    last_index_ = index;
}

void ExposureIndex::observeGap(uint64_t gap) {
    if (period_ != 0) return;
    if (unseen_gaps_.size() == kMaxPending) unseen_gaps_.erase(unseen_gaps_.begin());
    unseen_gaps_.push_back(gap);
    const uint64_t smallest = *std::min_element(unseen_gaps_.begin(), unseen_gaps_.end());
    size_t agreeing = 0;
    for (const uint64_t g : unseen_gaps_) agreeing += g - smallest <= smallest / kAgreement ? 1 : 0;
    if (agreeing >= 2) period_ = smallest;
}

std::vector<uint64_t> ExposureIndex::resolved() {
    std::vector<uint64_t> out;
    out.swap(resolved_);
    return out;
}

}  // namespace quorvex
