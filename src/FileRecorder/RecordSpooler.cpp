/*
 * Moves bytes from a producer to a consumer in whole buffers, with two locks so that copying and
 * writing do not hold each other up. append() fills buffer_ under fill_mutex_, and
 * handOverLocked() queues or drops it under mutex_, always nested in that order; drain() loops
 * over take(), the write callback and done(). pending_bytes_ links the sides: it grows on queueing
 * and shrinks after the write. open() must come before the drain, which ends at once on a closed
 * spooler with an empty queue.
 */
#include "FileRecorder/RecordSpooler.h"

#include <utility>

namespace quorvex {

RecordSpooler::RecordSpooler(const Settings& settings)
    : settings_(settings),
      pool_(std::make_unique<BufferPool>(settings.prebuilt_buffers, settings.hand_over_size)),
      queue_limit_(settings.queue_limit) {}

void RecordSpooler::setClock(Clock clock) {
    std::lock_guard<std::mutex> fill(fill_mutex_);
    clock_ = std::move(clock);
}

uint64_t RecordSpooler::now() const {
    std::lock_guard<std::mutex> fill(fill_mutex_);
    return nowLocked();
}

uint64_t RecordSpooler::nowLocked() const { return clock_ ? clock_() : 0; }

void RecordSpooler::append(const uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // Only the fill lock: the consumer takes queued buffers meanwhile.
    std::lock_guard<std::mutex> fill(fill_mutex_);
    if (!accepting_) return;
    if (buffer_->empty()) buffer_first_ts_ = nowLocked();
    buffer_->insert(buffer_->end(), data, data + size);
    // Strictly more: with a threshold of 100, a buffer at 90 that gets 10 bytes stays, and one
    // more byte hands over all 101.
    if (buffer_->size() > settings_.hand_over_size) handOverLocked(nowLocked(), true);
}

void RecordSpooler::handOverLocked(uint64_t now, bool refill) {
    Chunk chunk;
    chunk.data = std::move(buffer_);
    chunk.first_ts = buffer_first_ts_;
    chunk.last_ts = now;
    chunk.recording = recording_;
    const std::size_t bytes = chunk.data->size();
    bool log_drop = false;
    std::size_t pending = 0;
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending = pending_bytes_;
        // A buffer that lands exactly on the limit is kept: with a limit of 100 and 80 pending, 20
        // bytes are queued and 21 are dropped.
        if (pending_bytes_ + bytes > queue_limit_) {
            ++dropped_buffers_;
            dropped_bytes_ += bytes;
            gap_pending_ = true;
            // The first drop is logged at once, later ones once a second at most.
            const auto wall = std::chrono::steady_clock::now();
            log_drop = last_drop_log_ == std::chrono::steady_clock::time_point{} ||
                       wall - last_drop_log_ >= std::chrono::seconds(1);
            if (log_drop) last_drop_log_ = wall;
            dropped = dropped_buffers_;
        } else {
            chunk.after_gap = gap_pending_;
            gap_pending_ = false;
            pending_bytes_ += bytes;
            queue_.push_back(std::move(chunk));
            cv_.notify_one();
        }
    }
    if (log_drop)
        Logger::Instance().log_(settings_.drop_level, settings_.log_source, __LINE__,
                                "Recorder queue full (%zu bytes waiting for the disk): dropped a buffer of "
                                "%zu bytes, %llu so far",
                                pending, bytes, static_cast<unsigned long long>(dropped));
    // This comes before the refill, so the pool can give the same buffer out again instead of
    // growing.
    chunk.data.reset();  // a dropped buffer goes back to the pool
    if (refill) takeFillBufferLocked();
}

void RecordSpooler::takeFillBufferLocked() {
    buffer_ = pool_->acquire();
    buffer_->clear();
    // Once per pooled buffer: an empty vector reallocates without copying or touching memory.
    if (buffer_->capacity() < settings_.fill_capacity) buffer_->reserve(settings_.fill_capacity);
}

void RecordSpooler::resetLocked() {
    takeFillBufferLocked();
    // Subtracted one by one rather than set to 0: a chunk already taken but not yet done still
    // counts, and its done() would otherwise wrap the unsigned total.
    for (const auto& chunk : queue_) pending_bytes_ -= chunk.data->size();
    queue_.clear();
    gap_pending_ = false;
    last_drop_log_ = {};
}

void RecordSpooler::open(bool recording) {
    std::lock_guard<std::mutex> fill(fill_mutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    resetLocked();
    // Drop totals run since construction; with 5 here and 7 at close(), this run lost 2.
    drops_at_open_ = dropped_buffers_;
    recording_ = recording;
    accepting_ = true;
}

void RecordSpooler::setRecording(bool recording) {
    std::lock_guard<std::mutex> fill(fill_mutex_);
    recording_ = recording;
}

RecordSpooler::Closing RecordSpooler::close() {
    Closing closing;
    std::lock_guard<std::mutex> fill(fill_mutex_);
    closing.have_clock = static_cast<bool>(clock_);
    closing.now = nowLocked();
    // A closed spooler holds no fill buffer.
    if (accepting_ && !buffer_->empty())
        handOverLocked(closing.now, false);
    else
        buffer_.reset();
    // Locked only now because handOverLocked() locks mutex_ itself. accepting_ stays true until
    // the last buffer is queued; cleared earlier, it could let the consumer find an empty queue
    // and end the drain before that buffer arrived.
    std::lock_guard<std::mutex> lock(mutex_);
    closing.gap_at_end = gap_pending_;
    closing.dropped = dropped_buffers_ - drops_at_open_;
    accepting_ = false;
    cv_.notify_all();
    return closing;
}

void RecordSpooler::releaseBuffers() {
    std::lock_guard<std::mutex> fill(fill_mutex_);
    pool_ = std::make_unique<BufferPool>(0);
}

bool RecordSpooler::take(Chunk& chunk, std::shared_ptr<const WriteHook>& hook) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !queue_.empty() || !accepting_; });
    // The queue is tested, not accepting_, so a closed spooler still gives out what it holds.
    if (queue_.empty()) return false;
    chunk = std::move(queue_.front());
    queue_.pop_front();
    // The shared copy keeps the hook alive through its call even if setWriteHook() replaces it
    // meanwhile.
    hook = write_hook_;
    return true;
}

void RecordSpooler::done(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_bytes_ -= bytes;
}

void RecordSpooler::drain(const std::function<void(const Chunk&)>& write) {
    Chunk chunk;
    std::shared_ptr<const WriteHook> hook;
    while (take(chunk, hook)) {
        const std::size_t bytes = chunk.data->size();
        if (hook) (*hook)(bytes);
        write(chunk);
        // The buffer goes back before its bytes are released, so a producer let in by the freed
        // room can find it in the pool instead of making a new one.
        chunk.data.reset();
        done(bytes);
    }
}

void RecordSpooler::setQueueLimit(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_limit_ = bytes;
}

void RecordSpooler::setWriteHook(WriteHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_hook_ = hook ? std::make_shared<const WriteHook>(std::move(hook)) : nullptr;
}

std::shared_ptr<const RecordSpooler::WriteHook> RecordSpooler::writeHook() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return write_hook_;
}

uint64_t RecordSpooler::droppedBuffers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_buffers_;
}

uint64_t RecordSpooler::droppedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_bytes_;
}

std::size_t RecordSpooler::pooledBuffers() const {
    std::lock_guard<std::mutex> fill(fill_mutex_);
    return pool_->available();
}

}  // namespace quorvex
