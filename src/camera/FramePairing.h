#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "camera/ExposureIndex.h"
#include "device/DropCounter.h"
#include "quorvex/FusionCameraPrivate.h"

namespace quorvex {

/// Pairs the fusion camera's captured frames with the exposure windows of its event stream by
/// exposure index, not by arrival: within a run of the frame sensor (beginFrameRun) the frames
/// are counted in arrival order, 0, 1, 2, ..., and frame n goes with the window of the exposure
/// edge of index n + 1 (ExposureIndex: the first edge of a run has no frame, an edge's index
/// follows from its device time). Because an index never depends on when a frame or a window
/// arrives, a thread that lags (the event loop, the capture loop, the fusion loop) can only make
/// frames wait or be dropped, never pair them with another frame's window:
/// - a window waits for its frame, a frame for its window; a frame whose window cannot come any
///   more (its edge was not in the event stream, its window was dropped, or the index of its run
///   cannot be known) is dropped at once, and so is a window whose frame has passed;
/// - while the event stream is off (eventsStopped), the frames past the last edge seen are
///   dropped as they come: their edges are not sent.
///
/// Every side is bounded. At most `max_frames` frames wait, paired or not, for the fusion loop;
/// beyond that the oldest goes, together with the window it was paired with. At most
/// `max_windows` windows wait for a frame; beyond that the oldest goes. Each loss is counted and
/// logged as a Warning under the log source, at most once a second per kind, outside the lock;
/// so are the frames dropped for having no window.
///
/// While it does not accept (no fusion runs) frames and windows are let go at once, uncounted,
/// but the frames are still counted and the edges indexed, so that a fusion that begins during
/// a run pairs it at once.
///
/// Every member may be called from any thread; the event side (exposureEdge, addWindow) from one
/// at a time. A frame let go here returns to its pool outside the lock.
class FramePairing {
public:
    using Frame = std::shared_ptr<std::vector<uint8_t>>;

    struct Pair {
        Frame frame;
        DvsFusionData window;
    };

    /// What exposureEdge hands back for an edge whose window is wanted.
    struct Ticket {
        uint64_t run = 0;
        uint64_t edge = 0;
    };

    static constexpr std::size_t kMaxFrames = 10;
    static constexpr std::size_t kMaxWindows = 64;

    /// `log_source` names the camera class in the messages; it must outlive the pairing.
    explicit FramePairing(const char* log_source, std::size_t max_frames = kMaxFrames,
                          std::size_t max_windows = kMaxWindows);
    FramePairing(const FramePairing&) = delete;
    FramePairing& operator=(const FramePairing&) = delete;

    /// Lets go of every frame and window waiting; from now on they are kept (`accepting`) or not.
    /// The runs and the indices go on.
    void reset(bool accepting);

    // The sensors, as the camera switches them.
    /// The frame sensor starts (before its first frame can come): a new run. Its first exposure
    /// edge can be told when the event stream sends now: the first edge from here on, or, when
    /// the stream carried a run before (whose late edges may still come), the first after a gap
    /// of more than one period.
    void beginFrameRun();
    /// The frame sensor stopped (its capture loop has ended): what waits of its run goes.
    void endFrameRun();
    /// The event stream starts (before its output is switched on).
    void eventsStarted();
    /// The event stream stopped (its loop has ended): no edge comes until eventsStarted.
    void eventsStopped();

    /// True while the frame sensor runs and the first edge of its run was not seen and cannot be
    /// any more (the event stream was off as it began): its frames are dropped. A restart of the
    /// frame sensor with the event stream on mends it.
    bool runStartUnseen() const;
    /// The frame period the edges showed (the current run's, else the last run's), 0 before.
    uint64_t periodUs() const;
    /// How long the frame sensor should stay off yet before its next run, so that the gap in
    /// the exposure edges before the run's first edge shows: three periods after the last run
    /// ended, while the event stream that carried it sends (zero otherwise).
    std::chrono::steady_clock::duration settleBeforeRun() const;

    // Arrivals.
    /// An exposure edge at device time `time`: a ticket when a frame may come with it, for which
    /// the caller makes the window and hands it to addWindow; none otherwise (the first edge of a
    /// run, an edge of an earlier run, an edge no fusion wants).
    std::optional<Ticket> exposureEdge(uint64_t time);
    void addWindow(const Ticket& ticket, const DvsFusionData& window);
    /// The next frame of the frame sensor's run.
    void addFrame(Frame frame);
    /// The next frame of the run arrived unusable (of the wrong size): its index passes.
    void skipFrame();

    /// The oldest pair; waits for one until `stopped` answers true (tested under the lock, after
    /// every wake()), then none.
    std::optional<Pair> takePair(const std::function<bool()>& stopped);
    /// Makes a waiting takePair look at `stopped` again.
    void wake();

    /// What waits now: frames with and without a partner, windows without one.
    std::size_t pairsWaiting() const;
    std::size_t framesWaiting() const;
    std::size_t windowsWaiting() const;
    /// Frames and windows let go because their side was full, since construction.
    uint64_t droppedFrames() const { return dropped_frames_.total(); }
    uint64_t droppedWindows() const { return dropped_windows_.total(); }
    /// Frames let go because their window could not come, since construction.
    uint64_t unpairedFrames() const { return unpaired_frames_.total(); }

private:
    /// A window on its way: made by the caller (window set) or still to come.
    struct Slot {
        uint64_t edge = 0;    ///< the edge's number, for its ticket
        bool wanted = false;  ///< a fusion wants its window
        std::optional<DvsFusionData> window;
    };
    /// What a call let go, reported (and freed) outside the lock.
    struct Losses {
        std::vector<Frame> frames;
        uint64_t full_frames = 0;
        uint64_t full_windows = 0;
        uint64_t unpaired = 0;
    };

    void clearRunLocked(Losses& losses);
    /// Assigns the indices ExposureIndex gave since the last call, and pairs what can be paired.
    void settleLocked(Losses& losses);
    void pairLocked();
    void boundLocked(Losses& losses);
    void report(Losses& losses);

    const char* log_source_;
    const std::size_t max_frames_;
    const std::size_t max_windows_;

    mutable std::mutex mutex_;  // guards the members below
    std::condition_variable cv_;
    bool accepting_ = false;
    bool events_on_ = false;
    bool run_on_ = false;
    bool stream_had_run_ = false;  ///< a run went on while the event stream sent
    uint64_t run_ = 0;             ///< the current run, counted from 1
    uint64_t next_frame_ = 0;      ///< frames of the run so far
    uint64_t next_edge_ = 0;       ///< exposure edges handed a ticket, for the tickets
    std::chrono::steady_clock::time_point run_ended_{};
    ExposureIndex index_;
    std::deque<Pair> pairs_;            ///< paired, oldest first
    std::map<uint64_t, Frame> frames_;  ///< by frame index, waiting for their windows
    std::map<uint64_t, Slot> windows_;  ///< by exposure index, waiting for their frames
    std::vector<Slot> unindexed_;       ///< edges whose index waits for the period, in order

    DropCounter dropped_frames_;
    DropCounter dropped_windows_;
    DropCounter unpaired_frames_;
};

}  // namespace quorvex
