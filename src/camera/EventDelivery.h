#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "camera/EventBatcher.h"
#include "quorvex/EventTypes.h"
#include "quorvex/detail/CallbackTable.h"
#include "quorvex/hal/Decoder.h"

namespace quorvex {

/// Hands a camera's decoded events and trigger edges to its callers: the events callback table,
/// the trigger callback table (the fusion camera's sync-signal table) and the count and time
/// batches that getNextBatch hands out.
///
/// - eventsArrived runs on the decoding thread only: the range goes into the batch of the current
///   mode, then, uncopied and whole (also when empty), to every events callback.
/// - triggerArrived calls every trigger callback with its own copy of the edge; edges never enter
///   a batch. A camera with its own trigger handling binds the decoder's edges to it and calls
///   triggerArrived for the edges its callers are to see.
/// - The tables follow CallbackTable's rules (ids from 0, never reused, the table's mutex held
///   while its callbacks run, and a callback's own changes to its table carried out at once);
///   clearCallbacks empties both and keeps the id counters.
/// - getNextBatch follows EventBatcher's rules; wakeBatchWaiters releases every caller waiting
///   in it, of both kinds.
/// - A batch count or span of 0 is refused with a Warning under the log source.
class EventDelivery {
public:
    using EventsCallback = std::function<void(Event2D* begin, Event2D* end)>;
    using TriggerCallback = std::function<void(EventTriggerIn trigger)>;

    /// `log_source` names the camera class in its messages; it must outlive the delivery.
    explicit EventDelivery(const char* log_source)
        : log_source_(log_source), events_(log_source), triggers_(log_source) {}
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

    CallbackTable<EventsCallback>& events() { return events_; }
    CallbackTable<TriggerCallback>& triggers() { return triggers_; }
    EventBatcher& batcher() { return batcher_; }

    void setBatchEventsNum(uint64_t count);
    void setBatchEventsTime(uint64_t span);
    bool getNextBatch(std::vector<Event2D>& out) { return batcher_.getNextBatch(out); }
    void wakeBatchWaiters() { batcher_.wakeWaiters(); }

    void eventsArrived(Event2D* begin, Event2D* end) {
        batcher_.arrive(begin, end);
        events_.invoke(begin, end);
    }
    void triggerArrived(const EventTriggerIn& trigger) { triggers_.invoke(trigger); }

    /// Routes the decoder's ranges to eventsArrived and its edges to `on_trigger`, or, when that
    /// is empty, to triggerArrived. The decoder must not decode meanwhile.
    void bind(Decoder& decoder, Decoder::TriggerCallback on_trigger = {});
    /// Empties both tables; the ids continue from the counters.
    void clearCallbacks();

private:
    const char* log_source_;
    CallbackTable<EventsCallback> events_;
    CallbackTable<TriggerCallback> triggers_;
    EventBatcher batcher_;
};

}  // namespace quorvex
