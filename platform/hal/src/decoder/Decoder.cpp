/*
 * Holds the decoder base's default parts, including a status setter that does nothing, and a
 * binary search over events by timestamp.
 */
#include <algorithm>

#include "quorvex/hal/Decoder.h"

namespace quorvex {

Decoder::~Decoder() = default;

void Decoder::setDecodeStatus(const DecoderStatus&) {}

namespace {

template <typename E>
E* lowerBoundByTime(uint64_t timestamp, E* begin, E* end) {
    return std::lower_bound(begin, end, timestamp,
                            [](const Event2D& e, uint64_t t) { return e.timestamp < t; });
}

}  // namespace

// The range must be sorted by time. Returns the first event at or after the timestamp, or end.
Event2D* binarySearchTimestamp(uint64_t timestamp, Event2D* begin, Event2D* end) {
    return lowerBoundByTime(timestamp, begin, end);
}

const Event2D* binarySearchTimestamp(uint64_t timestamp, const Event2D* begin, const Event2D* end) {
    return lowerBoundByTime(timestamp, begin, end);
}

}  // namespace quorvex
