#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvex/DvsCamera.h"
#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"
#include "quorvex/base/DvsFileInfo.h"
#include "quorvex/detail/CallbackTable.h"
#include "quorvex/detail/EventBatcher.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

class DvsFileRecorder;
class Interface;
class RegisterController;
class Sensor;

/// The engine under every event camera.
///
/// The decoder calls eventStreamArrived and triggerInArrived on the camera-loop thread. Each
/// decoded range goes, uncopied, to every events callback and, in a batch mode, into the batch
/// of that kind; getNextBatch hands complete batches to caller threads. Trigger edges go only to
/// the trigger-in callbacks. Callback tables and batch settings live as long as the object and
/// survive stops and restarts.
class QUORVEX_EXPORT DvsCameraPrivate : public DvsCamera {
public:
    explicit DvsCameraPrivate(CameraDescription description);
    ~DvsCameraPrivate() override;
    DvsCameraPrivate(const DvsCameraPrivate&) = delete;
    DvsCameraPrivate& operator=(const DvsCameraPrivate&) = delete;
    DvsCameraPrivate(DvsCameraPrivate&&) = delete;
    DvsCameraPrivate& operator=(DvsCameraPrivate&&) = delete;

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
    /// The callback must not replace itself.
    void setStatisticInfoCallback(StatisticInfoCallback callback) override;

protected:
    /// One decoded range, timestamps ascending, valid only during the call.
    void eventStreamArrived(Event2D* begin, Event2D* end);
    /// One trigger edge.
    void triggerInArrived(EventTriggerIn record);

    /// Releases every caller waiting in getNextBatch, of both batch kinds.
    void wakeBatchWaiters();

    void cameraLoop();
    void statisticLoop();

    /// The start sequence: hands the recorder its clock and file description, runs
    /// `startDevice` (false fails the start with -1, nothing started), then starts the threads.
    int startStreaming(const std::function<bool()>& startDevice);
    /// Called once after each stop, after the sensor stopped.
    virtual void streamStopped() {}

    CallbackTable<EventsCallback> events_callbacks_;
    CallbackTable<TriggerInCallback> trigger_in_callbacks_;
    /// The batch mode and settings, and the count and time batches.
    EventBatcher event_batcher_;
    std::shared_ptr<RegisterController> register_controller_;
    std::unique_ptr<Decoder> decoder_;
    std::shared_ptr<Interface> interface_;
    uint64_t interface_context_ = 0;
    std::thread camera_loop_thread_;
    bool inited_ = false;
    std::atomic<int32_t> running_{0};
    DvsFileInfo file_info_;
    std::unique_ptr<DvsFileRecorder> file_recorder_;
    std::unique_ptr<Sensor> sensor_;
    std::thread statistic_thread_;
    StatisticInfoCallback statistic_info_callback_;

private:
    /// The stop sequence, run by whichever caller cleared the running flag. -1 (logged) when a
    /// step threw.
    int finishStop(bool join_threads);
    void joinThreads();
    bool onOwnThread() const;

    /// Serialises start, stop and destruction; the loops never take it.
    std::mutex lifecycle_mutex_;
    /// Set by each loop for itself, so stop() knows when it runs on one of them.
    std::atomic<std::thread::id> camera_loop_id_{};
    std::atomic<std::thread::id> statistic_id_{};
    /// Wakes the statistics thread when the camera stops.
    std::mutex statistic_mutex_;
    std::condition_variable statistic_cv_;
    /// Guards statistic_info_callback_; held while it runs.
    std::mutex statistic_callback_mutex_;

    virtual RawEventStreamFormat getRawEventStreamFormat() = 0;
};

}  // namespace quorvex
