/*
 * Checks the event content that simulated cameras stream, from the configured source through the
 * transfer and the decoder. Counter content has a sequence that CounterChecker can predict from
 * sensor size, rate and start time, so those tests need no stored data. Payload content replays
 * given EVT3 words, so those tests compare later rounds with the first one, or with known sums.
 * Decoder callbacks gather events while drain() pulls buffers, and its stop condition reads what
 * was gathered or the device's own counters. Since drain() also gives up on an error or on
 * silence, the assertions after it are what detect a short stream.
 */
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "StrictEvt3Reader.h"
#include "TestPaths.h"
#include "quorvex/base/Base.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex::test {
namespace {

using sim::CounterChecker;
using sim::EventContent;
using sim::EventSourceConfig;
using sim::SimCameraConfig;

/// Decodes a device's stream as its camera would (fusion cameras send swapped, mirrored words).
class StreamDecoder {
public:
    // The decoder takes the sensor size from the format string, so the device must already be
    // plugged with its final width and height.
    explicit StreamDecoder(const sim::SimDevice& device)
        : swap_(device.config().big_endian_words),
          decoder_(DecoderFactory::createUniqueDecoder(
              RawEventStreamFormat("EVT3;height=" + std::to_string(device.height()) +
                                   ";width=" + std::to_string(device.width())))) {
        // Has the decoder mirror x again for a mirrored camera, so the tests compare plain sensor
        // coordinates for both kinds.
        decoder_->setFlipX(device.config().mirror_x);
    }

    Decoder& decoder() { return *decoder_; }

    // Buffers must arrive in stream order: the decoder keeps its time and row state from one call
    // to the next, and a buffer may end in the middle of a group of words.
    void decode(const std::vector<uint8_t>& bytes) {
        if (!swap_) {
            decoder_->decode(bytes);
            return;
        }
        // convertEndian() works in place and the caller's buffer is const, so the swap needs its
        // own copy.
        std::vector<uint8_t> copy = bytes;
        convertEndian(copy);
        decoder_->decode(copy);
    }

private:
    bool swap_;
    std::unique_ptr<Decoder> decoder_;
};

// One parameter set. `per_us` is the configured rate, which the test raises for dense vectors; a
// `trigger_period_us` of 0 means that no trigger edges are expected.
struct CounterCase {
    const char* name;
    SimCameraConfig (*preset)(const std::string&);
    EventContent content;
    uint32_t per_us;
    uint64_t total;
    uint32_t buffer_bytes;
    uint32_t trigger_period_us;
    uint64_t start_timestamp;
};

class CounterStreamTest : public SimFixture, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterStreamTest, DecodesToExactlyTheCounterSequence) {
    const CounterCase& c = GetParam();
    SimCameraConfig config = c.preset("DEV");
    config.events.content = c.content;
    config.events.events_per_second = 0;
    config.events.events_per_microsecond = c.per_us;
    config.events.total_events = c.total;
    config.events.buffer_bytes = c.buffer_bytes;
    config.events.trigger_period_us = c.trigger_period_us;
    config.events.start_timestamp = c.start_timestamp;
    auto device = simulator().plug(config);
    auto interface = connect(device);
    ASSERT_TRUE(interface);
    auto stream = eventStream(interface);

    // Dense content is checked at no less than one event per column each microsecond. The
    // DenseVectors case asks for 1, so the checker is given the sensor width instead.
    const uint32_t per_us =
        c.content == EventContent::DenseVectors ? std::max<uint32_t>(c.per_us, device->width()) : c.per_us;
    CounterChecker checker(device->width(), device->height(), per_us, c.start_timestamp);
    std::vector<EventTriggerIn> edges;
    uint64_t last_time = 0;
    StreamDecoder decoder(*device);
    // The callback holds references to locals declared before the decoder, so they outlive it. An
    // empty range is possible, and `e - 1` would then point before it, hence the guard.
    decoder.decoder().setEventsStreamHandleCallback([&](Event2D* b, Event2D* e) {
        checker.feed(b, e);
        if (b != e) last_time = (e - 1)->timestamp;
    });
    decoder.decoder().setTriggerInCallback([&](EventTriggerIn t) { edges.push_back(t); });

    ASSERT_EQ(stream->start(), 0);
    size_t largest = 0;
    // The status is dropped on purpose: if the stream ends early or falls silent, the count check
    // below fails. Stopping at `>=` lets a surplus in the last buffer show up there too.
    drain(
        *stream,
        [&](const std::vector<uint8_t>& b) {
            largest = std::max(largest, b.size());
            decoder.decode(b);
        },
        [&] { return checker.count() >= c.total; });
    EXPECT_EQ(checker.count(), c.total);
    EXPECT_TRUE(checker.ok()) << "first wrong event " << checker.firstError();
    EXPECT_LE(largest, c.buffer_bytes);
    EXPECT_EQ(stream->overrunCount(), 0u);

    if (c.trigger_period_us == 0) {
        EXPECT_TRUE(edges.empty());
    } else {
        // The first edge falls on the start time and one follows per full period up to the last
        // event. With a period of 97 and a last event at 199,999 µs, 199,999 / 97 = 2,061, plus 1
        // gives 2,062 edges. Their polarity alternates, starting with 1.
        ASSERT_EQ(edges.size(), (last_time - c.start_timestamp) / c.trigger_period_us + 1);
        for (size_t j = 0; j < edges.size(); ++j) {
            EXPECT_EQ(edges[j],
                      EventTriggerIn(0, j % 2 == 0 ? 1 : 0, c.start_timestamp + j * c.trigger_period_us))
                << "edge " << j;
        }
    }
}

// The time-wrap case starts 60,000 µs before 2^24, where EVT3's 24-bit time returns to zero. At
// one event per microsecond, 60,000 events come before the wrap and 90,000 after it, and the
// checker expects time to keep rising. The case name becomes the test's suffix, so it must be
// unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Contents, CounterStreamTest,
    ::testing::Values(CounterCase{"OnePerMicrosecond", SimCameraConfig::evk4, EventContent::Counter, 1,
                                  300'000, 131072, 0, 0},
                      CounterCase{"SmallBuffersWithTriggers", SimCameraConfig::evk4, EventContent::Counter, 1,
                                  200'000, 1000, 97, 0},
                      CounterCase{"PairsAsSingleEvents", SimCameraConfig::evk5, EventContent::Counter, 2,
                                  200'000, 4096, 0, 0},
                      CounterCase{"ShortVectors", SimCameraConfig::ormalynUsb, EventContent::Counter, 5,
                                  200'000, 4096, 50, 0},
                      CounterCase{"VectorsCutByTheBuffer", SimCameraConfig::evk4, EventContent::Counter, 1000,
                                  500'000, 512, 0, 0},
                      CounterCase{"DenseVectors", SimCameraConfig::evk4, EventContent::DenseVectors, 1,
                                  3'000'000, 131072, 0, 0},
                      CounterCase{"SmallSensorBothPolarities", SimCameraConfig::brel320,
                                  EventContent::Counter, 7, 250'000, 8192, 0, 0},
                      CounterCase{"AcrossTheTimeWrap", SimCameraConfig::evk4, EventContent::Counter, 1,
                                  150'000, 16384, 1000, (uint64_t{1} << 24) - 60'000},
                      CounterCase{"FusionCameraMirroredBigEndian", SimCameraConfig::kessar,
                                  EventContent::Counter, 3, 200'000, 4096, 211, 0}),
    [](const ::testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

class CounterRatesTest : public SimFixture {};

// Every rate from one to 40 events a microsecond on a sensor 333 columns wide and 7 rows high:
// runs start at every column modulo 32, go on past a row's end, change polarity often and are
// cut by small buffers. The words read the same in a strict reader as in the library's decoder,
// with vectors only in the sensor's own form.
TEST_F(CounterRatesTest, EveryRateReadsTheSameInAStrictReader) {
    constexpr uint64_t kTotal = 60'000;
    for (uint32_t per_us = 1; per_us <= 40; ++per_us) {
        SCOPED_TRACE("events per microsecond: " + std::to_string(per_us));
        // The fixture clears devices only between tests, so each rate has to remove the device of
        // the previous pass itself.
        simulator().unplugAll();
        // As 333 is 10 × 32 + 13, the end of a row never falls on a 32-column boundary. A buffer
        // of 1000 bytes holds at most 500 words.
        SimCameraConfig config = SimCameraConfig::evk4("RATES");
        config.width = 333;
        config.height = 7;
        config.events.events_per_second = 0;
        config.events.events_per_microsecond = per_us;
        config.events.total_events = kTotal;
        config.events.buffer_bytes = 1000;
        config.events.trigger_period_us = 61;
        auto device = simulator().plug(config);
        auto stream = eventStream(connect(device));
        ASSERT_EQ(stream->start(), 0);
        std::vector<uint8_t> words;
        // Nothing is decoded yet, so the stop condition uses the device's delivered count. Keeping
        // the raw words lets both readers work on identical input.
        drain(
            *stream, [&](const std::vector<uint8_t>& b) { words.insert(words.end(), b.begin(), b.end()); },
            [&] { return device->eventsDelivered() >= kTotal; });

        std::vector<Event2D> decoded;
        StreamDecoder decoder(*device);
        decoder.decoder().setEventsStreamHandleCallback(
            [&](Event2D* b, Event2D* e) { decoded.insert(decoded.end(), b, e); });
        decoder.decode(words);
        CounterChecker checker(config.width, config.height, per_us);
        checker.feed(decoded.data(), decoded.data() + decoded.size());
        EXPECT_EQ(checker.count(), kTotal);
        EXPECT_TRUE(checker.ok()) << "first wrong event " << checker.firstError();

        // The strict reader gets the bytes as received, without the swap or flip that
        // StreamDecoder can apply.
        const StrictEvt3Reader strict(words);
        EXPECT_EQ(strict.loneVectorWords(), 0u);
        EXPECT_EQ(strict.basesOffTheGrid(), 0u);
        EXPECT_EQ(strict.continuedGroups(), 0u);
        // Vector equality covers the number and order of events as well as their fields.
        EXPECT_TRUE(strict.events() == decoded);
    }
}

/// Decodes every buffer of a Payload stream until `total` events came.
std::vector<Event2D> decodePayloadStream(SimFixture& /*fixture*/,
                                         const std::shared_ptr<sim::SimDevice>& device, uint64_t total) {
    auto interface = UsbInterface::createUsbInterface(device->description());
    auto stream = std::make_unique<EventStream>(
        createDataTransferUniquePtr(interface, 2, 131072, 20, UsbDataTransferEndpoint::DvsData));
    StreamDecoder decoder(*device);
    std::vector<Event2D> events;
    decoder.decoder().setEventsStreamHandleCallback(
        [&](Event2D* b, Event2D* e) { events.insert(events.end(), b, e); });
    // A fatal gtest assertion cannot be used in a function that returns a value, so a failed start
    // yields an empty vector and the caller's size check reports it.
    if (stream->start() != 0) return events;
    drain(
        *stream, [&](const std::vector<uint8_t>& b) { decoder.decode(b); },
        [&] { return events.size() >= total; });
    return events;
}

class PayloadStreamTest : public SimFixture {};

TEST_F(PayloadStreamTest, RoundsRepeatTheEventsLaterInTime) {
    struct Case {
        const char* name;
        bool leading_time_low;
    };
    for (const Case c : {Case{"starts with EVT_TIME_HIGH", false}, Case{"starts with EVT_TIME_LOW", true}}) {
        SCOPED_TRACE(c.name);
        simulator().unplugAll();
        Evt3Encoder encoder;
        // Puts a low time word ahead of any high one, so that a round does not open with its time
        // base.
        if (c.leading_time_low) encoder.addWord(Evt3Encoder::word(Evt3Encoder::EVT_TIME_LOW, 5));
        std::vector<Event2D> round;
        // Times run from 10 to 10 + 39 × 250 = 9,760, crossing the 4096 µs boundaries at 4,096 and
        // 8,192.
        for (uint16_t i = 0; i < 40; ++i)
            round.emplace_back(i * 3, i, i % 2, 10 + i * 250);  // spans 3 epochs
        encoder.addEvents(round.data(), round.data() + round.size());

        SimCameraConfig config = SimCameraConfig::evk4("PL");
        config.events.content = EventContent::Payload;
        config.events.payload = encoder.take();
        config.events.events_per_second = 0;
        config.events.buffer_bytes = 64;  // rounds and buffers cut each other anywhere
        constexpr uint64_t kRounds = 7;
        config.events.total_events = kRounds * round.size();
        auto device = simulator().plug(config);

        const std::vector<Event2D> got = decodePayloadStream(*this, device, config.events.total_events);
        // Must be fatal, because the code below indexes into the second round.
        ASSERT_EQ(got.size(), kRounds * round.size());
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const Event2D& a, const Event2D& b) {
            return a.timestamp < b.timestamp;
        }));
        // Round r is round 0 shifted by r time-high spans.
        const uint64_t shift = got[round.size()].timestamp - got[0].timestamp;
        // Only the high part of the time may move between rounds, so the low 12 bits stay as
        // encoded. A round lasts 9,750 µs, so for the order to hold the shift must be at least 3 ×
        // 4096 = 12,288.
        EXPECT_EQ(shift % 4096, 0u);
        // Splits the index into round and position: event 95 is position 15 of round 2, expected
        // two shifts after event 15.
        for (size_t i = 0; i < got.size(); ++i) {
            const Event2D& first = got[i % round.size()];
            EXPECT_EQ(got[i],
                      Event2D(first.x, first.y, first.polarity, first.timestamp + (i / round.size()) * shift))
                << "event " << i;
        }
        EXPECT_EQ(device->eventsProduced(), config.events.total_events);
    }
}

TEST_F(PayloadStreamTest, RealRecordingRepeatsWithItsFigures) {
    QX_REQUIRE_SAMPLE(sample);
    std::ifstream file(sample, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t offset = 0;  // skip the "%" header lines
    while (offset < bytes.size() && bytes[offset] == '%') {
        while (offset < bytes.size() && bytes[offset] != '\n') ++offset;
        ++offset;
    }
    // Pins the header length before `offset` is used as an iterator distance. It also catches a
    // file without a final newline, where the loop steps one past the end, and data starting with
    // a '%' byte, which would be skipped as a header line.
    ASSERT_EQ(offset, 166u);

    SimCameraConfig config = SimCameraConfig::evk4("PL");
    config.events.content = EventContent::Payload;
    config.events.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end());
    config.events.events_per_second = 0;
    // Two full rounds of the recording, which is why the sums below are doubled: a repeat changes
    // timestamps but not coordinates or polarity.
    config.events.total_events = 2 * 219'596;
    auto device = simulator().plug(config);

    const std::vector<Event2D> got = decodePayloadStream(*this, device, config.events.total_events);
    ASSERT_EQ(got.size(), 2u * 219'596);
    uint64_t sum_x = 0, sum_y = 0, positive = 0;
    for (const Event2D& e : got) {
        sum_x += e.x;
        sum_y += e.y;
        positive += e.polarity != 0;
    }
    EXPECT_EQ(sum_x, 2u * 159'113'225);
    EXPECT_EQ(sum_y, 2u * 85'638'051);
    EXPECT_EQ(positive, 2u * 115'532);
    EXPECT_EQ(got.front().timestamp, 11'718'656u);
    // Index 219,595 is the last event of the first round, 8,801 µs after the first event. The next
    // one opens the second round and must be strictly later, while the sort check also accepts
    // equal times.
    EXPECT_EQ(got[219'595].timestamp, 11'727'457u);
    EXPECT_GT(got[219'596].timestamp, got[219'595].timestamp);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                               [](const Event2D& a, const Event2D& b) { return a.timestamp < b.timestamp; }));
}

TEST_F(PayloadStreamTest, EmptyPayloadSendsNothing) {
    SimCameraConfig config = SimCameraConfig::evk4("PL");
    config.events.content = EventContent::Payload;
    config.events.events_per_second = 0;
    auto device = simulator().plug(config);
    auto stream = eventStream(connect(device));
    ASSERT_EQ(stream->start(), 0);
    // Zero is the status drain() counts as an empty wait, as opposed to a negative one for an
    // ended stream: the device starts normally and stays silent.
    EXPECT_EQ(stream->waitNextBuffer(), 0);
}

}  // namespace
}  // namespace quorvex::test
