#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "quorvex/hal/Decoder.h"

namespace quorvex::test {

/// Collects what a decoder hands to its callbacks, and checks that every range is time-ascending
/// and continues the previous one.
struct DecodedStream {
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    size_t ranges = 0;
    bool ascending = true;

    void attach(Decoder& decoder) {
        decoder.setEventsStreamHandleCallback([this](Event2D* b, Event2D* e) {
            ++ranges;
            for (Event2D* it = b; it != e; ++it) {
                if (!events.empty() && it->timestamp < events.back().timestamp) ascending = false;
                events.push_back(*it);
            }
        });
        decoder.setTriggerInCallback([this](EventTriggerIn t) { triggers.push_back(t); });
    }
};

/// Little-endian bytes of a list of words.
inline std::vector<uint8_t> wordBytes(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 2);
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return bytes;
}

}  // namespace quorvex::test
