#pragma once

#include <cstdint>
#include <memory>

#include "BufferPool.h"
#include "ContentWriter.h"
#include "SimTransfer.h"

namespace quorvex::sim {

/// The event endpoint of a simulated device: the producer writes the device's content into
/// pooled buffers and queues them. Unpaced, the producer waits for room; paced, a buffer that
/// finds the queue full is dropped and counted. A restarted source continues its sequence
/// unless the device's content changed meanwhile.
///
/// On a fusion camera the content's time is the device clock (DeviceClock) while the stream
/// sends: a spell with the output off (or the stream stopped, or stalled) lets the clock run on,
/// and the stream resumes at the time that passed, its event sequence unbroken. Exposure edges
/// come with the words while the frame sensor runs, for the slots the words pass.
class SimEventSource final : public SimTransfer {
public:
    SimEventSource(std::shared_ptr<SimDevice> device, uint32_t buffer_bytes, uint32_t queue_depth);
    ~SimEventSource() override;

private:
    size_t prepare() override;
    void run(std::unique_lock<std::mutex>& lock) override;
    void delivered(const Entry& entry) override;

    const uint32_t transfer_bytes_;
    const uint32_t transfer_depth_;

    // Owned by the producer while it runs, by start() otherwise.
    std::unique_ptr<ContentWriter> writer_;
    uint64_t generation_ = ~uint64_t{0};
    EventSourceConfig config_;
    std::shared_ptr<BufferPool> pool_;

    // Owned by the producer while it runs: the content follows the device clock (fusion camera,
    // timed content), and drives it now.
    bool clocked_ = false;
    bool driving_ = false;
};

}  // namespace quorvex::sim
