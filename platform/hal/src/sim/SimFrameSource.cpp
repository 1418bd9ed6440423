#include "SimFrameSource.h"

#include <algorithm>

#include "FireOnce.h"

namespace quorvex::sim {

namespace {

// While the event stream drives the device clock its progress cannot be foreseen: the producer
// looks again this often. Otherwise it waits for the time the clock reaches the next edge, but
// no longer than this, so that a change of the clock is seen.
constexpr auto kFollowWait = std::chrono::milliseconds(1);
constexpr auto kLongestWait = std::chrono::milliseconds(20);

}  // namespace

SimFrameSource::SimFrameSource(std::shared_ptr<SimDevice> device, uint32_t queue_depth)
    : SimTransfer(std::move(device), true), transfer_depth_(queue_depth) {}

// The producer uses pool_ and the overrides of this class, so it has to be joined before the base
// destructor runs.
SimFrameSource::~SimFrameSource() { stop(); }

size_t SimFrameSource::prepare() {
    config_ = device_->frameSource();
    const size_t capacity = std::max<size_t>(transfer_depth_, 1);
    if (!pool_) {
        pool_ = std::make_shared<BufferPool>(
            FrameCode::kNv12Bytes, capacity + 2,
            std::make_shared<const std::vector<uint8_t>>(FrameCode::background()));
    }
    run_open_ = false;
    return capacity;
}

void SimFrameSource::delivered(const Entry& /*entry*/) {
    device_->frames_delivered_.fetch_add(1, std::memory_order_relaxed);
}

void SimFrameSource::switchRun(std::unique_lock<std::mutex>& lock, bool on) {
    lock.unlock();
    DeviceClock& clock = device_->deviceClock();
    if (on) {
        run_ = clock.beginFrameRun(config_);
        next_ = 0;
    } else {
        clock.endFrameRun(run_.generation, next_);
    }
    lock.lock();
    run_open_ = on;
}

bool SimFrameSource::due(std::unique_lock<std::mutex>& lock, uint64_t edge) {
    DeviceClock& clock = device_->deviceClock();
    // The frame comes after its edge: once the clock is past the edge's microsecond.
    if (clock.now() > edge) return true;
    if (!config_.paced && clock.advanceTo(edge + 1) > edge) return true;  // frames alone, unpaced
    const auto wait = clock.wallUntil(edge + 1);
    idle_cv_.wait_for(
        lock,
        wait ? std::clamp<DeviceClock::WallClock::duration>(*wait, kFollowWait, kLongestWait) : kFollowWait);
    return false;
}

RawBuffer SimFrameSource::makeFrame(uint32_t index) {
    RawBuffer frame = pool_->take(FrameCode::kNv12Bytes);
    FrameCode::write(frame->data(), index);
    if (!fireOnce(device_->faults().wrong_size_frame_at, index)) return frame;
    const size_t bytes = device_->faults().wrong_frame_bytes.load();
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
        const bool sensor_on = (device_->registers().value(board::kApsCtrlAddress) & 1u) != 0;
        if (sensor_on != run_open_) {
            switchRun(lock, sensor_on);
            continue;
        }
        if (!sensor_on || faults.stall_frames.load()) {
            idle_cv_.wait_for(lock, kTick);
            continue;
        }
        if (!due(lock, run_.edgeTime(run_.first_slot + 1 + next_))) continue;
        if (queue_.size() >= capacity_) {
            waitForRoom(lock);
            continue;
        }
        const uint32_t index = run_.first_frame + next_++;
        if (fireOnce(faults.edge_without_frame_at, index)) continue;
        lock.unlock();
        RawBuffer frame = makeFrame(index);
        device_->frames_produced_.fetch_add(1, std::memory_order_relaxed);
        lock.lock();
        if (!running_ || !device_->connected()) break;
        queue_.push_back(Entry{std::move(frame), 0});
        data_cv_.notify_one();
    }
    // A stopped stream ends the sensor's run.
    if (run_open_) switchRun(lock, false);
}

}  // namespace quorvex::sim
