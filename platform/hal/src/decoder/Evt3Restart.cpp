#include "quorvex/hal/Evt3Restart.h"

#include <algorithm>
#include <vector>

namespace quorvex {

bool Evt3Restart::restart(Decoder& decoder, std::istream& stream, uint64_t payload_start, uint64_t at,
                          uint64_t timestamp) {
    decoder.setCurrentTimestamp(timestamp);
    auto* evt3 = dynamic_cast<EVT3Decoder*>(&decoder);
    if (!evt3) return false;
    // Positions are whole words from the payload's start.
    at = at < payload_start ? payload_start : payload_start + (at - payload_start) / 2 * 2;
    std::vector<uint8_t> history;
    bool exact = at == payload_start;
    evt3->restoreAddressState(nullptr, nullptr);
    for (const uint64_t look : {kShortHistory, kLongHistory}) {
        if (exact) break;
        const uint64_t length = std::min(look, at - payload_start);
        history.resize(static_cast<size_t>(length));
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(at - length), std::ios::beg);
        stream.read(reinterpret_cast<char*>(history.data()), static_cast<std::streamsize>(length));
        if (static_cast<uint64_t>(stream.gcount()) != length) break;
        // Read back to the payload's start, what the words did not set is as at the start.
        exact = evt3->restoreAddressState(history.data(), history.data() + history.size()) ||
                at - length == payload_start;
    }
    stream.clear();
    return exact;
}

bool Evt3Restart::timeBeforeFirstEvent(const Decoder& like, const uint8_t* begin, const uint8_t* end,
                                       uint64_t timestamp, uint64_t& time) {
    // Where the first event is, and whether a time came before it: counted from time 0.
    EVT3Decoder from_zero(like.width(), like.height());
    EVT3Decoder::CountLimit first_event;
    first_event.events = 1;
    const size_t before = from_zero.countEventData(begin, end, first_event, nullptr).bytes;
    if (from_zero.getCurrentTimestamp() == 0) return false;
    // Seeded at the start of its EVT_TIME_HIGH step, a decoder reads the words as one seeded with
    // the time itself, but shows the times below it too.
    EVT3Decoder seeded(like.width(), like.height());
    seeded.setCurrentTimestamp(timestamp & ~uint64_t{0xFFF});
    seeded.decodeTimeOnly(begin, begin + before);
    time = seeded.getCurrentTimestamp();
    return true;
}

}  // namespace quorvex
