#include <algorithm>

#include "quorvex/hal/Decoder.h"

namespace quorvex {

Decoder::~Decoder() = default;

void Decoder::setDecodeStatus(const DecoderStatus&) {}

uint64_t Decoder::countEvents(const uint8_t* begin, const uint8_t* end) {
    // Without callbacks decode produces nothing for anyone: what it returns is the count.
    EventsCallback events = std::move(events_callback_);
    TriggerCallback triggers = std::move(trigger_callback_);
    events_callback_ = nullptr;
    trigger_callback_ = nullptr;
    const uint64_t count = decode(begin, end);
    events_callback_ = std::move(events);
    trigger_callback_ = std::move(triggers);
    return count;
}

namespace {

template <typename E>
E* lowerBoundByTime(uint64_t timestamp, E* begin, E* end) {
    return std::lower_bound(begin, end, timestamp,
                            [](const Event2D& e, uint64_t t) { return e.timestamp < t; });
}

}  // namespace

Event2D* binarySearchTimestamp(uint64_t timestamp, Event2D* begin, Event2D* end) {
    return lowerBoundByTime(timestamp, begin, end);
}

const Event2D* binarySearchTimestamp(uint64_t timestamp, const Event2D* begin, const Event2D* end) {
    return lowerBoundByTime(timestamp, begin, end);
}

}  // namespace quorvex
