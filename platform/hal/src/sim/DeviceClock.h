#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

/// One run of a fusion camera's frame sensor, from its start to its stop: its exposure edges are
/// the slots first_slot, first_slot + 1, ... before end_slot on the device clock (see
/// FrameSourceConfig::edgeTime); the first has no frame, frame n of the run (device index
/// first_frame + n) belongs to slot first_slot + 1 + n.
struct FrameRun {
    static constexpr uint64_t kOpen = UINT64_MAX;

    uint64_t generation = 0;    ///< 1 for the device's first run, then one more for each
    FrameSourceConfig frames;   ///< the frame rate and edges the run began with
    uint64_t first_slot = 0;    ///< the first slot at or after the device time of the start
    uint64_t end_slot = kOpen;  ///< the first slot at or after the device time of the stop
    uint32_t first_frame = 0;   ///< device index of frame 0 of the run
    uint32_t frames_used = 0;   ///< indices the run took (set when it ends)
    uint64_t edges_sent = 0;    ///< exposure edges the event stream carried

    bool open() const { return end_slot == kOpen; }
    uint64_t edgeTime(uint64_t slot) const { return frames.edgeTime(slot); }
    /// The first slot at or after device time `t`.
    uint64_t slotAtOrAfter(uint64_t t) const {
        const uint64_t period = frames.periodUs();
        return t <= frames.exposure_start ? 0 : (t - frames.exposure_start + period - 1) / period;
    }
};

/// Device microseconds per wall-clock microsecond of an event content: what a paced source
/// sends per second over what one second of device time holds; 1 for an unpaced one.
double deviceTimeRate(const EventSourceConfig& events, uint16_t width);

/// The one clock of a fusion camera, which its two sensors share, and the runs of its frame
/// sensor on it. A leaf lock: nothing outside is called while it is held.
///
/// - While the event stream sends (it is started and its output is on), its content writer is
///   the clock: device time is the time the writer has reached (acquire, then endFill after
///   every buffer). A paced stream follows the wall clock; an unpaced one runs as fast as its
///   consumer takes the events (the writer waits for room in the queue), and device time with it.
/// - Otherwise device time runs on the wall clock at the rate of the event content
///   (deviceTimeRate) from where the writer left it (release), so a restarted event stream
///   resumes at the time that passed meanwhile. A frame stream alone that is not paced moves it
///   on itself, frame by frame (advanceTo).
/// - It stands still until a stream first starts; a content that was all sent holds it at its
///   end while its stream stays started (the device's time ends with what it had to send).
/// - A frame-sensor run begins and ends at the device time of the call. While the writer fills
///   a buffer the time it will reach is not known yet, so a run that begins or ends waits for
///   the buffer to be done: the writer never writes past a run's start without knowing of it.
class DeviceClock {
public:
    using WallClock = std::chrono::steady_clock;

    DeviceClock(uint64_t start_time, double rate);
    DeviceClock(const DeviceClock&) = delete;
    DeviceClock& operator=(const DeviceClock&) = delete;

    /// The rate while no event stream drives the clock (deviceTimeRate).
    void setRate(double rate);

    // The event stream's writer.
    /// The writer, now at `writer_time`, drives the clock from here on; returns the device time it
    /// goes on from (never earlier than `writer_time`).
    uint64_t acquire(uint64_t writer_time);
    /// A buffer is about to be filled: the frame sensor's current run, if any. No run begins or
    /// ends until endFill.
    std::optional<FrameRun> beginFill();
    /// The buffer is done: the writer is at `writer_time`, having sent `edges_sent` exposure edges
    /// of run `generation` (0 = none) in it.
    void endFill(uint64_t writer_time, uint64_t generation, uint64_t edges_sent);
    /// The writer, at `writer_time`, stops driving the clock (its output went off or it stopped).
    void release(uint64_t writer_time);

    // The frame sensor.
    /// A run begins now; frame 0 of it gets the device's next frame index.
    FrameRun beginFrameRun(const FrameSourceConfig& frames);
    /// Run `generation` ends now, having taken `frames_used` frame indices.
    void endFrameRun(uint64_t generation, uint32_t frames_used);
    uint64_t now() const;
    /// With no event stream driving the clock, moves it on to `t` (a frame stream alone that is
    /// not paced); returns now().
    uint64_t advanceTo(uint64_t t);
    /// How long on the wall clock until device time reaches `t`; none while the event writer
    /// drives the clock (its progress cannot be foreseen).
    std::optional<WallClock::duration> wallUntil(uint64_t t) const;

    // What a test reads.
    std::vector<FrameRun> runs() const;
    /// Device time of the exposure edge of the frame with device index `frame`.
    std::optional<uint64_t> edgeTimeOfFrame(uint32_t frame) const;

private:
    uint64_t nowLocked(WallClock::time_point wall) const;
    void startLocked(WallClock::time_point wall);

    mutable std::mutex mutex_;
    std::condition_variable fill_done_;
    bool started_ = false;
    bool driven_ = false;   // the event writer drives the clock
    bool filling_ = false;  // ... and fills a buffer now
    uint64_t base_time_;    // device time at base_wall_ (not driven)
    WallClock::time_point base_wall_;
    double rate_;
    uint64_t writer_time_ = 0;  // driven: what the writer reached
    std::vector<FrameRun> runs_;
    uint32_t next_frame_ = 0;
};

}  // namespace quorvex::sim
