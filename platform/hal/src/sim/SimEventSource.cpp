/*
 * Produces the camera's event stream: a content writer fills pooled buffers, which are queued for
 * the consumer. prepare() settles the writer, the buffer size and the queue capacity, then run()
 * loops until the stream stops or the device disconnects. A paced stream sends what the wall clock
 * says is due and drops buffers when the queue is full; an unpaced one waits for room instead. On
 * a fusion camera with timed content the writer also drives the DeviceClock, and driving_ records
 * whether it does so now.
 */
#include "SimEventSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "DeviceClock.h"
#include "quorvex/base/Logger.h"

namespace quorvex::sim {

namespace {

constexpr uint32_t kDefaultBufferBytes = 131072;
constexpr uint32_t kMinBufferBytes = 64;

// Copies through memcpy, so data needs no 16-bit alignment; the word 0x1234 becomes 0x3412.
void swapWordBytes(uint8_t* data, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        uint16_t w;
        std::memcpy(&w, data + 2 * i, 2);
        w = static_cast<uint16_t>((w >> 8) | (w << 8));
        std::memcpy(data + 2 * i, &w, 2);
    }
}

}  // namespace

SimEventSource::SimEventSource(std::shared_ptr<SimDevice> device, uint32_t buffer_bytes, uint32_t queue_depth)
    : SimTransfer(std::move(device), false), transfer_bytes_(buffer_bytes), transfer_depth_(queue_depth) {}

// stop() has to be called here: once the base destructor runs, this class's run(), writer_ and
// pool_ are gone.
SimEventSource::~SimEventSource() { stop(); }

size_t SimEventSource::prepare() {
    auto [events, generation] = device_->eventSourceWithGeneration();
    if (!writer_ || generation != generation_) {
        writer_ = makeContentWriter(events, device_->config());
        generation_ = generation;
    }
    config_ = std::move(events);
    uint32_t bytes = config_.buffer_bytes != 0 ? config_.buffer_bytes : transfer_bytes_;
    if (bytes == 0) bytes = kDefaultBufferBytes;
    // Clearing the lowest bit keeps whole 16-bit words: 1001 becomes 1000, while 10 is raised to
    // 64.
    bytes = std::max(bytes & ~1u, kMinBufferBytes);
    const size_t capacity =
        std::max<size_t>(config_.queue_buffers != 0 ? config_.queue_buffers : transfer_depth_, 1);
    if (!pool_ || pool_->bufferBytes() != bytes) pool_ = std::make_shared<BufferPool>(bytes, capacity + 4);

    // A fusion camera's content follows its clock and carries the frame sensor's exposure edges.
    clocked_ = device_->config().fusion && writer_ && writer_->timed();
    driving_ = false;
    if (clocked_) {
        DeviceClock& clock = device_->deviceClock();
        clock.setRate(deviceTimeRate(config_, device_->config().width));
        // The stream drives the clock from its start, before its producer first runs: a frame
        // sensor started right after it begins on the stream's time.
        if (device_->eventOutputOn() && !device_->faults().stall.load()) {
            // acquire() may return a later time than the writer's, since device time went on while
            // the stream was off. skipTo() moves the content there, passing over the edges in
            // between.
            writer_->skipTo(clock.acquire(writer_->time()));
            driving_ = true;
        }
    } else if (writer_ && device_->config().fusion && device_->frameSource().exposure_edges &&
               device_->frameEndpointOpen()) {
        QX_LOG(Warning, "SimEventSource", "Device %s: this event content carries no exposure edges",
               device_->description().serial_number.c_str());
    }
    return capacity;
}

void SimEventSource::delivered(const Entry& entry) {
    // Counts events, not buffers; those of a buffer that run() drops go to events_lost_ instead.
    device_->events_delivered_.fetch_add(entry.events, std::memory_order_relaxed);
}

// The lock is held on entry and at each check of running_ and the queue; it is let go for the
// waits and while a buffer is filled.
void SimEventSource::run(std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    const uint64_t rate = config_.events_per_second;
    const bool paced = rate != 0;
    const bool ethernet = device_->description().interface_type == INTERFACE_TYPE::ETHERNET;
    const bool swap = device_->config().big_endian_words;
    Faults& faults = device_->faults();

    Clock::time_point origin = Clock::now();
    uint64_t paced_done = 0;  // events produced since origin
    bool warned_full = false;

    while (running_) {
        if (!device_->connected()) break;

        uint64_t limit = ~uint64_t{0};
        const uint64_t cut = faults.disconnect_after_events.load();
        if (cut != 0) {
            const uint64_t produced = device_->events_produced_.load();
            if (produced >= cut) {
                disconnectDevice(lock);
                break;
            }
            // Caps the next buffer so that the cut falls on the exact event: with cut 1000 and 940
            // produced, at most 60 more are sent, and a later round disconnects.
            limit = cut - produced;
        }

        const bool off = faults.stall.load() || (ethernet && !device_->ethEventStreamEnabled()) ||
                         !device_->eventOutputOn();
        // True only on a change: the output is off while the writer still drives the clock, or on
        // while it does not. Otherwise the clock is left alone.
        if (clocked_ && off == driving_) {
            // The clock runs on its own while the output is off; the content resumes at its time.
            // A content that was all sent holds the clock at its end.
            DeviceClock& clock = device_->deviceClock();
            if (off)
                clock.release(writer_->time());
            else
                writer_->skipTo(clock.acquire(writer_->time()));
            driving_ = !off;
        }
        const bool idle = !writer_ || writer_->finished() || off;
        if (idle) {
            idle_cv_.wait_for(lock, kTick);
            origin = Clock::now();  // a silent spell does not make a burst afterwards
            paced_done = 0;
            continue;
        }

        // A paced source sends what became due, then waits for the next tick: like a USB transfer
        // that completes when its buffer is full or its time is up.
        Clock::time_point tick_end;
        uint64_t due_now = 0;
        if (paced) {
            const Clock::time_point now = Clock::now();
            tick_end = now + kTick;
            const long double elapsed = std::chrono::duration<long double>(now - origin).count();
            // Counting from origin, not per tick, keeps rounding losses from adding up. At
            // 1,000,000 events per second, 2.5 ms make 2500 due; with 2000 done, due_now is 500.
            const auto due = static_cast<uint64_t>(elapsed * static_cast<long double>(rate));
            if (due <= paced_done) {
                idle_cv_.wait_until(lock, tick_end);
                continue;
            }
            due_now = due - paced_done;
            limit = std::min(limit, due_now);
        } else if (queue_.size() >= capacity_) {
            waitForRoom(lock);
            continue;
        }

        // Filling needs no queue state, so the consumer can take buffers and a stop can come in
        // meanwhile.
        lock.unlock();
        if (clocked_) {
            // beginFill() must be matched by endFill() below, because frame runs wait for it to
            // begin or end; no path between them may leave the loop. frame_run ends with this
            // block, so its values have to be copied, as EdgeSchedule::setRun does.
            const std::optional<FrameRun> frame_run = device_->deviceClock().beginFill();
            writer_->setRun(frame_run ? &*frame_run : nullptr, &faults);
        }
        const size_t words_wanted = writer_->wordsFor(limit);
        // Compares words with half the buffer size because wordsFor() may return SIZE_MAX, and
        // doubling that would overflow.
        RawBuffer buffer =
            pool_->take(words_wanted > pool_->bufferBytes() / 2 ? pool_->bufferBytes() : 2 * words_wanted);
        uint64_t events = 0;
        const size_t words = writer_->fill(buffer->data(), buffer->size() / 2, limit, events);
        if (swap) swapWordBytes(buffer->data(), words);
        buffer->resize(words * 2);
        if (clocked_) {
            const uint64_t generation = writer_->runGeneration();
            device_->deviceClock().endFill(writer_->time(), generation, writer_->takeExposureEdgesSent());
        }
        device_->events_produced_.fetch_add(events, std::memory_order_relaxed);
        lock.lock();

        paced_done += events;
        // Both may have changed while the lock was free; the buffer just filled is then discarded.
        if (!running_ || !device_->connected()) break;
        if (words == 0) {
            idle_cv_.wait_for(lock, kTick);
            continue;
        }
        // A buffer that filled up early leaves events due: with 500 due and 300 sent, the next
        // round starts at once for the other 200. Words without events count as caught up, or the
        // loop would spin until one is due.
        const bool caught_up = paced && (events == 0 || events >= due_now);
        if (queue_.size() >= capacity_) {
            // Only a paced source gets here: the device could not keep the buffer.
            overruns_.fetch_add(1, std::memory_order_relaxed);
            device_->events_lost_.fetch_add(events, std::memory_order_relaxed);
            if (!warned_full) {
                warned_full = true;
                QX_LOG(Debug, "SimEventSource", "Device %s: transfer queue full, buffers are being dropped",
                       device_->description().serial_number.c_str());
            }
        } else {
            queue_.push_back(Entry{std::move(buffer), events});
            data_cv_.notify_one();
        }
        // caught_up implies a paced stream, so tick_end was set in this round.
        if (caught_up) idle_cv_.wait_until(lock, tick_end);
    }
    // Hands the clock back on leaving the loop, so that device time goes on by the wall clock
    // instead of standing at the writer's last time.
    if (driving_) {
        device_->deviceClock().release(writer_->time());
        driving_ = false;
    }
}

}  // namespace quorvex::sim
