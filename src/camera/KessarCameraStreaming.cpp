// Streaming and recording of the fusion camera: the event, frame-capture, fusion and statistics
// loops, the pairing of frames with their exposure windows, and the RAW and MP4 recordings.
//
// They are built here next. Until then the operations refuse with an Error, the decoder's edges
// all go to the sync-signal callbacks, and the teardown steps have nothing to end. The set-up
// and the teardown (KessarCamera.cpp) already call these steps in their places.

#include <string>

#include "camera/EventDelivery.h"
#include "quorvex/KessarCamera.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "KessarCamera";
constexpr const char* kStreamingNotBuilt = "Streaming of the fusion camera is not available in this build.";
constexpr const char* kRecordingNotBuilt = "Recording of the fusion camera is not available in this build.";
}  // namespace

int KessarCamera::start(STREAM_TYPE /*type*/) {
    QX_LOG(Error, kSource, "%s", kStreamingNotBuilt);
    return -1;
}

int KessarCamera::stop(STREAM_TYPE /*type*/) {
    QX_LOG(Error, kSource, "%s", kStreamingNotBuilt);
    return -1;
}

void KessarCamera::setStatisticInfoCallback(StatisticInfoCallback /*callback*/) {
    // The statistics loop keeps it, once there is one.
}

int KessarCamera::startRecording(std::string /*folder*/, std::string /*name*/, STREAM_TYPE /*type*/) {
    QX_LOG(Error, kSource, "%s", kRecordingNotBuilt);
    return -1;
}

int KessarCamera::stopRecording(STREAM_TYPE /*type*/) {
    QX_LOG(Error, kSource, "%s", kRecordingNotBuilt);
    return -1;
}

void KessarCamera::triggerInArrived(EventTriggerIn trigger) {
    // The exposure edges that time the frames are sorted out here once the fusion exists.
    delivery().triggerArrived(trigger);
}

void KessarCamera::endStreaming() {
    // The full stop of every stream and loop (STREAM_TYPE::DVS_APS_STREAM) goes here.
}

void KessarCamera::endRecordings() {
    // Every running recording, event and frame, ends here; also on a camera that is not
    // streaming.
}

void KessarCamera::startFrameRecordingThread() {
    // The frame-recording thread starts here; it ends on its own exit flag, not on the set-up
    // state, so that a new set-up never waits for it.
}

void KessarCamera::endFrameRecordingThread() {
    // The frame-recording thread of a set-up is woken, ended and joined here.
}

}  // namespace quorvex
