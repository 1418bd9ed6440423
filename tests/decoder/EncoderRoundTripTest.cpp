#include <random>

#include <gtest/gtest.h>

#include "DecoderTestUtil.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex {
namespace {

using test::DecodedStream;

constexpr uint16_t kWidth = 1280;
constexpr uint16_t kHeight = 720;

/// Random events in time order: single events, runs along a row (which the encoder packs into
/// vectors), repeated times, and time jumps up to several wraps of the 24-bit time.
std::vector<Event2D> randomEvents(std::mt19937& rng, size_t count) {
    std::vector<Event2D> events;
    uint64_t t = rng() % 1000;
    while (events.size() < count) {
        switch (rng() % 8) {
            case 0:
                t += rng() % 4096;
                break;
            case 1:
                t += (uint64_t(1) << 20) + rng() % (uint64_t(1) << 26);
                break;  // also past a wrap
            case 2:
                break;  // same time
            default:
                t += rng() % 3;
                break;
        }
        const auto y = static_cast<uint16_t>(rng() % kHeight);
        const auto pol = static_cast<uint8_t>(rng() % 2);
        if (rng() % 3 == 0) {
            // A run on one row: x rising with gaps of 1 to 14.
            uint32_t x = rng() % 200;
            for (int k = 0, len = 2 + static_cast<int>(rng() % 40); k < len && x < kWidth; ++k) {
                events.emplace_back(static_cast<uint16_t>(x), y, pol, t);
                x += 1 + rng() % (rng() % 2 ? 2 : 14);
            }
        } else {
            events.emplace_back(static_cast<uint16_t>(rng() % kWidth), y, pol, t);
        }
    }
    return events;
}

TEST(EncoderRoundTripTest, RandomEventsDecodeAsEncoded) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        const auto events = randomEvents(rng, 50000);
        Evt3Encoder enc;
        enc.addEvents(events.data(), events.data() + events.size());
        const auto bytes = enc.take();
        EXPECT_TRUE(enc.bytes().empty());
        // Vectors make the stream smaller than one word per event plus its time and row words.
        EXPECT_LT(bytes.size() / 2, events.size());

        EVT3Decoder d(kWidth, kHeight);
        DecodedStream out;
        out.attach(d);
        std::uniform_int_distribution<size_t> piece(1, 5000);
        for (size_t pos = 0; pos < bytes.size();) {
            const size_t n = std::min(piece(rng), bytes.size() - pos);
            d.decode(bytes.data() + pos, bytes.data() + pos + n);
            pos += n;
        }
        ASSERT_EQ(out.events.size(), events.size()) << "seed " << seed;
        for (size_t i = 0; i < events.size(); ++i)
            ASSERT_EQ(out.events[i], events[i]) << "seed " << seed << " event " << i;
        EXPECT_EQ(d.getCurrentTimestamp(), events.back().timestamp);
        EXPECT_EQ(d.getStatisticB(), 0u);
    }
}

TEST(EncoderRoundTripTest, RunsUseVectorsAndRowsAndTimesAreWrittenOnce) {
    std::vector<Event2D> events;
    for (uint16_t x = 100; x < 130; ++x) events.emplace_back(x, 7, 1, 5000);
    Evt3Encoder enc;
    enc.addEvents(events.data(), events.data() + events.size());
    // TIME_HIGH, TIME_LOW, ADDR_Y, VECT_BASE_X, VECT_12, VECT_12, VECT_8 (the last 6 of 30).
    const std::vector<uint16_t> expected = {Evt3Encoder::word(Evt3Encoder::EVT_TIME_HIGH, 1),
                                            Evt3Encoder::word(Evt3Encoder::EVT_TIME_LOW, 904),
                                            Evt3Encoder::word(Evt3Encoder::EVT_ADDR_Y, 7),
                                            Evt3Encoder::word(Evt3Encoder::VECT_BASE_X, 0x800 | 100),
                                            Evt3Encoder::word(Evt3Encoder::VECT_12, 0xFFF),
                                            Evt3Encoder::word(Evt3Encoder::VECT_12, 0xFFF),
                                            Evt3Encoder::word(Evt3Encoder::VECT_8, 0x3F)};
    EXPECT_EQ(enc.bytes(), test::wordBytes(expected));

    // A second event on the same row at the same time adds only its own word.
    const size_t before = enc.bytes().size();
    enc.addEvent({3, 7, 0, 5000});
    EXPECT_EQ(enc.bytes().size(), before + 2);
    // After reset the time and the row are written again.
    enc.reset();
    enc.addEvent({4, 7, 0, 5000});
    EXPECT_EQ(enc.bytes().size(), before + 2 + 4 * 2);
}

TEST(EncoderRoundTripTest, TriggersAndTimesRoundTrip) {
    Evt3Encoder enc;
    enc.addTrigger(10, 0, 1);
    enc.addEvent({1, 2, 1, 10});
    enc.addTrigger(10, 7, 0);
    enc.addTime(70000000);  // more than four wraps later
    enc.addTrigger(70000005, 15, 1);
    enc.addWord(0x9999);

    EVT3Decoder d(kWidth, kHeight);
    DecodedStream out;
    out.attach(d);
    d.decode(enc.bytes());
    EXPECT_EQ(out.events, (std::vector<Event2D>{{1, 2, 1, 10}}));
    EXPECT_EQ(out.triggers, (std::vector<EventTriggerIn>{{0, 1, 10}, {7, 0, 10}, {15, 1, 70000005}}));
    EXPECT_EQ(d.getCurrentTimestamp(), 70000005u);
    EXPECT_EQ(d.getStatisticB(), 1u);
}

}  // namespace
}  // namespace quorvex
