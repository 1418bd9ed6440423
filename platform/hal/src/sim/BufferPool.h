#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "quorvex/hal/EventStream.h"

namespace quorvex::sim {

/// Raw buffers of one size, recycled: a buffer the consumer lets go of returns here, so a running
/// stream neither allocates nor clears memory per buffer. Buffers outlive the pool safely.
/// With a prototype (of bufferBytes() bytes) every new buffer starts as its copy and a buffer
/// comes back only whole, so a recycled buffer holds what its last user left in it: the
/// prototype with whatever the producer rewrote.
class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    BufferPool(size_t buffer_bytes, size_t max_free,
               std::shared_ptr<const std::vector<uint8_t>> prototype = {})
        : buffer_bytes_(buffer_bytes), max_free_(max_free), prototype_(std::move(prototype)) {}

    size_t bufferBytes() const { return buffer_bytes_; }

    /// A buffer of `bytes` bytes, at most bufferBytes() (contents unspecified). Only what it
    /// grows by since its last use is cleared.
    RawBuffer take(size_t bytes);

private:
    void giveBack(std::vector<uint8_t>* buffer) noexcept;

    const size_t buffer_bytes_;
    const size_t max_free_;
    const std::shared_ptr<const std::vector<uint8_t>> prototype_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> free_;
};

}  // namespace quorvex::sim
