#pragma once

// What a streaming fusion camera hands its callers, collected for the tests: the events (checked
// against the simulated device's content-coded sequence as they come), the sync signals, and
// the frames with the index their pixels carry and their exposure windows. Also the windows the
// simulated device's exposure edges call for.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FusionTestSupport.h"
#include "quorvex/FusionCameraPrivate.h"
#include "quorvex/hal/sim/FrameCode.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::test {

/// One frame as a frame callback received it.
struct SeenFrame {
    std::optional<uint32_t> index;  ///< what its pixels carry
    uint64_t exposure_start = 0;
    uint64_t exposure_end = 0;
    int32_t width = 0;
    int32_t height = 0;
    size_t bytes = 0;
};

/// The window of an exposure edge at `edge` with `exposure` µs: [T - 200 - E, T + 25,720], the
/// start held at 0.
inline DvsFusionData expectedWindow(uint64_t edge, uint64_t exposure) {
    DvsFusionData window;
    window.exposure_start = edge > 200 + exposure ? edge - 200 - exposure : 0;
    window.exposure_end = edge + 25'720;
    return window;
}

/// The device time of the exposure edge of the frame whose pixels carry `n` (UINT64_MAX for an
/// index the device never gave).
inline uint64_t edgeTimeOfFrame(const sim::SimDevice& device, uint64_t n) {
    return device.exposureEdgeOf(static_cast<uint32_t>(n)).value_or(UINT64_MAX);
}

/// Registers on a camera and collects what it delivers. Construct before the start; the
/// camera must stop (or its callbacks be removed) before the probe goes.
class StreamProbe {
public:
    StreamProbe(FusionCamera& camera, const sim::SimDevice& device)
        : checker_(device.width(), device.height(), device.config().events.events_per_microsecond,
                   device.config().events.start_timestamp, true) {
        camera.addEventsStreamHandleCallback([this](Event2D* begin, Event2D* end) {
            std::lock_guard<std::mutex> lock(mutex_);
            checker_.feed(begin, end);
        });
        camera.addSyncSignalCallback([this](EventTriggerIn trigger) {
            std::lock_guard<std::mutex> lock(mutex_);
            syncs_.push_back(trigger);
        });
        camera.addApsFrameCallback([this](ApsFrame frame) {
            SeenFrame seen;
            seen.index = sim::FrameCode::readBgr24(frame.pixels(), frame.size());
            seen.exposure_start = frame.start_timestamp;
            seen.exposure_end = frame.end_timestamp;
            seen.width = frame.width;
            seen.height = frame.height;
            seen.bytes = frame.size();
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(seen);
        });
    }

    uint64_t events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return checker_.count();
    }
    bool eventsInOrder() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return checker_.ok();
    }
    uint64_t firstEventError() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return checker_.firstError();
    }
    /// The forward jumps of the event time (µs each): the spells the event output was off.
    std::vector<uint64_t> eventTimeJumps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return checker_.timeJumps();
    }
    std::vector<EventTriggerIn> syncs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return syncs_;
    }
    std::vector<SeenFrame> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    size_t frameCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }

private:
    mutable std::mutex mutex_;
    sim::CounterChecker checker_;
    std::vector<EventTriggerIn> syncs_;
    std::vector<SeenFrame> frames_;
};

/// The simulated fusion camera with 15 frames a second: half the frame work of the real one, so
/// that the frame path keeps up with the exposure edges also under a sanitizer with the whole
/// suite running alongside (a frame path that falls behind for more than 64 edges drops
/// windows, and the pairing shifts).
/// The device's queue holds two seconds of events instead of a quarter: under a sanitizer, with
/// the whole suite and its 4K encoders alongside, the event loop can be kept off the processor
/// for longer than a real host's buffers last, and these tests are about what the camera does
/// with what arrives (the benchmarks measure how soon it takes it).
inline sim::SimCameraConfig streamingKessar(const std::string& serial) {
    sim::SimCameraConfig config = sim::SimCameraConfig::kessar(serial);
    config.frames.frames_per_second = 15;
    config.events.queue_buffers = 2048;
    return config;
}

/// True once the camera logged that exposure windows waited too long for their frames and were
/// dropped: from then on frames pair with later windows.
inline bool windowsDropped(const LogCapture& capture) {
    return capture.contains(LogLevelType::Warning, "Exposure windows waiting for a frame: more than 64");
}

/// True once the camera logged that frames waited too long for the fusion and were dropped, each
/// with its window.
inline bool fusionFramesDropped(const LogCapture& capture) {
    return capture.contains(LogLevelType::Warning, "Frames waiting for the fusion: more than 10");
}

/// A simulated fusion camera plugged and opened through a manager of its own, with a probe on it.
struct OpenedFusion {
    explicit OpenedFusion(const sim::SimCameraConfig& config) {
        camera = plugAndOpenFusion(manager, config, &device);
        if (camera) probe = std::make_unique<StreamProbe>(*camera, *device);
    }
    /// The camera goes before the probe its callbacks use.
    ~OpenedFusion() { close(); }
    OpenedFusion(const OpenedFusion&) = delete;
    OpenedFusion& operator=(const OpenedFusion&) = delete;

    /// Lets go of the camera as its last holder: it goes, and with it the work it finishes on
    /// threads of its own (an MP4 file under way).
    void close() {
        camera.reset();
        manager = DvsCameraManager();
    }

    DvsCameraManager manager;
    std::shared_ptr<sim::SimDevice> device;
    std::shared_ptr<FusionCamera> camera;
    std::unique_ptr<StreamProbe> probe;
};

/// Index of the first event of `events` that is not event first + i of the simulated device's
/// Counter sequence (one event per µs from 0), or events.size() when all are; `first` is taken
/// from the first event's time.
inline size_t firstOutOfSequence(const std::vector<Event2D>& events, uint16_t width, uint16_t height) {
    if (events.empty()) return 0;
    const uint64_t first = events.front().timestamp;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event2D want = sim::CounterPattern::event(first + i, width, height, 1);
        if (events[i] != want) return i;
    }
    return events.size();
}

/// True once the event stream logged that the device's queue overflowed: buffers were lost, and
/// the events that arrived have gaps.
inline bool eventsLost(const LogCapture& capture) {
    return capture.contains(LogLevelType::Warning, "Raw data overrun");
}

/// Index of the first event of `events` that is not the Counter event of its own time (one event
/// per µs from 0) or whose time does not increase, or events.size() when all are: gaps allowed,
/// nothing changed or repeated.
inline size_t firstCorrupted(const std::vector<Event2D>& events, uint16_t width, uint16_t height) {
    for (size_t i = 0; i < events.size(); ++i) {
        const bool later = i == 0 || events[i].timestamp > events[i - 1].timestamp;
        if (!later || events[i] != sim::CounterPattern::event(events[i].timestamp, width, height, 1))
            return i;
    }
    return events.size();
}

}  // namespace quorvex::test
