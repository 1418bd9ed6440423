/*
 * Buffers pass from a producer thread to a consumer through a queue guarded by mutex_. start()
 * calls prepare(), opens the queue and launches the thread; stop() clears running_, wakes all
 * waiters, joins and empties the queue. Each wait also ends when the transfer stops or the device
 * goes.
 */
#include "SimTransfer.h"

#include <chrono>

namespace quorvex::sim {

SimTransfer::SimTransfer(std::shared_ptr<SimDevice> device, bool frames) : device_(std::move(device)) {
    device_->attach(this, frames);
}

// The device holds a plain pointer to this transfer, so it must be dropped here.
SimTransfer::~SimTransfer() { device_->detach(this); }

void SimTransfer::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    data_cv_.notify_all();
    space_cv_.notify_all();
    idle_cv_.notify_all();
}

bool SimTransfer::started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

int SimTransfer::start() {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (!device_->connected()) return -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) return 0;
    }
    if (producer_.joinable()) producer_.join();  // it ended on its own when the device went

    // No producer exists yet, so prepare() may set its fields without mutex_.
    const size_t capacity = std::max<size_t>(prepare(), 1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        capacity_ = capacity;
        running_ = true;
    }
    producer_ = std::thread(&SimTransfer::produce, this);
    return 0;
}

int SimTransfer::stop() {
    std::lock_guard<std::mutex> control(control_mutex_);
    // Declared outside the locked blocks, so the dropped buffers are released without holding
    // mutex_.
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        data_cv_.notify_all();
        space_cv_.notify_all();
        idle_cv_.notify_all();
    }
    const bool was_running = producer_.joinable();
    // Joined without mutex_, which the producer needs to leave its wait and return.
    if (was_running) producer_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(queue_);
    }
    if (was_running) stopped();
    return 0;
}

RawBuffer SimTransfer::waitBuffer(uint32_t timeout_ms) {
    Entry entry;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        data_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return !queue_.empty() || !running_ || !device_->connected(); });
        // A device that is gone loses what was in flight.
        if (!running_ || !device_->connected() || queue_.empty()) return nullptr;
        entry = std::move(queue_.front());
        queue_.pop_front();
        space_cv_.notify_one();
    }
    // Called unlocked because a hook that leads to wake() on this transfer would lock mutex_ a
    // second time.
    delivered(entry);
    return std::move(entry.buffer);
}

void SimTransfer::waitForRoom(std::unique_lock<std::mutex>& lock) {
    space_cv_.wait(lock, [this] { return queue_.size() < capacity_ || !running_ || !device_->connected(); });
}

void SimTransfer::disconnectDevice(std::unique_lock<std::mutex>& lock) {
    // wake() locks mutex_, so holding it here would deadlock. State may change meanwhile, and the
    // caller must not rely on earlier checks.
    lock.unlock();
    device_->disconnect();
    lock.lock();
}

void SimTransfer::produce() {
    std::unique_lock<std::mutex> lock(mutex_);
    run(lock);
    data_cv_.notify_all();
}

}  // namespace quorvex::sim
