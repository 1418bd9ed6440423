#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "quorvex/ObjectPool.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

/// Carries raw event bytes from the thread that receives them to the thread that writes them.
///
/// The producer (a camera's event loop) only appends into a pooled fill buffer; once that holds
/// more than `hand_over_size` bytes it joins a queue, whole, however large the block that pushed
/// it past the threshold. The queue is bounded by the bytes that wait for the disk (queued or
/// being written): a buffer that would take it past the limit is dropped, counted, and logged at
/// most once a second, and the next queued buffer carries a mark of the gap. The consumer (the
/// writing thread) takes the buffers oldest first through drain(); no disk work ever happens
/// under the locks that the producer takes.
///
/// Producer: append (one thread at a time). Control: open, close, setRecording, setClock,
/// releaseBuffers (serialised by the owner, never while a consumer drains, except close, which
/// is what ends the drain). Consumer: drain (one thread at a time).
class RecordSpooler {
public:
    using Buffer = BufferPool::Pointer;
    using Clock = std::function<uint64_t()>;
    /// Called on the writing thread just before each buffer is written, with its size.
    using WriteHook = std::function<void(std::size_t bytes)>;

    struct Settings {
        std::size_t hand_over_size = 0;    ///< a fill buffer is queued once it holds more
        std::size_t fill_capacity = 0;     ///< room reserved in an empty fill buffer
        std::size_t prebuilt_buffers = 0;  ///< pool buffers built up front, hand_over_size zero bytes each
        std::size_t queue_limit = 0;       ///< bytes that may wait for the disk
        LogLevelType drop_level = LogLevelType::Error;
        const char* log_source = "";
    };

    /// One full buffer on its way to the disk.
    struct Chunk {
        Buffer data;
        uint64_t first_ts = 0;   ///< clock when its first bytes arrived
        uint64_t last_ts = 0;    ///< clock when it was handed over
        bool recording = false;  ///< handed over while the recording mark was set
        bool after_gap = false;  ///< buffers were dropped just before it
    };

    /// What close() found.
    struct Closing {
        bool have_clock = false;
        uint64_t now = 0;         ///< the clock when the last buffer was handed over
        bool gap_at_end = false;  ///< buffers were dropped after the last queued one
        uint64_t dropped = 0;     ///< buffers dropped since open()
    };

    explicit RecordSpooler(const Settings& settings);
    RecordSpooler(const RecordSpooler&) = delete;
    RecordSpooler& operator=(const RecordSpooler&) = delete;

    /// The time source that stamps the buffers (microseconds); none stamps 0.
    void setClock(Clock clock);
    /// The clock's current value (0 without one).
    uint64_t now() const;

    /// Appends bytes to the fill buffer; ignored while the spooler is closed.
    void append(const uint8_t* data, std::size_t size);

    /// Starts taking bytes: a fresh empty fill buffer, an empty queue (what was queued goes back
    /// to the pool unwritten), drop counting for this run and the recording mark as given.
    void open(bool recording);
    /// The recording mark of the buffers handed over from now on.
    void setRecording(bool recording);
    /// Stops taking bytes: queues the partly filled buffer, if any, and wakes the consumer, whose
    /// drain() ends once it has written everything queued.
    Closing close();
    /// Gives back every pooled buffer (closed spooler only); the next open() starts with a new
    /// pool, which grows on demand.
    void releaseBuffers();

    /// Runs on the writing thread: hands each queued buffer, oldest first, to `write`, until the
    /// spooler is closed and its queue empty. A buffer returns to the pool once written.
    void drain(const std::function<void(const Chunk&)>& write);

    void setQueueLimit(std::size_t bytes);
    void setWriteHook(WriteHook hook);
    std::shared_ptr<const WriteHook> writeHook() const;
    /// Buffers and bytes dropped because the queue was full, since construction.
    uint64_t droppedBuffers() const;
    uint64_t droppedBytes() const;
    /// Buffers in the pool's free list: every buffer it owns once the spooler is closed and drained.
    std::size_t pooledBuffers() const;

private:
    // "Locked": fill_mutex_ held. handOverLocked takes mutex_ itself; resetLocked needs it held.
    uint64_t nowLocked() const;
    /// Queues (or drops) the fill buffer; with `refill`, takes the next one from the pool.
    void handOverLocked(uint64_t now, bool refill);
    void takeFillBufferLocked();
    void resetLocked();
    bool take(Chunk& chunk, std::shared_ptr<const WriteHook>& hook);
    void done(std::size_t bytes);

    const Settings settings_;

    /// Guards pool_, buffer_ (held only while open), buffer_first_ts_, recording_ and clock_
    /// (taken before mutex_), so that copying into the fill buffer never holds up the consumer.
    mutable std::mutex fill_mutex_;
    std::unique_ptr<BufferPool> pool_;
    Buffer buffer_;
    uint64_t buffer_first_ts_ = 0;
    bool recording_ = false;
    Clock clock_;

    /// Guards the queue, the counters and the hook; accepting_ is written under both locks.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Chunk> queue_;
    bool accepting_ = false;
    std::size_t queue_limit_;
    std::size_t pending_bytes_ = 0;  ///< queued or being written
    uint64_t dropped_buffers_ = 0;
    uint64_t dropped_bytes_ = 0;
    uint64_t drops_at_open_ = 0;
    bool gap_pending_ = false;                             ///< a drop since the last queued buffer
    std::chrono::steady_clock::time_point last_drop_log_;  ///< none yet: the epoch
    std::shared_ptr<const WriteHook> write_hook_;
};

}  // namespace quorvex
