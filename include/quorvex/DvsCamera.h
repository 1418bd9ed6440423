#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

// A forward declaration is enough for the shared pointers here; code that calls a tool needs the
// full type.
class CameraTool;

/// An event camera, as applications see it. Obtained from DvsCameraManager::openCamera.
class QUORVEX_EXPORT DvsCamera {
public:
    using EventsCallback = std::function<void(Event2D* begin, Event2D* end)>;
    using TriggerInCallback = std::function<void(EventTriggerIn trigger)>;
    using StatisticInfoCallback = std::function<void(QxStatisticInfo info)>;

    explicit DvsCamera(CameraDescription description);
    DvsCamera(const DvsCamera&) = default;
    DvsCamera(DvsCamera&&) = default;
    DvsCamera& operator=(const DvsCamera&) = default;
    DvsCamera& operator=(DvsCamera&&) = default;
    /// Safe to destroy through this base.
    virtual ~DvsCamera();

    virtual bool isConnected() const = 0;
    /// Two callback tables (event ranges, trigger edges), each with ids counted from 0 and never
    /// reused. A table's callbacks run with its mutex held: from another thread, add and remove
    /// wait for them, and a removed callback is not called once remove returned. A callback may
    /// add or remove callbacks of its own table: a removal takes effect at once (the callback is
    /// not called again, not even later in the same round), an addition from the next round on.
    virtual uint32_t addEventsStreamHandleCallback(EventsCallback callback) = 0;
    virtual bool removeEventsStreamHandleCallback(uint32_t id) = 0;
    virtual uint32_t addTriggerInCallback(TriggerInCallback callback) = 0;
    virtual bool removeTriggerInCallback(uint32_t id) = 0;
    virtual bool getNextBatch(std::vector<Event2D>& events) = 0;
    virtual void setBatchEventsNum(uint64_t events_num) = 0;
    virtual void setBatchEventsTime(uint64_t time_us) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int startRecording(std::string path) = 0;
    // Not pure, so a derived class without a file cache need not override it.
    virtual void setFileCacheTime(uint16_t seconds, std::string directory);
    virtual int stopRecording() = 0;
    virtual uint16_t getWidth() = 0;
    virtual uint16_t getHeight() = 0;
    virtual void setStatisticInfoCallback(StatisticInfoCallback callback);
    virtual bool updateCameraFirmware(std::string path, uint32_t value);

    CameraDescription getDescription() const;

    // Tools and configuration files.
    std::vector<ToolInfo> getAllToolsInfo() const;
    /// Throws std::runtime_error("Tool not found") when the camera has no such tool.
    ToolInfo getToolInfo(ToolType type) const;
    std::shared_ptr<CameraTool> getTool(ToolType type) const;
    std::shared_ptr<CameraTool> getTool(std::string name) const;
    bool exportCameraConfigParams(std::string path);
    bool loadCameraConfigParams(std::string path);

protected:
    CameraDescription description_;
    // Keyed by type, so a camera holds at most one tool of each type.
    std::map<ToolType, std::shared_ptr<CameraTool>> tools_;

private:
    friend class DvsCameraManager;
    // Derived classes must implement this, but through this type only the class itself and its
    // friend manager can call it.
    virtual int init() = 0;
};

}  // namespace quorvex
