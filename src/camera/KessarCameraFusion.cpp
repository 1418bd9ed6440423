// The fusion of frames with the exposure timing in the event stream: exposure edges become
// exposure windows, the fusion loop pairs each captured frame with one and hands the pair to the
// frame callbacks and the MP4 recording.

#include <cinttypes>
#include <optional>
#include <utility>

#include "camera/EventDelivery.h"
#include "camera/ExposureWindow.h"
#include "camera/KessarCameraState.h"
#include "quorvex/KessarCamera.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "KessarCamera";

/// Polarities of the trigger edges the decoder hands over.
constexpr int16_t kPlainEdge = 0;     ///< passed on as it is
constexpr int16_t kExposureEdge = 1;  ///< an exposure of the frame sensor
constexpr int16_t kSyncEdge = 2;      ///< the end of the last exposure window reached

}  // namespace

void KessarCamera::triggerInArrived(EventTriggerIn trigger) {
    Streaming& s = state_->streaming;
    switch (trigger.polarity) {
        case kPlainEdge:
            QX_LOG(Debug, kSource, "Trigger cnt: %" PRIu64 ", p: %d, ts: %" PRIu64 ".",
                   s.trigger_count.load(), trigger.polarity, trigger.timestamp);
            delivery().triggerArrived(trigger);
            return;
        case kExposureEdge: {
            QX_LOG(Debug, kSource, "Trigger cnt: %" PRIu64 ", p: %d, ts: %" PRIu64 ".",
                   s.trigger_count.load(), trigger.polarity, trigger.timestamp);
            uint64_t expected = 0;
            s.trigger_count.compare_exchange_strong(expected, 1);
            // The pairing tells whether a frame comes with this exposure (the first of a run of
            // the frame sensor has none) and which one it is.
            const std::optional<FramePairing::Ticket> ticket = s.pairing.exposureEdge(trigger.timestamp);
            if (!ticket) return;

            std::optional<int32_t> exposure;
            int value = 0;
            if (state_->device->aps_ctrl_tool->getParam("exposure_time", value)) exposure = value;
            const DvsFusionData window = ExposureWindow::of(trigger.timestamp, exposure);
            if (ExposureWindow::unknown(window))
                QX_LOG(Error, kSource, "%s", "Get aps exposure time failed.");
            else
                state_->device->decoder->setSyncTimestamp(window.exposure_end);
            s.pairing.addWindow(*ticket, window);
            return;
        }
        case kSyncEdge:
            trigger.polarity = kExposureEdge;
            ++s.trigger_count;
            delivery().triggerArrived(trigger);
            return;
        default:
            delivery().triggerArrived(trigger);
            return;
    }
}

void KessarCamera::startFusion() {
    Streaming& s = state_->streaming;
    // A frame callback that throws stops the camera, as an event callback that throws does.
    s.fusion_loop.start([this] { dataFusionLoop(); }, [&s] { s.pairing.wake(); },
                        [this] { stop(STREAM_TYPE::DVS_APS_STREAM); });
    s.fusion_on = true;
}

void KessarCamera::dataFusionLoop() {
    Streaming& s = state_->streaming;
    const auto stopped = [&s] { return !s.fusion_loop.keepRunning(); };
    while (auto pair = s.pairing.takePair(stopped)) {
        // Outside the pairing's lock: neither the capture nor the event loop waits for this.
        deliverFrame(*pair->frame, pair->window);
    }
}

void KessarCamera::deliverFrame(const std::vector<uint8_t>& nv12, const DvsFusionData& window) {
    CallbackTable<ApsFrameCallback>& callbacks = state_->aps_frame_callbacks;
    if (callbacks.size() > 0) {
        FrameBuffers& frames = *state_->frames;
        BufferPool::Pointer bgr = frames.bgr_pool.acquire();
        if (bgr->size() != frames.bgr_frame_bytes) bgr->resize(frames.bgr_frame_bytes);
        frames.display_converter.nv12ToRGB(nv12.data(), bgr->data());
        // Every callback gets its own copy of one frame; they share the pixels, which go back to
        // the pool once the last copy is gone.
        ApsFrame frame(0, 0, window.exposure_start, window.exposure_end);
        frame.width = aps_width_;
        frame.height = aps_height_;
        frame.data = std::move(bgr);
        callbacks.invoke(frame);
    }
    FusionMp4Recorder& mp4 = state_->recordings.mp4;
    if (mp4.isRecording()) mp4.addFrame(nv12, window);
}

}  // namespace quorvex
