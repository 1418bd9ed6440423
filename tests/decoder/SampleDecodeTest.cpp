/*
 * Decodes one recorded payload in several ways and expects the same result each time. The fixture
 * loads the payload before each test, and each test builds fresh decoders, since a decoder carries
 * its time, its counters and a possible half word from call to call. The tests that look at events
 * collect them in a DecodedStream and compare count, sums and end stamps with fixed figures. The
 * last test feeds the same blocks to four decoders and compares their clocks after each block.
 */
#include <random>

#include <gtest/gtest.h>

#include "DecoderTestUtil.h"
#include "TestPaths.h"

namespace quorvex {
namespace {

using test::DecodedStream;

// The figures of the sample recording, decoded from time 0.
constexpr uint64_t kEvents = 219596;
// Sums stand in for a full list of expected events: one changed coordinate shifts a total, though
// the sums alone would not notice a changed order.
constexpr uint64_t kSumX = 159113225;
constexpr uint64_t kSumY = 85638051;
constexpr uint64_t kPositive = 115532;
// This is 2861 * 4096, so the low 12 bits of the first stamp are zero. The last stamp comes 8801
// later, and both lie below 2^24 = 16777216, the point where the 24-bit time wraps.
constexpr uint64_t kFirstTs = 11718656;
constexpr uint64_t kLastTs = 11727457;
// The time after the last word: a TIME_LOW that ran 12 us ahead (and then stepped back with no
// event in between) is never taken back.
constexpr uint64_t kEndTime = 11727467;

std::unique_ptr<Decoder> makeDecoder() {
    return DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"));
}

void expectSampleFigures(const DecodedStream& out) {
    // A failed ASSERT leaves only this helper and the calling test goes on. It also keeps front()
    // and back() below from running on an empty list.
    ASSERT_EQ(out.events.size(), kEvents);
    uint64_t sx = 0, sy = 0, pos = 0;
    for (const auto& e : out.events) {
        sx += e.x;
        sy += e.y;
        pos += e.polarity ? 1 : 0;
    }
    EXPECT_EQ(sx, kSumX);
    EXPECT_EQ(sy, kSumY);
    EXPECT_EQ(pos, kPositive);
    EXPECT_EQ(out.events.front().timestamp, kFirstTs);
    EXPECT_EQ(out.events.back().timestamp, kLastTs);
    EXPECT_TRUE(out.ascending);
    EXPECT_TRUE(out.triggers.empty());
}

class SampleDecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_SAMPLE(path);
        payload_ = test::rawPayload(path.string());
        // 617886 bytes are 308943 whole words. A fatal failure here keeps the test body from
        // running.
        ASSERT_EQ(payload_.size(), 617886u);
    }
    std::vector<uint8_t> payload_;
};

TEST_F(SampleDecodeTest, WholePayloadGivesTheKnownFigures) {
    auto decoder = makeDecoder();
    ASSERT_TRUE(decoder);
    DecodedStream out;
    out.attach(*decoder);
    EXPECT_EQ(decoder->decode(payload_), kEvents);
    expectSampleFigures(out);
    EXPECT_EQ(decoder->getStatisticA(), kEvents);
    EXPECT_EQ(decoder->getStatisticB(), 0u);
    EXPECT_EQ(decoder->getCurrentTimestamp(), kEndTime);
    EXPECT_GT(out.ranges, 1u);  // the buffer is handed over more than once
}

TEST_F(SampleDecodeTest, RandomSplitsIncludingOddSizesGiveTheSameFigures) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        // Small pieces exercise the odd byte kept between calls; large ones the buffer flushes.
        std::uniform_int_distribution<size_t> size(0, seed == 3 ? 40000 : 33);
        // The size may be 0, so empty calls are mixed in and must change nothing. State has to
        // survive from piece to piece, hence one decoder per seed.
        auto decoder = makeDecoder();
        DecodedStream out;
        out.attach(*decoder);
        // The return values must add up to the total, so an event whose word is split between two
        // calls is counted exactly once.
        uint64_t returned = 0;
        for (size_t pos = 0; pos < payload_.size();) {
            const size_t n = std::min(size(rng), payload_.size() - pos);
            returned += decoder->decode(payload_.data() + pos, payload_.data() + pos + n);
            pos += n;
        }
        EXPECT_EQ(returned, kEvents) << "seed " << seed;
        expectSampleFigures(out);
    }
}

TEST_F(SampleDecodeTest, WordByWordAndByteByByteGiveTheSameFigures) {
    for (size_t step : {size_t(2), size_t(1)}) {
        auto decoder = makeDecoder();
        DecodedStream out;
        out.attach(*decoder);
        uint64_t returned = 0;
        // The end needs no clamping because the payload size is even and so divisible by both
        // steps. With step 1 every word is split between two calls.
        for (size_t pos = 0; pos < payload_.size(); pos += step)
            returned += decoder->decode(payload_.data() + pos, payload_.data() + pos + step);
        EXPECT_EQ(returned, kEvents) << "step " << step;
        expectSampleFigures(out);
    }
}

TEST_F(SampleDecodeTest, EveryPathLeavesTheSameTime) {
    auto with_callback = makeDecoder();
    DecodedStream out;
    out.attach(*with_callback);
    auto without_callback = makeDecoder();
    auto time_only = makeDecoder();
    auto preprocess = makeDecoder();
    // A borrowed view of the decoder that preprocess owns, used to call preprocessEventData on the
    // concrete type.
    auto* evt3 = dynamic_cast<EVT3Decoder*>(preprocess.get());
    ASSERT_NE(evt3, nullptr);
    std::vector<EventTriggerIn> edges;
    // Blocks of odd size, so the time is compared at many points, also mid-word.
    for (size_t pos = 0; pos < payload_.size(); pos += 4097) {
        const uint8_t* b = payload_.data() + pos;
        const uint8_t* e = payload_.data() + std::min(payload_.size(), pos + 4097);
        with_callback->decode(b, e);
        without_callback->decode(b, e);
        time_only->decodeTimeOnly(b, e);
        EXPECT_EQ(evt3->preprocessEventData(b, e, edges), 0u);
        const uint64_t t = with_callback->getCurrentTimestamp();
        ASSERT_EQ(without_callback->getCurrentTimestamp(), t) << "at " << pos;
        ASSERT_EQ(time_only->getCurrentTimestamp(), t) << "at " << pos;
        ASSERT_EQ(preprocess->getCurrentTimestamp(), t) << "at " << pos;
    }
    EXPECT_EQ(with_callback->getCurrentTimestamp(), kEndTime);
    // Events are counted even when no callback receives them, whereas the time-only path below
    // counts none.
    EXPECT_EQ(without_callback->getStatisticA(), kEvents);
    EXPECT_EQ(time_only->getStatisticA(), 0u);
    EXPECT_TRUE(edges.empty());
}

}  // namespace
}  // namespace quorvex
