// Delivery of decoded events: the callback tables and the batches.

#include <utility>

#include "camera/DvsCameraEngine.h"
#include "quorvex/DvsCameraPrivate.h"

namespace quorvex {

// The returned id belongs to the event table alone; trigger callbacks have their own table, so an
// id must go back to the matching remove method.
uint32_t DvsCameraPrivate::addEventsStreamHandleCallback(EventsCallback callback) {
    return engine_->delivery.events().add(std::move(callback));
}

bool DvsCameraPrivate::removeEventsStreamHandleCallback(uint32_t id) {
    return engine_->delivery.events().remove(id);
}

uint32_t DvsCameraPrivate::addTriggerInCallback(TriggerInCallback callback) {
    return engine_->delivery.triggers().add(std::move(callback));
}

bool DvsCameraPrivate::removeTriggerInCallback(uint32_t id) {
    return engine_->delivery.triggers().remove(id);
}

void DvsCameraPrivate::setBatchEventsNum(uint64_t events_num) {
    engine_->delivery.setBatchEventsNum(events_num);
}

void DvsCameraPrivate::setBatchEventsTime(uint64_t time_us) { engine_->delivery.setBatchEventsTime(time_us); }

bool DvsCameraPrivate::getNextBatch(std::vector<Event2D>& events) {
    return engine_->delivery.getNextBatch(events);
}

// Called by stop before anything else, even on a camera without a device, and again by finishStop
// once the loops are joined, for waiters that arrived in between.
void DvsCameraPrivate::wakeBatchWaiters() { engine_->delivery.wakeBatchWaiters(); }

// Hands the range on as two pointers, with end one past the last event.
void DvsCameraPrivate::eventStreamArrived(Event2D* begin, Event2D* end) {
    engine_->delivery.eventsArrived(begin, end);
}

void DvsCameraPrivate::triggerInArrived(EventTriggerIn record) { engine_->delivery.triggerArrived(record); }

}  // namespace quorvex
