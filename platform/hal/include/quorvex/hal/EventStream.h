#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quorvex/Export.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

class Interface;

using RawBuffer = std::shared_ptr<std::vector<uint8_t>>;

/// One raw data transfer from a device endpoint. Buffers arrive in order; none is lost
/// without being counted.
class QX_HAL_EXPORT DataTransfer {
public:
    virtual ~DataTransfer();
    virtual int start() = 0;
    virtual int stop() = 0;
    /// Waits at most `timeout_ms` for the next buffer. Empty on time-out or when stopped.
    virtual RawBuffer waitBuffer(uint32_t timeout_ms) = 0;
    /// Buffers the device produced that could not be queued.
    virtual uint64_t overruns() const = 0;
    virtual bool connected() const = 0;
};

/// A transfer of buffers of at most `buffer_size` bytes with `queue_depth` buffers in flight
/// (a simulated device's EventSourceConfig may choose other sizes; `mode` is not used by
/// simulated devices); empty when the interface has no such endpoint.
QX_HAL_EXPORT std::unique_ptr<DataTransfer> createDataTransferUniquePtr(std::shared_ptr<Interface> interface,
                                                                        uint32_t mode, uint32_t buffer_size,
                                                                        uint8_t queue_depth,
                                                                        UsbDataTransferEndpoint endpoint);

/// The raw buffers of one endpoint, each handed out once, in arrival order. One thread consumes
/// (waitNextBuffer, getLatestBuffer); start and stop may come from any other thread. Stopping
/// drops the buffers not yet handed out. An empty transfer gives a stream that never starts.
class QX_HAL_EXPORT EventStream {
public:
    static constexpr uint32_t kWaitTimeoutMs = 100;

    explicit EventStream(std::unique_ptr<DataTransfer> transfer);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    int start();
    int stop();

    /// Waits up to about 100 ms for the next buffer: 1 when one is ready, 0 when none came,
    /// -1 when the stream is stopped or the device is gone.
    int16_t waitNextBuffer();
    /// The buffer that waitNextBuffer announced (the oldest not yet handed out); empty when none.
    std::optional<RawBuffer> getLatestBuffer();

    uint64_t overrunCount() const;
    bool isRunning() const { return running_.load(std::memory_order_acquire); }

private:
    std::unique_ptr<DataTransfer> transfer_;
    std::mutex control_mutex_;  // serialises start and stop
    std::mutex ready_mutex_;    // guards ready_
    RawBuffer ready_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> reported_overruns_{0};
};

}  // namespace quorvex
