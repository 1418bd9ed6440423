/*
 * Lends byte buffers whose deleter brings them back to a mutex-guarded free list, from which the
 * next take() is served before anything is allocated.
 */
#include "BufferPool.h"

#include <algorithm>

namespace quorvex::sim {

RawBuffer BufferPool::take(size_t bytes) {
    std::unique_ptr<std::vector<uint8_t>> buffer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            buffer = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!buffer) {
        buffer = prototype_ ? std::make_unique<std::vector<uint8_t>>(*prototype_)
                            : std::make_unique<std::vector<uint8_t>>();
    }
    // With a prototype, a request below the full size shrinks the buffer, so giveBack() will
    // release it instead of keeping it.
    buffer->resize(std::min(bytes, buffer_bytes_));
    // A weak pointer, so a buffer still in use does not keep the pool alive.
    std::weak_ptr<BufferPool> pool = weak_from_this();
    return RawBuffer(buffer.release(), [pool](std::vector<uint8_t>* b) {
        if (auto owner = pool.lock()) {
            owner->giveBack(b);
        } else {
            delete b;
        }
    });
}

void BufferPool::giveBack(std::vector<uint8_t>* buffer) noexcept {
    // Owned first, so each way out of here that does not store the buffer frees it.
    std::unique_ptr<std::vector<uint8_t>> owned(buffer);
    if (prototype_ && owned->size() != buffer_bytes_) return;  // no longer the prototype's shape
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < max_free_) free_.push_back(std::move(owned));
    } catch (...) {
        // Could not keep it: it is simply released.
    }
}

}  // namespace quorvex::sim
