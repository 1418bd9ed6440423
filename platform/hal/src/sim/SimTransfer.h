#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "quorvex/hal/EventStream.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

/// The data transfer of one endpoint of a simulated device: a producer thread (run(), written
/// by each kind of endpoint) queues buffers; the consumer takes them in order with waitBuffer.
/// start and stop may come from any thread; stopping drops what was not handed out. A derived
/// class calls stop() in its destructor, before its members go.
class SimTransfer : public DataTransfer {
public:
    ~SimTransfer() override;
    SimTransfer(const SimTransfer&) = delete;
    SimTransfer& operator=(const SimTransfer&) = delete;

    int start() final;
    int stop() final;
    RawBuffer waitBuffer(uint32_t timeout_ms) final;
    uint64_t overruns() const final { return overruns_.load(); }
    bool connected() const final { return device_->connected(); }

    /// Between start() and stop().
    bool started();

    /// The device's state changed (it was unplugged): waiters look again.
    void wake();

protected:
    struct Entry {
        RawBuffer buffer;
        uint64_t events = 0;  ///< events in the buffer
    };

    SimTransfer(std::shared_ptr<SimDevice> device, bool frames);

    /// Sets the producer up before it starts (no producer runs): the queue's capacity in
    /// buffers (at least 1).
    virtual size_t prepare() = 0;
    /// The producer. Called with mutex_ held; returns when running_ is false or the device is
    /// gone, with mutex_ held.
    virtual void run(std::unique_lock<std::mutex>& lock) = 0;
    /// An entry was handed out (called without the lock).
    virtual void delivered(const Entry& entry) = 0;
    /// The producer has stopped (called without the lock, from stop()).
    virtual void stopped() {}

    /// How long a producer waits before it looks again when nothing wakes it.
    static constexpr std::chrono::milliseconds kTick{1};

    /// Waits (mutex_ held through `lock`) until the queue has room, the transfer stops or the
    /// device is gone.
    void waitForRoom(std::unique_lock<std::mutex>& lock);
    /// Unplugs the device, with mutex_ released meanwhile: unplugging wakes this transfer.
    void disconnectDevice(std::unique_lock<std::mutex>& lock);

    const std::shared_ptr<SimDevice> device_;

    std::mutex mutex_;                  // guards the queue and running_
    std::condition_variable data_cv_;   // the consumer waits for a buffer
    std::condition_variable space_cv_;  // the producer waits for room
    std::condition_variable idle_cv_;   // the producer waits for its next tick or a wake()
    std::deque<Entry> queue_;
    size_t capacity_ = 1;
    bool running_ = false;
    std::atomic<uint64_t> overruns_{0};

private:
    void produce();

    std::mutex control_mutex_;  // serialises start and stop
    std::thread producer_;
};

}  // namespace quorvex::sim
