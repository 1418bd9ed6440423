/*
 * Checks the pieces around the decoder: the parsing of format text, the factory that picks a
 * decoder from it, the search for a timestamp in sorted events, and reading a decoder's state from
 * a second thread. The first three run small tables or single calls against fixed answers. The
 * thread test encodes its own stream, decodes it in blocks on the main thread while a reader polls
 * the time and the counters, and compares the final totals once the reader has been joined.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "DecoderTestUtil.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex {
namespace {

// Width and height are what the parser leaves behind even for rejected text, so an invalid row
// still pins both numbers.
struct FormatCase {
    const char* text;
    bool valid;
    uint16_t width;
    uint16_t height;
};

TEST(RawEventStreamFormatTest, ParsesEncodingAndGeometry) {
    // An unknown encoding keeps its geometry, while a missing, zero, malformed or too large number
    // gives 0. For example 70000 does not fit 16 bits and must come out as 0, not wrapped to 4464.
    const FormatCase cases[] = {
        {"EVT3;height=720;width=1280", true, 1280, 720},
        {"EVT3;height=320;width=320", true, 320, 320},
        {"EVT3;width=640;height=480", true, 640, 480},
        {" EVT3 ; height = 10 ; width = 20 ", true, 20, 10},
        {"EVT3;height=720;width=1280;extra=1", true, 1280, 720},
        {"EVT2;height=720;width=1280", false, 1280, 720},
        {"EVT3;height=720", false, 0, 720},
        {"EVT3;height=0;width=1280", false, 1280, 0},
        {"EVT3;height=72x;width=1280", false, 1280, 0},
        {"EVT3;height=70000;width=1280", false, 1280, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        const RawEventStreamFormat f(c.text);
        EXPECT_EQ(f.valid(), c.valid) << c.text;
        EXPECT_EQ(f.width(), c.width) << c.text;
        EXPECT_EQ(f.height(), c.height) << c.text;
        EXPECT_EQ(f.format(), c.text);
    }
    EXPECT_EQ(RawEventStreamFormat("EVT3;height=720;width=1280").encoding(), "EVT3");
}

TEST(DecoderFactoryTest, MakesAnEvt3DecoderOrLogsWhyNot) {
    auto d = DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=320;width=320"));
    ASSERT_TRUE(d);
    EXPECT_NE(dynamic_cast<EVT3Decoder*>(d.get()), nullptr);
    EXPECT_EQ(d->width(), 320);
    EXPECT_EQ(d->height(), 320);
    EXPECT_EQ(d->getBytesPerWord(), 2u);

    // The capture has to exist before the failing call, or the error logged inside that call would
    // be missed.
    LogCapture cap;
    EXPECT_FALSE(DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT21;height=1;width=1")));
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "EVT21;height=1;width=1"));
}

TEST(BinarySearchTimestampTest, FindsTheFirstEventAtOrAfter) {
    std::vector<Event2D> ev = {{0, 0, 0, 10}, {1, 0, 0, 20}, {2, 0, 0, 20}, {3, 0, 0, 20}, {4, 0, 0, 30}};
    Event2D* b = ev.data();
    Event2D* e = ev.data() + ev.size();
    const struct {
        uint64_t t;
        // Among equal times the first one wins: 20 gives index 1, not 2 or 3. A time past the last
        // event, 31, gives 5, which is the end pointer.
        ptrdiff_t index;
    } cases[] = {{0, 0}, {10, 0}, {11, 1}, {20, 1}, {21, 4}, {30, 4}, {31, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(binarySearchTimestamp(c.t, b, e) - b, c.index) << c.t;
        const Event2D* cb = b;
        EXPECT_EQ(binarySearchTimestamp(c.t, cb, static_cast<const Event2D*>(e)) - cb, c.index) << c.t;
    }
    // An empty range returns its own end, so nothing is dereferenced.
    EXPECT_EQ(binarySearchTimestamp(5, b, b), b);
}

// The time and the counters are read by another thread while a stream is decoded: run under
// ThreadSanitizer this shows the reads are safe; the readings must only ever rise.
TEST(DecoderThreadTest, TimeAndCountersReadableWhileDecoding) {
    // Each round adds three events at time t * 10 and one word the decoder skips. 20000 rounds
    // therefore give 60000 events, 20000 skipped words and a last time of 19999 * 10 = 199990.
    Evt3Encoder enc;
    for (uint64_t t = 0; t < 20000; ++t) {
        const Event2D run[3] = {{1, 1, 1, t * 10}, {2, 1, 1, t * 10}, {9, 1, 1, t * 10}};
        enc.addEvents(run, run + 3);
        enc.addWord(0x9999);
    }
    const auto bytes = enc.take();
    EVT3Decoder d(1280, 720);
    d.setEventsStreamHandleCallback([](Event2D*, Event2D*) {});

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    // Plain variables are enough here: only the reader writes them while it runs, and the main
    // thread looks at them after join, which orders the accesses.
    bool rising = true;
    uint64_t readings = 0;
    std::thread reader([&] {
        uint64_t t = 0, a = 0, b = 0;
        started.store(true, std::memory_order_release);
        // The body runs before the flag is tested, so there is at least one reading even if
        // decoding finishes first.
        do {
            const uint64_t nt = d.getCurrentTimestamp(), na = d.getStatisticA(), nb = d.getStatisticB();
            rising = rising && nt >= t && na >= a && nb >= b;
            t = nt;
            a = na;
            b = nb;
            ++readings;
        } while (!done.load(std::memory_order_acquire));
    });
    while (!started.load(std::memory_order_acquire)) std::this_thread::yield();
    uint64_t total = 0;
    // 998 bytes are 499 whole words, so no word is split between calls; the minimum stops the last
    // block at the end of the data.
    for (size_t pos = 0; pos < bytes.size(); pos += 998) {
        total += d.decode(bytes.data() + pos, bytes.data() + std::min(bytes.size(), pos + 998));
    }
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_TRUE(rising);
    EXPECT_GT(readings, 0u);
    EXPECT_EQ(total, 60000u);
    EXPECT_EQ(d.getStatisticA(), 60000u);
    EXPECT_EQ(d.getStatisticB(), 20000u);
    EXPECT_EQ(d.getCurrentTimestamp(), 199990u);
}

}  // namespace
}  // namespace quorvex
