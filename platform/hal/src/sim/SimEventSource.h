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
/// unless the device's content changed meanwhile. On a fusion camera whose frame endpoint is
/// open when it starts, the run carries exposure edges and tells the device's ExposureClock
/// which of them the consumer has taken.
class SimEventSource final : public SimTransfer {
public:
    SimEventSource(std::shared_ptr<SimDevice> device, uint32_t buffer_bytes, uint32_t queue_depth);
    ~SimEventSource() override;

private:
    size_t prepare() override;
    void run(std::unique_lock<std::mutex>& lock) override;
    void delivered(const Entry& entry) override;
    void stopped() override;

    const uint32_t transfer_bytes_;
    const uint32_t transfer_depth_;

    // Owned by the producer while it runs, by start() otherwise.
    std::unique_ptr<ContentWriter> writer_;
    uint64_t generation_ = ~uint64_t{0};
    EventSourceConfig config_;
    std::shared_ptr<BufferPool> pool_;

    // The exposure run this source began (0 = none); read by the consumer's waitBuffer.
    std::atomic<uint64_t> exposure_run_{0};
};

}  // namespace quorvex::sim
