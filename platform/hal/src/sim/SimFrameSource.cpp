/*
 * A single producer thread makes coded frames and queues them for the base class to hand out. Each
 * pass of run() checks the connection and the faults, asks due() whether the next index may go,
 * makes sure the queue has room, and lets makeFrame() fill a pooled buffer with the lock released.
 * next_frame_ ties these together: prepare() clears or keeps it, due() restarts it for a new
 * exposure run, and run() advances it.
 */
#include "SimFrameSource.h"

#include <algorithm>

#include "ExposureClock.h"

namespace quorvex::sim {

namespace {

// Following the event stream, the producer is woken when the consumer takes exposure edges;
// this only bounds a wait that no wake ends.
constexpr auto kFollowWait = std::chrono::milliseconds(20);

}  // namespace

SimFrameSource::SimFrameSource(std::shared_ptr<SimDevice> device, uint32_t queue_depth)
    : SimTransfer(std::move(device), true), transfer_depth_(queue_depth) {}

// The producer uses pool_ and the overrides of this class, so it has to be joined before the base
// destructor runs.
SimFrameSource::~SimFrameSource() { stop(); }

size_t SimFrameSource::prepare() {
    const FrameSourceConfig config = device_->frameSource();
    period_ = std::chrono::microseconds(config.periodUs());
    paced_ = config.paced;
    const size_t capacity = std::max<size_t>(transfer_depth_, 1);
    // The depth is fixed at construction, so one pool serves every restart.
    if (!pool_) {
        pool_ = std::make_shared<BufferPool>(
            FrameCode::kNv12Bytes, capacity + 2,
            std::make_shared<const std::vector<uint8_t>>(FrameCode::background()));
    }
    // Frames alone start at frame 0; during an event run they keep counting in it.
    const ExposureClock::Run run = device_->exposureClock().run();
    // In an active run both values stay, and due() restarts the count only when the generation
    // differs.
    if (!run.active) {
        next_frame_ = 0;
        run_generation_ = run.generation;
    }
    anchored_ = false;
    return capacity;
}

void SimFrameSource::delivered(const Entry& /*entry*/) {
    device_->frames_delivered_.fetch_add(1, std::memory_order_relaxed);
}

bool SimFrameSource::due(std::unique_lock<std::mutex>& lock) {
    const ExposureClock::Run run = device_->exposureClock().run();
    if (run.active) {
        if (run.generation != run_generation_) {
            run_generation_ = run.generation;
            next_frame_ = 0;
        }
        // When the run ends, self-pacing then anchors at that moment, not at an old origin.
        anchored_ = false;
        if (run.frameDue(next_frame_)) return true;
        idle_cv_.wait_for(lock, kFollowWait);
        return false;
    }
    if (!anchored_) {  // frames alone from here: one per period, the first after one period
        origin_ = Clock::now();
        base_ = next_frame_;
        anchored_ = true;
    }
    if (!paced_) return true;
    // Deadlines are absolute, so a late frame doesn't delay later ones. With a period of 33,333 µs
    // and base_ 90, frame 90 is due 33,333 µs after origin_ and frame 91 after 66,666 µs.
    const Clock::time_point at = origin_ + period_ * static_cast<int64_t>(next_frame_ - base_ + 1);
    if (Clock::now() >= at) return true;
    idle_cv_.wait_until(lock, at);
    return false;
}

RawBuffer SimFrameSource::makeFrame(uint64_t index) {
    RawBuffer frame = pool_->take(FrameCode::kNv12Bytes);
    FrameCode::write(frame->data(), static_cast<uint32_t>(index));
    if (!fireOnce(device_->faults().wrong_size_frame_at, index)) return frame;
    const size_t bytes = device_->faults().wrong_frame_bytes.load();
    // A separate vector leaves the pooled buffer at its full size. A size above the frame's copies
    // the whole frame and pads it with zeros.
    auto wrong = std::make_shared<std::vector<uint8_t>>(
        frame->begin(), frame->begin() + static_cast<std::ptrdiff_t>(std::min(bytes, frame->size())));
    wrong->resize(bytes, 0);
    return wrong;
}

void SimFrameSource::run(std::unique_lock<std::mutex>& lock) {
    Faults& faults = device_->faults();
    while (running_) {
        if (!device_->connected()) break;
        const uint64_t cut = faults.disconnect_after_frames.load();
        if (cut != 0 && device_->frames_produced_.load() >= cut) {
            disconnectDevice(lock);
            break;
        }
        const bool output_on = (device_->registers().value(board::kApsCtrlAddress) & 1u) != 0;
        if (!output_on || faults.stall_frames.load()) {
            anchored_ = false;  // a silent spell makes no burst afterwards
            idle_cv_.wait_for(lock, kTick);
            continue;
        }
        if (!due(lock)) continue;
        // The index has not advanced yet, so a full queue only delays this frame. Waiting releases
        // the lock, hence the fresh pass.
        if (queue_.size() >= capacity_) {
            waitForRoom(lock);
            continue;
        }
        if (fireOnce(faults.edge_without_frame_at, next_frame_)) {
            ++next_frame_;
            continue;
        }
        // Only this thread adds to the queue, so the room found above still holds after the
        // unlocked stretch.
        const uint64_t index = next_frame_++;
        lock.unlock();
        RawBuffer frame = makeFrame(index);
        device_->frames_produced_.fetch_add(1, std::memory_order_relaxed);
        lock.lock();
        if (!running_ || !device_->connected()) break;
        queue_.push_back(Entry{std::move(frame), 0, 0});
        data_cv_.notify_one();
    }
}

}  // namespace quorvex::sim
