// Delivery of decoded events: the callback tables and the batches.

#include <utility>

#include "quorvex/DvsCameraPrivate.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

uint32_t DvsCameraPrivate::addEventsStreamHandleCallback(EventsCallback callback) {
    return events_callbacks_.add(std::move(callback));
}

bool DvsCameraPrivate::removeEventsStreamHandleCallback(uint32_t id) { return events_callbacks_.remove(id); }

uint32_t DvsCameraPrivate::addTriggerInCallback(TriggerInCallback callback) {
    return trigger_in_callbacks_.add(std::move(callback));
}

bool DvsCameraPrivate::removeTriggerInCallback(uint32_t id) { return trigger_in_callbacks_.remove(id); }

void DvsCameraPrivate::setBatchEventsNum(uint64_t events_num) {
    if (!event_batcher_.setBatchEventsNum(events_num)) {
        QX_LOG(Warning, "DvsCameraPrivate", "Batch events number 0 refused; the batch mode is unchanged.");
    }
}

void DvsCameraPrivate::setBatchEventsTime(uint64_t time_us) {
    if (!event_batcher_.setBatchEventsTime(time_us)) {
        QX_LOG(Warning, "DvsCameraPrivate", "Batch events time 0 refused; the batch mode is unchanged.");
    }
}

bool DvsCameraPrivate::getNextBatch(std::vector<Event2D>& events) {
    return event_batcher_.getNextBatch(events);
}

void DvsCameraPrivate::wakeBatchWaiters() { event_batcher_.wakeWaiters(); }

void DvsCameraPrivate::eventStreamArrived(Event2D* begin, Event2D* end) {
    event_batcher_.arrive(begin, end);
    events_callbacks_.invoke(begin, end);
}

void DvsCameraPrivate::triggerInArrived(EventTriggerIn record) { trigger_in_callbacks_.invoke(record); }

}  // namespace quorvex
