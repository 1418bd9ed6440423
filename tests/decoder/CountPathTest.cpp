// The counting path (countEvents, countEventData) against the full decode, which the other decoder
// tests pin down: the same counts, counters, time, edges and decoding state, also where a limit
// stops it; and resuming mid-stream from the words before a point.
#include <random>

#include <gtest/gtest.h>

#include "DecoderTestUtil.h"
#include "TestPaths.h"

namespace quorvex {
namespace {

using test::DecodedStream;
using test::wordBytes;

constexpr uint16_t kWidth = 640;
constexpr uint16_t kHeight = 480;
constexpr uint64_t kNoLimit = ~uint64_t{0};

/// The kinds of stream the counting path must get right.
enum class Mix {
    Camera,      ///< single events and vector groups on rows inside the sensor, time every few words
    SensorEdge,  ///< vectors starting near the right edge, rows just inside and beyond the bottom
    Garbage,     ///< every word type, reserved ones and padding, time words stepping back and wrapping
};

std::vector<uint16_t> streamOf(Mix mix, std::mt19937& rng, size_t count) {
    std::vector<uint16_t> words;
    auto w = [&](uint32_t type, uint32_t payload) {
        words.push_back(static_cast<uint16_t>((type << 12) | (payload & 0xFFF)));
    };
    auto pol = [&] { return (rng() % 2) << 11; };
    uint32_t low = 0, high = rng() % 4096;
    while (words.size() < count) {
        const uint32_t r = rng() % 100;
        if (mix == Mix::Camera) {
            if (r < 30) {
                w(0x0, rng() % kHeight);
                w(0x2, rng() % kWidth | pol());
            } else if (r < 55) {
                w(0x2, rng() % kWidth | pol());
            } else if (r < 70) {
                w(0x3, rng() % (kWidth - 40) | pol());
                w(0x4, rng() % 2 ? 0xFFF : rng());
                if (rng() % 2) w(0x5, rng());
            } else if (r < 90) {
                w(0x6, low = (low + 1 + rng() % 3) % 4096);
            } else if (r < 93) {
                w(0x8, high = (high + 1) % 4096);
            } else {
                w(0xA, (rng() % 4) << 8 | rng() % 2);
            }
        } else if (mix == Mix::SensorEdge) {
            if (r < 20) {
                w(0x0, kHeight - 3 + rng() % 6);
            } else if (r < 35) {
                w(0x2, (kWidth - 3 + rng() % 6) | pol());
            } else if (r < 70) {
                w(0x3, kWidth - 40 + rng() % 50);
                for (uint32_t n = rng() % 5; n > 0; --n) w(0x4 + rng() % 2, rng());
            } else if (r < 80) {
                w(0x4 + rng() % 2, rng());  // vectors moving the base on past the edge
            } else if (r < 95) {
                w(0x6, low = (low + 1 + rng() % 5) % 4096);
            } else {
                w(0xA, rng() % 2);
            }
        } else {
            if (r < 85) {
                words.push_back(static_cast<uint16_t>(rng()));
            } else if (r < 92) {
                low = rng() % 8 == 0 ? (low + 4096 - rng() % 20) % 4096 : (low + rng() % 30) % 4096;
                w(0x6, low);
            } else {
                w(0x8, high = rng() % 5 == 0 ? rng() % 4096 : (high + 1) % 4096);
            }
        }
    }
    words.resize(count);
    return words;
}

/// What the full decode does with one piece of a stream, and its state afterwards.
struct Piece {
    uint64_t count = 0;
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    uint64_t time = 0, statistic_a = 0, statistic_b = 0;
};

struct Stream {
    std::vector<uint8_t> bytes;
    bool flip = false;
    uint64_t seed_time = 0;

    std::unique_ptr<EVT3Decoder> decoder() const {
        auto d = std::make_unique<EVT3Decoder>(kWidth, kHeight);
        d->setFlipX(flip);
        d->setCurrentTimestamp(seed_time);
        return d;
    }
    /// The full decode of the pieces that end at `ends` (the last one at the end of the bytes).
    std::vector<Piece> decodePieces(const std::vector<size_t>& ends) const {
        auto d = decoder();
        Piece* piece = nullptr;
        d->setEventsStreamHandleCallback(
            [&](Event2D* b, Event2D* e) { piece->events.insert(piece->events.end(), b, e); });
        d->setTriggerInCallback([&](EventTriggerIn t) { piece->triggers.push_back(t); });
        std::vector<Piece> pieces(ends.size());
        size_t from = 0;
        for (size_t i = 0; i < ends.size(); ++i) {
            piece = &pieces[i];
            piece->count = d->decode(bytes.data() + from, bytes.data() + ends[i]);
            piece->time = d->getCurrentTimestamp();
            piece->statistic_a = d->getStatisticA();
            piece->statistic_b = d->getStatisticB();
            from = ends[i];
        }
        return pieces;
    }
};

Stream randomStream(unsigned seed, std::mt19937& rng) {
    Stream s;
    s.bytes = wordBytes(streamOf(static_cast<Mix>(seed % 3), rng, 40000));
    s.flip = seed % 4 == 0;
    s.seed_time = seed % 2 ? 0 : (uint64_t(seed) << 24) + rng() % (1u << 24);
    return s;
}

std::vector<size_t> randomEnds(std::mt19937& rng, size_t size, size_t max_piece) {
    std::vector<size_t> ends;
    for (size_t pos = 1 + rng() % max_piece; pos < size; pos += 1 + rng() % max_piece) ends.push_back(pos);
    ends.push_back(size);
    return ends;
}

// Each piece of a stream goes through decode, countEvents or countEventData on one decoder: the
// counts, edges, time and counters after every piece, and the events of every decoded piece, are
// those of one full decode, so the counting paths leave exactly the state decode leaves.
TEST(CountPathTest, PathsTakeTurnsOnOneStream) {
    for (unsigned seed = 1; seed <= 18; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const Stream stream = randomStream(seed, rng);
        // Odd ends split words between pieces; long pieces exercise the block loop.
        const auto ends = randomEnds(rng, stream.bytes.size(), seed % 3 == 0 ? 15 : 4000);
        const auto expected = stream.decodePieces(ends);

        auto d = stream.decoder();
        DecodedStream out;
        out.attach(*d);
        size_t from = 0;
        for (size_t i = 0; i < ends.size(); ++i) {
            SCOPED_TRACE("piece " + std::to_string(i));
            const uint8_t* b = stream.bytes.data() + from;
            const uint8_t* e = stream.bytes.data() + ends[i];
            const size_t events_before = out.events.size();
            const size_t triggers_before = out.triggers.size();
            const uint32_t path = rng() % 3;
            if (path == 0) {
                ASSERT_EQ(d->decode(b, e), expected[i].count);
                ASSERT_EQ(
                    std::vector<Event2D>(out.events.begin() + static_cast<std::ptrdiff_t>(events_before),
                                         out.events.end()),
                    expected[i].events);
            } else if (path == 1) {
                ASSERT_EQ(d->countEvents(b, e), expected[i].count);
            } else {
                std::vector<EventTriggerIn> edges{{9, 9, 9}};  // appended to
                const auto counted = d->countEventData(b, e, {}, &edges);
                ASSERT_EQ(counted.events, expected[i].count);
                ASSERT_EQ(counted.bytes, ends[i] - from);
                ASSERT_EQ(std::vector<EventTriggerIn>(edges.begin() + 1, edges.end()), expected[i].triggers);
            }
            if (path != 0) {
                // No events and no callback.
                ASSERT_EQ(out.events.size(), events_before);
                ASSERT_EQ(out.triggers.size(), triggers_before);
            }
            ASSERT_EQ(d->getCurrentTimestamp(), expected[i].time);
            ASSERT_EQ(d->getStatisticA(), expected[i].statistic_a);
            ASSERT_EQ(d->getStatisticB(), expected[i].statistic_b);
            from = ends[i];
        }
    }
}

TEST(CountPathTest, RealRecordingAndDenseVectorsInBlocksOfAnySize) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
    if (const auto sample = test::sampleRecording(); !sample.empty())
        streams.emplace_back("sample", test::rawPayload(sample.string()));
    std::vector<uint16_t> dense;
    for (uint16_t y = 0; y < 200; ++y) {
        dense.push_back(static_cast<uint16_t>(0x6000 | y));
        dense.push_back(y);
        dense.push_back(0x3000);
        for (int v = 0; v < 53; ++v) dense.push_back(0x4FFF);  // 636 pixels: the last ones outside
    }
    streams.emplace_back("dense", wordBytes(dense));
    for (const auto& [name, bytes] : streams) {
        for (const size_t block : {size_t(0x20000), size_t(4096), size_t(33), size_t(2)}) {
            SCOPED_TRACE(name + ", blocks of " + std::to_string(block));
            Stream stream{bytes, false, 0};
            std::vector<size_t> ends;
            for (size_t pos = block; pos < bytes.size(); pos += block) ends.push_back(pos);
            ends.push_back(bytes.size());
            const auto expected = stream.decodePieces(ends);
            auto d = stream.decoder();
            size_t from = 0;
            for (size_t i = 0; i < ends.size(); ++i) {
                ASSERT_EQ(d->countEvents(bytes.data() + from, bytes.data() + ends[i]), expected[i].count);
                from = ends[i];
            }
            EXPECT_EQ(d->getCurrentTimestamp(), expected.back().time);
            EXPECT_EQ(d->getStatisticA(), expected.back().statistic_a);
            EXPECT_EQ(d->getStatisticB(), expected.back().statistic_b);
        }
    }
}

/// The full decode word by word: the events and the time after each word.
struct WordByWord {
    std::vector<uint64_t> counts;  ///< events of word i
    std::vector<uint64_t> times;   ///< time after word i
};

WordByWord wordByWord(const Stream& stream) {
    auto d = stream.decoder();
    WordByWord out;
    for (size_t pos = 0; pos + 2 <= stream.bytes.size(); pos += 2) {
        out.counts.push_back(d->decode(stream.bytes.data() + pos, stream.bytes.data() + pos + 2));
        out.times.push_back(d->getCurrentTimestamp());
    }
    return out;
}

// A limit stops the count before the word that reaches it; the rest of the stream then decodes
// exactly as it does in one full decode.
TEST(CountPathTest, LimitsStopBeforeTheWordThatReachesThem) {
    for (unsigned seed = 40; seed <= 51; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Stream stream = randomStream(seed, rng);
        stream.bytes.resize(2 * 6000);
        const WordByWord ref = wordByWord(stream);
        const auto all = stream.decodePieces({stream.bytes.size()});
        const uint64_t total = all[0].count;
        ASSERT_GT(total, 20u);
        for (int round = 0; round < 12; ++round) {
            EVT3Decoder::CountLimit limit;
            size_t stop_word = ref.counts.size();
            if (round % 2 == 0) {
                limit.events = 1 + rng() % total;
                uint64_t sum = 0;
                for (size_t i = 0; i < ref.counts.size(); ++i) {
                    if (ref.counts[i] > 0 && sum + ref.counts[i] >= limit.events) {
                        stop_word = i;
                        break;
                    }
                    sum += ref.counts[i];
                }
            } else {
                const uint64_t first = stream.seed_time, last = ref.times.back();
                if (last <= first) continue;
                limit.time = first + 1 + rng() % (last - first);
                for (size_t i = 0; i < ref.times.size(); ++i) {
                    if (ref.times[i] >= limit.time) {
                        stop_word = i;
                        break;
                    }
                }
            }
            SCOPED_TRACE("limit events " + std::to_string(limit.events) + " time " +
                         std::to_string(limit.time));
            auto d = stream.decoder();
            const auto counted = d->countEventData(stream.bytes.data(),
                                                   stream.bytes.data() + stream.bytes.size(), limit, nullptr);
            ASSERT_EQ(counted.bytes, 2 * stop_word);
            uint64_t before = 0;
            for (size_t i = 0; i < stop_word; ++i) before += ref.counts[i];
            ASSERT_EQ(counted.events, before);
            ASSERT_EQ(d->getCurrentTimestamp(), stop_word == 0 ? stream.seed_time : ref.times[stop_word - 1]);
            // Decoding on from the stop gives the events of one full decode from there.
            DecodedStream rest;
            rest.attach(*d);
            d->decode(stream.bytes.data() + counted.bytes, stream.bytes.data() + stream.bytes.size());
            ASSERT_EQ(rest.events.size(), total - before);
            ASSERT_TRUE(std::equal(rest.events.begin(), rest.events.end(),
                                   all[0].events.begin() + static_cast<std::ptrdiff_t>(before)));
        }
    }
}

TEST(CountPathTest, LimitCasesAtTheEdges) {
    // Words: time 10, two events, a vector of 12, time 20, an event.
    const auto bytes = wordBytes({0x600A, 0x0001, 0x2005, 0x2006, 0x3010, 0x4FFF, 0x6014, 0x2007});
    struct Case {
        const char* name;
        EVT3Decoder::CountLimit limit;
        size_t bytes;
        uint64_t events;
    };
    const Case cases[] = {
        {"no limit", {}, 16, 15},
        {"first event", {1, kNoLimit}, 4, 0},
        {"second event", {2, kNoLimit}, 6, 1},
        {"inside the vector", {5, kNoLimit}, 10, 2},
        {"last event of the vector", {14, kNoLimit}, 10, 2},
        {"after the vector", {15, kNoLimit}, 14, 14},
        {"beyond every event", {16, kNoLimit}, 16, 15},
        {"time of the first word", {kNoLimit, 10}, 0, 0},
        {"time between", {kNoLimit, 11}, 12, 14},
        {"time of the last time word", {kNoLimit, 20}, 12, 14},
        {"time never reached", {kNoLimit, 21}, 16, 15},
        {"the earlier of both", {3, 11}, 10, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EVT3Decoder d(kWidth, kHeight);
        const auto counted = d.countEventData(bytes.data(), bytes.data() + bytes.size(), c.limit, nullptr);
        EXPECT_EQ(counted.bytes, c.bytes);
        EXPECT_EQ(counted.events, c.events);
        EXPECT_EQ(d.getStatisticA(), c.events);
    }
    // A time already reached stops at the first time word; with no limit a clock at its end runs on.
    EVT3Decoder late(kWidth, kHeight);
    late.setCurrentTimestamp(500);
    EXPECT_EQ(late.countEventData(bytes.data(), bytes.data() + bytes.size(), {kNoLimit, 400}, nullptr).bytes,
              0u);
    EVT3Decoder end_of_time(kWidth, kHeight);
    end_of_time.setCurrentTimestamp(kNoLimit);
    EXPECT_EQ(end_of_time.countEventData(bytes.data(), bytes.data() + bytes.size(), {}, nullptr).events, 15u);
}

TEST(CountPathTest, OddBytesWaitAsForEveryPath) {
    const auto bytes = wordBytes({0x0003, 0x2005, 0x2006, 0x6007});
    EVT3Decoder d(kWidth, kHeight);
    EXPECT_EQ(d.countEvents(bytes.data(), bytes.data() + 3), 0u);  // the third byte waits
    // A limit at the word that the waiting byte begins keeps the byte waiting.
    auto counted = d.countEventData(bytes.data() + 3, bytes.data() + 8, {1, kNoLimit}, nullptr);
    EXPECT_EQ(counted.bytes, 0u);
    EXPECT_EQ(counted.events, 0u);
    counted = d.countEventData(bytes.data() + 3, bytes.data() + 7, {}, nullptr);
    EXPECT_EQ(counted.bytes, 4u);  // the last byte waits again
    EXPECT_EQ(counted.events, 2u);
    EXPECT_EQ(d.countEvents(bytes.data() + 7, bytes.data() + 8), 0u);
    EXPECT_EQ(d.getCurrentTimestamp(), 7u);
    EXPECT_EQ(d.getStatisticA(), 2u);
}

// Resuming at any word from the words before it: the same events as one decode from the start,
// once the history holds a row and a vector base; the restore says whether it did.
TEST(CountPathTest, ResumingMidStreamFromTheWordsBeforeIt) {
    for (unsigned seed = 60; seed <= 65; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Stream stream = randomStream(seed, rng);
        stream.flip = false;
        stream.seed_time = 0;
        const auto bytes = stream.bytes;
        for (int round = 0; round < 20; ++round) {
            const size_t at = 2 * (1 + rng() % (bytes.size() / 2 - 1));
            const size_t history = std::min<size_t>(at, 2 * (rng() % 300));
            const auto before = stream.decodePieces({at, bytes.size()});
            EVT3Decoder d(kWidth, kHeight);
            d.decode(wordBytes({0x07FF, 0x3123, 0x0001}));  // state that the restore must replace
            const bool exact = d.restoreAddressState(bytes.data() + at - history, bytes.data() + at);
            d.setCurrentTimestamp(before[0].time);
            DecodedStream out;
            out.attach(d);
            d.decode(bytes.data() + at, bytes.data() + bytes.size());
            // The history sets the row and the base when it holds a word of each type.
            bool row = false, base = false;
            for (size_t p = at - history; p < at; p += 2) {
                row |= (bytes[p + 1] >> 4) == 0x0;
                base |= (bytes[p + 1] >> 4) == 0x3;
            }
            ASSERT_EQ(exact, row && base);
            if (!exact) continue;
            ASSERT_EQ(out.events.size(), before[1].events.size());
            for (size_t i = 0; i < out.events.size(); ++i) {
                ASSERT_EQ(out.events[i].x, before[1].events[i].x) << i;
                ASSERT_EQ(out.events[i].y, before[1].events[i].y) << i;
                ASSERT_EQ(out.events[i].polarity, before[1].events[i].polarity) << i;
            }
        }
    }
}

}  // namespace
}  // namespace quorvex
