#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quorvex {

/// Whether a camera streams, and who may start and stop it:
///
/// - Exactly one caller performs the full stop of a run: claimStop() hands the claim to the one
///   caller that changes the state from running to stopped; every other caller gets no claim.
/// - A start and a full stop never overlap: lock() waits until a claimed stop has finished, so a
///   loop that stops its own camera (a lost connection) is done before a start goes on.
/// - Starts and stops made outside the camera's threads hold the lifecycle lock that lock()
///   returns. The camera's own threads never take it (they claim without it), so a stop from
///   outside may wait for them while it holds the lock.
///
/// claimStop, fullStop, running and waitUntilStopped may be called from any thread; setRunning
/// only with the lifecycle lock held.
class RunState {
public:
    /// The right to perform the full stop; released (the stop has finished) when it goes.
    class StopClaim {
    public:
        StopClaim() = default;
        StopClaim(StopClaim&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        StopClaim& operator=(StopClaim&&) = delete;
        StopClaim(const StopClaim&) = delete;
        ~StopClaim() {
            if (owner_) owner_->stopFinished();
        }
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        friend class RunState;
        explicit StopClaim(RunState* owner) : owner_(owner) {}
        RunState* owner_ = nullptr;
    };

    RunState() = default;
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    /// The lifecycle lock, taken once no claimed stop is in progress. Not on the camera's own
    /// threads.
    std::unique_lock<std::mutex> lock() {
        std::unique_lock<std::mutex> lifecycle(lifecycle_mutex_);
        waitUntilStopped();
        return lifecycle;
    }

    bool running() const { return running_.load(); }
    /// The camera streams from now (its start succeeded).
    void setRunning() { running_.store(true); }

    /// The full stop of the current run for the caller that ends it; an empty claim for every
    /// other caller, and while the camera does not run.
    StopClaim claimStop() {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (!running_.load()) return StopClaim();
        running_.store(false);
        stopping_ = true;
        return StopClaim(this);
    }

    /// The full stop of a camera, from any thread. On one of the camera's own threads
    /// (`own_thread`: a callback, a loop that stops its camera) the stop is claimed without the
    /// lifecycle lock, since a stop on another thread may hold it while it waits for this very
    /// thread; from anywhere else under the lifecycle lock. The claimant runs `finish` (the stop
    /// sequence) while it holds the claim. Without a claim an own thread does nothing (0), and
    /// any other caller runs `stopped` under the lock (the camera stopped already, maybe by a loop
    /// of its own: join what ended). Both answer the int the call returns.
    template <class Finish, class Stopped>
    int fullStop(bool own_thread, Finish finish, Stopped stopped) {
        if (own_thread) {
            const StopClaim claim = claimStop();
            return claim ? finish() : 0;
        }
        const auto lifecycle = lock();
        if (const StopClaim claim = claimStop()) return finish();
        return stopped();
    }

    /// Waits until no claimed stop is in progress (never on the thread that holds the claim).
    void waitUntilStopped() {
        std::unique_lock<std::mutex> lock(state_mutex_);
        stopped_cv_.wait(lock, [this] { return !stopping_; });
    }

private:
    void stopFinished() {
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            stopping_ = false;
        }
        stopped_cv_.notify_all();
    }

    std::mutex lifecycle_mutex_;
    std::atomic<bool> running_{false};
    std::mutex state_mutex_;  // guards stopping_ and the change of running_ by a claim
    std::condition_variable stopped_cv_;
    bool stopping_ = false;
};

}  // namespace quorvex
