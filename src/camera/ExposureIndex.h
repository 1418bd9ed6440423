#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvex {

/// The exposure index of each exposure edge of the fusion camera's event stream, within a run of
/// its frame sensor: 0 for the run's first edge, whose exposure belongs to no frame; then each
/// edge gets the index of the previous one plus round(gap / period), where gap is the device
/// time between them and period the frame period the run's edges show. So edges the stream did
/// not carry (its output was off, the device left one out) leave gaps in the indices instead of
/// shifting the later ones; frame n of the run belongs to index n + 1.
///
/// - The period is the smallest gap between two edges of the run, once at least two gaps agree
///   with it and every gap is a whole number of it; until then the edges after the first wait
///   for their indices (resolved() hands them over when it is known).
/// - The run's first edge: with Start::FirstEdge the first edge after begin(); with
///   Start::AfterGap (edges of the run before may still come, late) the first one after a gap of
///   at least 1.5 periods of the run before, the stop and start of the frame sensor being that
///   far apart; with Start::Unseen (or when the events stop before it came) it is not known, and
///   the run gets no index (its edges still show the period, for the run after it). Without a
///   period of a run before, AfterGap cannot tell either.
/// - A gap that is not a whole number of periods means the edges are not what this expects: the
///   run gets no more indices (lost).
///
/// Not thread-safe: its owner locks.
class ExposureIndex {
public:
    enum class Start { FirstEdge, AfterGap, Unseen };

    struct Edge {
        /// The edge's index; none for the run's first edge, for an edge of no run or of a run
        /// without indices, and for one whose index waits for the period (pending).
        std::optional<uint64_t> index;
        bool pending = false;
        bool lost_now = false;  ///< this edge made the run lose its indices
    };

    /// A run begins.
    void begin(Start start);
    /// The run ended: edges from now on belong to none.
    void end();
    /// The event stream (re)starts: the edge before the next one is not known.
    void eventsStarted();
    /// The event stream stopped: a first edge not seen yet may pass unseen.
    void eventsStopped();

    /// The next exposure edge of the stream, at device time `time`.
    Edge edge(uint64_t time);
    /// The indices of the pending edges, in their order, once the period is known (each once).
    std::vector<uint64_t> resolved();

    /// The run's first edge is not known and cannot be any more.
    bool unseen() const { return state_ == State::Unseen; }
    bool lost() const { return state_ == State::Lost; }
    /// The run's period; else the last run's; 0 when none showed one.
    uint64_t periodUs() const { return period_ != 0 ? period_ : last_period_; }
    /// The highest index given so far in the run (none before the first edge after the run's
    /// first).
    std::optional<uint64_t> lastIndex() const { return last_index_; }

private:
    enum class State { None, FirstEdge, AfterGap, Learning, Indexed, Unseen, Lost };

    void learn(Edge& edge);
    /// A gap between two edges of a run whose first edge is not known: the period only.
    void observeGap(uint64_t gap);
    bool wholeSteps(uint64_t gap, uint64_t period, uint64_t& steps) const;

    State state_ = State::None;
    std::optional<uint64_t> previous_edge_;  ///< of the stream, any run
    uint64_t first_time_ = 0;                ///< the run's first edge
    uint64_t last_time_ = 0;                 ///< its last edge with an index (or the first)
    std::optional<uint64_t> last_index_;
    uint64_t period_ = 0;
    uint64_t last_period_ = 0;
    std::vector<uint64_t> pending_;  ///< times of the edges waiting for the period
    std::vector<uint64_t> resolved_;
    std::vector<uint64_t> unseen_gaps_;  ///< the last gaps of a run without indices
};

}  // namespace quorvex
