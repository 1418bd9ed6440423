/*
 * Matches frames with exposure windows across threads, first come, first served. An arrival takes
 * the oldest waiting partner or queues up, so lone frames and lone windows never wait at the same
 * time. Finished pairs go to takePair, which sleeps until there is a pair or a stop. Nothing is
 * kept until reset(true) has run.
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
    std::deque<Frame> frames;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accepting_ = accepting;
        pairs.swap(pairs_);
        frames.swap(frames_);
        windows_.clear();
    }
    // The frames go back to their pool here, outside the lock.
}

void FramePairing::addFrame(Frame frame) {
    // Declared before the lock, so an evicted frame is released after the mutex is.
    Frame dropped;
    Pair dropped_pair;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepting_) return;  // `frame` goes back outside the lock
        if (!windows_.empty()) {
            pairs_.push_back(Pair{std::move(frame), windows_.front()});
            windows_.pop_front();
            cv_.notify_one();
        } else {
            frames_.push_back(std::move(frame));
        }
        // One arrival adds one frame, so one eviction restores the limit. With a limit of 10, 3
        // pairs and 7 lone frames, the new frame makes 11 and the oldest pair goes.
        if (pairs_.size() + frames_.size() > max_frames_) {
            // Paired frames are the older ones.
            if (!pairs_.empty()) {
                dropped_pair = std::move(pairs_.front());
                pairs_.pop_front();
            } else {
                dropped = std::move(frames_.front());
                frames_.pop_front();
            }
        }
    }
    if (!dropped && !dropped_pair.frame) return;
    if (const auto total = dropped_frames_.add())
        QX_LOG(Warning, log_source_,
               "Frames waiting for the fusion: more than %zu, dropped the oldest, %" PRIu64 " so far",
               max_frames_, *total);
}

void FramePairing::addWindow(const DvsFusionData& window) {
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepting_) return;
        if (!frames_.empty()) {
            // Pairing moves a frame from one queue to the other, so the frame total is unchanged
            // and needs no limit check.
            pairs_.push_back(Pair{std::move(frames_.front()), window});
            frames_.pop_front();
            cv_.notify_one();
            return;
        }
        windows_.push_back(window);
        if (windows_.size() > max_windows_) {
            windows_.pop_front();
            dropped = true;
        }
    }
    if (!dropped) return;
    if (const auto total = dropped_windows_.add())
        QX_LOG(Warning, log_source_,
               "Exposure windows waiting for a frame: more than %zu, dropped the oldest, %" PRIu64 " so far",
               max_windows_, *total);
}

std::optional<FramePairing::Pair> FramePairing::takePair(const std::function<bool()>& stopped) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !pairs_.empty() || stopped(); });
    // A stop wins over pairs still queued; they stay for a later call or reset.
    if (pairs_.empty() || stopped()) return std::nullopt;
    Pair pair = std::move(pairs_.front());
    pairs_.pop_front();
    return pair;
}

// The empty locked block closes a gap: a takePair that has just seen stopped() answer false holds
// the mutex until it sleeps, so the notification cannot fall in between and be lost. Callers must
// make stopped() true before calling this.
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
    return windows_.size();
}

}  // namespace quorvex
