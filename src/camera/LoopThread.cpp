#include "camera/LoopThread.h"

#include <exception>
#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

/// Runs `step`; false, with an Error under `source`, when it threw.
bool runGuarded(const std::function<void()>& step, const char* source) noexcept {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        QX_LOG(Error, source, "Camera loop stopped by an error: %s", e.what());
    } catch (...) {
        QX_LOG(Error, source, "%s", "Camera loop stopped by an unknown error");
    }
    return false;
}

}  // namespace

LoopThread::LoopThread(const char* log_source) : log_source_(log_source), state_(std::make_shared<State>()) {}

LoopThread::~LoopThread() {
    requestStop();
    if (onThisThread()) {
        // The last owner let go from inside this very thread: it cannot wait for itself.
        if (thread_.joinable()) thread_.detach();
        return;
    }
    join();
}

bool LoopThread::start(Body body, Waker waker, Failed failed) {
    if (onThisThread()) return false;
    std::lock_guard<std::mutex> control(control_mutex_);
    if (thread_.joinable()) {
        if (running() && keepRunning()) return false;
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->waker = std::move(waker);
        state_->stop_requested.store(false);
    }
    state_->finished.store(false);
    thread_ = std::thread(
        [state = state_, body = std::move(body), failed = std::move(failed), source = log_source_] {
            state->id.store(std::this_thread::get_id());
            if (!runGuarded(body, source) && failed) runGuarded(failed, source);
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
