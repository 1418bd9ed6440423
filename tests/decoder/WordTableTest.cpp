/*
 * Feeds hand-built 16-bit words to the decoder and compares events, trigger edges, time and
 * statistics with expected values. Small helpers build the words, a table pairs word lists with
 * results, and two parameterized tests run each row through full decoding, counting without
 * callbacks, time-only decoding and edge extraction. A decoder carries row, vector position and
 * time from word to word, so the order inside a row matters and each pass starts with a fresh
 * decoder. Separate tests cover callback order, time seen inside a callback, reseeding and empty
 * input.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "DecoderTestUtil.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex {
namespace {

using E = Evt3Encoder;
using test::DecodedStream;
using test::wordBytes;

constexpr uint16_t kWidth = 1280;
constexpr uint16_t kHeight = 720;
// Time words carry 12 high and 12 low bits, so the encoded time wraps after 2^24 ticks. Expected
// times past a wrap are written as multiples of this.
constexpr uint64_t kEpoch = uint64_t(1) << 24;

// The row is passed on unmasked, so a case can set bit 11 as well: 0x800 | 9 must still decode as
// row 9.
uint16_t Y(uint16_t y) { return E::word(E::EVT_ADDR_Y, y); }
// Polarity sits in bit 11 above an 11-bit x, so X(10, 1) has the payload 0x80A.
uint16_t X(uint16_t x, int pol) { return E::word(E::EVT_ADDR_X, static_cast<uint16_t>((pol << 11) | x)); }
// Same layout as X, but it yields no event itself. It sets the start x and polarity for the
// vectors that follow.
uint16_t Base(uint16_t x, int pol) { return E::word(E::VECT_BASE_X, static_cast<uint16_t>((pol << 11) | x)); }
// Bit i stands for an event at the current vector x + i, and x then moves on by 12 even for an
// empty mask. After Base(200, 0), 0x801 gives x 200 and 211.
uint16_t V12(uint16_t mask) { return E::word(E::VECT_12, mask); }
// Only the low 8 bits count and x moves on by 8: 0xF01 gives one event, 0xF00 none.
uint16_t V8(uint16_t mask) { return E::word(E::VECT_8, mask); }
uint16_t Low(uint16_t t) { return E::word(E::EVT_TIME_LOW, t); }
// Replaces the upper 12 bits and zeroes the lower ones: after time 0x27FF, High(3) gives 0x3000. A
// fall of more than 0x800 from the previous value counts as a wrap; exactly 0x800 does not.
uint16_t High(uint16_t t) { return E::word(E::EVT_TIME_HIGH, t); }
// The channel starts at bit 8. Only bit 0 of the value is the edge, so 0x0F is reported as 1.
uint16_t Trigger(int channel, int value) {
    return E::word(E::EXT_TRIGGER, static_cast<uint16_t>((channel << 8) | value));
}

struct Case {
    std::string name;
    std::vector<uint16_t> words;
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    // May be later than the last event: with times 100, 120, 110 and events at 100 and 110, the
    // end time stays 120.
    uint64_t end_time;     // getCurrentTimestamp after the words
    // Sums padding and reserved words with events dropped outside the sensor. OTHERS and CONTINUED
    // words are not counted.
    uint64_t skipped = 0;  // statistic B
    // Without a seed the expected times start from 0.
    std::optional<uint64_t> seed = std::nullopt;
    bool flip = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failures then show the case name, not a byte dump.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Expected events of a filled vector mask: same row, polarity and time, with x rising by step.
std::vector<Event2D> run(uint16_t x0, int count, uint16_t y, uint8_t pol, uint64_t t, int step = 1) {
    std::vector<Event2D> out;
    for (int i = 0; i < count; ++i) out.emplace_back(static_cast<uint16_t>(x0 + i * step), y, pol, t);
    return out;
}

std::vector<Event2D> concat(std::initializer_list<std::vector<Event2D>> parts) {
    std::vector<Event2D> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Events are clamped to the time of the last event, even a dropped one. In
// EmptyVectorsAreNoEventsDroppedEventsAre, empty vectors at 100 leave the trigger at 90 alone, but
// the dropped event at 95 lifts the trigger at 93 to 95. Dropping works per event: Base(1275, 0)
// with a full 12-bit mask keeps x 1275 to 1279 and drops seven. With flip, x becomes 1279 - x, so
// a vector runs downwards.
std::vector<Case> cases() {
    return {
        {"AddressEvents",
         {High(1), Low(5), Y(3), X(10, 1), X(11, 0), Y(4), X(12, 1), Y(2047 & 0x7FF)},
         {{10, 3, 1, 4101}, {11, 3, 0, 4101}, {12, 4, 1, 4101}},
         {},
         4101},
        {"SystemTypeBitOfRowIgnored", {Y(0x800 | 9), X(1, 0)}, {{1, 9, 0, 0}}, {}, 0},
        {"Vector12FullAndSparse",
         {Y(2), Base(100, 1), V12(0xFFF), Base(200, 0), V12(0x801)},
         concat({run(100, 12, 2, 1, 0), {{200, 2, 0, 0}, {211, 2, 0, 0}}}),
         {},
         0},
        {"Vector8FullAndSparseHighBitsIgnored",
         {Y(6), Base(300, 1), V8(0xFF), V8(0xF01)},
         concat({run(300, 8, 6, 1, 0), {{308, 6, 1, 0}}}),
         {},
         0},
        {"VectorRunNot12_12_8",
         {Y(1), Base(10, 1), V8(0x01), V12(0x001), V8(0x80), V12(0x800), V12(0), V8(0x1)},
         {{10, 1, 1, 0}, {18, 1, 1, 0}, {37, 1, 1, 0}, {49, 1, 1, 0}, {62, 1, 1, 0}},
         {},
         0},
        {"VectorGroup12_12_8AtTheSensorEdge",
         {Y(4), Base(1250, 1), V12(0x801), V12(0x003), V8(0x81), V12(0x001), Base(0, 0), V12(0x0), V12(0x0),
          V8(0x0), V8(0x1)},
         {{1250, 4, 1, 0}, {1261, 4, 1, 0}, {1262, 4, 1, 0}, {1263, 4, 1, 0}, {1274, 4, 1, 0}, {32, 4, 0, 0}},
         {},
         0,
         2},
        {"VectorGroupFlipped",
         {Y(4), Base(0, 1), V12(0x801), V12(0x001), V8(0x01), X(5, 0)},
         {{1279, 4, 1, 0}, {1268, 4, 1, 0}, {1267, 4, 1, 0}, {1255, 4, 1, 0}, {1274, 4, 0, 0}},
         {},
         0,
         0,
         std::nullopt,
         true},
        {"VectorBaseOutlivesRowAndTime",
         {Y(0), Base(50, 0), V12(1), Y(7), Low(9), V12(1), X(3, 1)},
         {{50, 0, 0, 0}, {62, 7, 0, 9}, {3, 7, 1, 9}},
         {},
         9},
        {"TriggersOnSeveralChannels",
         {Low(10), Trigger(0, 1), Low(20), Trigger(5, 0), X(4, 1), Trigger(15, 1), Trigger(1, 1 | 0x0E)},
         {{4, 0, 1, 20}},
         {{0, 1, 10}, {5, 0, 20}, {15, 1, 20}, {1, 1, 20}},
         20},
        {"TimeHighSetsTheLowBitsToZero",
         {High(2), Low(0x7FF), X(1, 0), High(3), X(2, 0), Low(4), X(3, 0)},
         {{1, 0, 0, 0x27FF}, {2, 0, 0, 0x3000}, {3, 0, 0, 0x3004}},
         {},
         0x3004},
        {"WrapPast16777216",
         {High(0xFFF), Low(0xFFF), X(1, 0), High(0x000), Low(1), X(2, 0), High(0x802), High(0x001), X(3, 0)},
         {{1, 0, 0, kEpoch - 1}, {2, 0, 0, kEpoch + 1}, {3, 0, 0, 2 * kEpoch + 0x1000}},
         {},
         2 * kEpoch + 0x1000},
        {"FallOfHalfTheRangeIsNoWrap",
         {High(0x800), X(1, 0), High(0x000), X(2, 0), Low(0x10), X(3, 0)},
         {{1, 0, 0, 0x800000}, {2, 0, 0, 0x800000}, {3, 0, 0, 0x800000}},
         {},
         0x800000},
        {"SeededMidEpoch",
         {X(1, 0), Low(0x460), X(2, 0), High(0x200), X(3, 0), High(0xFF0), High(0x001), Low(2), X(4, 1),
          Trigger(3, 1)},
         {{1, 0, 0, 5 * kEpoch + 0x123456},
          {2, 0, 0, 5 * kEpoch + 0x123460},
          {3, 0, 0, 5 * kEpoch + 0x200000},
          {4, 0, 1, 6 * kEpoch + 0x1002}},
         {{3, 1, 6 * kEpoch + 0x1002}},
         6 * kEpoch + 0x1002,
         0,
         5 * kEpoch + 0x123456},
        {"PaddingReservedAndOthersSkipped",
         {0x9999, Y(5), 0x1234, X(7, 1), 0xB000, 0xC0FF, 0xD001, E::word(E::OTHERS, 0x001),
          E::word(E::CONTINUED_12, 0x2FF), E::word(E::CONTINUED_4, 0x7), 0x9999, X(8, 0)},
         {{7, 5, 1, 0}, {8, 5, 0, 0}},
         {},
         0,
         6},
        {"BackwardTimeLowStepIsClamped",
         {Low(100), X(1, 0), Low(90), X(2, 0), Low(95), X(3, 0), Trigger(2, 1), Low(101), X(4, 0)},
         {{1, 0, 0, 100}, {2, 0, 0, 100}, {3, 0, 0, 100}, {4, 0, 0, 101}},
         {{2, 1, 100}},
         101},
        {"StepBackThatNoEventSawKeepsTheWordTime",
         {Low(100), X(1, 0), Low(120), Low(110), X(2, 0), Low(111)},
         {{1, 0, 0, 100}, {2, 0, 0, 110}},
         {},
         120},
        {"EmptyVectorsAreNoEventsDroppedEventsAre",
         {Low(100), Y(3), Base(5, 0), V12(0), V8(0xF00), Low(90), Trigger(1, 1), Low(95), Y(900), X(7, 0),
          Low(93), Trigger(2, 0)},
         {},
         {{1, 1, 90}, {2, 0, 95}},
         100,
         1},
        {"OutsideTheSensorDropped",
         {Y(800), X(5, 0), Base(5, 0), V8(0xFF), Y(5), X(1280, 1), X(1279, 1), Base(1275, 0), V12(0xFFF),
          V8(0xFF)},
         concat({{{1279, 5, 1, 0}}, run(1275, 5, 5, 0, 0)}),
         {},
         0,
         1 + 8 + 1 + 7 + 8},
        {"FlipX",
         {Y(3), X(0, 1), X(1279, 0), Base(0, 1), V8(0x3)},
         {{1279, 3, 1, 0}, {0, 3, 0, 0}, {1279, 3, 1, 0}, {1278, 3, 1, 0}},
         {},
         0,
         0,
         std::nullopt,
         true},
    };
}

class WordTableTest : public ::testing::TestWithParam<Case> {
protected:
    std::unique_ptr<EVT3Decoder> make() const {
        auto d = std::make_unique<EVT3Decoder>(kWidth, kHeight);
        d->setFlipX(GetParam().flip);
        if (GetParam().seed) d->setCurrentTimestamp(*GetParam().seed);
        return d;
    }
};

TEST_P(WordTableTest, DecodedWholeOrWordByWord) {
    const Case& c = GetParam();
    const auto bytes = wordBytes(c.words);
    // Steps of 1 and 3 bytes cut words in half, so the decoder must keep an odd byte until the
    // next call. The results must not depend on the cuts.
    for (size_t step : {bytes.size(), size_t(2), size_t(1), size_t(3)}) {
        SCOPED_TRACE("step " + std::to_string(step));
        auto d = make();
        DecodedStream out;
        out.attach(*d);
        uint64_t count = 0;
        for (size_t pos = 0; pos < bytes.size(); pos += step)
            count += d->decode(bytes.data() + pos, bytes.data() + std::min(bytes.size(), pos + step));
        EXPECT_EQ(out.events, c.events);
        EXPECT_EQ(out.triggers, c.triggers);
        // The return values add up to delivered events only; dropped ones appear in statistic B.
        EXPECT_EQ(count, c.events.size());
        EXPECT_EQ(d->getCurrentTimestamp(), c.end_time);
        EXPECT_EQ(d->getStatisticA(), c.events.size());
        EXPECT_EQ(d->getStatisticB(), c.skipped);
    }
}

TEST_P(WordTableTest, EveryPathAgreesOnCountTimeAndEdges) {
    const Case& c = GetParam();
    const auto bytes = wordBytes(c.words);

    auto counting = make();  // no callbacks: still counts
    EXPECT_EQ(counting->decode(bytes), c.events.size());
    EXPECT_EQ(counting->getCurrentTimestamp(), c.end_time);
    EXPECT_EQ(counting->getStatisticB(), c.skipped);

    auto time_only = make();
    time_only->decodeTimeOnly(bytes.data(), bytes.data() + bytes.size());
    EXPECT_EQ(time_only->getCurrentTimestamp(), c.end_time);

    auto preprocess = make();
    std::vector<EventTriggerIn> edges{{9, 9, 9}};  // appended to, not replaced
    // The return value is the number of edges added, not the size of the vector.
    EXPECT_EQ(preprocess->preprocessEventData(bytes.data(), bytes.data() + bytes.size(), edges),
              c.triggers.size());
    EXPECT_EQ(preprocess->getCurrentTimestamp(), c.end_time);
    // Must be an ASSERT: the next check steps past the first element, which would be undefined on
    // an empty vector.
    ASSERT_EQ(edges.size(), c.triggers.size() + 1);
    EXPECT_EQ(std::vector<EventTriggerIn>(edges.begin() + 1, edges.end()), c.triggers);
    // Statistic A counts events from decode alone, so these two paths leave it at zero.
    EXPECT_EQ(time_only->getStatisticA() + preprocess->getStatisticA(), 0u);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Words, WordTableTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Pending events must be flushed before a trigger callback runs, or a consumer would see the edge
// ahead of earlier events.
TEST(DecoderTest, EventsBeforeAnEdgeAreHandedOverFirst) {
    EVT3Decoder d(kWidth, kHeight);
    std::vector<std::string> log;
    d.setEventsStreamHandleCallback([&](Event2D* b, Event2D* e) {
        for (; b != e; ++b) log.push_back("e" + std::to_string(b->x));
    });
    d.setTriggerInCallback([&](EventTriggerIn t) { log.push_back("t" + std::to_string(t.id)); });
    d.decode(wordBytes({X(1, 0), X(2, 0), Trigger(4, 1), X(3, 0), Trigger(5, 0)}));
    EXPECT_EQ(log, (std::vector<std::string>{"e1", "e2", "t4", "e3", "t5"}));
}

TEST(DecoderTest, TimeInsideTheCallbackIsThatOfTheRange) {
    EVT3Decoder d(kWidth, kHeight);
    std::vector<uint64_t> seen;
    d.setEventsStreamHandleCallback([&](Event2D*, Event2D*) { seen.push_back(d.getCurrentTimestamp()); });
    // Far more events than one range holds, at rising times.
    std::vector<uint16_t> words;
    // Stays below 4096, so Low alone can carry the time and no High word is needed.
    for (uint16_t t = 1; t < 4000; ++t) {
        words.push_back(Low(t));
        // The base is set again each round because every vector moves x on by 12. Without it x
        // would pass 1280 after about 107 vectors, and the later events would be dropped.
        words.push_back(Base(0, 1));
        words.push_back(V12(0xFFF));
    }
    EXPECT_EQ(d.decode(wordBytes(words)), 3999u * 12);
    ASSERT_GT(seen.size(), 2u);
    // Equal times are allowed, since events of one time may be split over two ranges.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    EXPECT_EQ(seen.back(), 3999u);
}

TEST(DecoderTest, SeedingBackInTimeRestartsTheTime) {
    EVT3Decoder d(kWidth, kHeight);
    DecodedStream out;
    out.attach(d);
    d.decode(wordBytes({High(5), X(1, 0)}));
    // Seeding must also lower the clamp left by the event at 0x5000, or the next event would stay
    // there. Low(3) then builds on the seeded upper bits to give 0x1003, and Low(2) is clamped to
    // that.
    d.setCurrentTimestamp(0x1000);
    EXPECT_EQ(d.getCurrentTimestamp(), 0x1000u);
    d.decode(wordBytes({X(2, 0), Low(3), X(3, 0), Low(2), X(4, 0)}));
    EXPECT_EQ(out.events, (std::vector<Event2D>{
                              {1, 0, 0, 0x5000}, {2, 0, 0, 0x1000}, {3, 0, 0, 0x1003}, {4, 0, 0, 0x1003}}));
    EXPECT_EQ(d.getCurrentTimestamp(), 0x1003u);
}

TEST(DecoderTest, EmptyAndNullRangesDoNothing) {
    EVT3Decoder d(kWidth, kHeight);
    d.setCurrentTimestamp(77);
    // Both ends of the range are this address, so the value is not decoded.
    const uint8_t byte = 0x20;
    EXPECT_EQ(d.decode(&byte, &byte), 0u);
    EXPECT_EQ(d.decode(nullptr, nullptr), 0u);
    d.decodeTimeOnly(nullptr, nullptr);
    EXPECT_EQ(d.decode(std::vector<uint8_t>{}), 0u);
    // The non-zero seed makes an unwanted reset to 0 visible.
    EXPECT_EQ(d.getCurrentTimestamp(), 77u);
    EXPECT_EQ(d.getBytesPerWord(), 2u);
}

}  // namespace
}  // namespace quorvex
