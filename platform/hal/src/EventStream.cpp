/*
 * Runs a raw data transfer and hands its buffers over one at a time. After start(),
 * waitNextBuffer() fetches a buffer into ready_ and announces it with 1, and getLatestBuffer()
 * takes it out. One mutex puts start() and stop() in order and another guards ready_, so a thread
 * waiting for data does not hold up stop().
 */
#include "quorvex/hal/EventStream.h"

#include "DeviceBackend.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Interface.h"

namespace quorvex {

DataTransfer::~DataTransfer() = default;

std::unique_ptr<DataTransfer> createDataTransferUniquePtr(std::shared_ptr<Interface> interface, uint32_t mode,
                                                          uint32_t buffer_size, uint8_t queue_depth,
                                                          UsbDataTransferEndpoint endpoint) {
    if (!interface) return nullptr;
    std::unique_ptr<DataTransfer> source =
        interface->connection()->makeDataTransfer(mode, buffer_size, queue_depth, endpoint);
    if (!source) {
        QX_LOG(Debug, "EventStream", "Device %s has no endpoint 0x%02X",
               interface->description().serial_number.c_str(), static_cast<unsigned>(endpoint));
        return nullptr;
    }
    QX_LOG(Debug, "EventStream",
           "Data transfer from endpoint 0x%02X of %s: buffers of %u bytes, %u in flight",
           static_cast<unsigned>(endpoint), interface->description().serial_number.c_str(), buffer_size,
           static_cast<unsigned>(queue_depth));
    return source;
}

EventStream::EventStream(std::unique_ptr<DataTransfer> transfer) : transfer_(std::move(transfer)) {}

EventStream::~EventStream() { stop(); }

int EventStream::start() {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (!transfer_) return -1;
    if (running_.load(std::memory_order_acquire)) return 0;
    const int result = transfer_->start();
    if (result == 0) running_.store(true, std::memory_order_release);
    return result;
}

int EventStream::stop() {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (!transfer_) return 0;
    // Cleared before the transfer stops: a waiter that comes back with a buffer then either sees
    // the flag and drops it, or has stored it before the reset below removes it.
    running_.store(false, std::memory_order_release);
    const int result = transfer_->stop();
    std::lock_guard<std::mutex> lock(ready_mutex_);
    ready_.reset();
    return result;
}

int16_t EventStream::waitNextBuffer() {
    if (!transfer_ || !running_.load(std::memory_order_acquire)) return -1;
    {
        std::lock_guard<std::mutex> lock(ready_mutex_);
        if (ready_) return 1;  // announced and not taken yet
    }
    // Waited for without ready_mutex_, so getLatestBuffer() and stop() can take that lock
    // meanwhile.
    RawBuffer buffer = transfer_->waitBuffer(kWaitTimeoutMs);

    const uint64_t overruns = transfer_->overruns();
    if (overruns > reported_overruns_.load(std::memory_order_relaxed)) {
        // The exchange yields the previous count, so only the first loss is logged: 0 to 3 warns,
        // 3 to 5 just updates the count.
        if (reported_overruns_.exchange(overruns) == 0) {
            QX_LOG(Warning, "EventStream", "Raw data overrun: %llu buffers lost so far",
                   static_cast<unsigned long long>(overruns));
        }
    }

    if (buffer) {
        std::lock_guard<std::mutex> lock(ready_mutex_);
        if (!running_.load(std::memory_order_acquire)) return -1;  // stopped meanwhile: dropped
        ready_ = std::move(buffer);
        return 1;
    }
    // No buffer came. -1 tells the caller to give up, while 0 is a plain timeout after which it
    // may wait again.
    if (!running_.load(std::memory_order_acquire) || !transfer_->connected()) return -1;
    return 0;
}

std::optional<RawBuffer> EventStream::getLatestBuffer() {
    std::lock_guard<std::mutex> lock(ready_mutex_);
    if (!ready_) return std::nullopt;
    RawBuffer buffer = std::move(ready_);
    // Emptied so that the next waitNextBuffer() fetches new data instead of announcing this buffer
    // again.
    ready_.reset();
    return buffer;
}

uint64_t EventStream::overrunCount() const { return transfer_ ? transfer_->overruns() : 0; }

}  // namespace quorvex
