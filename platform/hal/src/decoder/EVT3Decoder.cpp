#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

namespace {

constexpr size_t kBufferEvents = 2048;  ///< events handed to the callback per range at most (fits L1)
constexpr size_t kMaxEventsPerWord = 12;
constexpr size_t kMinChunkWords = 32;           ///< flush when fewer words fit into the buffer
constexpr uint64_t kEpoch = uint64_t(1) << 24;  ///< the 24-bit time wraps every 16,777,216 us
constexpr uint32_t kHalfHighRange = 2048;       ///< a TIME_HIGH falling by more is a wrap

constexpr uint32_t kVectorXLimit = 0xF000;  ///< vector bases stop here (far outside any sensor)
constexpr uint64_t kNoSync = ~uint64_t{0};  ///< no sync edge armed

/// Takes an EVT_TIME_LOW or EVT_TIME_HIGH word into a clock (`epoch`, the last TIME_HIGH payload
/// `high` and `base_time` = epoch | high << 12) and returns the time it gives. Every decoding
/// path reads the time words through this one function, so all of them advance time alike.
template <typename Clock>
inline uint64_t takeTimeWord(Clock& c, uint32_t w) {
    if ((w >> 12) == 0x6) return c.base_time | (w & 0xFFF);  // EVT_TIME_LOW
    const uint32_t h = w & 0xFFF;                            // EVT_TIME_HIGH
    if (c.high > h + kHalfHighRange) c.epoch += kEpoch;      // a fall by more than half: a wrap
    c.high = h;
    c.base_time = c.epoch | (uint64_t(h) << 12);
    return c.base_time;
}

enum Mode : int { kModeEvents = 0, kModeTime = 1, kModeCount = 2 };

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

#if defined(__GNUC__) && defined(__POPCNT__)
inline uint32_t countBits(uint32_t v) { return static_cast<uint32_t>(__builtin_popcount(v)); }
#else
// Without the instruction the builtin is a library call: this is faster.
inline uint32_t countBits(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}
#endif
#if defined(__GNUC__)
#define QX_LIKELY(x) __builtin_expect(!!(x), 1)
#define QX_UNLIKELY(x) __builtin_expect(!!(x), 0)
/// The index of the lowest set bit of a non-zero value.
inline uint32_t lowestBit(uint32_t v) { return static_cast<uint32_t>(__builtin_ctz(v)); }
inline uint32_t lowestBit64(uint64_t v) { return static_cast<uint32_t>(__builtin_ctzll(v)); }
#else
#define QX_LIKELY(x) (x)
#define QX_UNLIKELY(x) (x)
inline uint32_t lowestBit(uint32_t v) {
    uint32_t i = 0;
    while (!(v & 1u)) {
        v >>= 1;
        ++i;
    }
    return i;
}
inline uint32_t lowestBit64(uint64_t v) {
    const auto low = static_cast<uint32_t>(v);
    return low != 0 ? lowestBit(low) : 32 + lowestBit(static_cast<uint32_t>(v >> 32));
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

/// The time of the words as the paths without events read it, with the rules of `run` (see
/// State): `seen` tells whether an event came since the last time word.
struct WordClock {
    uint64_t epoch = 0;
    uint64_t base_time = 0;
    uint64_t now = 0;
    uint64_t stamp = 0;
    uint64_t floor = 0;
    uint32_t high = 0;
    bool seen = false;

    template <typename S>
    static WordClock of(const S& s) {
        WordClock c;
        c.epoch = s.epoch;
        c.base_time = s.base_time;
        c.now = s.now;
        c.stamp = s.stamp;
        c.floor = s.floor;
        c.high = s.high;
        return c;
    }
    template <typename S>
    void storeTo(S& s) {
        if (seen) floor = stamp;
        seen = false;
        s.epoch = epoch;
        s.base_time = base_time;
        s.now = now;
        s.stamp = stamp;
        s.floor = floor;
        s.high = high;
    }

    /// The time an EVT_TIME_LOW or EVT_TIME_HIGH word gives, without taking it.
    uint64_t timeOf(uint32_t w) const {
        WordClock c = *this;
        return takeTimeWord(c, w);
    }
    void setTime(uint64_t t) {
        now = maxOf(now, t);
        if (seen) floor = stamp;
        seen = false;
        stamp = maxOf(t, floor);
    }
    /// An EVT_TIME_LOW, EVT_TIME_HIGH or EXT_TRIGGER word.
    void mark(uint32_t w, std::vector<EventTriggerIn>* triggers) {
        switch (w >> 12) {
            case 0x6:  // EVT_TIME_LOW
            case 0x8:  // EVT_TIME_HIGH
                setTime(takeTimeWord(*this, w));
                break;
            default:  // EXT_TRIGGER
                floor = stamp;
                if (triggers)
                    triggers->emplace_back(static_cast<int16_t>((w >> 8) & 0xF), static_cast<int16_t>(w & 1),
                                           stamp);
                break;
        }
    }
    /// True when the time word `w` would bring the time to `until` or beyond (never for the
    /// largest value, which stands for no limit).
    bool reaches(uint32_t w, uint64_t until) const {
        return until != ~uint64_t{0} && (w >> 12) != 0xA && maxOf(now, timeOf(w)) >= until;
    }
    /// The marks of up to 64 words (`marks`, one bit per word) in order, each told whether an
    /// event (`events`) came before it. Stops before the first time word that would bring the time to
    /// `until` or beyond and returns its index; -1 when all were taken.
    int marks(const uint8_t* p, uint64_t marks, uint64_t events, std::vector<EventTriggerIn>* triggers,
              uint64_t until) {
        for (uint64_t m = marks; m != 0; m &= m - 1) {
            const uint32_t i = lowestBit64(m);
            const uint64_t before = (uint64_t(1) << i) - 1;
            seen |= (events & before) != 0;
            events &= ~(before | (uint64_t(1) << i));
            const uint32_t w = loadWord(p + 2 * i);
            if (reaches(w, until)) return static_cast<int>(i);
            mark(w, triggers);
        }
        seen |= events != 0;
        return -1;
    }
};

/// What one block of 16 words holds for the counting path: bit masks (bit i for the word at byte
/// 2i) and sums.
struct CountKinds {
    uint32_t rows = 0;         ///< EVT_ADDR_Y
    uint32_t bad_rows = 0;     ///< EVT_ADDR_Y with y at or beyond the height
    uint32_t bases = 0;        ///< VECT_BASE_X
    uint32_t vectors = 0;      ///< VECT_12, VECT_8
    uint32_t marks = 0;        ///< EVT_TIME_LOW, EVT_TIME_HIGH, EXT_TRIGGER
    uint32_t events = 0;       ///< EVT_ADDR_X, and VECT_12 or VECT_8 with a valid bit
    uint32_t spans = 0;        ///< 12 per VECT_12, 8 per VECT_8
    uint32_t spans_after = 0;  ///< the spans of the vector words after the last VECT_BASE_X (all without one)
    uint32_t last_base = 0;    ///< the x of the last VECT_BASE_X
    uint32_t max_base = 0;     ///< the largest x of the VECT_BASE_X words
#if defined(__SSE2__)
    __m128i inside;   ///< per byte: events inside, when the rows lie inside and the vectors do
    __m128i outside;  ///< per byte: EVT_ADDR_X at or right of the width, reserved words, padding
#endif
};

#if defined(__SSE2__)
/// The valid bits of the VECT_12 and VECT_8 words among 8 (types: their type nibbles), the other
/// words cleared.
inline __m128i vectorBits(__m128i w, __m128i types) {
    const __m128i mask =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi16(types, _mm_set1_epi16(4)), _mm_set1_epi16(0xFFF)),
                     _mm_and_si128(_mm_cmpeq_epi16(types, _mm_set1_epi16(5)), _mm_set1_epi16(0xFF)));
    return _mm_and_si128(w, mask);
}

/// The set bits of each byte.
inline __m128i byteBitCounts(__m128i v) {
    v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), _mm_set1_epi8(0x55)));
    v = _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x33)),
                     _mm_and_si128(_mm_srli_epi16(v, 2), _mm_set1_epi8(0x33)));
    return _mm_and_si128(_mm_add_epi8(v, _mm_srli_epi16(v, 4)), _mm_set1_epi8(0x0F));
}

/// `limit_x` and `limit_y`: the width and the height, at most 2048 (the payloads have 11 bits).
inline CountKinds countKinds(const uint8_t* p, __m128i limit_x, __m128i limit_y) {
    CountKinds k;
    const __m128i a = loadBlock(p);
    const __m128i b = loadBlock(p + 16);
    const __m128i ta = _mm_srli_epi16(a, 12);
    const __m128i tb = _mm_srli_epi16(b, 12);
    const __m128i types = _mm_packus_epi16(ta, tb);
    auto is = [&](int type) { return _mm_cmpeq_epi8(types, _mm_set1_epi8(static_cast<char>(type))); };
    const __m128i rows = is(0x0);
    const __m128i addrx = is(0x2);
    const __m128i bases = is(0x3);
    const __m128i v12 = is(0x4);
    const __m128i v8 = is(0x5);
    const __m128i marks = _mm_or_si128(_mm_or_si128(is(0x6), is(0x8)), is(0xA));
    // Reserved types: 1 and 9 (type & 7 == 1), and 0xB to 0xD.
    const __m128i from_b = _mm_sub_epi8(types, _mm_set1_epi8(0xB));
    const __m128i reserved =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(types, _mm_set1_epi8(7)), _mm_set1_epi8(1)),
                     _mm_cmpeq_epi8(_mm_min_epu8(from_b, _mm_set1_epi8(2)), from_b));

    const __m128i low11 = _mm_set1_epi16(0x7FF);
    const __m128i xa = _mm_and_si128(a, low11);
    const __m128i xb = _mm_and_si128(b, low11);
    const __m128i xin = _mm_packs_epi16(_mm_cmplt_epi16(xa, limit_x), _mm_cmplt_epi16(xb, limit_x));
    const __m128i yin = _mm_packs_epi16(_mm_cmplt_epi16(xa, limit_y), _mm_cmplt_epi16(xb, limit_y));
    const __m128i bits_a = vectorBits(a, ta);
    const __m128i bits_b = vectorBits(b, tb);
    const __m128i zero = _mm_setzero_si128();
    const __m128i no_bits = _mm_packs_epi16(_mm_cmpeq_epi16(bits_a, zero), _mm_cmpeq_epi16(bits_b, zero));

    // Per byte, summed over a group of blocks: the events inside (when the rows lie inside and the
    // vectors do), the words and events dropped (EVT_ADDR_X at or right of the width, reserved words).
    const __m128i one = _mm_set1_epi8(1);
    k.inside = _mm_add_epi8(_mm_add_epi8(byteBitCounts(bits_a), byteBitCounts(bits_b)),
                            _mm_and_si128(_mm_and_si128(addrx, xin), one));
    k.outside = _mm_and_si128(_mm_or_si128(_mm_andnot_si128(xin, addrx), reserved), one);
    const __m128i spans =
        _mm_or_si128(_mm_and_si128(v12, _mm_set1_epi8(12)), _mm_and_si128(v8, _mm_set1_epi8(8)));
    const uint32_t base_bits = static_cast<uint32_t>(_mm_movemask_epi8(bases));
    const uint32_t base_lane = highestBit(base_bits | 1);
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i after = base_bits != 0 ? _mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(base_lane)))
                                         : _mm_set1_epi8(-1);
    // Two sums at once, 16 bits each: the spans, and the spans after the last base.
    __m128i sums = _mm_add_epi64(_mm_sad_epu8(spans, zero),
                                 _mm_slli_epi64(_mm_sad_epu8(_mm_and_si128(spans, after), zero), 16));
    sums = _mm_add_epi64(sums, _mm_srli_si128(sums, 8));
    const uint32_t span_sums = static_cast<uint32_t>(_mm_cvtsi128_si32(sums));

    const __m128i three = _mm_set1_epi16(3);
    __m128i m = _mm_max_epi16(_mm_and_si128(xa, _mm_cmpeq_epi16(ta, three)),
                              _mm_and_si128(xb, _mm_cmpeq_epi16(tb, three)));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));

    const __m128i vectors = _mm_or_si128(v12, v8);
    k.rows = static_cast<uint32_t>(_mm_movemask_epi8(rows));
    k.bad_rows = static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(yin, rows)));
    k.bases = base_bits;
    k.vectors = static_cast<uint32_t>(_mm_movemask_epi8(vectors));
    k.marks = static_cast<uint32_t>(_mm_movemask_epi8(marks));
    k.events =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(addrx, _mm_andnot_si128(no_bits, vectors))));
    k.spans = span_sums & 0xFFFF;
    k.spans_after = span_sums >> 16;
    k.last_base = loadWord(p + 2 * base_lane) & 0x7FF;
    k.max_base = static_cast<uint32_t>(_mm_cvtsi128_si32(m)) & 0xFFFF;
    return k;
}
#endif

/// The row and vector state that the address words leave.
struct AddressState {
    uint64_t row = 0;  ///< y << 16
    uint32_t vector_x = 0;
    uint64_t vector_pol = 0;  ///< polarity << 32
};
/// What addressStateAfter looks for.
enum : unsigned { kRow = 1, kBase = 2 };

/// Brings `state` from before [begin, end) to after it. The state depends only on the last words
/// that set it, so they are read from the end backwards: the row is that of the last EVT_ADDR_Y,
/// the vector base that of the last VECT_BASE_X moved on by the vector words after it (without
/// one, the old base moved on by every vector word). `wanted` says which of the two to bring;
/// returns those of them that the range set.
unsigned addressStateAfter(const uint8_t* begin, const uint8_t* end, AddressState& state, unsigned wanted) {
    unsigned need = wanted;
    uint64_t advance = 0;  // the vector words after the last VECT_BASE_X, in x
    auto take = [&](const uint8_t* p, const AddressKinds& k) {
        if ((need & kRow) && k.rows != 0) {
            state.row = uint64_t(loadWord(p + 2 * highestBit(k.rows)) & 0x7FF) << 16;
            need &= ~kRow;
        }
        if (!(need & kBase)) return;
        const uint32_t after = k.bases != 0 ? ~((2u << highestBit(k.bases)) - 1) : ~0u;
        advance += 12u * countBits(k.v12 & after) + 8u * countBits(k.v8 & after);
        if (k.bases != 0) {
            const uint32_t w = loadWord(p + 2 * highestBit(k.bases));
            state.vector_x = static_cast<uint32_t>(std::min<uint64_t>((w & 0x7FF) + advance, kVectorXLimit));
            state.vector_pol = uint64_t(w & 0x800) << 21;
            need &= ~kBase;
        }
    };
    const uint8_t* p = end;
    while (need != 0 && static_cast<size_t>(p - begin) >= kBlockBytes) {
        p -= kBlockBytes;
        take(p, addressKinds(p));
    }
    if (need != 0 && p > begin) {
        const PaddedBlock head(begin, static_cast<size_t>(p - begin));
        take(head.bytes, addressKinds(head.bytes));
    }
    if (need & kBase)
        state.vector_x = static_cast<uint32_t>(std::min<uint64_t>(state.vector_x + advance, kVectorXLimit));
    return wanted & ~need;
}

/// The bits of a vector word's mask whose pixels lie left of `width` when the word's base is
/// `base`.
inline uint32_t insideBits(uint32_t base, uint32_t width) {
    if (base >= width) return 0;
    return width - base >= 32 ? ~0u : (1u << (width - base)) - 1;
}

/// The index of the lowest set bit, 16 for none.
inline uint32_t lowestBitOr16(uint32_t v) { return lowestBit(v | 0x10000u); }

/// The counting path's state while it goes word by word: what the counts depend on.
struct WordCounter {
    WordClock clock;
    uint32_t width = 0, height = 0;
    bool row_inside = true;  ///< the current row lies inside the sensor
    uint32_t vector_x = 0;
    uint64_t count = 0;    ///< events kept
    uint64_t skipped = 0;  ///< words and events dropped
};

/// Counts the words of [p, q) one by one, as `run` would decode them; returns the word before
/// which `limit` stops the count, or q.
const uint8_t* countWords(WordCounter& c, const uint8_t* p, const uint8_t* q,
                          const EVT3Decoder::CountLimit& limit, std::vector<EventTriggerIn>* triggers) {
    for (; p < q; p += 2) {
        const uint32_t w = loadWord(p);
        switch (w >> 12) {
            case 0x0:  // EVT_ADDR_Y
                c.row_inside = (w & 0x7FF) < c.height;
                break;
            case 0x2: {  // EVT_ADDR_X
                const uint32_t in = c.row_inside && (w & 0x7FF) < c.width ? 1 : 0;
                if (in != 0 && c.count + in >= limit.events) return p;
                c.count += in;
                c.skipped += 1 - in;
                c.clock.seen = true;
                break;
            }
            case 0x3:  // VECT_BASE_X
                c.vector_x = w & 0x7FF;
                break;
            case 0x4:    // VECT_12
            case 0x5: {  // VECT_8
                const uint32_t span = (w >> 12) == 0x4 ? 12 : 8;
                const uint32_t mask = w & ((1u << span) - 1);
                const uint32_t all = countBits(mask);
                const uint32_t in = c.row_inside ? countBits(mask & insideBits(c.vector_x, c.width)) : 0;
                if (in != 0 && c.count + in >= limit.events) return p;
                c.count += in;
                c.skipped += all - in;
                c.clock.seen |= all != 0;
                c.vector_x = std::min(c.vector_x + span, kVectorXLimit);
                break;
            }
            case 0x6:  // EVT_TIME_LOW
            case 0x8:  // EVT_TIME_HIGH
            case 0xA:  // EXT_TRIGGER
                if (c.clock.reaches(w, limit.time)) return p;
                c.clock.mark(w, triggers);
                break;
            case 0x7:  // CONTINUED_4
            case 0xE:  // OTHERS
            case 0xF:  // CONTINUED_12
                break;
            default:  // reserved types and padding
                ++c.skipped;
                break;
        }
    }
    return q;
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

// Writes the events into the buffer, keeps the statistics and hands the events to the callback
// when one is set. kFlip mirrors x. kSync stops the loop after the time word that reaches the armed sync
// time; it is used only while one is armed, so that the loop without it stays as it was. Every instance
// counts the event words, which decide the stamps, so all of them advance the time alike.
//
// The hot state lives in locals; the time words, rare next to the address words, work on the
// state itself. Events outside the sensor are dropped when the buffer is handed over, not in the
// word loop.
template <bool kFlip, bool kSync>
uint64_t EVT3Decoder::run(const uint8_t* begin, const uint8_t* end, RunEnd& ended) {
    State& s = *state_;
    // The armed sync time (kSync), and whether the loop stops after the present word: after a
    // time word that reaches it, or after a trigger callback that changed the arming.
    const uint64_t sync_at = kSync ? armedSync() : kNoSync;
    bool halt = false;
    bool at_sync = false;
    uint64_t row = s.row;
    uint64_t stamp = s.stamp;
    uint32_t vector_x = s.vector_x;
    uint64_t vector_pol = s.vector_pol;
    uint64_t total = 0;  // events of this call already handed over
    const uint32_t width = width_;
    Event2D* const out = s.buffer.data();
    // The end of the buffer's events as an address, and where it stood at the last time word: the
    // events after `mark` carry `stamp`.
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
        statistic_a_.store(s.events + total, std::memory_order_relaxed);
        statistic_b_.store(s.skipped, std::memory_order_relaxed);
    };
    auto flush = [&]() {
        if (o == start) return;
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
        store(at(o), row | (uint64_t(w & 0x800) << 21) | xOut(v), stamp);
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
            case 0x8:  // EVT_TIME_HIGH
                setTime(takeTimeWord(s, w));
                if (kSync && s.now >= sync_at) halt = at_sync = true;
                break;
            case 0xA: {  // EXT_TRIGGER
                s.floor = stamp;
                const EventTriggerIn edge(static_cast<int16_t>((w >> 8) & 0xF), static_cast<int16_t>(w & 1),
                                          stamp);
                if (trigger_callback_) {
                    flush();  // the events before the edge go first
                    save();
                    trigger_callback_(edge);
                    halt = armedSync() != sync_at;
                }
                break;
            }
            case 0x7:  // CONTINUED_4
            case 0xE:  // OTHERS
            case 0xF:  // CONTINUED_12
                break;
            default:  // reserved types and padding
                ++s.skipped;
                break;
        }
    };
    const uint8_t* p = begin;
    const uint8_t* const stop = begin + ((end - begin) & ~std::ptrdiff_t(1));
    while (p < stop) {
        // A chunk of words that cannot overflow the buffer, so the word loop never checks room.
        if (kBufferEvents - buffered() < kMinChunkWords * kMaxEventsPerWord) flush();
        const size_t words =
            std::min(static_cast<size_t>(stop - p) / 2, (kBufferEvents - buffered()) / kMaxEventsPerWord);
        const uint8_t* const chunk_end = p + 2 * words;
        for (; p < chunk_end; p += 2) {
            const uint32_t w = loadWord(p);
            if (QX_LIKELY((w & 0xD000) == 0)) {
                address(w);
                continue;
            }
            const uint32_t type = w >> 12;
            if (type == 0x6) {  // EVT_TIME_LOW, the most common of the others
                setTime(takeTimeWord(s, w));
                if (kSync && QX_UNLIKELY(s.now >= sync_at)) {
                    at_sync = true;
                    p += 2;
                    goto done;
                }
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
            if (QX_UNLIKELY(halt)) {
                p += 2;
                goto done;
            }
        }
    }
done:
    flush();
    save();
    s.events += total;
    ended.bytes = static_cast<size_t>(p - begin);
    ended.at_sync = at_sync;
    return total;
}

// The time-only paths: the time words and trigger edges read with the rules of `run`, with no
// event written. The event words count only as "an event since the last time word", which
// decides whether a later step back keeps the stamps up (see State). Blocks without a time word
// or an edge, the most common, are passed over in a few instructions.
void EVT3Decoder::runTime(const uint8_t* begin, const uint8_t* end, std::vector<EventTriggerIn>* triggers) {
    State& s = *state_;
    WordClock clock = WordClock::of(s);
    constexpr uint64_t kNever = ~uint64_t{0};

    const size_t bytes = static_cast<size_t>(end - begin) & ~size_t(1);
    const uint8_t* const stop = begin + bytes;
    const uint8_t* const last = stop - bytes % kBlockBytes;
    const uint8_t* p = begin;
    for (; p < last; p += kBlockBytes) {
        const TimeKinds k = timeKinds(p);
        if (QX_LIKELY(k.marks == 0)) {
            clock.seen |= k.events != 0;
        } else {
            clock.marks(p, k.marks, k.events, triggers, kNever);
        }
    }
    if (p < stop) {
        const PaddedBlock tail(p, static_cast<size_t>(stop - p));
        const TimeKinds k = timeKinds(tail.bytes);
        clock.marks(tail.bytes, k.marks, k.events, triggers, kNever);
    }

    clock.storeTo(s);
    settleAddressState(begin, stop);
    current_timestamp_.store(s.now, std::memory_order_relaxed);
}

// The counting path: the words read with the rules of `run`, events counted where `run` would
// keep them (inside the sensor) and dropped where it would drop them (outside). Most blocks of 16
// words are counted from bit masks and sums at once: those whose rows all lie inside the sensor
// and whose vector words cannot reach past its right edge. The others, the last words and the
// words of a block in which a limit is reached go one by one. The row and the vector polarity are
// read back from the last words at the end.
size_t EVT3Decoder::runCount(const uint8_t* begin, const uint8_t* end, const CountLimit& limit,
                             std::vector<EventTriggerIn>* triggers, uint64_t& events) {
    State& s = *state_;
    const AddressState entering{s.row, s.vector_x, s.vector_pol};
    WordCounter c;
    c.clock = WordClock::of(s);
    c.width = width_;
    c.height = height_;
    c.row_inside = (s.row >> 16) < c.height;
    c.vector_x = s.vector_x;

    const size_t bytes = static_cast<size_t>(end - begin) & ~size_t(1);
    const uint8_t* const stop = begin + bytes;
    const uint8_t* p = begin;
    bool stopped = false;
#if defined(__SSE2__)
    const uint8_t* const last = stop - bytes % kBlockBytes;
    const __m128i limit_x = _mm_set1_epi16(static_cast<short>(std::min<uint32_t>(c.width, 2048)));
    const __m128i limit_y = _mm_set1_epi16(static_cast<short>(std::min<uint32_t>(c.height, 2048)));
    const bool time_limit = limit.time != ~uint64_t{0};
    // The hot state in locals; `c` is brought up to date around the words that go one by one.
    WordClock clock = c.clock;
    bool row_inside = c.row_inside;
    uint32_t vector_x = c.vector_x;
    uint64_t count = 0;
    uint64_t skipped = 0;
    auto oneByOne = [&](const uint8_t* from, const uint8_t* to) {
        c.clock = clock;
        c.row_inside = row_inside;
        c.vector_x = vector_x;
        c.count = count;
        c.skipped = skipped;
        const uint8_t* const q = countWords(c, from, to, limit, triggers);
        clock = c.clock;
        row_inside = c.row_inside;
        vector_x = c.vector_x;
        count = c.count;
        skipped = c.skipped;
        return q;
    };
    // Blocks go four at a time, so that their marks are taken in one loop; a group that is not
    // simple goes again block by block.
    constexpr size_t kGroupBlocks = 4;
    size_t one_at_a_time = 0;
    while (p < last) {
        const size_t group =
            one_at_a_time > 0 ? 1 : std::min(kGroupBlocks, static_cast<size_t>(last - p) / kBlockBytes);
        bool simple = true;
        bool group_row_inside = row_inside;
        uint32_t group_vector_x = vector_x;
        uint64_t marks = 0, events = 0;
        __m128i inside_bytes = _mm_setzero_si128(), outside_bytes = _mm_setzero_si128();
        for (size_t b = 0; b < group; ++b) {
            const CountKinds k = countKinds(p + b * kBlockBytes, limit_x, limit_y);
            // Events before a block's first row word lie on the row before it. The entering vector
            // base counts unless a VECT_BASE_X comes before the first vector word.
            const uint32_t on_entry_row = (1u << lowestBitOr16(k.rows)) - 1;
            const bool fresh_base = lowestBitOr16(k.bases) < lowestBitOr16(k.vectors);
            simple &= k.bad_rows == 0 && (group_row_inside || (k.events & on_entry_row) == 0) &&
                      (k.vectors == 0 ||
                       std::max(fresh_base ? 0u : group_vector_x, k.max_base) + k.spans <= c.width);
            group_row_inside |= k.rows != 0;  // a simple block's rows lie inside
            group_vector_x =
                std::min((k.bases != 0 ? k.last_base : group_vector_x) + k.spans_after, kVectorXLimit);
            inside_bytes = _mm_add_epi8(inside_bytes, k.inside);  // at most 4 x 25 per byte
            outside_bytes = _mm_add_epi8(outside_bytes, k.outside);
            marks |= uint64_t(k.marks) << (kBlockWords * b);
            events |= uint64_t(k.events) << (kBlockWords * b);
        }
        // The group's sums, 16 bits each: the events inside, the words and events dropped.
        __m128i sums = _mm_add_epi64(_mm_sad_epu8(inside_bytes, _mm_setzero_si128()),
                                     _mm_slli_epi64(_mm_sad_epu8(outside_bytes, _mm_setzero_si128()), 16));
        sums = _mm_add_epi64(sums, _mm_srli_si128(sums, 8));
        const auto group_sums = static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
        const uint64_t inside = group_sums & 0xFFFF;
        const uint64_t outside = group_sums >> 16;
        const uint8_t* const group_end = p + group * kBlockBytes;
        if (QX_UNLIKELY(!simple || (inside != 0 && count + inside >= limit.events))) {
            if (group > 1) {
                one_at_a_time = group;
                continue;
            }
            const uint8_t* const q = oneByOne(p, group_end);
            if (q != group_end) {
                p = q;
                stopped = true;
                break;
            }
            p = group_end;
            --one_at_a_time;
            continue;
        }
        if (marks != 0) {
            const WordClock before = time_limit ? clock : WordClock{};
            if (QX_UNLIKELY(clock.marks(p, marks, events, triggers, limit.time) >= 0)) {
                // The time limit is reached inside the group: its words go one by one up to there.
                clock = before;
                p = oneByOne(p, group_end);
                stopped = true;
                break;
            }
        } else {
            clock.seen |= events != 0;
        }
        count += inside;
        skipped += outside;
        row_inside = group_row_inside;
        vector_x = group_vector_x;
        p = group_end;
        if (one_at_a_time > 0) --one_at_a_time;
    }
    c.clock = clock;
    c.row_inside = row_inside;
    c.vector_x = vector_x;
    c.count = count;
    c.skipped = skipped;
#endif
    if (!stopped) p = countWords(c, p, stop, limit, triggers);

    AddressState state = entering;
    addressStateAfter(begin, p, state, kRow | kBase);
    c.clock.storeTo(s);
    s.row = state.row;
    s.vector_x = state.vector_x;
    s.vector_pol = state.vector_pol;
    s.events += c.count;
    s.skipped += c.skipped;
    statistic_a_.store(s.events, std::memory_order_relaxed);
    statistic_b_.store(s.skipped, std::memory_order_relaxed);
    current_timestamp_.store(s.now, std::memory_order_relaxed);
    events += c.count;
    return static_cast<size_t>(p - begin);
}

// The row and vector state is not needed by the time-only paths, but is left as `run` would
// leave it so that any path may continue the stream.
unsigned EVT3Decoder::settleAddressState(const uint8_t* begin, const uint8_t* end) {
    State& s = *state_;
    AddressState state{s.row, s.vector_x, s.vector_pol};
    const unsigned set = addressStateAfter(begin, end, state, kRow | kBase);
    s.row = state.row;
    s.vector_x = state.vector_x;
    s.vector_pol = state.vector_pol;
    return set;
}

void EVT3Decoder::syncEdge() {
    uint64_t armed = armedSync();
    if (armed == kNoSync) return;
    const EventTriggerIn edge(kExposureTriggerChannel, 2, armed);
    // Disarmed, unless another time was armed meanwhile; the callback may arm the next one.
    sync_timestamp_.compare_exchange_strong(armed, 0, std::memory_order_relaxed);
    if (trigger_callback_) trigger_callback_(edge);
}

uint64_t EVT3Decoder::dispatch(const uint8_t* begin, const uint8_t* end, int mode,
                               std::vector<EventTriggerIn>* triggers, const CountLimit* limit,
                               size_t* consumed) {
    switch (mode) {
        case kModeEvents: {
            // Runs end early after the time word that reaches an armed sync time (the sync edge is
            // made between two runs) and after a trigger callback that changed the arming.
            uint64_t events = 0;
            while (begin < end) {
                RunEnd ended;
                if (QX_LIKELY(sync_timestamp_.load(std::memory_order_relaxed) == 0)) {
                    events +=
                        flip_x_ ? run<true, false>(begin, end, ended) : run<false, false>(begin, end, ended);
                } else {
                    events +=
                        flip_x_ ? run<true, true>(begin, end, ended) : run<false, true>(begin, end, ended);
                }
                if (ended.bytes == 0) break;
                begin += ended.bytes;
                if (ended.at_sync) syncEdge();
            }
            return events;
        }
        case kModeCount: {
            uint64_t events = 0;
            const size_t bytes = runCount(begin, end, limit ? *limit : CountLimit{}, triggers, events);
            if (consumed) *consumed = bytes;
            return events;
        }
        default:
            runTime(begin, end, triggers);
            return 0;
    }
}

uint64_t EVT3Decoder::feed(const uint8_t* begin, const uint8_t* end, int mode,
                           std::vector<EventTriggerIn>* triggers, const CountLimit* limit, size_t* consumed) {
    if (consumed) *consumed = 0;
    if (begin == nullptr || end <= begin) return 0;
    State& s = *state_;
    uint64_t count = 0;
    const uint8_t* const first = begin;
    size_t done = 0;
    if (s.has_odd_byte) {
        // Complete the word whose first byte came with the previous call.
        const uint8_t word[2] = {s.odd_byte, *begin};
        s.has_odd_byte = false;
        count += dispatch(word, word + 2, mode, triggers, limit, &done);
        if (mode == kModeCount && done == 0) {
            s.has_odd_byte = true;  // a limit stops before that word: it waits as it was
            return count;
        }
        ++begin;
    }
    const bool odd = ((end - begin) & 1) != 0;
    if (odd) --end;
    done = static_cast<size_t>(end - begin);
    if (begin < end) count += dispatch(begin, end, mode, triggers, limit, &done);
    if (done == static_cast<size_t>(end - begin)) {
        if (odd) {
            s.odd_byte = *end;
            s.has_odd_byte = true;
            ++end;
        }
        done = static_cast<size_t>(end - begin);
    }
    if (consumed) *consumed = static_cast<size_t>(begin - first) + done;
    return count;
}

uint64_t EVT3Decoder::decode(const uint8_t* begin, const uint8_t* end) {
    return feed(begin, end, kModeEvents, nullptr);
}

void EVT3Decoder::decodeTimeOnly(const uint8_t* begin, const uint8_t* end) {
    feed(begin, end, kModeTime, nullptr);
}

uint64_t EVT3Decoder::countEvents(const uint8_t* begin, const uint8_t* end) {
    return feed(begin, end, kModeCount, nullptr);
}

size_t EVT3Decoder::preprocessEventData(const uint8_t* begin, const uint8_t* end,
                                        std::vector<EventTriggerIn>& triggers) {
    const size_t before = triggers.size();
    feed(begin, end, kModeTime, &triggers);
    return triggers.size() - before;
}

EVT3Decoder::Counted EVT3Decoder::countEventData(const uint8_t* begin, const uint8_t* end,
                                                 const CountLimit& limit,
                                                 std::vector<EventTriggerIn>* triggers) {
    Counted counted;
    counted.events = feed(begin, end, kModeCount, triggers, &limit, &counted.bytes);
    return counted;
}

bool EVT3Decoder::restoreAddressState(const uint8_t* history_begin, const uint8_t* history_end) {
    State& s = *state_;
    s.row = 0;
    s.vector_x = 0;
    s.vector_pol = 0;
    s.has_odd_byte = false;
    if (history_begin == nullptr || history_end <= history_begin) return false;
    const size_t bytes = static_cast<size_t>(history_end - history_begin) & ~size_t(1);
    return settleAddressState(history_end - bytes, history_end) == (kRow | kBase);
}

}  // namespace quorvex
