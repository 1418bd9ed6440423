#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <utility>
#include <vector>

#include "FileRecorder/DvsFileRecorder.h"
#include "TestSupport.h"
#include "camera/EventDelivery.h"
#include "quorvex/DvsCameraPrivate.h"

namespace quorvex::test {

/// The engine with the device parts stubbed out, and its arrival operations opened up.
class ProbeCamera : public DvsCameraPrivate {
public:
    explicit ProbeCamera(CameraDescription description = {}) : DvsCameraPrivate(std::move(description)) {}

    using DvsCameraPrivate::eventStreamArrived;
    using DvsCameraPrivate::triggerInArrived;

    bool isConnected() const override { return false; }
    uint16_t getWidth() override { return 1280; }
    uint16_t getHeight() override { return 720; }

    EventBatcher& batcher() { return delivery().batcher(); }
    using DvsCameraPrivate::delivery;
    using DvsCameraPrivate::fileInfo;
    using DvsCameraPrivate::fileRecorder;

    /// Hands a copy of `events` to the engine as one decoded range.
    void arrive(std::vector<Event2D> events) {
        eventStreamArrived(events.data(), events.data() + events.size());
    }

private:
    int init() override { return 0; }
    RawEventStreamFormat getRawEventStreamFormat() override { return RawEventStreamFormat(); }
};

/// Events with the given timestamps; x carries the position in the list.
inline std::vector<Event2D> eventsAt(const std::vector<uint64_t>& timestamps) {
    std::vector<Event2D> events;
    events.reserve(timestamps.size());
    for (size_t i = 0; i < timestamps.size(); ++i) {
        events.emplace_back(static_cast<uint16_t>(i), static_cast<uint16_t>(i * 3),
                            static_cast<uint8_t>(i & 1), timestamps[i]);
    }
    return events;
}

/// `count` events numbered from `first`: the timestamp is the event's number.
inline std::vector<Event2D> numbered(uint64_t first, size_t count) {
    std::vector<Event2D> events;
    events.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t n = first + i;
        events.emplace_back(static_cast<uint16_t>(n % 1280), static_cast<uint16_t>(n % 720),
                            static_cast<uint8_t>(n & 1), n);
    }
    return events;
}

inline std::vector<uint64_t> timestampsOf(const std::vector<Event2D>& events) {
    std::vector<uint64_t> out;
    out.reserve(events.size());
    for (const auto& e : events) out.push_back(e.timestamp);
    return out;
}

/// eventually() that only yields between polls: the engine tests wait for threads of their own
/// that reach the awaited state within microseconds.
template <class C>
bool eventuallySpinning(C condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return eventually(condition, timeout, std::chrono::milliseconds(0));
}

/// A getNextBatch call on its own thread. Leaving the scope releases a call that still waits
/// (through stop()), so a failing test cannot hang.
struct BatchCall {
    explicit BatchCall(DvsCamera& cam) : camera(cam) {}
    BatchCall(const BatchCall&) = delete;
    BatchCall& operator=(const BatchCall&) = delete;
    ~BatchCall() {
        while (result.valid() &&
               result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            camera.stop();
        }
    }

    bool finishedWithin(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return result.wait_for(timeout) == std::future_status::ready;
    }
    bool finished() { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    DvsCamera& camera;
    std::vector<Event2D> batch;
    std::future<bool> result;
};

inline std::unique_ptr<BatchCall> callGetNextBatch(DvsCamera& camera, std::vector<Event2D> initial = {}) {
    auto call = std::make_unique<BatchCall>(camera);
    call->batch = std::move(initial);
    BatchCall* raw = call.get();
    call->result = std::async(std::launch::async, [raw] { return raw->camera.getNextBatch(raw->batch); });
    return call;
}

}  // namespace quorvex::test
