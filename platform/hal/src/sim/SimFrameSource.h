#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "BufferPool.h"
#include "SimTransfer.h"

namespace quorvex::sim {

/// The frame endpoint of the simulated fusion camera: FrameCode frames in pooled buffers that
/// keep the prepared background, so a frame costs only the rewrite of its code blocks. Frames
/// come while the stream runs and "aps_ctrl" has its bit 0 set. During an event run with
/// exposure edges frame n is due once the event consumer took the edge of slot first + 1 + n;
/// otherwise the endpoint paces itself. A frame that is due waits for room in the queue: frames
/// are held back, never dropped.
class SimFrameSource final : public SimTransfer {
public:
    SimFrameSource(std::shared_ptr<SimDevice> device, uint32_t queue_depth);
    ~SimFrameSource() override;

private:
    using Clock = std::chrono::steady_clock;

    size_t prepare() override;
    void run(std::unique_lock<std::mutex>& lock) override;
    void delivered(const Entry& entry) override;

    /// Whether frame next_frame_ is due now; otherwise waits a little (lock held on return).
    bool due(std::unique_lock<std::mutex>& lock);
    /// The frame buffer for `index`, of the wrong size when the fault says so.
    RawBuffer makeFrame(uint64_t index);

    const uint32_t transfer_depth_;
    std::shared_ptr<BufferPool> pool_;

    // Owned by the producer while it runs, by prepare() otherwise.
    std::chrono::microseconds period_{33'333};
    bool paced_ = true;
    uint64_t next_frame_ = 0;
    uint64_t run_generation_ = 0;  // the exposure run next_frame_ counts in
    bool anchored_ = false;        // self-paced: origin_ and base_ hold
    Clock::time_point origin_;
    uint64_t base_ = 0;
};

}  // namespace quorvex::sim
