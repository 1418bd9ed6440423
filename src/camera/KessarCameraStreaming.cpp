// Streaming of the fusion camera: start and stop per stream type, the per-buffer steps of the
// event loop and the frame capture loop, the statistics loop, and the full stop (also on a lost
// connection).

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "camera/EventDelivery.h"
#include "camera/KessarCameraState.h"
#include "quorvex/KessarCamera.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "KessarCamera";
/// What every start gives the rate control.
constexpr int kStartMaxEventRate = 40;
/// The full stop lets the device settle after its event output is switched off, and again at
/// its end.
constexpr auto kEventOutputSettle = std::chrono::milliseconds(100);
constexpr auto kStopSettle = std::chrono::milliseconds(2000);
/// How long the capture loop rests when the frame stream answered at once with nothing (it is
/// not running) and the device is there, so that it never spins.
constexpr auto kCaptureIdle = std::chrono::milliseconds(5);

/// What a stream type runs: the events, the frames, and their fusion (every value but the two
/// single streams means both with fusion).
struct Parts {
    bool events = false;
    bool frames = false;
    bool fusion = false;
};

Parts partsOf(STREAM_TYPE type) {
    switch (type) {
        case STREAM_TYPE::DVS_STREAM:
            return {true, false, false};
        case STREAM_TYPE::APS_STREAM:
            return {false, true, false};
        default:
            return {true, true, true};
    }
}

}  // namespace

KessarCamera::Device* KessarCamera::setUpFor(const char* operation) {
    Device* device = state_->inited ? state_->device.get() : nullptr;
    if (device == nullptr)
        QX_LOG(Error, kSource, "%s: camera %s is not set up.", operation, description_.serial_number.c_str());
    return device;
}

bool KessarCamera::onOwnThread() const {
    const Streaming& s = state_->streaming;
    return s.dvs_loop.onThisThread() || s.statistics.onThisThread() || s.capture_loop.onThisThread() ||
           s.fusion_loop.onThisThread();
}

int KessarCamera::start(STREAM_TYPE type) {
    Streaming& s = state_->streaming;
    // Waits for a full stop that one of the loops is making of its own (a lost connection).
    const auto lock = s.run.lock();
    Device* device = setUpFor("start");
    if (device == nullptr) return -1;

    const Parts wanted = partsOf(type);
    const bool events = wanted.events && !s.events_on;
    const bool frames = wanted.frames && !s.frames_on;
    const bool fusion = wanted.fusion && !s.fusion_on;
    if (!events && !frames && !fusion) {
        QX_LOG(Info, kSource, "%s", "Camera already started.");
        return 0;
    }
    s.run.setRunning();
    const bool combined = wanted.fusion;
    const bool fusing = s.fusion_on || fusion;
    // Frames that ran while the events were off cannot be paired: the first exposure edge of
    // their run was not seen, and that edge tells which frame each later edge belongs to. When
    // this start leaves a fusion running with the events, the frame sensor starts again (after
    // the events, when it starts them too).
    const bool restart_frames =
        fusing && (events || s.events_on) && s.frames_on && s.pairing.runStartUnseen();
    if (restart_frames) stopFrames(false);
    // The pairing lets go of what waits before any part of this start runs, whenever the fusion
    // runs after it; it takes frames and windows while the fusion runs, whatever else does.
    if (fusing) armFusion(true);

    bool started = true;
    if (events) {
        s.pairing.eventsStarted();  // before the device sends
        dvsEnable(true);
        started = startEvents(*device, combined);
        if (!started) {
            dvsEnable(false);
            s.pairing.eventsStopped();
        }
    }
    if (frames || restart_frames) started = startFrames(*device, combined) && started;
    if (fusion) startFusion();
    if (events && s.events_on)
        s.statistics.start([&decoder = *device->decoder] { return StatisticsLoop::countersOf(decoder); });

    device->event_rate_control_tool->setParam("max_event_rate", kStartMaxEventRate);
    QX_LOG(Info, kSource, "%s", "Camera event stream start.");
    // A loop may have made the full stop while this start went on (a callback that stops the
    // camera, a connection lost at once): what this start began after it ends too.
    if (!s.run.running()) {
        s.run.waitUntilStopped();
        endParts(false);
    }
    return started ? 0 : -1;
}

bool KessarCamera::startEvents(Device& device, bool combined) {
    Streaming& s = state_->streaming;
    if (combined) QX_LOG(Info, kSource, "%s", "dvs start.");
    if (device.dvs_sensor->start() != 0) {
        QX_LOG(Error, kSource, "The event stream of camera %s did not start.",
               description_.serial_number.c_str());
        return false;
    }
    s.events_on = true;
    EventLoop::Steps steps;
    steps.next_buffer = [&sensor = *device.dvs_sensor] { return sensor.getNextBuffer(); };
    steps.process = [this](std::vector<uint8_t>& buffer) { dvsBufferArrived(buffer); };
    steps.connected = [this] { return isConnected(); };
    steps.connection_lost = [this] { connectionLost(); };
    steps.failed = [this] { stop(STREAM_TYPE::DVS_APS_STREAM); };
    s.dvs_loop.start(std::move(steps));
    return true;
}

bool KessarCamera::startFrames(Device& device, bool combined) {
    Streaming& s = state_->streaming;
    // The loop is there before the frames: none waits in the stream for it.
    EventLoop::Steps steps;
    steps.next_buffer = [&sensor = *device.aps_sensor] { return sensor.getNextBuffer(); };
    steps.process = [this](std::vector<uint8_t>& frame) { apsFrameArrived(frame); };
    steps.connected = [this] { return isConnected(); };
    steps.idle = [&loop = s.capture_loop] { loop.waitForStop(kCaptureIdle); };
    steps.connection_lost = [this] { connectionLost(); };
    steps.failed = [this] { stop(STREAM_TYPE::DVS_APS_STREAM); };
    s.capture_loop.start(std::move(steps));
    // A run that follows one stopped a moment ago is told by the gap in the exposure edges
    // between them: the frame sensor stays off long enough for it to show.
    const auto settle = s.pairing.settleBeforeRun();
    if (settle > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(settle);
    s.pairing.beginFrameRun();
    if (combined) QX_LOG(Info, kSource, "%s", "Aps start.");
    if (device.aps_sensor->start() != 0) {
        QX_LOG(Error, kSource, "The frame stream of camera %s did not start.",
               description_.serial_number.c_str());
        s.capture_loop.stop();
        s.pairing.endFrameRun();
        return false;
    }
    s.frames_on = true;
    return true;
}

void KessarCamera::armFusion(bool accepting) {
    Streaming& s = state_->streaming;
    s.trigger_count = 0;
    s.aps_frame_count = 0;
    s.pairing.reset(accepting);
    state_->device->decoder->setSyncTimestamp(0);
}

int KessarCamera::stop(STREAM_TYPE type) {
    Streaming& s = state_->streaming;
    const Parts parts = partsOf(type);
    if (!parts.fusion) {
        // A single stream stops; the camera goes on running with the other.
        std::unique_lock<std::mutex> lock;
        if (!onOwnThread()) lock = s.run.lock();
        if (!s.run.running()) return 0;
        if (parts.events) stopEvents();
        if (parts.frames) stopFrames();
        return 0;
    }
    // Stopped already, maybe by a loop of its own: join the loops that ended.
    const auto join_ended = [&s] {
        s.dvs_loop.join();
        s.statistics.join();
        s.capture_loop.join();
        s.fusion_loop.join();
        return 0;
    };
    const auto finish = [this] {
        finishFullStop();
        return 0;
    };
    // A callback or a loop itself stops the camera on one of its own threads.
    return s.run.fullStop(onOwnThread(), finish, join_ended);
}

void KessarCamera::stopEvents() {
    Streaming& s = state_->streaming;
    if (!s.events_on.exchange(false)) return;
    s.dvs_loop.requestStop();
    s.statistics.requestStop();
    dvsEnable(false);
    if (state_->device) state_->device->dvs_sensor->stop();
    s.dvs_loop.join();
    s.statistics.join();
    // Every edge that came is indexed: the frames whose edges did not are dropped from now on.
    s.pairing.eventsStopped();
}

void KessarCamera::stopFrames(bool end_recordings) {
    Streaming& s = state_->streaming;
    if (s.frames_on.exchange(false)) {
        s.capture_loop.requestStop();
        if (state_->device) state_->device->aps_sensor->stop();
        s.capture_loop.join();
        s.pairing.endFrameRun();  // no frame of the run comes any more
    }
    // Stopping the frames ends the recordings, events and frames alike.
    if (end_recordings) stopRecording(STREAM_TYPE::DVS_APS_STREAM);
}

void KessarCamera::endParts(bool settle) {
    Streaming& s = state_->streaming;
    s.events_on = false;
    s.frames_on = false;
    s.fusion_on = false;
    s.pairing.reset(false);
    s.pairing.endFrameRun();
    s.pairing.eventsStopped();
    s.dvs_loop.requestStop();
    s.statistics.requestStop();
    s.capture_loop.requestStop();
    s.fusion_loop.requestStop();
    dvsEnable(false);
    if (settle) std::this_thread::sleep_for(kEventOutputSettle);
    if (Device* device = state_->device.get()) {
        device->aps_sensor->stop();
        device->dvs_sensor->stop();
    }
    // On one of the camera's own threads (a callback, a lost connection) the loops are only asked
    // to end: a start under way on another thread may still be starting one, which only that
    // start can end again (it looks once it is done), and the next start, stop or the destructor
    // joins them.
    if (!onOwnThread()) {
        s.dvs_loop.join();
        s.capture_loop.join();
        s.fusion_loop.join();
        s.statistics.join();
    }
    delivery().wakeBatchWaiters();
}

void KessarCamera::finishFullStop() {
    // Whatever a sensor or a join throws ends here: the stop runs in the destructor too.
    try {
        endParts(true);
        stopRecording(STREAM_TYPE::DVS_APS_STREAM);
    } catch (const std::exception& e) {
        QX_LOG(Error, kSource, "Stop camera failed: %s", e.what());
    } catch (...) {
        QX_LOG(Error, kSource, "%s", "Stop camera failed: unknown error");
    }
    std::this_thread::sleep_for(kStopSettle);
}

void KessarCamera::connectionLost() {
    // The first loop to find the device gone stops the camera; the others only end.
    if (const auto claim = state_->streaming.run.claimStop()) {
        QX_LOG(Info, kSource, "%s", "Kessar loss connection.");
        finishFullStop();
        destroy();
    }
}

void KessarCamera::endStreaming() { stop(STREAM_TYPE::DVS_APS_STREAM); }

void KessarCamera::dvsBufferArrived(std::vector<uint8_t>& buffer) {
    // The device sends its words big-endian; the recording holds them as every reader takes them.
    convertEndian(buffer);
    FusionRawRecorder& raw = state_->recordings.raw;
    if (raw.isActive()) raw.writeData(buffer);
    state_->device->decoder->decode(buffer);
}

void KessarCamera::apsFrameArrived(const std::vector<uint8_t>& frame) {
    Streaming& s = state_->streaming;
    FrameBuffers& frames = *state_->frames;
    if (frame.size() != frames.nv12_frame_bytes) {
        s.pairing.skipFrame();  // it still counts in the run
        if (const auto total = s.wrong_size_frames.add())
            QX_LOG(Warning, kSource,
                   "Dropped a frame of %zu bytes (a frame has %zu bytes), %" PRIu64 " so far", frame.size(),
                   frames.nv12_frame_bytes, *total);
        return;
    }
    BufferPool::Pointer buffer = frames.capture_pool.acquire();
    if (buffer->size() != frames.nv12_frame_bytes) buffer->resize(frames.nv12_frame_bytes);
    std::memcpy(buffer->data(), frame.data(), frame.size());
    QX_LOG(Debug, kSource, "aps frame cnt: %" PRIu64, s.aps_frame_count.fetch_add(1));
    s.pairing.addFrame(std::move(buffer));
}

void KessarCamera::setStatisticInfoCallback(StatisticInfoCallback callback) {
    state_->streaming.statistics.setCallback(std::move(callback));
}

}  // namespace quorvex
