#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"
#include "quorvex/base/ApsFrame.h"
#include "quorvex/base/Calibration.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

class CameraTool;

/// Which streams of the fusion camera an operation concerns. start, stop and startRecording
/// treat every other value like DVS_APS_STREAM.
enum class STREAM_TYPE : int {
    DVS_STREAM = 0,      ///< the events
    APS_STREAM = 1,      ///< the frames
    DVS_APS_STREAM = 2,  ///< both, each frame paired with the timing of its exposure
};

/// A fusion camera (an event stream and APS frames from one device), as applications see it.
/// Obtained from DvsCameraManager::openFusionCamera.
///
/// Three callback tables (event ranges, APS frames, sync signals) each hand out ids counted from
/// 0 and never reused. A table's callbacks run while its mutex is held: from another thread, add
/// and remove wait for them, and a removed callback is not called once remove returned. A
/// callback may add or remove callbacks of its own table: a removal takes effect at once (the
/// callback is not called again, not even later in the same round), an addition from the next
/// round on. Setting the camera up again (a second open) empties the tables, at once also from
/// inside one of their callbacks; the ids go on from where they were.
class QUORVEX_EXPORT FusionCamera {
public:
    using EventsCallback = std::function<void(Event2D* begin, Event2D* end)>;
    using ApsFrameCallback = std::function<void(ApsFrame frame)>;
    using SyncSignalCallback = std::function<void(EventTriggerIn trigger)>;
    using StatisticInfoCallback = std::function<void(QxStatisticInfo info)>;

    explicit FusionCamera(CameraDescription description);
    FusionCamera(const FusionCamera&) = default;
    FusionCamera(FusionCamera&&) = default;
    FusionCamera& operator=(const FusionCamera&) = default;
    FusionCamera& operator=(FusionCamera&&) = default;
    /// Safe to destroy through this base.
    virtual ~FusionCamera();

    virtual bool isConnected() const = 0;
    virtual uint32_t addEventsStreamHandleCallback(EventsCallback callback) = 0;
    virtual bool removeEventsStreamHandleCallback(uint32_t id) = 0;
    virtual uint32_t addApsFrameCallback(ApsFrameCallback callback) = 0;
    virtual bool removeApsFrameCallback(uint32_t id) = 0;
    /// The trigger edges that are not exposure timing.
    virtual uint32_t addSyncSignalCallback(SyncSignalCallback callback) = 0;
    virtual bool removeSyncSignalCallback(uint32_t id) = 0;
    virtual bool getNextBatch(std::vector<Event2D>& events) = 0;
    virtual void setBatchEventsNum(uint64_t events_num) = 0;
    virtual void setBatchEventsTime(uint64_t time_us) = 0;
    virtual int start(STREAM_TYPE type) = 0;
    virtual int stop(STREAM_TYPE type) = 0;
    /// Marks the camera as no longer set up (a later open sets it up again).
    virtual int destroy() = 0;
    virtual int startRecording(std::string folder, std::string name, STREAM_TYPE type) = 0;
    virtual int stopRecording(STREAM_TYPE type) = 0;
    virtual uint16_t getWidth(STREAM_TYPE type) = 0;
    virtual uint16_t getHeight(STREAM_TYPE type) = 0;
    /// Does nothing unless the camera replaces it.
    virtual void setStatisticInfoCallback(StatisticInfoCallback callback);
    virtual bool writeCalibrationFile(std::string path) = 0;
    virtual bool readCalibrationParam(CalibratorParameters& params) = 0;
    virtual bool getFirmwareVersion(std::string& version) = 0;

    CameraDescription getDescription() const;

    // Tools and configuration files, as for the event cameras (DvsCamera).
    std::vector<ToolInfo> getAllToolsInfo() const;
    /// Throws std::runtime_error("Tool not found") when the camera has no such tool.
    ToolInfo getToolInfo(ToolType type) const;
    std::shared_ptr<CameraTool> getTool(ToolType type) const;
    std::shared_ptr<CameraTool> getTool(std::string name) const;
    bool exportCameraConfigParams(std::string path);
    bool loadCameraConfigParams(std::string path);

protected:
    friend class DvsCameraManager;
    /// Sets the camera up: 0 when it is ready to start, -1 on failure.
    virtual int init() = 0;

    CameraDescription description_;
    std::map<ToolType, std::shared_ptr<CameraTool>> tools_;
};

}  // namespace quorvex
