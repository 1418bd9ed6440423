/*
 * Runs the event stream from a simulated camera through transfer, EventStream and decoder into a
 * checker that knows the expected sequence. The fixture's open wires this chain, a test starts the
 * stream, and decodeUntil pulls buffers until enough events have arrived or the stream ends.
 * waitNextBuffer steers the flow: 1 announces a buffer, 0 means nothing came in time, and -1 means
 * the stream is stopped or its device is gone. Tests set faults on the device and compare its own
 * counters with what the host side received.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "SimFixture.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

using sim::CounterChecker;
using sim::EventSourceConfig;
using sim::SimCameraConfig;

using Clock = std::chrono::steady_clock;

// Holds one camera and its whole receiving chain. A test that needs another setup replaces single
// members, as the restart test does with the decoder, or builds its own local stream.
class EventStreamTest : public SimFixture {
protected:
    /// An EVK4 with the given source, connected, with its event stream.
    void open(const EventSourceConfig& events, SimCameraConfig config = SimCameraConfig::evk4("E4")) {
        config.events = events;
        device_ = simulator().plug(config);
        interface_ = connect(device_);
        ASSERT_TRUE(interface_);
        stream_ = eventStream(interface_);
        // The geometry here has to match checker_, which expects 1280x720 events; a different one
        // would make correct data look wrong.
        decoder_ = DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"));
        ASSERT_TRUE(decoder_);
        decoder_->setEventsStreamHandleCallback([this](Event2D* b, Event2D* e) { checker_.feed(b, e); });
    }

    static EventSourceConfig unpaced(uint64_t total, uint32_t buffer_bytes, uint32_t queue_buffers) {
        EventSourceConfig events;
        // A rate of 0 lets the consumer set the pace: the source waits when its queue is full, so
        // nothing is dropped. A total of 0 means the source does not end by itself.
        events.events_per_second = 0;
        events.total_events = total;
        events.buffer_bytes = buffer_bytes;
        events.queue_buffers = queue_buffers;
        return events;
    }

    // Gives 1 once the checker has seen the wanted number of events and -1 when the stream is
    // lost. The number counts from the checker's creation, not from this call, and can be overshot
    // because whole buffers are decoded.
    int decodeUntil(uint64_t events, int max_empty = 20) {
        return drain(
            *stream_, [this](const std::vector<uint8_t>& b) { decoder_->decode(b); },
            [this, events] { return checker_.count() >= events; }, max_empty);
    }

    // Members are destroyed in reverse order, so the stream goes before the interface and device
    // it reads from.
    std::shared_ptr<sim::SimDevice> device_;
    std::shared_ptr<Interface> interface_;
    std::unique_ptr<EventStream> stream_;
    std::unique_ptr<Decoder> decoder_;
    CounterChecker checker_{1280, 720, 1};
};

// The device sees each transfer of an endpoint from its creation to its destruction, and whether
// the host has started it.
TEST_F(EventStreamTest, TheDeviceSeesItsEndpointsTransfers) {
    using State = sim::SimDevice::EndpointState;
    // Leaves out the overrun count, which is checked on its own below.
    const auto same = [](State a, State b) { return a.transfers == b.transfers && a.started == b.started; };
    const auto events = [this] { return device_->endpointState(UsbDataTransferEndpoint::DvsData); };
    const auto frames = [this] { return device_->endpointState(UsbDataTransferEndpoint::ApsData); };

    device_ = simulator().plug(SimCameraConfig::kessar("KS"));
    interface_ = connect(device_);
    ASSERT_TRUE(interface_);
    EXPECT_TRUE(same(events(), State{0, 0}));

    auto first = eventStream(interface_);
    auto second = eventStream(interface_);
    // The buffer size is one 3840x2160 NV12 frame: 3840 * 2160 * 3 / 2 = 12,441,600 bytes.
    auto frame_stream = std::make_unique<EventStream>(
        createDataTransferUniquePtr(interface_, 2, 12441600, 1, UsbDataTransferEndpoint::ApsData));
    // Creating a transfer is enough to be counted; starting is tracked separately.
    EXPECT_TRUE(same(events(), State{2, 0}));
    EXPECT_TRUE(same(frames(), State{1, 0}));

    ASSERT_EQ(first->start(), 0);
    EXPECT_TRUE(same(events(), State{2, 1}));
    EXPECT_TRUE(same(frames(), State{1, 0})) << "the frame endpoint is not read";
    ASSERT_EQ(frame_stream->start(), 0);
    EXPECT_TRUE(same(frames(), State{1, 1}));
    ASSERT_EQ(first->stop(), 0);
    EXPECT_TRUE(same(events(), State{2, 0}));

    ASSERT_EQ(second->start(), 0);
    second.reset();  // destroyed while started
    // Destroying a started stream has to take back both numbers, from {2, 1} to {1, 0}. Otherwise
    // the device would go on believing that someone reads the endpoint.
    EXPECT_TRUE(same(events(), State{1, 0}));
    frame_stream.reset();
    EXPECT_EQ(events().overruns, 0u);
    first.reset();
    EXPECT_TRUE(same(events(), State{0, 0}));
    EXPECT_TRUE(same(frames(), State{0, 0}));
}

TEST_F(EventStreamTest, AStreamWithoutTransferNeverStarts) {
    // A failed createDataTransferUniquePtr yields null, so a stream may be built on nothing. It
    // then refuses to start, while stop still succeeds.
    EventStream stream(nullptr);
    EXPECT_EQ(stream.start(), -1);
    EXPECT_FALSE(stream.isRunning());
    EXPECT_EQ(stream.waitNextBuffer(), -1);
    EXPECT_FALSE(stream.getLatestBuffer().has_value());
    EXPECT_EQ(stream.overrunCount(), 0u);
    EXPECT_EQ(stream.stop(), 0);

    EXPECT_FALSE(createDataTransferUniquePtr(nullptr, 2, 131072, 20, UsbDataTransferEndpoint::DvsData));
}

TEST_F(EventStreamTest, EndpointsFollowTheDeviceKind) {
    auto evk4 = connect(simulator().plug(SimCameraConfig::evk4("E4")));
    EXPECT_TRUE(createDataTransferUniquePtr(evk4, 2, 131072, 20, UsbDataTransferEndpoint::DvsData));
    // A missing endpoint shows up as an empty pointer at creation, before any stream exists.
    EXPECT_FALSE(createDataTransferUniquePtr(evk4, 2, 131072, 20, UsbDataTransferEndpoint::ApsData));

    // The fusion camera's frame endpoint exists and is silent while "aps_ctrl" is off.
    auto kessar = connect(simulator().plug(SimCameraConfig::kessar("KS")));
    EventStream frames(createDataTransferUniquePtr(kessar, 2, 1 << 20, 1, UsbDataTransferEndpoint::ApsData));
    ASSERT_EQ(frames.start(), 0);
    EXPECT_EQ(frames.waitNextBuffer(), 0);
}

TEST_F(EventStreamTest, UnpacedStreamHandsOutEveryBufferOnceInOrder) {
    constexpr uint64_t kTotal = 400'000;
    // Two buffers of 2048 bytes hold far less than 400,000 events, so the run can finish only if
    // the source repeatedly waits for space.
    open(unpaced(kTotal, 2048, 2));            // a small queue: the producer must wait for the consumer
    EXPECT_EQ(stream_->waitNextBuffer(), -1);  // not started
    ASSERT_EQ(stream_->start(), 0);
    EXPECT_EQ(stream_->start(), 0);  // already running
    EXPECT_TRUE(stream_->isRunning());

    // An announced buffer stays announced until it is taken.
    ASSERT_EQ(stream_->waitNextBuffer(), 1);
    ASSERT_EQ(stream_->waitNextBuffer(), 1);
    auto first = stream_->getLatestBuffer();
    // Two checks in one: the optional holds a value, and the pointer inside it is not null.
    ASSERT_TRUE(first && *first);
    // A second take without a new wait gives nothing, even though the source may have refilled the
    // queue meanwhile.
    EXPECT_FALSE(stream_->getLatestBuffer().has_value());
    EXPECT_LE((*first)->size(), 2048u);
    // This buffer holds the start of the sequence; without decoding it the checker would see a gap
    // at its first event.
    decoder_->decode(**first);

    decodeUntil(kTotal);
    EXPECT_EQ(checker_.count(), kTotal);
    EXPECT_TRUE(checker_.ok()) << "first wrong event " << checker_.firstError();
    // A finished source is not an error: the device is still connected, so the wait ends with 0
    // and not -1.
    EXPECT_EQ(stream_->waitNextBuffer(), 0);  // the source has finished
    EXPECT_EQ(stream_->overrunCount(), 0u);
    EXPECT_EQ(device_->eventsLost(), 0u);
    EXPECT_EQ(device_->eventsProduced(), kTotal);
    EXPECT_EQ(device_->eventsDelivered(), kTotal);
    EXPECT_EQ(stream_->stop(), 0);
    EXPECT_EQ(stream_->waitNextBuffer(), -1);
}

TEST_F(EventStreamTest, WaitIsBoundedWhileTheDeviceStalls) {
    open(unpaced(0, 4096, 4));
    // Set before start, so that no buffer can slip through ahead of the stall.
    device_->faults().stall = true;
    ASSERT_EQ(stream_->start(), 0);
    const auto before = Clock::now();
    EXPECT_EQ(stream_->waitNextBuffer(), 0);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_TRUE(interface_->isConnected());

    device_->faults().stall = false;
    EXPECT_EQ(decodeUntil(10'000), 1);
    // The sequence still begins at event 0, so the stall delayed events without losing any.
    EXPECT_TRUE(checker_.ok());
}

TEST_F(EventStreamTest, DeviceLostMidStreamEndsTheStream) {
    constexpr uint64_t kCut = 150'000;
    open(unpaced(0, 4096, 8));
    device_->faults().disconnect_after_events = kCut;
    ASSERT_EQ(stream_->start(), 0);
    // The target is the largest 64-bit number and cannot be reached, so the loop ends through the
    // lost device.
    EXPECT_EQ(decodeUntil(~uint64_t{0}), -1);
    EXPECT_FALSE(interface_->isConnected());
    EXPECT_EQ(device_->eventsProduced(), kCut);
    // Events produced just before the cut may not reach the host, hence no exact count; those that
    // do arrive must be in sequence.
    EXPECT_LE(checker_.count(), kCut);
    EXPECT_TRUE(checker_.ok());
    EXPECT_EQ(stream_->waitNextBuffer(), -1);
    EXPECT_EQ(stream_->stop(), 0);
    // A lost device is not picked up again: the stream refuses to restart.
    EXPECT_EQ(stream_->start(), -1);
}

TEST_F(EventStreamTest, UnplugWakesAWaitingConsumer) {
    open(unpaced(0, 4096, 4));
    device_->faults().stall = true;
    ASSERT_EQ(stream_->start(), 0);
    std::atomic<bool> waiting{false};
    auto consumer = std::async(std::launch::async, [&] {
        int status = 0;
        // During the stall the waits time out with 0, so the loop waits again until a negative
        // status ends it.
        while (status >= 0) {
            // Set before the call, so the unplug may come just before or during the wait. Both
            // have to end in -1.
            waiting = true;
            status = stream_->waitNextBuffer();
        }
        return status;
    });
    while (!waiting) std::this_thread::yield();
    simulator().unplug("E4");
    ASSERT_EQ(consumer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(consumer.get(), -1);
    EXPECT_FALSE(interface_->isConnected());
}

TEST_F(EventStreamTest, PacedStreamCountsTheBuffersASlowConsumerMissed) {
    // Created before the stream starts, so that the first overrun warning is captured.
    LogCapture log;
    EventSourceConfig events;
    events.events_per_second = 50'000'000;
    events.buffer_bytes = 4096;
    events.queue_buffers = 4;
    open(events);
    ASSERT_EQ(stream_->start(), 0);

    // Take nothing until the device has had to drop data.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Polls the device's own loss counter instead of sleeping a fixed time, so the test does not
    // depend on how fast the machine fills four buffers.
    while (device_->eventsLost() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(device_->eventsLost(), 0u);
    EXPECT_GT(stream_->overrunCount(), 0u);
    EXPECT_GE(device_->endpointState(UsbDataTransferEndpoint::DvsData).overruns, stream_->overrunCount())
        << "the device sees the same overruns";

    // What comes afterwards shows the gap, and the stream says so.
    ASSERT_EQ(stream_->waitNextBuffer(), 1);
    EXPECT_TRUE(log.contains(LogLevelType::Warning, "overrun"));
    // The target is relative to the current count, which makes the decoder read well past the gap.
    decodeUntil(checker_.count() + 100'000);
    EXPECT_FALSE(checker_.ok());
    size_t reports = 0;
    // The comparison adds 1 for a record that mentions an overrun and 0 for others.
    for (const LogRecord& r : log.records()) reports += r.text.find("overrun") != std::string::npos;
    EXPECT_EQ(reports, 1u);  // the first loss is reported, the count tells the rest
}

TEST_F(EventStreamTest, PacedStreamIsNoFasterThanItsRate) {
    EventSourceConfig events;
    events.events_per_second = 1'000'000;
    open(events);
    // Read before start, so startup time can only lengthen the measured span and not break the
    // lower bound.
    const auto before = Clock::now();
    ASSERT_EQ(stream_->start(), 0);
    ASSERT_EQ(decodeUntil(50'000), 1);
    // 50,000 events at 1,000,000 per second cannot come in much less than 50 ms.
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(45));
    EXPECT_TRUE(checker_.ok());
    EXPECT_EQ(stream_->overrunCount(), 0u);
}

TEST_F(EventStreamTest, StartAndStopFromOtherThreadsWhileConsuming) {
    open(unpaced(0, 8192, 4));
    std::atomic<bool> done{false};
    std::atomic<uint64_t> buffers{0};
    std::thread consumer([&] {
        while (!done) {
            if (stream_->waitNextBuffer() == 1) {
                // The other threads can stop the stream between the wait and this take, so an
                // empty result is normal here.
                if (auto b = stream_->getLatestBuffer(); b && *b) buffers += 1;
            } else {
                std::this_thread::yield();
            }
        }
    });
    auto toggle = [&] {
        for (int i = 0; i < 40; ++i) {
            // Results are ignored on purpose: with two threads toggling, either may find the
            // stream already started or already stopped.
            stream_->start();
            std::this_thread::yield();
            stream_->stop();
        }
    };
    std::thread a(toggle);
    std::thread b(toggle);
    a.join();
    b.join();
    ASSERT_EQ(stream_->start(), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // A baseline taken after the toggling, so buffers counted earlier cannot satisfy the check.
    const uint64_t seen = buffers;
    while (buffers < seen + 10 && Clock::now() < deadline) std::this_thread::yield();
    // Set before stop, so that a consumer released from its wait sees the flag and leaves its
    // loop.
    done = true;
    stream_->stop();
    consumer.join();
    EXPECT_GE(buffers.load(), seen + 10);  // the stream still works
    EXPECT_EQ(stream_->overrunCount(), 0u);
}

TEST_F(EventStreamTest, RestartWithoutChangeContinuesTheSequence) {
    open(unpaced(0, 4096, 4));
    uint64_t last_before = 0;
    for (int round = 0; round < 3; ++round) {
        // A fresh decoder each time: it must not be the one keeping time from going back.
        auto decoder =
            DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"));
        std::vector<Event2D> got;
        decoder->setEventsStreamHandleCallback([&](Event2D* b, Event2D* e) { got.insert(got.end(), b, e); });
        ASSERT_EQ(stream_->start(), 0);
        drain(
            *stream_, [&](const std::vector<uint8_t>& b) { decoder->decode(b); },
            [&] { return got.size() >= 20'000; });
        ASSERT_EQ(stream_->stop(), 0);
        ASSERT_FALSE(got.empty());
        if (round > 0) {
            // Strictly greater: a restart may skip ahead but must neither repeat the last event
            // nor go back to time 0.
            EXPECT_GT(got.front().timestamp, last_before) << "round " << round;
        }
        // Within a run the events are the sequence from wherever it stood.
        const uint64_t k0 = got.front().timestamp;  // one event per microsecond from time 0
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], sim::CounterPattern::event(k0 + i, 1280, 720, 1));
        last_before = got.back().timestamp;
    }
}

TEST_F(EventStreamTest, RestartAfterAContentChangeBeginsTheNewSequence) {
    open(unpaced(0, 4096, 4));
    ASSERT_EQ(stream_->start(), 0);
    decodeUntil(5'000);
    ASSERT_EQ(stream_->stop(), 0);

    EventSourceConfig next = unpaced(20'000, 4096, 4);
    next.start_timestamp = 1'000'000;
    next.events_per_microsecond = 4;
    // Changed while the stream is stopped; the next start then begins the new content at its first
    // event.
    device_->setEventSource(next);
    ASSERT_EQ(stream_->start(), 0);
    // EVT3 decoding keeps state between buffers, so the new sequence gets a decoder that has seen
    // nothing of the old one.
    decoder_ = DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"));
    // Four events share a microsecond: the last one, index 19,999, carries 1,000,000 + 19999 / 4 =
    // 1,004,999.
    CounterChecker checker(1280, 720, 4, 1'000'000);
    // The callback refers to a local checker while the decoder is a member, so nothing may be
    // decoded after this test body ends.
    decoder_->setEventsStreamHandleCallback([&](Event2D* b, Event2D* e) { checker.feed(b, e); });
    drain(
        *stream_, [this](const std::vector<uint8_t>& b) { decoder_->decode(b); },
        [&] { return checker.count() >= 20'000; });
    EXPECT_EQ(checker.count(), 20'000u);
    EXPECT_TRUE(checker.ok()) << checker.firstError();
}

TEST_F(EventStreamTest, EthernetCameraSendsOnlyWithItsEventStreamOn) {
    open(unpaced(0, 4096, 4), SimCameraConfig::ormalynEth("OR"));
    ASSERT_EQ(stream_->start(), 0);
    // The host side is running, yet the camera stays silent: starting the stream does not switch
    // on sending.
    EXPECT_EQ(stream_->waitNextBuffer(), 0);
    auto* eth = dynamic_cast<EthInterface*>(interface_.get());
    ASSERT_NE(eth, nullptr);
    ASSERT_TRUE(eth->setEventStream(true));
    EXPECT_EQ(decodeUntil(10'000), 1);
    // The sequence is complete from event 0, so nothing was used up while sending was off.
    EXPECT_TRUE(checker_.ok());
}

}  // namespace
}  // namespace quorvex::test
