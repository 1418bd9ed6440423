// The decoder against a plain word-by-word reading of the format on random streams: every word
// type, vectors in and out of the usual groups, wraps, steps back, triggers and words outside the
// sensor, fed in random pieces. Catches faults in the decoder's fast paths and buffer hand-over.
#include <random>

#include <gtest/gtest.h>

#include "DecoderTestUtil.h"

namespace quorvex {
namespace {

using test::DecodedStream;

constexpr uint16_t kWidth = 640;
constexpr uint16_t kHeight = 480;

/// A straightforward reading of the words with the decoder's rules for time and stamps.
struct Reference {
    bool flip = false;
    uint64_t epoch = 0, high = 0, base_time = 0, now = 0, stamp = 0, floor = 0;
    bool pending = false;  // an event since the last time word
    bool produce = true;   // events and skipped words are kept (decode); off for the time-only paths
    std::vector<EventTriggerIn>* edges = &triggers;  // where trigger edges go, or nowhere
    uint32_t y = 0, vector_x = 0, vector_pol = 0;
    uint64_t skipped = 0;
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;

    void event(uint32_t x, uint32_t pol) {
        pending = true;
        if (!produce) return;
        const uint32_t xo = flip ? ((kWidth - 1u - x) & 0xFFFF) : x;
        if (xo < kWidth && y < kHeight) {
            events.emplace_back(static_cast<uint16_t>(xo), static_cast<uint16_t>(y),
                                static_cast<uint8_t>(pol), stamp);
        } else {
            ++skipped;
        }
    }
    void time(uint64_t t) {
        now = std::max(now, t);
        if (pending) floor = stamp;
        pending = false;
        stamp = std::max(t, floor);
    }
    void vector(uint32_t mask, uint32_t span) {
        for (uint32_t i = 0; i < span; ++i)
            if (mask & (1u << i)) event(vector_x + i, vector_pol);
        vector_x = std::min<uint32_t>(vector_x + span, 0xF000);
    }
    void word(uint16_t w) {
        const uint32_t p = w & 0xFFF;
        switch (w >> 12) {
            case 0x0:
                y = p & 0x7FF;
                break;
            case 0x2:
                event(p & 0x7FF, p >> 11);
                break;
            case 0x3:
                vector_x = p & 0x7FF;
                vector_pol = p >> 11;
                break;
            case 0x4:
                vector(p, 12);
                break;
            case 0x5:
                vector(p & 0xFF, 8);
                break;
            case 0x6:
                time(base_time | p);
                break;
            case 0x8:
                if (high > p + 2048u) epoch += uint64_t(1) << 24;
                high = p;
                base_time = epoch | (uint64_t(p) << 12);
                time(base_time);
                break;
            case 0xA:
                floor = stamp;
                if (edges)
                    edges->emplace_back(static_cast<int16_t>((p >> 8) & 0xF), static_cast<int16_t>(p & 1),
                                        stamp);
                break;
            case 0x7:
            case 0xE:
            case 0xF:
                break;
            default:
                if (produce) ++skipped;
                break;
        }
    }
};

/// Random words, mostly in the shapes cameras write, with everything else mixed in.
std::vector<uint16_t> randomWords(std::mt19937& rng, size_t count) {
    std::vector<uint16_t> words;
    uint32_t high = rng() % 4096, low = 0;
    auto w = [&](uint32_t type, uint32_t payload) {
        words.push_back(static_cast<uint16_t>((type << 12) | (payload & 0xFFF)));
    };
    while (words.size() < count) {
        const uint32_t r = rng() % 100;
        if (r < 40) {
            w(0x2, rng() % 700 | (rng() % 2) << 11);  // x partly outside the sensor
        } else if (r < 52) {
            w(0x0, rng() % 520 | (rng() % 2) << 11);  // y partly outside the sensor
        } else if (r < 60) {
            w(0x3, rng() % 700 | (rng() % 2) << 11);  // the usual group, sparse or full
            const bool full = rng() % 3 == 0;
            w(0x4, full ? 0xFFF : rng() & rng());
            w(0x4, full ? 0xFFF : rng() & rng());
            w(0x5, full ? 0xFF : rng() & rng());
        } else if (r < 66) {
            w(0x4 + rng() % 2, rng() % 5 == 0 ? 0xFFF : rng());  // lone vectors
        } else if (r < 72) {
            w(0x3, rng() % 2048 | (rng() % 2) << 11);
        } else if (r < 84) {
            low = rng() % 8 == 0 ? (low + 4096 - rng() % 20) % 4096
                                 : (low + rng() % 30) % 4096;  // steps back too
            w(0x6, low);
        } else if (r < 88) {
            high = rng() % 6 == 0 ? rng() % 4096 : (high + 1) % 4096;  // wraps and jumps
            w(0x8, high);
        } else if (r < 91) {
            w(0xA, (rng() % 16) << 8 | rng() % 2);
        } else {
            static const uint16_t others[] = {0x1000, 0x7000, 0x9999, 0xB000, 0xC000, 0xD000, 0xE000, 0xF000};
            words.push_back(static_cast<uint16_t>(others[rng() % 8] | (rng() & 0xFFF)));
        }
    }
    return words;
}

TEST(ReferenceDecodeTest, RandomStreamsDecodeAsTheWordsSay) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto words = randomWords(rng, 60000);
        const auto bytes = test::wordBytes(words);

        Reference ref;
        ref.flip = seed % 3 == 0;
        const uint64_t seeded = seed % 2 ? 0 : (uint64_t(seed) << 24) + rng() % (1u << 24);
        ref.epoch = seeded & ~uint64_t(0xFFFFFF);
        ref.high = (seeded >> 12) & 0xFFF;
        ref.base_time = seeded & ~uint64_t(0xFFF);
        ref.now = ref.stamp = ref.floor = seeded;
        for (uint16_t w : words) ref.word(w);

        EVT3Decoder d(kWidth, kHeight);
        d.setFlipX(ref.flip);
        d.setCurrentTimestamp(seeded);
        EVT3Decoder time_only(kWidth, kHeight);
        time_only.setCurrentTimestamp(seeded);
        std::vector<EventTriggerIn> edges;
        DecodedStream out;
        out.attach(d);
        uint64_t count = 0;
        const size_t max_piece = seed % 4 == 0 ? 7 : 9000;
        for (size_t pos = 0; pos < bytes.size();) {
            const size_t n = std::min<size_t>(1 + rng() % max_piece, bytes.size() - pos);
            count += d.decode(bytes.data() + pos, bytes.data() + pos + n);
            time_only.preprocessEventData(bytes.data() + pos, bytes.data() + pos + n, edges);
            pos += n;
        }
        ASSERT_EQ(out.events.size(), ref.events.size());
        for (size_t i = 0; i < ref.events.size(); ++i)
            ASSERT_EQ(out.events[i], ref.events[i]) << "event " << i;
        EXPECT_EQ(out.triggers, ref.triggers);
        EXPECT_EQ(edges, ref.triggers);
        EXPECT_TRUE(out.ascending);
        EXPECT_EQ(count, ref.events.size());
        EXPECT_EQ(d.getStatisticA(), ref.events.size());
        EXPECT_EQ(d.getStatisticB(), ref.skipped);
        EXPECT_EQ(d.getCurrentTimestamp(), ref.now);
        EXPECT_EQ(time_only.getCurrentTimestamp(), ref.now);
    }
}

// The paths share one state: a stream decoded in random pieces, each by decode, decodeTimeOnly or
// preprocessEventData, gives the events of the decode pieces, the edges and the time at every
// piece exactly as one decode of the whole stream would. Pieces of all lengths and alignments
// (a word split between two pieces belongs to the second) exercise the time-only block loop, its
// tail and the row and vector state it hands to decode.
TEST(ReferenceDecodeTest, PathsTakeTurnsOnOneStream) {
    for (unsigned seed = 21; seed <= 32; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto words = randomWords(rng, 40000);
        const auto bytes = test::wordBytes(words);

        Reference ref;
        EVT3Decoder d(kWidth, kHeight);
        DecodedStream out;
        out.attach(d);
        std::vector<EventTriggerIn> edges, ref_edges;
        size_t done_words = 0;
        const size_t max_piece = seed % 3 == 0 ? 9 : seed % 3 == 1 ? 80 : 3000;
        for (size_t pos = 0; pos < bytes.size();) {
            const size_t n = std::min<size_t>(1 + rng() % max_piece, bytes.size() - pos);
            const uint8_t* b = bytes.data() + pos;
            const int mode = static_cast<int>(rng() % 3);
            ref.produce = mode == 0;
            ref.edges = mode == 0 ? &ref.triggers : mode == 1 ? &ref_edges : nullptr;
            if (mode == 0)
                d.decode(b, b + n);
            else if (mode == 1)
                d.preprocessEventData(b, b + n, edges);
            else
                d.decodeTimeOnly(b, b + n);
            pos += n;
            for (; 2 * done_words + 2 <= pos; ++done_words) ref.word(words[done_words]);
            ASSERT_EQ(d.getCurrentTimestamp(), ref.now) << "after byte " << pos;
            ASSERT_EQ(d.getStatisticB(), ref.skipped) << "after byte " << pos;
        }
        ASSERT_EQ(out.events.size(), ref.events.size());
        for (size_t i = 0; i < ref.events.size(); ++i)
            ASSERT_EQ(out.events[i], ref.events[i]) << "event " << i;
        EXPECT_EQ(out.triggers, ref.triggers);
        EXPECT_EQ(edges, ref_edges);
        EXPECT_EQ(d.getStatisticA(), ref.events.size());
    }
}

}  // namespace
}  // namespace quorvex
