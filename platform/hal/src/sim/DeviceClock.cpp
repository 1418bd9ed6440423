/*
 * Keeps one device time shared by the event writer and the frame runs. Before the start it stands
 * at the base time; between acquire() and release() it is driven by the writer's time; otherwise
 * it follows the wall clock scaled by a rate. Frame runs are placed on that time in slots, and
 * beginFill()/endFill() bracket a buffer so that runs begin or end only between fills. One mutex
 * guards all of it.
 */
#include "DeviceClock.h"

#include <algorithm>
#include <cmath>

namespace quorvex::sim {

double deviceTimeRate(const EventSourceConfig& events, uint16_t width) {
    if (events.events_per_second == 0) return 1.0;
    uint64_t per_us = std::max<uint32_t>(events.events_per_microsecond, 1);
    // Dense vectors count at least a full row per microsecond. At width 1280, 640 million events
    // per second give a rate of 0.5.
    if (events.content == EventContent::DenseVectors) per_us = std::max<uint64_t>(per_us, width);
    return static_cast<double>(events.events_per_second) / (static_cast<double>(per_us) * 1e6);
}

DeviceClock::DeviceClock(uint64_t start_time, double rate) : base_time_(start_time), rate_(rate) {}

void DeviceClock::setRate(double rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rebasing first keeps time continuous: otherwise the new rate would also rescale the wall
    // time already elapsed.
    if (!driven_ && started_) {  // the time so far at the old rate
        const WallClock::time_point wall = WallClock::now();
        base_time_ = nowLocked(wall);
        base_wall_ = wall;
    }
    rate_ = rate > 0 ? rate : 1.0;
}

uint64_t DeviceClock::nowLocked(WallClock::time_point wall) const {
    if (driven_) return writer_time_;
    if (!started_) return base_time_;
    const double elapsed_us = std::chrono::duration<double, std::micro>(wall - base_wall_).count();
    return base_time_ + static_cast<uint64_t>(std::max(0.0, elapsed_us) * rate_);
}

void DeviceClock::startLocked(WallClock::time_point wall) {
    if (started_) return;
    started_ = true;
    base_wall_ = wall;
}

uint64_t DeviceClock::acquire(uint64_t writer_time) {
    std::lock_guard<std::mutex> lock(mutex_);
    const WallClock::time_point wall = WallClock::now();
    if (!started_) {  // the writer's own start is the device's
        startLocked(wall);
        base_time_ = std::max(base_time_, writer_time);
    }
    // Taking the later of both keeps device time from stepping back. nowLocked() has to run before
    // driven_ is set, since afterwards it just returns writer_time_.
    writer_time_ = std::max(nowLocked(wall), writer_time);
    driven_ = true;
    return writer_time_;
}

std::optional<FrameRun> DeviceClock::beginFill() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each call must be paired with endFill(), or beginFrameRun() and endFrameRun() wait forever.
    filling_ = true;
    if (runs_.empty()) return std::nullopt;
    return runs_.back();
}

void DeviceClock::endFill(uint64_t writer_time, uint64_t generation, uint64_t edges_sent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        filling_ = false;
        writer_time_ = std::max(writer_time_, writer_time);
        if (edges_sent != 0) {
            // Edges are credited by generation, since the run they belong to need not be the
            // newest.
            for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
                if (it->generation != generation) continue;
                it->edges_sent += edges_sent;
                break;
            }
        }
    }
    fill_done_.notify_all();
}

void DeviceClock::release(uint64_t writer_time) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!driven_) return;
    // The wall clock takes over from the writer's last time, anchored at this moment, so wall time
    // spent while driven is not added again.
    base_time_ = std::max(writer_time_, writer_time);
    base_wall_ = WallClock::now();
    driven_ = false;
}

FrameRun DeviceClock::beginFrameRun(const FrameSourceConfig& frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    fill_done_.wait(lock, [this] { return !filling_; });
    const WallClock::time_point wall = WallClock::now();
    startLocked(wall);
    FrameRun run;
    run.generation = runs_.empty() ? 1 : runs_.back().generation + 1;
    run.frames = frames;
    run.first_slot = run.slotAtOrAfter(nowLocked(wall));
    run.first_frame = next_frame_;
    runs_.push_back(run);
    return run;
}

void DeviceClock::endFrameRun(uint64_t generation, uint32_t frames_used) {
    std::unique_lock<std::mutex> lock(mutex_);
    fill_done_.wait(lock, [this] { return !filling_; });
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
        // A run already closed is skipped, so ending it twice changes neither its end nor the
        // frame numbering.
        if (it->generation != generation || !it->open()) continue;
        it->end_slot = std::max(it->first_slot, it->slotAtOrAfter(nowLocked(WallClock::now())));
        it->frames_used = frames_used;
        next_frame_ = std::max(next_frame_, it->first_frame + frames_used);
        break;
    }
}

uint64_t DeviceClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowLocked(WallClock::now());
}

uint64_t DeviceClock::advanceTo(uint64_t t) {
    std::lock_guard<std::mutex> lock(mutex_);
    const WallClock::time_point wall = WallClock::now();
    if (!driven_ && started_ && nowLocked(wall) < t) {
        base_time_ = t;
        base_wall_ = wall;
    }
    return nowLocked(wall);
}

std::optional<DeviceClock::WallClock::duration> DeviceClock::wallUntil(uint64_t t) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (driven_ || !started_) return std::nullopt;
    const uint64_t now = nowLocked(WallClock::now());
    if (now >= t) return WallClock::duration::zero();
    // Rounded up so a wait does not end early: 100 device microseconds at rate 0.5 take 200 of
    // wall time.
    const double wall_us = std::ceil(static_cast<double>(t - now) / rate_);
    return std::chrono::duration_cast<WallClock::duration>(
        std::chrono::duration<double, std::micro>(wall_us));
}

std::vector<FrameRun> DeviceClock::runs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
}

std::optional<uint64_t> DeviceClock::edgeTimeOfFrame(uint32_t frame) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const FrameRun& run : runs_) {
        if (frame < run.first_frame || (!run.open() && frame >= run.first_frame + run.frames_used)) continue;
        // A frame's edge lies one slot after its own: with first_slot 10 and first_frame 5, frame
        // 7 maps to slot 13.
        return run.edgeTime(run.first_slot + 1 + (frame - run.first_frame));
    }
    return std::nullopt;
}

}  // namespace quorvex::sim
