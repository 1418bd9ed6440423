/*
 * Connects a decoder to the delivery's callback tables and batches, and passes batch settings on,
 * where a 0 leaves the mode as it was and only logs a Warning.
 */
#include "camera/EventDelivery.h"

#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex {

void EventDelivery::setBatchEventsNum(uint64_t count) {
    if (!batcher_.setBatchEventsNum(count)) {
        QX_LOG(Warning, log_source_, "Batch events number 0 refused; the batch mode is unchanged.");
    }
}

void EventDelivery::setBatchEventsTime(uint64_t span) {
    if (!batcher_.setBatchEventsTime(span)) {
        QX_LOG(Warning, log_source_, "Batch events time 0 refused; the batch mode is unchanged.");
    }
}

void EventDelivery::bind(Decoder& decoder, Decoder::TriggerCallback on_trigger) {
    // The lambda keeps a bare this, so the delivery must outlive any decoding done through this
    // decoder.
    decoder.setEventsStreamHandleCallback(
        [this](Event2D* begin, Event2D* end) { eventsArrived(begin, end); });
    if (on_trigger) {
        decoder.setTriggerInCallback(std::move(on_trigger));
    } else {
        decoder.setTriggerInCallback([this](EventTriggerIn trigger) { triggerArrived(trigger); });
    }
}

void EventDelivery::clearCallbacks() {
    events_.clear();
    triggers_.clear();
}

}  // namespace quorvex
