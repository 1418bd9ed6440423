#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quorvex/hal/Decoder.h"

namespace quorvex {

namespace {

constexpr size_t kBufferEvents = 2048;  ///< events handed to the callback per range at most (fits L1)
constexpr size_t kMaxEventsPerWord = 12;
constexpr size_t kMinChunkWords = 32;           ///< flush when fewer words fit into the buffer
constexpr uint64_t kEpoch = uint64_t(1) << 24;  ///< the 24-bit time wraps every 16,777,216 us
constexpr uint32_t kHalfHighRange = 2048;       ///< a TIME_HIGH falling by more is a wrap

constexpr uint32_t kVectorXLimit = 0xF000;  ///< vector bases stop here (far outside any sensor)

enum Mode : int { kModeEvents = 0, kModeTime = 1 };

inline uint32_t loadWord(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

/// Four words: the first in the low 16 bits.
inline uint64_t loadQuad(const uint8_t* p) {
    uint64_t q;
    std::memcpy(&q, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    q = __builtin_bswap64(q);  // byte i of the stream to bits 8i..8i+7, as on little-endian hosts
#endif
    return q;
}

#if defined(__GNUC__)
#define QX_LIKELY(x) __builtin_expect(!!(x), 1)
inline uint32_t countBits(uint32_t v) { return static_cast<uint32_t>(__builtin_popcount(v)); }
/// The index of the lowest set bit of a non-zero value.
inline uint32_t lowestBit(uint32_t v) { return static_cast<uint32_t>(__builtin_ctz(v)); }
#else
#define QX_LIKELY(x) (x)
inline uint32_t countBits(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}
inline uint32_t lowestBit(uint32_t v) {
    uint32_t i = 0;
    while (!(v & 1u)) {
        v >>= 1;
        ++i;
    }
    return i;
}
#endif

/// Writes one event as two 64-bit stores: x | y << 16 | polarity << 32, then the time.
inline void store(unsigned char* bytes, uint64_t head, uint64_t time) {
    static_assert(sizeof(Event2D) == 16, "Event2D is x, y, polarity, timestamp in 16 bytes");
    std::memcpy(bytes, &head, 8);
    std::memcpy(bytes + 8, &time, 8);
}

/// `row` for an EVT_ADDR_X word, else `new_row`, without a branch: address words alternate
/// between the two types too irregularly for a branch to be predicted.
inline uint64_t keepRowOnAddrX(uint32_t w, uint64_t row, uint64_t new_row) {
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__("testl $0x2000, %k[w]\n\tcmovzq %[new_row], %[row]"
            : [row] "+r"(row)
            : [w] "r"(w), [new_row] "r"(new_row)
            : "cc");
    return row;
#else
    const uint64_t keep = uint64_t(0) - uint64_t((w >> 13) & 1);
    return (row & keep) | (new_row & ~keep);
#endif
}

inline uint64_t maxOf(uint64_t a, uint64_t b) { return a > b ? a : b; }

/// Drops the events at x >= width or y >= height from [events, events + n), keeping the order.
/// Returns the number kept. The check runs over whole ranges, so the word loop needs none.
size_t keepInside(Event2D* events, size_t n, uint16_t width, uint16_t height) {
    if (width == 0 || height == 0) return 0;
    bool all_inside = true;
#if defined(__SSE2__)
    // Saturating x - (width - 1) and y - (height - 1): non-zero only outside.
    const __m128i limit =
        _mm_setr_epi16(static_cast<short>(width - 1), static_cast<short>(height - 1), -1, -1, -1, -1, -1, -1);
    __m128i outside = _mm_setzero_si128();
    for (size_t i = 0; i < n; ++i) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(events + i));
        outside = _mm_or_si128(outside, _mm_subs_epu16(e, limit));
    }
    all_inside = _mm_movemask_epi8(_mm_cmpeq_epi8(outside, _mm_setzero_si128())) == 0xFFFF;
#else
    for (size_t i = 0; i < n; ++i) all_inside &= events[i].x < width && events[i].y < height;
#endif
    if (all_inside) return n;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        if (events[i].x < width && events[i].y < height) events[kept++] = events[i];
    return kept;
}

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

// kEvents: write the events into the buffer, keep the statistics and hand the events to the
// callback when one is set; without it only the time (and the row and vector state) moves.
// kFlip mirrors x. Every instance counts the event words, which decide the stamps, so all of
// them advance the time alike.
//
// The hot state lives in locals; the time words, rare next to the address words, work on the
// state itself. Events outside the sensor are dropped when the buffer is handed over, not in the
// word loop.
template <bool kEvents, bool kFlip>
uint64_t EVT3Decoder::run(const uint8_t* begin, const uint8_t* end, std::vector<EventTriggerIn>* triggers) {
    State& s = *state_;
    uint64_t row = s.row;
    uint64_t stamp = s.stamp;
    uint32_t vector_x = s.vector_x;
    uint64_t vector_pol = s.vector_pol;
    uint64_t total = 0;  // events of this call already handed over
    const uint32_t width = width_;
    Event2D* const out = s.buffer.data();
    // The end of the buffer's events as an address (without kEvents the events are only counted,
    // so it runs past the buffer), and where it stood at the last time word: the events after
    // `mark` carry `stamp`.
    const uintptr_t start = reinterpret_cast<uintptr_t>(out);
    uintptr_t o = start;
    uintptr_t mark = start;
    auto at = [](uintptr_t address) { return reinterpret_cast<unsigned char*>(address); };

    auto buffered = [&]() { return static_cast<size_t>(o - start) / sizeof(Event2D); };
    // A new word time: the next events are stamped max(t, the last event's stamp).
    auto setTime = [&](uint64_t t) {
        s.now = maxOf(s.now, t);
        if (o != mark) s.floor = stamp;
        mark = o;
        stamp = maxOf(t, s.floor);
    };
    auto save = [&]() {
        if (o != mark) s.floor = stamp;
        mark = o;
        s.stamp = stamp;
        s.row = row;
        s.vector_x = vector_x;
        s.vector_pol = vector_pol;
        current_timestamp_.store(s.now, std::memory_order_relaxed);
        if (kEvents) {
            statistic_a_.store(s.events + total, std::memory_order_relaxed);
            statistic_b_.store(s.skipped, std::memory_order_relaxed);
        }
    };
    auto flush = [&]() {
        if (!kEvents || o == start) return;
        if (o != mark) s.floor = stamp;
        const size_t events = buffered();
        const size_t kept = keepInside(out, events, width_, height_);
        s.skipped += events - kept;
        total += kept;
        o = start;
        mark = start;
        save();
        if (kept > 0 && events_callback_) events_callback_(out, out + kept);
    };
    auto xOut = [&](uint32_t x) -> uint64_t { return kFlip ? (width - 1 - x) & 0xFFFF : x; };
    // The events of vector words: a bit of `mask` for each x from `base` on; `span` bits.
    auto emit = [&](uint32_t base, uint32_t mask, uint32_t span) {
        if (kEvents) {
            const uint64_t head = row | vector_pol;
            if (mask == uint32_t((uint64_t(1) << span) - 1)) {
                // A full vector (dense streams are made of them): no bit scan.
                for (uint32_t i = 0; i < span; ++i)
                    store(at(o + i * sizeof(Event2D)), head | xOut(base + i), stamp);
                o += span * sizeof(Event2D);
                return;
            }
            while (mask) {
                store(at(o), head | xOut(base + lowestBit(mask)), stamp);
                o += sizeof(Event2D);
                mask &= mask - 1;
            }
        } else {
            o += countBits(mask) * sizeof(Event2D);
        }
    };
    // One VECT_12 or VECT_8 word.
    auto vector = [&](uint32_t mask, uint32_t span) {
        const uint32_t base = vector_x;
        vector_x = std::min(vector_x + span, kVectorXLimit);
        emit(base, mask, span);
    };

    // EVT_ADDR_Y (0) or EVT_ADDR_X (2), without a branch between the two: an ADDR_Y writes a
    // dummy event that the next event overwrites.
    auto address = [&](uint32_t w) {
        const uint32_t v = w & 0x7FF;
        row = keepRowOnAddrX(w, row, uint64_t(v) << 16);
        if (kEvents) store(at(o), row | (uint64_t(w & 0x800) << 21) | xOut(v), stamp);
        o += (w >> 9) & sizeof(Event2D);  // 16 for ADDR_X, 0 for ADDR_Y
    };
    // Every other word type.
    auto other = [&](uint32_t w) {
        const uint32_t type = w >> 12;
        switch (type) {
            case 0x3:  // VECT_BASE_X
                vector_x = w & 0x7FF;
                vector_pol = uint64_t(w & 0x800) << 21;
                break;
            case 0x4:  // VECT_12
                vector(w & 0xFFF, 12);
                break;
            case 0x5:  // VECT_8
                vector(w & 0xFF, 8);
                break;
            case 0x6:  // EVT_TIME_LOW
                setTime(s.base_time | (w & 0xFFF));
                break;
            case 0x8: {  // EVT_TIME_HIGH
                const uint32_t h = w & 0xFFF;
                if (s.high > h + kHalfHighRange) s.epoch += kEpoch;
                s.high = h;
                s.base_time = s.epoch | (uint64_t(h) << 12);
                setTime(s.base_time);
                break;
            }
            case 0xA: {  // EXT_TRIGGER
                s.floor = stamp;
                const EventTriggerIn edge(static_cast<int16_t>((w >> 8) & 0xF), static_cast<int16_t>(w & 1),
                                          stamp);
                if (triggers) {
                    triggers->push_back(edge);
                } else if (kEvents && trigger_callback_) {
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
                if (kEvents) ++s.skipped;
                break;
        }
    };
    const uint8_t* p = begin;
    const uint8_t* const stop = begin + ((end - begin) & ~std::ptrdiff_t(1));
    while (p < stop) {
        // A chunk of words that cannot overflow the buffer, so the word loop never checks room.
        size_t words = static_cast<size_t>(stop - p) / 2;
        if (kEvents) {
            if (kBufferEvents - buffered() < kMinChunkWords * kMaxEventsPerWord) flush();
            words = std::min(words, (kBufferEvents - buffered()) / kMaxEventsPerWord);
        }
        const uint8_t* const chunk_end = p + 2 * words;
        for (; p < chunk_end; p += 2) {
            const uint32_t w = loadWord(p);
            if (QX_LIKELY((w & 0xD000) == 0)) {
                address(w);
                continue;
            }
            const uint32_t type = w >> 12;
            if (type == 0x6) {  // EVT_TIME_LOW, the most common of the others
                setTime(s.base_time | (w & 0xFFF));
                continue;
            }
            // The usual vector group, VECT_BASE_X then VECT_12, VECT_12, VECT_8, in one go.
            if (type == 0x3 && p + 8 <= chunk_end) {
                const uint64_t q = loadQuad(p);
                if ((q & 0xF000F000F0000000ull) == 0x5000400040000000ull) {
                    const uint32_t mask = (uint32_t(q >> 16) & 0xFFF) | ((uint32_t(q >> 32) & 0xFFF) << 12) |
                                          ((uint32_t(q >> 48) & 0xFF) << 24);
                    const uint32_t base = w & 0x7FF;
                    vector_pol = uint64_t(w & 0x800) << 21;
                    vector_x = base + 32;
                    emit(base, mask, 32);
                    p += 6;
                    continue;
                }
            }
            other(w);
        }
    }
    flush();
    save();
    if (kEvents) s.events += total;
    return total;
}

uint64_t EVT3Decoder::dispatch(const uint8_t* begin, const uint8_t* end, int mode,
                               std::vector<EventTriggerIn>* triggers) {
    switch (mode) {
        case kModeEvents:
            return flip_x_ ? run<true, true>(begin, end, triggers) : run<true, false>(begin, end, triggers);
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
    return feed(begin, end, kModeEvents, nullptr);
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
