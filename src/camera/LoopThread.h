#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvex {

/// One thread member of a camera, running one loop, with the rules every camera loop keeps:
///
/// - start() runs the body on a new thread only when no loop runs: a thread that ended on its own
///   or was asked to stop is joined first (start waits for it to end); a loop that still runs is
///   left alone and not started twice. A loop cannot restart itself.
/// - requestStop() asks the loop to end: keepRunning() turns false, waitForStop() returns, and the
///   waker given to start() is called, so a loop waiting on a condition variable of its own wakes
///   up. It never waits for the loop, so a loop may ask for its own stop.
/// - join() waits for the thread to end, except on that very thread, where it returns at once: a
///   stop never joins the calling thread. A join of a loop that was not asked to stop waits until
///   the loop ends on its own.
///
/// start and join are serialised by a control mutex that the loop's own calls never take;
/// requestStop, keepRunning, waitForStop, onThisThread and running may be called from any
/// thread. Each run starts with a fresh stop flag (a stop asked before start does not carry
/// over).
///
/// Nothing thrown on the thread ends the process: an exception that leaves the body is logged
/// at Error under the log source ("Camera loop stopped by an error: ..."), then `failed` (given
/// to start) runs on the loop's thread, as the owner's reaction, and the thread ends. The
/// destructor asks for a stop and joins; run on the loop's own thread (its last owner let go
/// there) it detaches instead.
class LoopThread {
public:
    using Body = std::function<void()>;
    using Waker = std::function<void()>;
    using Failed = std::function<void()>;

    /// `log_source` names the owner in the thread's messages; it must outlive every thread.
    explicit LoopThread(const char* log_source);
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    /// Starts `body` on a new thread, by the rules above. True when a new thread started.
    bool start(Body body, Waker waker = {}, Failed failed = {});
    /// Asks the loop to end and wakes it.
    void requestStop();
    /// Waits for the thread to end (not on the thread itself).
    void join();
    /// requestStop, then join.
    void stop() {
        requestStop();
        join();
    }

    /// For the body: false once a stop was asked.
    bool keepRunning() const { return !state_->stop_requested.load(); }
    /// For the body: waits `timeout` or until a stop is asked; true when the stop was asked.
    bool waitForStop(std::chrono::milliseconds timeout) const;
    /// True on the loop's own thread.
    bool onThisThread() const { return state_->id.load() == std::this_thread::get_id(); }
    /// True while a body runs (started and not yet returned).
    bool running() const { return !state_->finished.load(); }

private:
    /// Shared with the thread, which writes its last words into it even when it was detached.
    struct State {
        std::atomic<bool> stop_requested{false};
        std::atomic<bool> finished{true};
        std::atomic<std::thread::id> id{};
        mutable std::mutex mutex;  // guards the wait of waitForStop and `waker`
        mutable std::condition_variable cv;
        Waker waker;
    };

    const char* log_source_;
    std::shared_ptr<State> state_;
    std::mutex control_mutex_;  // serialises start and join
    std::thread thread_;
};

}  // namespace quorvex
