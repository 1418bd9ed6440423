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

/// The highest set bit of a non-zero value.
inline uint32_t highestBit(uint32_t v) {
#if defined(__GNUC__)
    return 31u - static_cast<uint32_t>(__builtin_clz(v));
#else
    uint32_t i = 0;
    while (v >>= 1) ++i;
    return i;
#endif
}

// The time-only paths look at the words a block of 16 at a time: one bit per word (bit i for
// the word at byte 2i), of the kinds that block needs.
constexpr size_t kBlockWords = 16;
constexpr size_t kBlockBytes = 2 * kBlockWords;
constexpr uint8_t kPadByte = 0x99;  ///< 0x9999 padding words fill short blocks: a kind of none

/// The words that set the time or carry a trigger edge, and the words that give an event.
struct TimeKinds {
    uint32_t marks;   ///< EVT_TIME_LOW, EVT_TIME_HIGH, EXT_TRIGGER
    uint32_t events;  ///< EVT_ADDR_X, and VECT_12 or VECT_8 with a valid bit
};

/// The words that the row and vector state of the full decoder depend on.
struct AddressKinds {
    uint32_t rows;   ///< EVT_ADDR_Y
    uint32_t bases;  ///< VECT_BASE_X
    uint32_t v12;    ///< VECT_12
    uint32_t v8;     ///< VECT_8
};

#if defined(__SSE2__)
/// The type nibbles of the 16 words at p, one per byte.
inline __m128i blockTypes(__m128i a, __m128i b) {
    return _mm_packus_epi16(_mm_srli_epi16(a, 12), _mm_srli_epi16(b, 12));
}
inline __m128i loadBlock(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline uint32_t typeBits(__m128i types, int type) {
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(types, _mm_set1_epi8(static_cast<char>(type)))));
}
#endif

inline TimeKinds timeKinds(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i a = loadBlock(p);
    const __m128i b = loadBlock(p + 16);
    const __m128i types = blockTypes(a, b);
    auto is = [&](int type) { return _mm_cmpeq_epi8(types, _mm_set1_epi8(static_cast<char>(type))); };
    const __m128i marks = _mm_or_si128(_mm_or_si128(is(0x6), is(0x8)), is(0xA));
    // A vector word without a valid bit: 0x4000, or 0x5000 with any bits 11..8.
    auto empty = [](__m128i w) {
        return _mm_or_si128(_mm_cmpeq_epi16(w, _mm_set1_epi16(0x4000)),
                            _mm_cmpeq_epi16(_mm_and_si128(w, _mm_set1_epi16(static_cast<short>(0xF0FF))),
                                            _mm_set1_epi16(0x5000)));
    };
    const __m128i no_bits = _mm_packs_epi16(empty(a), empty(b));
    const __m128i vectors = _mm_cmpeq_epi8(_mm_and_si128(types, _mm_set1_epi8(0x0E)), _mm_set1_epi8(0x4));
    const __m128i events = _mm_or_si128(is(0x2), _mm_andnot_si128(no_bits, vectors));
    return {static_cast<uint32_t>(_mm_movemask_epi8(marks)),
            static_cast<uint32_t>(_mm_movemask_epi8(events))};
#else
    // Four words per 64-bit value, each lane tested at once; a lane's flag is its bit 15.
    constexpr uint64_t kLanes = 0x0001000100010001ull;
    constexpr uint64_t kTop = 0x8000800080008000ull;
    auto nonZero = [](uint64_t x) { return (((x & ~kTop) + ~kTop) | x) & kTop; };
    auto gather = [](uint64_t f) {
        return static_cast<uint32_t>((f >> 15 | f >> 30 | f >> 45 | f >> 60) & 0xF);
    };
    TimeKinds k{0, 0};
    for (uint32_t i = 0; i < kBlockWords / 4; ++i) {
        const uint64_t q = loadQuad(p + 8 * i);
        const uint64_t t = (q >> 12) & (0xF * kLanes);
        auto is = [&](uint64_t type) { return ~nonZero(t ^ (type * kLanes)) & kTop; };
        const uint64_t empty =
            ~(nonZero(q ^ (0x4000 * kLanes)) & nonZero((q & (0xF0FF * kLanes)) ^ (0x5000 * kLanes)));
        const uint64_t vectors = ~nonZero((t & (0xE * kLanes)) ^ (0x4 * kLanes));
        k.marks |= gather(is(0x6) | is(0x8) | is(0xA)) << (4 * i);
        k.events |= gather(is(0x2) | (vectors & ~empty & kTop)) << (4 * i);
    }
    return k;
#endif
}

inline AddressKinds addressKinds(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i types = blockTypes(loadBlock(p), loadBlock(p + 16));
    return {typeBits(types, 0x0), typeBits(types, 0x3), typeBits(types, 0x4), typeBits(types, 0x5)};
#else
    AddressKinds k{0, 0, 0, 0};
    for (uint32_t i = 0; i < kBlockWords; ++i) {
        switch (loadWord(p + 2 * i) >> 12) {
            case 0x0:
                k.rows |= 1u << i;
                break;
            case 0x3:
                k.bases |= 1u << i;
                break;
            case 0x4:
                k.v12 |= 1u << i;
                break;
            case 0x5:
                k.v8 |= 1u << i;
                break;
            default:
                break;
        }
    }
    return k;
#endif
}

/// Up to 15 words at p (`bytes` of them) as a whole block, padded with words of no kind.
struct PaddedBlock {
    uint8_t bytes[kBlockBytes];
    PaddedBlock(const uint8_t* p, size_t n) {
        std::memset(bytes, kPadByte, sizeof bytes);
        if (n > 0) std::memcpy(bytes, p, n);
    }
};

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

// The time-only paths: the time words and trigger edges read with the rules of `run`, with no
// event written. The event words count only as "an event since the last time word", which
// decides whether a later step back keeps the stamps up (see State). Blocks without a time word
// or an edge, the most common, are passed over in a few instructions.
void EVT3Decoder::runTime(const uint8_t* begin, const uint8_t* end, std::vector<EventTriggerIn>* triggers) {
    State& s = *state_;
    uint64_t stamp = s.stamp;
    uint64_t floor = s.floor;
    uint64_t now = s.now;
    bool seen = false;  // an event since the last time word of this call

    auto setTime = [&](uint64_t t) {
        now = maxOf(now, t);
        if (seen) floor = stamp;
        seen = false;
        stamp = maxOf(t, floor);
    };
    auto mark = [&](uint32_t w) {
        switch (w >> 12) {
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
            default:  // EXT_TRIGGER
                floor = stamp;
                if (triggers)
                    triggers->emplace_back(static_cast<int16_t>((w >> 8) & 0xF), static_cast<int16_t>(w & 1),
                                           stamp);
                break;
        }
    };
    // The marks of one block in order, each told whether an event came before it.
    auto marks = [&](const uint8_t* p, const TimeKinds& k) {
        uint32_t events = k.events;
        for (uint32_t m = k.marks; m != 0; m &= m - 1) {
            const uint32_t i = lowestBit(m);
            seen |= (events & ((1u << i) - 1)) != 0;
            events &= ~((2u << i) - 1);
            mark(loadWord(p + 2 * i));
        }
        seen |= events != 0;
    };

    const size_t bytes = static_cast<size_t>(end - begin) & ~size_t(1);
    const uint8_t* const stop = begin + bytes;
    const uint8_t* const last = stop - bytes % kBlockBytes;
    const uint8_t* p = begin;
    for (; p < last; p += kBlockBytes) {
        const TimeKinds k = timeKinds(p);
        if (QX_LIKELY(k.marks == 0)) {
            seen |= k.events != 0;
        } else {
            marks(p, k);
        }
    }
    if (p < stop) {
        const PaddedBlock tail(p, static_cast<size_t>(stop - p));
        marks(tail.bytes, timeKinds(tail.bytes));
    }

    if (seen) floor = stamp;
    s.stamp = stamp;
    s.floor = floor;
    s.now = now;
    settleAddressState(begin, stop);
    current_timestamp_.store(now, std::memory_order_relaxed);
}

// The row and vector state is not needed by the time-only paths, but is left as `run` would
// leave it so that any path may continue the stream. It depends only on the last words of the
// range, so it is read from the end backwards: the row is that of the last EVT_ADDR_Y, the vector
// base that of the last VECT_BASE_X moved on by the vector words after it (without one, the old
// base moved on by every vector word).
void EVT3Decoder::settleAddressState(const uint8_t* begin, const uint8_t* end) {
    State& s = *state_;
    bool need_row = true;
    bool need_base = true;
    uint64_t advance = 0;  // the vector words after the last VECT_BASE_X, in x
    auto take = [&](const uint8_t* p, const AddressKinds& k) {
        if (need_row && k.rows != 0) {
            s.row = uint64_t(loadWord(p + 2 * highestBit(k.rows)) & 0x7FF) << 16;
            need_row = false;
        }
        if (!need_base) return;
        const uint32_t after = k.bases != 0 ? ~((2u << highestBit(k.bases)) - 1) : ~0u;
        advance += 12u * countBits(k.v12 & after) + 8u * countBits(k.v8 & after);
        if (k.bases != 0) {
            const uint32_t w = loadWord(p + 2 * highestBit(k.bases));
            s.vector_x = static_cast<uint32_t>(std::min<uint64_t>((w & 0x7FF) + advance, kVectorXLimit));
            s.vector_pol = uint64_t(w & 0x800) << 21;
            need_base = false;
        }
    };
    const uint8_t* p = end;
    while ((need_row || need_base) && static_cast<size_t>(p - begin) >= kBlockBytes) {
        p -= kBlockBytes;
        take(p, addressKinds(p));
    }
    if ((need_row || need_base) && p > begin) {
        const PaddedBlock head(begin, static_cast<size_t>(p - begin));
        take(head.bytes, addressKinds(head.bytes));
    }
    if (need_base)
        s.vector_x = static_cast<uint32_t>(std::min<uint64_t>(s.vector_x + advance, kVectorXLimit));
}

uint64_t EVT3Decoder::dispatch(const uint8_t* begin, const uint8_t* end, int mode,
                               std::vector<EventTriggerIn>* triggers) {
    switch (mode) {
        case kModeEvents:
            return flip_x_ ? run<true, true>(begin, end, triggers) : run<true, false>(begin, end, triggers);
        default:
            runTime(begin, end, triggers);
            return 0;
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
