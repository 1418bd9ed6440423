#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"
#include "quorvex/FusionCamera.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

class EventDelivery;

/// One exposure window of the fusion camera, on the event clock: made from an exposure edge of
/// the event stream and paired with the frame it timed.
struct DvsFusionData {
    uint64_t exposure_start = 0;  ///< microseconds
    uint64_t exposure_end = 0;    ///< microseconds
};

/// The shared layer under every fusion camera: the event-range and sync-signal callback tables
/// and the batches of events, on the event engine of the event cameras.
///
/// The decoder hands each decoded range, uncopied, to every events callback and, in a batch mode,
/// into the batch of that kind; getNextBatch hands complete batches to caller threads. Edges that
/// the camera passes on go to the sync-signal callbacks.
class QUORVEX_EXPORT FusionCameraPrivate : public FusionCamera {
public:
    /// A camera of `description` with empty callback tables and no batch mode.
    explicit FusionCameraPrivate(CameraDescription description);
    ~FusionCameraPrivate() override;
    FusionCameraPrivate(const FusionCameraPrivate&) = delete;
    FusionCameraPrivate& operator=(const FusionCameraPrivate&) = delete;
    FusionCameraPrivate(FusionCameraPrivate&&) = delete;
    FusionCameraPrivate& operator=(FusionCameraPrivate&&) = delete;

    /// The callback tables, by FusionCamera's rules: a callback may change its own table (a
    /// removal at once, an addition from the next round on).
    uint32_t addEventsStreamHandleCallback(EventsCallback callback) override;
    bool removeEventsStreamHandleCallback(uint32_t id) override;
    uint32_t addSyncSignalCallback(SyncSignalCallback callback) override;
    bool removeSyncSignalCallback(uint32_t id) override;

    /// Empties `events`. Without a batch mode returns false at once; otherwise waits for the next
    /// batch of the current kind published after this call and returns true with it. A full stop
    /// of the camera releases every waiting caller, with true and whatever batch is ready then.
    bool getNextBatch(std::vector<Event2D>& events) override;
    /// Chooses batches of that many events. 0 is refused with a warning.
    void setBatchEventsNum(uint64_t events_num) override;
    /// Chooses batches that each cover that many microseconds. 0 is refused with a warning.
    void setBatchEventsTime(uint64_t time_us) override;

protected:
    /// The callback tables and batches (its trigger table is the sync-signal table).
    EventDelivery& delivery();

    const int aps_width_ = 3840;  ///< frame size (IMX415)
    const int aps_height_ = 2160;
    const int dvs_width_ = 1280;  ///< event sensor size (IMX636)
    const int dvs_height_ = 720;

private:
    std::unique_ptr<EventDelivery> delivery_;
};

}  // namespace quorvex
