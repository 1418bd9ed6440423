#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/DvsCamera.h"
#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"
#include "quorvex/Sensor.h"
#include "quorvex/base/DvsFileInfo.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

class DvsFileRecorder;
class EventDelivery;
class Interface;

/// The engine under every event camera.
///
/// The decoder hands each decoded range, uncopied, to every events callback and, in a batch mode,
/// into the batch of that kind; getNextBatch hands complete batches to caller threads. Trigger
/// edges go only to the trigger-in callbacks. Callback tables and batch settings live as long as
/// the object and survive stops and restarts. While the camera streams, the camera loop feeds
/// each raw buffer to the recorder and the decoder, and the statistics loop reports the decoder's
/// counters once a second.
class QUORVEX_EXPORT DvsCameraPrivate : public DvsCamera {
public:
    explicit DvsCameraPrivate(CameraDescription description);
    ~DvsCameraPrivate() override;
    DvsCameraPrivate(const DvsCameraPrivate&) = delete;
    DvsCameraPrivate& operator=(const DvsCameraPrivate&) = delete;
    DvsCameraPrivate(DvsCameraPrivate&&) = delete;
    DvsCameraPrivate& operator=(DvsCameraPrivate&&) = delete;

    /// The callback tables, by DvsCamera's rules: a callback may change its own table (a removal
    /// at once, an addition from the next round on).
    uint32_t addEventsStreamHandleCallback(EventsCallback callback) override;
    bool removeEventsStreamHandleCallback(uint32_t id) override;
    uint32_t addTriggerInCallback(TriggerInCallback callback) override;
    bool removeTriggerInCallback(uint32_t id) override;

    /// Empties `events`. Without a batch mode returns false at once; otherwise waits for the next
    /// batch of the current kind published after this call and returns true with it. stop() and
    /// the destructor release every waiting caller, with true and whatever batch is ready then
    /// (possibly none).
    bool getNextBatch(std::vector<Event2D>& events) override;
    /// Chooses batches of that many events. 0 is refused with a warning.
    void setBatchEventsNum(uint64_t events_num) override;
    /// Chooses batches that each cover that many microseconds. 0 is refused with a warning.
    void setBatchEventsTime(uint64_t time_us) override;

    /// Starts the sensor and the camera loop and statistics threads; 0 also when already
    /// streaming. Throws std::runtime_error("Camera is not inited") before a successful init.
    int start() override;
    /// Stops the threads and the sensor. Releases every caller waiting in getNextBatch, also
    /// when the camera is not running. Safe from any thread, including a callback on the camera
    /// loop (which then does not wait for itself). -1, with an Error log, when the sensor's stop
    /// or a join throws; nothing escapes.
    int stop() override;
    /// Throws std::runtime_error("Camera is not inited") before a successful init.
    int startRecording(std::string path) override;
    void setFileCacheTime(uint16_t seconds, std::string directory) override;
    /// Ends the running recording: -1 when it lost data or failed to write (the reason is logged),
    /// 0 otherwise, also when no recording runs.
    int stopRecording() override;
    /// Replaces the statistics callback (an empty one switches the reports off), also while the
    /// camera streams: a report under way ends first, and the old callback is not called again.
    /// Called by the callback itself, it does not wait: the replacement makes the next report.
    void setStatisticInfoCallback(StatisticInfoCallback callback) override;

    /// True on one of the camera's own threads (the camera loop, the statistics loop), where the
    /// camera must not be destroyed: the cameras of DvsCameraManager are then released on a
    /// thread of their own.
    bool onOwnThread() const;

protected:
    /// What a camera's init sets up, handed to the engine whole.
    struct Device {
        std::shared_ptr<Interface> interface;
        uint64_t interface_context = 0;  ///< what Interface::open gave; kept, never read
        std::unique_ptr<Decoder> decoder;
        std::unique_ptr<Sensor> sensor;
        uint16_t width = 1280;  ///< the geometry recordings carry
        uint16_t height = 720;
    };

    /// Takes over a set-up device: binds its decoder to the callback tables and batches and
    /// makes the camera count as initialised. False (nothing taken) without a decoder or a
    /// sensor. Once, before any start.
    bool adoptDevice(Device device);
    /// True once a device was adopted.
    bool inited() const;
    /// The connection; empty before init.
    const std::shared_ptr<Interface>& interface() const;
    /// The sensor; only once initialised.
    Sensor& sensor();

    /// One decoded range, timestamps ascending, valid only during the call.
    void eventStreamArrived(Event2D* begin, Event2D* end);
    /// One trigger edge.
    void triggerInArrived(EventTriggerIn record);
    /// Releases every caller waiting in getNextBatch, of both batch kinds.
    void wakeBatchWaiters();

    /// The start sequence: hands the recorder its clock and file description, runs
    /// `startDevice` (false fails the start with -1, nothing started), then starts the threads.
    int startStreaming(const std::function<bool()>& startDevice);
    /// Called once after each stop, after the sensor stopped.
    virtual void streamStopped() {}

    // The engine's pieces, for the tests and benchmarks of an engine.
    EventDelivery& delivery();
    DvsFileRecorder& fileRecorder();
    const DvsFileInfo& fileInfo() const;

private:
    struct Engine;

    /// The stop sequence, run by the caller that claimed the stop. -1 (logged) when a step threw.
    int finishStop();
    virtual RawEventStreamFormat getRawEventStreamFormat() = 0;

    std::unique_ptr<Engine> engine_;
};

}  // namespace quorvex
