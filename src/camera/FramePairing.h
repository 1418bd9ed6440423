#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "camera/DropCounter.h"
#include "quorvex/FusionCameraPrivate.h"

namespace quorvex {

/// Pairs the fusion camera's captured frames with the exposure windows of its event stream,
/// strictly in arrival order: the oldest frame goes with the oldest window, whatever their
/// times; an entry without a partner waits for one.
///
/// - Every side is bounded. At most `max_frames` frames wait, paired or not, for the fusion
///   loop; beyond that the oldest goes, together with the window it was paired with, so the
///   frames that stay keep their partners. At most `max_windows` windows wait for a frame;
///   beyond that the oldest goes. Each loss is counted and logged as a Warning under the log
///   source, at most once a second per kind, outside the lock.
/// - While it does not accept (no fusion runs), arrivals are let go at once, uncounted.
/// - takePair hands the oldest pair to the fusion loop; the wait ends with none once `stopped`
///   answers true after a wake().
///
/// Every member may be called from any thread. A frame let go here returns to its pool outside
/// the lock.
class FramePairing {
public:
    using Frame = std::shared_ptr<std::vector<uint8_t>>;

    struct Pair {
        Frame frame;
        DvsFusionData window;
    };

    static constexpr std::size_t kMaxFrames = 10;
    static constexpr std::size_t kMaxWindows = 64;

    /// `log_source` names the camera class in the messages; it must outlive the pairing.
    explicit FramePairing(const char* log_source, std::size_t max_frames = kMaxFrames,
                          std::size_t max_windows = kMaxWindows);
    FramePairing(const FramePairing&) = delete;
    FramePairing& operator=(const FramePairing&) = delete;

    /// Lets go of everything waiting; from now on arrivals are kept (`accepting`) or not.
    void reset(bool accepting);

    void addFrame(Frame frame);
    void addWindow(const DvsFusionData& window);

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

private:
    const char* log_source_;
    const std::size_t max_frames_;
    const std::size_t max_windows_;

    mutable std::mutex mutex_;  // guards the members below
    std::condition_variable cv_;
    bool accepting_ = false;
    std::deque<Pair> pairs_;             ///< paired, oldest first; older than every lone frame
    std::deque<Frame> frames_;           ///< frames waiting for a window (none while windows_ holds any)
    std::deque<DvsFusionData> windows_;  ///< windows waiting for a frame (none while frames_ holds any)

    DropCounter dropped_frames_;
    DropCounter dropped_windows_;
};

}  // namespace quorvex
