#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "BufferPool.h"
#include "ContentWriter.h"
#include "quorvex/hal/EventStream.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

/// The data transfer of a simulated device: a producer thread writes the device's content into
/// pooled buffers and queues them; the consumer takes them in order. Unpaced, the producer waits
/// for room; paced, a buffer that finds the queue full is dropped and counted.
/// A restarted source continues its sequence unless the device's content changed meanwhile.
class SimEventSource final : public DataTransfer {
public:
    /// `silent`: an endpoint that never sends anything.
    SimEventSource(std::shared_ptr<SimDevice> device, uint32_t buffer_bytes, uint32_t queue_depth,
                   bool silent);
    ~SimEventSource() override;
    SimEventSource(const SimEventSource&) = delete;
    SimEventSource& operator=(const SimEventSource&) = delete;

    int start() override;
    int stop() override;
    RawBuffer waitBuffer(uint32_t timeout_ms) override;
    uint64_t overruns() const override { return overruns_.load(); }
    bool connected() const override { return device_->connected(); }

    /// The device's state changed (it was unplugged): waiters look again.
    void wake();

private:
    struct Entry {
        RawBuffer buffer;
        uint64_t events = 0;
    };

    void run();

    const std::shared_ptr<SimDevice> device_;
    const uint32_t transfer_bytes_;
    const uint32_t transfer_depth_;
    const bool silent_;

    std::mutex control_mutex_;  // serialises start and stop
    std::thread producer_;

    // Owned by the producer while it runs, by start() otherwise.
    std::unique_ptr<ContentWriter> writer_;
    uint64_t generation_ = ~uint64_t{0};
    EventSourceConfig config_;
    std::shared_ptr<BufferPool> pool_;

    std::mutex mutex_;                  // guards the queue and running_
    std::condition_variable data_cv_;   // the consumer waits for a buffer
    std::condition_variable space_cv_;  // the unpaced producer waits for room
    std::condition_variable idle_cv_;   // the producer waits for its next tick
    std::deque<Entry> queue_;
    size_t capacity_ = 1;
    bool running_ = false;
    std::atomic<uint64_t> overruns_{0};
};

}  // namespace quorvex::sim
