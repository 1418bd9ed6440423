#include <algorithm>
#include <cstring>

#include "quorvex/hal/Decoder.h"

namespace quorvex {

namespace {

constexpr size_t kBufferEvents = 8192;  ///< events handed to the callback per range at most
constexpr size_t kMaxEventsPerWord = 12;
constexpr size_t kMinChunkWords = 64;           ///< flush when fewer words fit into the buffer
constexpr uint64_t kEpoch = uint64_t(1) << 24;  ///< the 24-bit time wraps every 16,777,216 us
constexpr uint32_t kHalfHighRange = 2048;       ///< a TIME_HIGH falling by more is a wrap

enum Mode : int { kModeEvents = 0, kModeCount = 1, kModeTime = 2 };

inline uint32_t loadWord(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

inline uint32_t countBits(uint32_t v) { return static_cast<uint32_t>(__builtin_popcount(v)); }
inline uint32_t lowestBit(uint32_t v) { return static_cast<uint32_t>(__builtin_ctz(v)); }

/// Writes one event as two 64-bit stores: x | y << 16 | polarity << 32, then the time.
inline void store(Event2D* out, uint64_t head, uint64_t time) {
    static_assert(sizeof(Event2D) == 16, "Event2D is x, y, polarity, timestamp in 16 bytes");
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    std::memcpy(bytes, &head, 8);
    std::memcpy(bytes + 8, &time, 8);
}

inline uint64_t maxOf(uint64_t a, uint64_t b) { return a > b ? a : b; }

}  // namespace

/// Everything that lasts from one call to the next.
///
/// Two times are kept. `now` is the highest word time so far: what getCurrentTimestamp reports.
/// Events and trigger edges are stamped with the word time raised to the stamp of the last event
/// or edge handed out (`floor`), so a backward step of TIME_LOW keeps the output in order while
/// a step that no event saw changes no stamp. Every path, with or without events, keeps both
/// alike.
struct EVT3Decoder::State {
    uint64_t epoch = 0;       ///< multiple of 2^24
    uint32_t high = 0;        ///< the last TIME_HIGH payload
    uint64_t base_time = 0;   ///< epoch | high << 12
    uint64_t now = 0;         ///< the highest word time so far
    uint64_t stamp = 0;       ///< the stamp of the next events and edges
    uint64_t floor = 0;       ///< the stamp of the last event or edge
    uint64_t row = 0;         ///< current y << 16
    uint32_t row_limit = 0;   ///< x bound on the current row: the width, or 0 outside the sensor
    uint32_t vector_x = 0;    ///< base x of the next vector word
    uint64_t vector_pol = 0;  ///< vector polarity << 32
    bool has_odd_byte = false;
    uint8_t odd_byte = 0;
    uint64_t events = 0;   ///< statistic A
    uint64_t skipped = 0;  ///< statistic B
    std::vector<Event2D> buffer;
};

EVT3Decoder::EVT3Decoder(uint16_t width, uint16_t height) : Decoder(width, height), state_(new State) {
    state_->buffer.resize(kBufferEvents);
    state_->row_limit = height > 0 ? width : 0;
}

EVT3Decoder::~EVT3Decoder() = default;

void EVT3Decoder::setCurrentTimestamp(uint64_t timestamp) {
    State& s = *state_;
    s.epoch = timestamp & ~(kEpoch - 1);
    s.high = static_cast<uint32_t>((timestamp >> 12) & 0xFFF);
    s.base_time = timestamp & ~uint64_t(0xFFF);
    s.now = timestamp;
    s.stamp = timestamp;
    s.floor = timestamp;
    current_timestamp_.store(timestamp, std::memory_order_relaxed);
}

// kEvents: write events into the buffer for the callback; kStats: keep the statistics. Every
// instance counts the events (they decide the stamps), so all advance the time alike.
template <bool kEvents, bool kStats>
uint64_t EVT3Decoder::run(const uint8_t* begin, const uint8_t* end, std::vector<EventTriggerIn>* triggers) {
    State& s = *state_;
    // The loop works on locals; they go back to the state (and the shared values) at each hand-over
    // and at the end.
    uint64_t epoch = s.epoch;
    uint32_t high = s.high;
    uint64_t base_time = s.base_time;
    uint64_t now = s.now;
    uint64_t stamp = s.stamp;
    uint64_t floor = s.floor;
    uint64_t row = s.row;
    uint32_t row_limit = s.row_limit;
    uint32_t vector_x = s.vector_x;
    uint64_t vector_pol = s.vector_pol;
    uint64_t skipped = s.skipped;
    uint64_t total = 0;  // events of this call already handed over
    const uint32_t width = width_;
    const uint32_t height = height_;
    // x' = (x ^ flip_xor) + flip_add in 16 bits mirrors x when flipping, else leaves it.
    const uint32_t flip_xor = flip_x_ ? 0xFFFF : 0;
    const uint32_t flip_add = flip_x_ ? width : 0;
    Event2D* const out = s.buffer.data();
    size_t n = 0;     // events in the buffer (or counted, without kEvents)
    size_t mark = 0;  // n at the last time word: the events after it carry `stamp`

    // A new word time: the next events are stamped max(t, the last event's stamp).
    auto setTime = [&](uint64_t t) {
        now = maxOf(now, t);
        if (n != mark) floor = stamp;
        mark = n;
        stamp = maxOf(t, floor);
    };
    auto save = [&]() {
        s.epoch = epoch;
        s.high = high;
        s.base_time = base_time;
        s.now = now;
        s.stamp = stamp;
        s.floor = n != mark ? stamp : floor;
        s.row = row;
        s.row_limit = row_limit;
        s.vector_x = vector_x;
        s.vector_pol = vector_pol;
        current_timestamp_.store(now, std::memory_order_relaxed);
        if (kStats) {
            s.skipped = skipped;
            statistic_a_.store(s.events + total + n, std::memory_order_relaxed);
            statistic_b_.store(skipped, std::memory_order_relaxed);
        }
    };
    auto flush = [&]() {
        if (kEvents && n > 0) {
            save();
            events_callback_(out, out + n);
            if (n != mark) floor = stamp;
            total += n;
            n = 0;
            mark = 0;
        }
    };
    // The events of one vector word: a bit of `mask` for each x from the base on.
    auto vector = [&](uint32_t mask, uint32_t span) {
        const uint32_t base = vector_x;
        vector_x += span;
        if (base + span > row_limit) {
            const uint32_t keep = row_limit > base ? ((1u << (row_limit - base)) - 1) : 0;
            if (kStats) skipped += countBits(mask & ~keep);
            mask &= keep;
        }
        if (kEvents) {
            const uint64_t head = row | vector_pol;
            while (mask) {
                const uint32_t x = base + lowestBit(mask);
                store(out + n, head | (((x ^ flip_xor) + flip_add) & 0xFFFF), stamp);
                ++n;
                mask &= mask - 1;
            }
        } else {
            n += countBits(mask);
        }
    };

    const uint8_t* p = begin;
    const uint8_t* const stop = begin + ((end - begin) & ~std::ptrdiff_t(1));
    while (p < stop) {
        // A chunk of words that cannot overflow the buffer, so the word loop never checks room.
        size_t words = static_cast<size_t>(stop - p) / 2;
        if (kEvents) {
            if (kBufferEvents - n < kMinChunkWords * kMaxEventsPerWord) flush();
            words = std::min(words, (kBufferEvents - n) / kMaxEventsPerWord);
        }
        const uint8_t* const chunk_end = p + 2 * words;
        for (; p < chunk_end; p += 2) {
            const uint32_t w = loadWord(p);
            const uint32_t type = w >> 12;
            if (__builtin_expect((type & 0xD) == 0, 1)) {
                // EVT_ADDR_Y (0) or EVT_ADDR_X (2), without a branch between the two.
                const uint32_t v = w & 0x7FF;
                const bool is_x = type != 0;
                const uint64_t new_row = uint64_t(v) << 16;
                const uint32_t new_limit = v < height ? width : 0;
                row = is_x ? row : new_row;
                row_limit = is_x ? row_limit : new_limit;
                const bool inside = v < row_limit;
                if (kEvents) {
                    const uint64_t head =
                        row | (uint64_t((w >> 11) & 1) << 32) | (((v ^ flip_xor) + flip_add) & 0xFFFF);
                    store(out + n, head, stamp);
                }
                n += static_cast<size_t>(is_x & inside);
                if (kStats) skipped += static_cast<uint64_t>(is_x & !inside);
                continue;
            }
            switch (type) {
                case 0x3:  // VECT_BASE_X
                    vector_x = w & 0x7FF;
                    vector_pol = uint64_t((w >> 11) & 1) << 32;
                    break;
                case 0x4:  // VECT_12
                    vector(w & 0xFFF, 12);
                    break;
                case 0x5:  // VECT_8
                    vector(w & 0xFF, 8);
                    break;
                case 0x6:  // EVT_TIME_LOW
                    setTime(base_time | (w & 0xFFF));
                    break;
                case 0x8: {  // EVT_TIME_HIGH
                    const uint32_t h = w & 0xFFF;
                    if (high > h + kHalfHighRange) epoch += kEpoch;
                    high = h;
                    base_time = epoch | (uint64_t(h) << 12);
                    setTime(base_time);
                    break;
                }
                case 0xA: {  // EXT_TRIGGER
                    floor = stamp;
                    const EventTriggerIn edge(static_cast<int16_t>((w >> 8) & 0xF),
                                              static_cast<int16_t>(w & 1), stamp);
                    if (triggers) {
                        triggers->push_back(edge);
                    } else if (kStats && trigger_callback_) {
                        flush();  // the events before the edge go first
                        save();
                        trigger_callback_(edge);
                    }
                    break;
                }
                case 0x7:  // CONTINUED_4
                case 0xE:  // OTHERS
                case 0xF:  // CONTINUED_12
                    break;
                default:  // reserved types and padding
                    if (kStats) ++skipped;
                    break;
            }
        }
    }
    flush();
    if (n != mark) floor = stamp;
    mark = n;
    save();
    total += n;
    if (kStats) s.events += total;
    return total;
}

uint64_t EVT3Decoder::dispatch(const uint8_t* begin, const uint8_t* end, int mode,
                               std::vector<EventTriggerIn>* triggers) {
    switch (mode) {
        case kModeEvents:
            return run<true, true>(begin, end, triggers);
        case kModeCount:
            return run<false, true>(begin, end, triggers);
        default:
            return run<false, false>(begin, end, triggers);
    }
}

uint64_t EVT3Decoder::feed(const uint8_t* begin, const uint8_t* end, int mode,
                           std::vector<EventTriggerIn>* triggers) {
    if (begin == nullptr || end <= begin) return 0;
    State& s = *state_;
    uint64_t count = 0;
    if (s.has_odd_byte) {
        // Complete the word whose first byte came with the previous call.
        const uint8_t word[2] = {s.odd_byte, *begin++};
        s.has_odd_byte = false;
        count += dispatch(word, word + 2, mode, triggers);
    }
    if ((end - begin) & 1) {
        s.odd_byte = end[-1];
        s.has_odd_byte = true;
        --end;
    }
    if (begin < end) count += dispatch(begin, end, mode, triggers);
    return count;
}

uint64_t EVT3Decoder::decode(const uint8_t* begin, const uint8_t* end) {
    return feed(begin, end, events_callback_ ? kModeEvents : kModeCount, nullptr);
}

void EVT3Decoder::decodeTimeOnly(const uint8_t* begin, const uint8_t* end) {
    feed(begin, end, kModeTime, nullptr);
}

size_t EVT3Decoder::preprocessEventData(const uint8_t* begin, const uint8_t* end,
                                        std::vector<EventTriggerIn>& triggers) {
    const size_t before = triggers.size();
    feed(begin, end, kModeTime, &triggers);
    return triggers.size() - before;
}

}  // namespace quorvex
