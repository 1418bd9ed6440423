#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "BufferPool.h"
#include "DeviceClock.h"
#include "SimTransfer.h"

namespace quorvex::sim {

/// The frame endpoint of the simulated fusion camera, and its frame sensor: FrameCode frames in
/// pooled buffers that keep the prepared background, so a frame costs only the rewrite of its
/// code blocks. The sensor runs while the stream is started and "aps_ctrl" has its bit 0 set;
/// each run is one FrameRun of the device clock. Frame n of a run is made once device time has
/// passed its exposure edge (slot first_slot + 1 + n), whatever the event stream's consumer
/// does; it carries the device's frame index. A frame that is due waits for room in the queue:
/// frames are held back, never dropped.
class SimFrameSource final : public SimTransfer {
public:
    SimFrameSource(std::shared_ptr<SimDevice> device, uint32_t queue_depth);
    ~SimFrameSource() override;

private:
    size_t prepare() override;
    void run(std::unique_lock<std::mutex>& lock) override;
    void delivered(const Entry& entry) override;

    /// Whether the device clock passed `edge`; otherwise waits a little (lock held on return).
    bool due(std::unique_lock<std::mutex>& lock, uint64_t edge);
    /// The run begins or ends (lock released meanwhile).
    void switchRun(std::unique_lock<std::mutex>& lock, bool on);
    /// The frame buffer for `index`, of the wrong size when the fault says so.
    RawBuffer makeFrame(uint32_t index);

    const uint32_t transfer_depth_;
    std::shared_ptr<BufferPool> pool_;

    // Owned by the producer while it runs, by prepare() otherwise.
    FrameSourceConfig config_;
    bool run_open_ = false;
    FrameRun run_;
    uint32_t next_ = 0;  // frames of the run made or left out so far
};

}  // namespace quorvex::sim
