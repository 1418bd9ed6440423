// Recording of the fusion camera: the events into a RAW file, the frames into an MP4 file, the
// calibration beside them, all in one folder under one name.

#include <string>

#include "camera/KessarCameraState.h"
#include "quorvex/KessarCamera.h"
#include "quorvex/base/Calibration.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "KessarCamera";
}  // namespace

int KessarCamera::startRecording(std::string folder, std::string name, STREAM_TYPE type) {
    if (setUpFor("startRecording") == nullptr) return -1;
    const std::string base = folder + "/" + name;
    CalibratorParameters calibration;
    if (state_->calibration.kept(calibration)) paramToJsonFile(calibration, base + ".json");

    switch (type) {
        case STREAM_TYPE::DVS_STREAM:
            return startRecordingDvsStream(base + ".raw");
        case STREAM_TYPE::APS_STREAM:
            return startRecordingApsStream(folder, name);
        default:
            break;
    }
    if (startRecordingApsStream(folder, name) != 0) {
        QX_LOG(Info, kSource, "%s", "Start Recording APS Stream Failed.");
        return -1;
    }
    if (startRecordingDvsStream(base + ".raw") != 0) {
        QX_LOG(Info, kSource, "%s", "Start Recording DVS Stream Failed.");
        state_->recordings.mp4.stop();  // a recording that started in part does not go on
        return -1;
    }
    return 0;
}

int KessarCamera::startRecordingDvsStream(const std::string& path) {
    Recordings& r = state_->recordings;
    if (r.raw.isOpen()) {
        QX_LOG(Info, kSource, "%s", "Do not save again while saving.");
        return -1;
    }
    QX_LOG(Info, kSource, "Start recording DVS stream to %s.", path.c_str());
    const bool frames = r.mp4.isRecording();
    if (!r.raw.start(path, state_->dvs_file_info, frames)) {
        QX_LOG(Error, kSource, "%s", ("Unable to open " + path + " for writing.").c_str());
        return -1;
    }
    // The first frame may have come between the frame recording's start and now; a second
    // hand-over of the same offset is ignored.
    if (frames) {
        if (const auto offset = r.mp4.offset()) r.raw.setMp4Offset(*offset);
    }
    return 0;
}

int KessarCamera::startRecordingApsStream(const std::string& folder, const std::string& name) {
    switch (state_->recordings.mp4.start(folder + "/" + name + ".mp4")) {
        case FusionMp4Recorder::Start::Started:
            return 0;
        case FusionMp4Recorder::Start::AlreadyRecording:
            QX_LOG(Info, kSource, "%s", "Do not save again while saving.");
            return -1;
        case FusionMp4Recorder::Start::NoEncoder:
            QX_LOG(Error, kSource, "Camera %s has no frame encoder: frames cannot be recorded.",
                   description_.serial_number.c_str());
            return -1;
        case FusionMp4Recorder::Start::OutputFailed:
            break;  // the encoder said why
    }
    return -1;
}

int KessarCamera::stopRecording(STREAM_TYPE type) {
    Recordings& r = state_->recordings;
    int result = 0;
    // Each recorder has logged what went wrong: lost buffers or a failed write for the events,
    // a frame that could not be written for the frames (the MP4 file itself is finished later,
    // on the frame-recording thread).
    if (type == STREAM_TYPE::DVS_STREAM || type == STREAM_TYPE::DVS_APS_STREAM) {
        if (r.raw.isOpen() && !r.raw.stop()) result = -1;
    }
    if (type == STREAM_TYPE::APS_STREAM || type == STREAM_TYPE::DVS_APS_STREAM) {
        if (r.mp4.stop() == FusionMp4Recorder::Stop::Failed) result = -1;
    }
    return result;
}

void KessarCamera::endRecordings() { stopRecording(STREAM_TYPE::DVS_APS_STREAM); }

void KessarCamera::startFrameRecordingThread() {
    if (!state_->recordings.mp4.launch(aps_width_, aps_height_))
        QX_LOG(Error, kSource, "%s",
               "Video converter initialization failed, please confirm that the input file is correct.");
}

void KessarCamera::endFrameRecordingThread() { state_->recordings.mp4.shutdown(); }

}  // namespace quorvex
