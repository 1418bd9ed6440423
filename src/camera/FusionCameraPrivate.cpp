// The fusion cameras' delivery of decoded events: the callback tables and the batches.

#include "quorvex/FusionCameraPrivate.h"

#include <utility>

#include "camera/EventDelivery.h"

namespace quorvex {

namespace {

/// Every fusion camera is a KessarCamera: the messages of its event delivery (the batch settings
/// it refuses) carry that name, as the camera's own messages do.
constexpr const char* kSource = "KessarCamera";

}  // namespace

FusionCameraPrivate::FusionCameraPrivate(CameraDescription description)
    : FusionCamera(std::move(description)), delivery_(std::make_unique<EventDelivery>(kSource)) {}

FusionCameraPrivate::~FusionCameraPrivate() = default;

EventDelivery& FusionCameraPrivate::delivery() { return *delivery_; }

// Event and trigger callbacks sit in two separate tables. The id returned here belongs to the
// event table, so it goes back to removeEventsStreamHandleCallback and not to
// removeSyncSignalCallback.
uint32_t FusionCameraPrivate::addEventsStreamHandleCallback(EventsCallback callback) {
    return delivery_->events().add(std::move(callback));
}

bool FusionCameraPrivate::removeEventsStreamHandleCallback(uint32_t id) {
    return delivery_->events().remove(id);
}

uint32_t FusionCameraPrivate::addSyncSignalCallback(SyncSignalCallback callback) {
    return delivery_->triggers().add(std::move(callback));
}

bool FusionCameraPrivate::removeSyncSignalCallback(uint32_t id) { return delivery_->triggers().remove(id); }

bool FusionCameraPrivate::getNextBatch(std::vector<Event2D>& events) {
    return delivery_->getNextBatch(events);
}

void FusionCameraPrivate::setBatchEventsNum(uint64_t events_num) { delivery_->setBatchEventsNum(events_num); }

void FusionCameraPrivate::setBatchEventsTime(uint64_t time_us) { delivery_->setBatchEventsTime(time_us); }

}  // namespace quorvex
