#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/Export.h"
#include "quorvex/FusionCameraPrivate.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

/// The Kessar fusion camera (USB 0x2207:0x0006): an IMX636 event sensor (1280 x 720, EVT3 words
/// sent big-endian with x mirrored) and an IMX415 frame sensor (3840 x 2160 NV12), with a board
/// whose registers control the frames and hold the serial number and the firmware version.
///
/// Construction touches no device and allocates no frame memory (discovery makes a new object
/// for every unopened camera at each update). init, through DvsCameraManager::openFusionCamera,
/// opens the device, brings both sensors up, makes the six tools and the frame buffers. Every
/// device operation on a camera that is not set up answers failure with an Error log.
///
/// init, destroy and the destructor run on the caller's thread, never while another call on the
/// camera is under way; the device information operations may be called while it streams.
class QUORVEX_EXPORT KessarCamera : public FusionCameraPrivate {
public:
    static const uint16_t vendorId;
    static const uint16_t productId;
    static const INTERFACE_TYPE interfaceType;
    static std::string getManufacturer();
    static std::string getProductName();

    explicit KessarCamera(CameraDescription description);
    /// Ends the streams and any recording (also on a camera that is not streaming), then
    /// releases the device.
    ~KessarCamera() override;

    /// True while the camera has a connection and the device is attached.
    bool isConnected() const override;
    /// By FusionCamera's rules: a frame callback may change its own table (a removal at once, an
    /// addition from the next frame on).
    uint32_t addApsFrameCallback(ApsFrameCallback callback) override;
    /// True when an entry with that id was removed.
    bool removeApsFrameCallback(uint32_t id) override;

    /// Starts what `type` names and does not run yet: DVS_STREAM the events (with a statistics
    /// report every second), APS_STREAM the frames, any other value both with their fusion:
    /// each frame is paired, in arrival order, with the exposure window of its trigger edge and
    /// handed to the APS-frame callbacks (BGR24) and to a frame recording. When all of it runs
    /// already, it logs "Camera already started.". Every start that starts something gives the
    /// rate control 40 MEv/s. -1 on a camera that is not set up, or when a sensor does not start
    /// (what did start goes on); 0 otherwise. A start waits for a stop that the camera is making
    /// of its own (a lost connection).
    int start(STREAM_TYPE type) override;
    /// DVS_STREAM and APS_STREAM stop that stream alone (its sensor and the loops that serve
    /// it; stopping the frames also ends every recording); a later start of it starts it again.
    /// Any other value is the full stop: every stream, loop and recording ends, one caller
    /// waiting in getNextBatch per batch kind is released, and the call lasts at least 2.1 s
    /// (the device is given time to settle). Never joins the calling thread, so a callback may
    /// stop the camera. 0.
    int stop(STREAM_TYPE type) override;
    /// Ends a running recording and marks the camera as not set up; the connection stays until
    /// the next set-up or the destruction. 0.
    int destroy() override;
    /// Records into `folder`, named `name`: DVS_STREAM the events into name.raw, APS_STREAM the
    /// frames into name.mp4 (H.264, 3840 x 2160, each frame at its exposure end minus the first
    /// frame's), any other value both; with both, the RAW file begins with the line
    /// "% aps_start_timestamp N" (N the first MP4 frame's exposure end, also in its header) and
    /// holds the events from that frame on. A calibration kept by readCalibrationParam goes to
    /// name.json first. -1 when the camera is not set up, a recording of that kind runs already,
    /// or a file cannot be opened; a start of both whose event part fails ends its frame part.
    int startRecording(std::string folder, std::string name, STREAM_TYPE type) override;
    /// Ends the recording of DVS_STREAM, APS_STREAM or both (DVS_APS_STREAM); any other value
    /// ends nothing. The RAW file is complete when it returns; the MP4 file is finished on the
    /// camera's frame-recording thread shortly after (at the latest when the camera goes). -1
    /// when the event recording lost data or failed to write, or when a frame of the frame
    /// recording could not be written before the call (logged); 0 otherwise.
    int stopRecording(STREAM_TYPE type) override;
    /// APS_STREAM: 3840 x 2160; DVS_STREAM: 1280 x 720; 0 for any other value (no single size).
    uint16_t getWidth(STREAM_TYPE type) override;
    uint16_t getHeight(STREAM_TYPE type) override;
    /// Replaces the callback of the statistics reports (an empty one switches them off). Called
    /// by the callback itself, it does not wait: the replacement makes the next report.
    void setStatisticInfoCallback(StatisticInfoCallback callback) override;

    // Device information.
    /// Sends the file to the device as its calibration. Only a regular file of at most 1 MiB
    /// holding a calibration that jsonDataToParam accepts is sent; the kept calibration is not
    /// changed (read it again for later recordings).
    bool writeCalibrationFile(std::string path) override;
    /// Reads and parses the device's calibration (at most 1 MiB) into `params` and keeps it for
    /// later recordings. False, with `params` and the kept calibration unchanged, when the device
    /// has none or it does not parse.
    bool readCalibrationParam(CalibratorParameters& params) override;
    /// The firmware version text of the board. False, with `version` unchanged, on failure.
    bool getFirmwareVersion(std::string& version) override;
    /// The serial number stored on the board. False, with `serial` unchanged, on failure.
    bool getSerialNumber(std::string& serial);
    /// Stores a new serial number on the board: 1 to 63 characters of A-Z, a-z, 0-9, '.', '_'
    /// and '-', without "..". Anything else is refused with nothing sent. The camera's
    /// description keeps the serial of discovery until the device is discovered again.
    bool setSerialNumber(std::string serial);

    /// True on one of the camera's own loop threads (events, frames, fusion, statistics), where
    /// the camera must not be destroyed: the cameras of DvsCameraManager are then released on a
    /// thread of their own.
    bool onOwnThread() const;

protected:
    /// Empties the three callback tables (ids go on), then, unless the camera is set up, sets it
    /// up from the start, releasing what an earlier set-up left first. 0 or -1.
    int init() override;

private:
    struct Device;
    struct FrameBuffers;
    struct Recordings;
    struct Streaming;
    struct State;

    /// Set-up steps: opens the connection and makes the controllers, the decoder and both
    /// sensors (null, logged, when the connection or a sensor fails); makes the tools.
    std::unique_ptr<Device> openDevice();
    void makeTools(Device& device);
    /// Switches the device's event output with the enable and start control frames.
    void dvsEnable(bool on);
    /// The device of the set-up, for `operation`; null, with an Error log naming it, when the
    /// camera was never set up or its set-up failed.
    const Device* deviceFor(const char* operation) const;
    /// The same for operations that need the camera set up now (not destroyed since).
    Device* setUpFor(const char* operation);

    // Streaming.
    /// The parts of one start: each starts only when it does not run yet. Under the lifecycle
    /// lock.
    bool startEvents(Device& device, bool combined);
    bool startFrames(Device& device, bool combined);
    void startFusion();
    /// Empties the fusion's queues and counters; they take entries (`accepting`) while the fusion
    /// runs.
    void armFusion(bool accepting);
    /// The per-stream stops: that part's sensor and loops; stopping the frames ends the
    /// recordings too, unless the frame sensor only restarts (`end_recordings` false).
    void stopEvents();
    void stopFrames(bool end_recordings = true);
    /// The full stop, by the one caller that claimed it.
    void finishFullStop();
    /// Ends every part: its flag, its loops (joined unless on one of them) and its sensor;
    /// `settle` gives the device its time after the event output goes off.
    void endParts(bool settle);
    /// The reaction of a loop that finds the device gone.
    void connectionLost();
    /// One raw buffer of the event loop: byte order, recording, decoding.
    void dvsBufferArrived(std::vector<uint8_t>& buffer);
    /// One frame of the capture loop: copied into a pooled buffer and handed to the fusion; a
    /// frame of the wrong size is dropped and counted.
    void apsFrameArrived(const std::vector<uint8_t>& frame);
    /// The decoder's trigger edges: exposure edges become windows, the others go to the
    /// sync-signal callbacks.
    void triggerInArrived(EventTriggerIn trigger);
    /// Body of the fusion loop: hands each paired frame to the frame callbacks and the MP4
    /// recording.
    void dataFusionLoop();
    void deliverFrame(const std::vector<uint8_t>& nv12, const DvsFusionData& window);

    // Recording.
    int startRecordingDvsStream(const std::string& path);
    int startRecordingApsStream(const std::string& folder, const std::string& name);

    // Teardown steps, each safe when there is nothing to end.
    /// Ends every stream and the loops that serve them.
    void endStreaming();
    /// Ends the running recordings.
    void endRecordings();
    /// Makes the frame encoder and starts the frame-recording thread, which lives from the set-up
    /// to the teardown.
    void startFrameRecordingThread();
    void endFrameRecordingThread();
    /// Ends everything and releases the device, the tools and the frame buffers' users.
    void releaseDevice();

    std::unique_ptr<State> state_;
};

}  // namespace quorvex
