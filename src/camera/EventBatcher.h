#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "quorvex/EventTypes.h"

namespace quorvex {

/// How decoded events are cut into batches for getNextBatch.
enum class BatchMode : int32_t { NONE = 0, BY_COUNT = 1, BY_TIME = 2 };

/// One kind of batch: the batch under construction, the newest completed batch and the
/// hand-over to callers waiting for it.
///
/// The buffer belongs to the producer thread alone. A publish moves it into the ready slot by
/// swapping storage (nothing is copied, and a steady stream allocates nothing); a batch nobody
/// claimed is dropped by the next publish. A caller waits for a publish that happens after its
/// call; each publish is claimed by at most one caller, and every caller that was waiting when it
/// came is woken to compete for it (a caller arriving meanwhile cannot take the wake-up of an
/// earlier one). wakeAll() releases every waiting caller with whatever the ready slot holds at
/// that moment (an unclaimed batch, or nothing).
///
/// `CondVar` is the condition variable callers wait on (a parameter so that tests can choose
/// which waiter a notification reaches).
template <typename CondVar = std::condition_variable>
class BasicBatchChannel {
public:
    BasicBatchChannel() = default;
    ~BasicBatchChannel() { close(); }
    BasicBatchChannel(const BasicBatchChannel&) = delete;
    BasicBatchChannel& operator=(const BasicBatchChannel&) = delete;

    /// The batch under construction (producer thread only).
    std::vector<Event2D>& buffer() { return buffer_; }
    const std::vector<Event2D>& buffer() const { return buffer_; }

    /// Makes the buffer the newest completed batch and wakes the waiting callers; the first to
    /// run claims it.
    void publish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.clear();
            ready_.swap(buffer_);
            ++published_;
            claimed_ = false;
        }
        // Every waiter: a caller that arrived after the unlock may be among them, and it must
        // not be the only one woken, since this publish does not satisfy it.
        cv_.notify_all();
    }

    /// Waits for the next publish after this call (or a wake-up) and swaps the ready batch into
    /// `out`, which the caller has emptied; the ready slot keeps the caller's storage.
    void waitNext(std::vector<Event2D>& out) {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t published = published_;
        const uint64_t wakeups = wakeups_;
        ++waiters_;
        cv_.wait(lock,
                 [&] { return wakeups_ != wakeups || closing_ || (published_ != published && !claimed_); });
        out.swap(ready_);
        claimed_ = true;
        if (--waiters_ == 0 && closing_) drained_cv_.notify_all();
    }

    /// Releases every caller waiting at this moment.
    void wakeAll() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++wakeups_;
        }
        cv_.notify_all();
    }

    /// Releases every waiting caller and returns once all of them have left.
    void close() {
        std::unique_lock<std::mutex> lock(mutex_);
        closing_ = true;
        ++wakeups_;
        cv_.notify_all();
        drained_cv_.wait(lock, [&] { return waiters_ == 0; });
    }

    /// Number of callers waiting now.
    size_t waiters() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiters_;
    }

    /// The condition variable callers wait on.
    CondVar& conditionVariable() { return cv_; }

    /// Number of publishes so far.
    uint64_t publishedCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return published_;
    }

private:
    std::vector<Event2D> buffer_;
    std::vector<Event2D> ready_;
    mutable std::mutex mutex_;
    CondVar cv_;
    std::condition_variable drained_cv_;
    uint64_t published_ = 0;  // publishes so far
    uint64_t wakeups_ = 0;    // wakeAll/close calls so far
    size_t waiters_ = 0;
    bool claimed_ = true;  // the ready slot holds no batch a caller may still claim
    bool closing_ = false;
};

using BatchChannel = BasicBatchChannel<>;

/// The batching of a camera: the mode and its two settings, and one channel per kind.
///
/// arrive() runs on the thread that decodes (one thread); the settings and getNextBatch may be
/// used from any thread. Count batches hold exactly the chosen count (more only when the count
/// was lowered while a fuller buffer waited); a batch that becomes exactly full is published by
/// the next arrival that brings an event. A time batch is published by the first arrival whose
/// last event lies after its deadline (first buffered timestamp + span); an event at the deadline
/// opens the next batch unless the rest of its arrival is at or before the deadline. When the
/// stream jumps over one or more empty spans, a single empty batch stands for all of them.
///
/// `Channel` is the hand-over of one kind (a parameter so that tests can see every batch it is
/// given): the batch under construction as buffer(), publish(), waitNext(out) and wakeAll(), as
/// BasicBatchChannel has them.
template <typename Channel = BatchChannel>
class BasicEventBatcher {
public:
    static constexpr uint64_t kDefaultEventsNum = 131072;
    static constexpr uint64_t kDefaultEventsTime = 10000;

    BasicEventBatcher() = default;
    BasicEventBatcher(const BasicEventBatcher&) = delete;
    BasicEventBatcher& operator=(const BasicEventBatcher&) = delete;

    /// Chooses batches of `count` events. Refuses 0 (returns false, changes nothing).
    bool setBatchEventsNum(uint64_t count) {
        if (count == 0) return false;
        std::lock_guard<std::mutex> lock(batch_mode_mutex_);
        batch_events_num_ = count;
        batch_mode_ = BatchMode::BY_COUNT;
        return true;
    }

    /// Chooses batches that each cover `span` timestamp units. Refuses 0.
    bool setBatchEventsTime(uint64_t span) {
        if (span == 0) return false;
        std::lock_guard<std::mutex> lock(batch_mode_mutex_);
        batch_events_time_ = span;
        batch_mode_ = BatchMode::BY_TIME;
        return true;
    }

    BatchMode mode() const {
        std::lock_guard<std::mutex> lock(batch_mode_mutex_);
        return batch_mode_;
    }
    uint64_t batchEventsNum() const {
        std::lock_guard<std::mutex> lock(batch_mode_mutex_);
        return batch_events_num_;
    }
    uint64_t batchEventsTime() const {
        std::lock_guard<std::mutex> lock(batch_mode_mutex_);
        return batch_events_time_;
    }

    /// Adds one decoded range (timestamps ascending) to the batch of the current mode.
    void arrive(const Event2D* begin, const Event2D* end) {
        BatchMode mode;
        uint64_t count;
        uint64_t span;
        {
            std::lock_guard<std::mutex> lock(batch_mode_mutex_);
            mode = batch_mode_;
            count = batch_events_num_;
            span = batch_events_time_;
        }
        if (begin == nullptr || end <= begin) return;
        if (mode == BatchMode::BY_COUNT) {
            cutByCount(begin, end, count);
        } else if (mode == BatchMode::BY_TIME) {
            cutByTime(begin, end, span);
        }
    }

    /// Empties `out`; with no mode chosen returns false at once. Otherwise waits for the next
    /// batch of the current kind published after this call, or for wakeWaiters(), hands over
    /// what the ready slot holds and returns true.
    bool getNextBatch(std::vector<Event2D>& out) {
        out.clear();
        switch (mode()) {
            case BatchMode::BY_COUNT:
                count_batch_.waitNext(out);
                return true;
            case BatchMode::BY_TIME:
                time_batch_.waitNext(out);
                return true;
            case BatchMode::NONE:
                break;
        }
        return false;
    }

    /// Releases every caller waiting in getNextBatch, of both kinds.
    void wakeWaiters() {
        count_batch_.wakeAll();
        time_batch_.wakeAll();
    }

    Channel& channel(BatchMode kind) { return kind == BatchMode::BY_TIME ? time_batch_ : count_batch_; }
    const Channel& channel(BatchMode kind) const {
        return kind == BatchMode::BY_TIME ? time_batch_ : count_batch_;
    }

private:
    // Buffers are reserved up to this many events ahead of time; larger batches grow as needed.
    static constexpr uint64_t kMaxReserve = uint64_t{1} << 20;

    static uint64_t saturatingAdd(uint64_t a, uint64_t b) {
        return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
    }

    // The first deadline after `timestamp` (>= deadline) on the grid deadline + k * span.
    static uint64_t nextDeadlineAfter(uint64_t deadline, uint64_t timestamp, uint64_t span) {
        const uint64_t steps = (timestamp - deadline) / span + 1;
        if (steps > (std::numeric_limits<uint64_t>::max() - deadline) / span) {
            return std::numeric_limits<uint64_t>::max();
        }
        return deadline + steps * span;
    }

    // The first event of [begin, end) whose timestamp is not less than `timestamp`, or end.
    static const Event2D* firstAtOrAfter(uint64_t timestamp, const Event2D* begin, const Event2D* end) {
        return std::partition_point(begin, end,
                                    [timestamp](const Event2D& e) { return e.timestamp < timestamp; });
    }

    static void ensureCapacity(std::vector<Event2D>& buffer, uint64_t events) {
        const uint64_t wanted = std::min(events, kMaxReserve);
        if (buffer.capacity() < wanted) buffer.reserve(static_cast<size_t>(wanted));
    }

    void cutByCount(const Event2D* pos, const Event2D* end, uint64_t count) {
        std::vector<Event2D>& buffer = count_batch_.buffer();
        uint64_t remaining = static_cast<uint64_t>(end - pos);
        while (remaining > 0) {
            ensureCapacity(buffer, count);
            const uint64_t held = buffer.size();
            const uint64_t room = held >= count ? 0 : count - held;
            if (remaining > room) {
                buffer.insert(buffer.end(), pos, pos + room);
                count_batch_.publish();
                pos += room;
                remaining -= room;
            } else {
                buffer.insert(buffer.end(), pos, end);
                remaining = 0;
            }
        }
    }

    void cutByTime(const Event2D* pos, const Event2D* end, uint64_t span) {
        std::vector<Event2D>& buffer = time_batch_.buffer();
        const uint64_t last = (end - 1)->timestamp;
        uint64_t deadline = saturatingAdd(buffer.empty() ? pos->timestamp : buffer.front().timestamp, span);
        while (pos != end) {
            ensureCapacity(buffer, time_capacity_hint_);
            if (last <= deadline) {
                buffer.insert(buffer.end(), pos, end);
                return;
            }
            const Event2D* split = firstAtOrAfter(deadline, pos, end);
            // On a range that is not sorted the search may stop early; the event at `pos` still
            // belongs before the deadline, so the loop always advances.
            if (split == pos && pos->timestamp < deadline) ++split;
            if (split == pos && buffer.empty()) {
                // The stream skipped at least one whole span: one empty batch stands for the
                // gap, and the deadline moves straight to the span that holds the next event.
                time_batch_.publish();
                deadline = nextDeadlineAfter(deadline, pos->timestamp, span);
                continue;
            }
            buffer.insert(buffer.end(), pos, split);
            time_capacity_hint_ = std::max<uint64_t>(time_capacity_hint_, buffer.size());
            time_batch_.publish();
            pos = split;
            deadline = saturatingAdd(deadline, span);
        }
    }

    BatchMode batch_mode_ = BatchMode::NONE;
    mutable std::mutex batch_mode_mutex_;
    uint64_t batch_events_num_ = kDefaultEventsNum;
    uint64_t batch_events_time_ = kDefaultEventsTime;
    Channel count_batch_;
    Channel time_batch_;
    uint64_t time_capacity_hint_ = 0;  // largest time batch so far (producer thread only)
};

using EventBatcher = BasicEventBatcher<>;

}  // namespace quorvex
