/*
 * Runs one restartable loop body on its own thread and ends it by request: a flag, a condition
 * variable and an optional waker reach the body, then a join waits for it. The thread co-owns the
 * state, so its last writes stay valid even when detached.
 */
#include "camera/LoopThread.h"

#include <utility>

namespace quorvex {

LoopThread::LoopThread() : state_(std::make_shared<State>()) {}

LoopThread::~LoopThread() {
    requestStop();
    if (onThisThread()) {
        // The last owner let go from inside this very thread: it cannot wait for itself.
        if (thread_.joinable()) thread_.detach();
        return;
    }
    join();
}

bool LoopThread::start(Body body, Waker waker) {
    if (onThisThread()) return false;
    std::lock_guard<std::mutex> control(control_mutex_);
    if (thread_.joinable()) {
        // A loop already asked to stop is waited for and replaced, so this call can block.
        if (running() && keepRunning()) return false;
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->waker = std::move(waker);
        state_->stop_requested.store(false);
    }
    state_->finished.store(false);
    thread_ = std::thread([state = state_, body = std::move(body)] {
        state->id.store(std::this_thread::get_id());
        body();
        state->id.store(std::thread::id{});
        state->finished.store(true);
    });
    return true;
}

void LoopThread::requestStop() {
    Waker waker;
    {
        // Setting the flag under the mutex keeps waitForStop from missing the notification between
        // its check and its sleep.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop_requested.store(true);
        waker = state_->waker;
    }
    state_->cv.notify_all();
    if (waker) waker();
}

void LoopThread::join() {
    // Checked before locking: another thread may hold control_mutex_ while joining this one.
    if (onThisThread()) return;
    std::lock_guard<std::mutex> control(control_mutex_);
    if (thread_.joinable()) thread_.join();
}

bool LoopThread::waitForStop(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [this] { return state_->stop_requested.load(); });
}

}  // namespace quorvex
