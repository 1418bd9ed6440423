// The simulated fusion camera's streams: frames on their endpoint, exposure edges in the event
// stream, the two in step on the device clock, and the faults of each.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimFixture.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

using sim::FrameCode;
using sim::FrameSourceConfig;
using sim::SimCameraConfig;
namespace board = sim::board;

/// A fusion camera with both endpoints as its sensor drivers open them: the frame endpoint
/// (queue of one frame) and the event endpoint, decoded as the camera decodes it.
class FusionRig {
public:
    explicit FusionRig(SimCameraConfig config)
        : device(sim::Simulator::instance().plug(std::move(config))),
          interface(UsbInterface::createUsbFusionInterface(device->description())),
          frames(createDataTransferUniquePtr(interface, 2, static_cast<uint32_t>(FrameCode::kNv12Bytes), 1,
                                             UsbDataTransferEndpoint::ApsData)),
          events(createDataTransferUniquePtr(interface, 2, 131072, 20, UsbDataTransferEndpoint::DvsData)),
          decoder(DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"))) {
        decoder->setFlipX(true);
        decoder->setTriggerInCallback(
            [this](EventTriggerIn t) { (t.polarity == 1 ? exposure_edges : other_edges).push_back(t); });
    }

    /// Starts both streams as the fusion camera does: events first, then the frame output.
    void start() {
        ASSERT_EQ(events.start(), 0);
        ASSERT_EQ(frames.start(), 0);
        frameOutput(true);
    }

    /// The frame output switch, written as the frame sensor writes it.
    void frameOutput(bool on) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(on ? 1 : 0), 0, 0, 0};
        ASSERT_EQ(interface->writeRegisterData(board::kApsCtrlAddress, bytes, 4), 0);
    }

    /// Takes and decodes one event buffer: 1, or 0 when none came, -1 when the stream ended.
    int takeEvents() {
        const int16_t status = events.waitNextBuffer();
        if (status != 1) return status;
        auto buffer = events.getLatestBuffer();
        if (!buffer || !*buffer) return 0;
        convertEndian(**buffer);
        decoder->decode(**buffer);
        return 1;
    }

    /// Takes event buffers until `done`, the stream ends, or nothing comes for a long while.
    template <typename Done>
    void takeEventsUntil(Done done) {
        int empty = 0;
        while (!done()) {
            const int status = takeEvents();
            if (status < 0) return;
            empty = status == 0 ? empty + 1 : 0;
            if (empty >= 50) return;
        }
    }
    /// Every event the device has to give (a configured total), or until the stream ends.
    void takeAllEvents() {
        const uint64_t total = device->config().events.total_events;
        takeEventsUntil([&] { return total != 0 && device->eventsDelivered() >= total; });
    }
    void takeEdges(size_t count) {
        takeEventsUntil([&] { return exposure_edges.size() >= count; });
    }

    /// The next frame, or none when `waits` waits in a row brought nothing or the stream ended.
    std::optional<RawBuffer> takeFrame(int waits = 50) {
        for (int i = 0; i < waits; ++i) {
            const int16_t status = frames.waitNextBuffer();
            if (status < 0) return std::nullopt;
            if (status == 1) return frames.getLatestBuffer();
        }
        return std::nullopt;
    }

    /// Frames until `count` came (or none comes for a while); their indices.
    std::vector<uint32_t> takeFrames(size_t count) {
        std::vector<uint32_t> indices;
        while (indices.size() < count) {
            const auto frame = takeFrame();
            if (!frame) break;
            indices.push_back(FrameCode::readNv12(**frame).value_or(~0u));
        }
        return indices;
    }

    std::shared_ptr<sim::SimDevice> device;
    std::shared_ptr<Interface> interface;
    EventStream frames;
    EventStream events;
    std::unique_ptr<Decoder> decoder;
    std::vector<EventTriggerIn> exposure_edges;
    std::vector<EventTriggerIn> other_edges;
};

/// A kessar camera whose events run unpaced for `device_seconds` of device time.
SimCameraConfig unpaced(double device_seconds, uint64_t exposure_start = 5000) {
    SimCameraConfig config = SimCameraConfig::kessar("KS");
    config.events.events_per_second = 0;
    config.events.total_events = static_cast<uint64_t>(device_seconds * 1e6);
    config.frames.exposure_start = exposure_start;
    return config;
}

/// Exposure edges (value 1) at the device times of the given slots.
std::vector<EventTriggerIn> exposureEdgesAt(const FrameSourceConfig& frames,
                                            const std::vector<uint64_t>& slots) {
    std::vector<EventTriggerIn> edges;
    for (const uint64_t k : slots) edges.emplace_back(kExposureTriggerChannel, 1, frames.edgeTime(k));
    return edges;
}

/// first, first + 1, ..., end - 1.
template <typename T>
std::vector<T> range(uint64_t first, uint64_t end) {
    std::vector<T> values;
    for (uint64_t v = first; v < end; ++v) values.push_back(static_cast<T>(v));
    return values;
}
/// Frame indices and exposure slots.
std::vector<uint32_t> frameRange(uint64_t first, uint64_t end) { return range<uint32_t>(first, end); }
std::vector<uint64_t> slotRange(uint64_t first, uint64_t end) { return range<uint64_t>(first, end); }

/// Exposure slots whose time falls within the events of `config` (from time 0).
uint64_t slotsWithin(const SimCameraConfig& config) {
    const uint64_t last = config.events.total_events - 1;
    const FrameSourceConfig& f = config.frames;
    return last < f.exposure_start ? 0 : (last - f.exposure_start) / f.periodUs() + 1;
}

using FusionStreamTest = SimFixture;

TEST_F(FusionStreamTest, FramesAndExposureEdgesStayInStepOnTheDeviceClock) {
    const SimCameraConfig config = unpaced(3.0);
    FusionRig rig(config);
    rig.start();

    // One event buffer at a time: frame n may come only once edge n + 1 was taken, and then
    // does come.
    std::vector<uint32_t> indices;
    while (rig.device->eventsDelivered() < config.events.total_events) {
        ASSERT_EQ(rig.takeEvents(), 1);
        const size_t edges = rig.exposure_edges.size();
        ASSERT_LE(rig.device->framesProduced(), edges > 0 ? edges - 1 : 0) << "a frame ahead of its edge";
        while (indices.size() + 1 < edges) {
            const auto frame = rig.takeFrame();
            ASSERT_TRUE(frame) << "frame " << indices.size() << " never came";
            ASSERT_EQ((*frame)->size(), FrameCode::kNv12Bytes);
            indices.push_back(FrameCode::readNv12(**frame).value_or(~0u));
        }
    }
    const uint64_t slots = slotsWithin(config);
    ASSERT_EQ(slots, 90u);
    EXPECT_EQ(rig.exposure_edges, exposureEdgesAt(config.frames, slotRange(0, slots)));
    EXPECT_TRUE(rig.other_edges.empty());
    EXPECT_EQ(indices, frameRange(0, slots - 1));
    // The last edge's frame would need one more edge: none comes.
    EXPECT_FALSE(rig.takeFrame(2));
    EXPECT_EQ(rig.device->framesProduced(), slots - 1);
    EXPECT_EQ(rig.device->framesDelivered(), slots - 1);
    EXPECT_EQ(rig.frames.overrunCount(), 0u);
    // The device reports the run as a test sees it, also once it ended.
    for (const bool running : {true, false}) {
        const sim::SimDevice::ExposureRun run = rig.device->exposureRun();
        EXPECT_EQ(run.active, running);
        EXPECT_EQ(run.first_slot, 0u);
        EXPECT_EQ(run.edges_delivered, slots);
        rig.events.stop();
    }
}

TEST_F(FusionStreamTest, FramesWaitForTheirConsumerAndAreNotDropped) {
    const SimCameraConfig config = unpaced(2.0);
    FusionRig rig(config);
    rig.start();
    rig.takeAllEvents();  // every edge taken before the first frame is
    const uint64_t slots = slotsWithin(config);
    EXPECT_EQ(rig.exposure_edges.size(), slots);
    EXPECT_EQ(rig.takeFrames(slots - 1), frameRange(0, slots - 1));
    EXPECT_FALSE(rig.takeFrame(2));
    EXPECT_EQ(rig.frames.overrunCount(), 0u);
}

TEST_F(FusionStreamTest, EachRunNumbersItsEdgesAndFramesAfresh) {
    SimCameraConfig config = unpaced(4.0, 0);
    config.events.queue_buffers = 2;  // the producer stays close to the consumer
    FusionRig rig(config);
    rig.start();
    rig.takeEdges(10);
    ASSERT_GE(rig.exposure_edges.size(), 10u);
    EXPECT_EQ(rig.takeFrames(rig.exposure_edges.size() - 1), frameRange(0, rig.exposure_edges.size() - 1));

    // A new run of the event stream: its first edge is the next one on the device clock, and
    // frames count from 0 again, one edge behind.
    rig.frameOutput(false);
    rig.events.stop();
    const size_t first_run = rig.exposure_edges.size();
    ASSERT_EQ(rig.events.start(), 0);
    rig.frameOutput(true);
    rig.takeEdges(first_run + 5);
    ASSERT_GE(rig.exposure_edges.size(), first_run + 5);
    const uint64_t first =
        (rig.exposure_edges[first_run].timestamp - config.frames.exposure_start) / config.frames.periodUs();
    EXPECT_GE(first, first_run) << "the edges dropped with the stopped stream stay passed";
    EXPECT_EQ(rig.device->exposureRun().first_slot, first);
    for (size_t i = first_run; i < rig.exposure_edges.size(); ++i)
        EXPECT_EQ(rig.exposure_edges[i].timestamp, config.frames.edgeTime(first + (i - first_run))) << i;
    EXPECT_EQ(rig.takeFrames(4), frameRange(0, 4));
}

TEST_F(FusionStreamTest, EventOutputFollowsTheEnableFramesAndLetsTheFramesCatchUp) {
    // As the camera stops: events off first, then the frames once they caught up. Real time.
    SimCameraConfig config = SimCameraConfig::kessar("KS");
    config.frames.exposure_start = 0;
    FusionRig rig(config);
    auto* usb = dynamic_cast<UsbInterface*>(rig.interface.get());
    ASSERT_NE(usb, nullptr);
    auto eventOutput = [&](bool on) {
        for (const uint32_t property :
             {sim::SimDevice::kEventEnableProperty, sim::SimDevice::kEventStartProperty}) {
            CtrlFrame frame(property);
            frame.push_back32(0);
            frame.push_back32(on ? 1 : 0);
            ASSERT_TRUE(usb->transferFrame(frame));
        }
    };
    eventOutput(true);
    rig.start();
    std::atomic<bool> done{false};
    std::thread events([&] {
        while (!done) rig.takeEvents();
    });
    std::vector<uint32_t> indices = rig.takeFrames(3);
    eventOutput(false);
    EXPECT_FALSE(rig.device->eventOutputOn());
    done = true;
    events.join();
    // What the device had queued still comes; then nothing more.
    for (int empty = 0; empty < 2;) {
        const int status = rig.takeEvents();
        ASSERT_GE(status, 0);
        empty = status == 0 ? empty + 1 : 0;
    }
    const uint64_t produced = rig.device->eventsProduced();
    const uint64_t edges = rig.exposure_edges.size();
    ASSERT_GE(edges, 4u);
    EXPECT_EQ(rig.device->exposureRun().edges_delivered, edges);
    const std::vector<uint32_t> rest = rig.takeFrames(edges - 1 - indices.size());
    indices.insert(indices.end(), rest.begin(), rest.end());
    EXPECT_EQ(indices, frameRange(0, edges - 1));
    EXPECT_FALSE(rig.takeFrame(2));
    EXPECT_EQ(rig.device->eventsProduced(), produced) << "events while the output was off";

    // Switched on again, the stream goes on where its device time stood.
    eventOutput(true);
    rig.takeEventsUntil([&] { return rig.device->eventsProduced() > produced; });
    EXPECT_GT(rig.device->eventsProduced(), produced);
}

TEST_F(FusionStreamTest, FrameOutputFollowsApsCtrlAndTheStream) {
    SimCameraConfig config = SimCameraConfig::kessar("KS");
    config.frames.paced = false;  // frames alone, as fast as they are taken
    FusionRig rig(config);
    ASSERT_EQ(rig.frames.start(), 0);
    EXPECT_FALSE(rig.takeFrame(2)) << "no frames while aps_ctrl is 0";
    EXPECT_EQ(rig.device->framesProduced(), 0u);

    rig.frameOutput(true);
    EXPECT_EQ(rig.takeFrames(5), frameRange(0, 5));
    rig.frameOutput(false);
    // At most the frames already made come after the switch; then none.
    int late = 0;
    while (rig.takeFrame(2)) ASSERT_LE(++late, 2);

    // A stopped stream sends nothing; a new start of frames alone counts from 0 again.
    rig.frames.stop();
    rig.frameOutput(true);
    EXPECT_EQ(rig.frames.waitNextBuffer(), -1);
    ASSERT_EQ(rig.frames.start(), 0);
    EXPECT_EQ(rig.takeFrames(3), frameRange(0, 3));
}

TEST_F(FusionStreamTest, FramesAlonePaceThemselves) {
    SimCameraConfig config = SimCameraConfig::kessar("KS");
    config.frames.frames_per_second = 50;  // 20 ms apart
    FusionRig rig(config);
    rig.frameOutput(true);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(rig.frames.start(), 0);
    EXPECT_EQ(rig.takeFrames(6), frameRange(0, 6));
    // Frame n is never made before n + 1 periods have passed (no upper bound: a loaded machine
    // is slow).
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(6 * 20));
}

TEST_F(FusionStreamTest, FramesFollowARealTimeEventStream) {
    SimCameraConfig config = SimCameraConfig::kessar("KS");  // 1 M events/s, 1 event/µs: real time
    config.frames.exposure_start = 0;
    FusionRig rig(config);
    const auto started = std::chrono::steady_clock::now();
    rig.start();
    std::atomic<bool> done{false};
    std::thread events([&] {
        while (!done) rig.takeEvents();
    });
    const std::vector<uint32_t> indices = rig.takeFrames(4);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    done = true;
    events.join();
    EXPECT_EQ(indices, frameRange(0, 4));
    // Frame 3 needs edge 4, which the device reaches after 4 periods of its clock.
    EXPECT_GE(elapsed, std::chrono::microseconds(config.frames.edgeTime(4)));
}

TEST_F(FusionStreamTest, FallingEdgesComeOnRequestBetweenTheExposureEdges) {
    SimCameraConfig config = unpaced(1.0, 0);
    config.frames.falling_edge_delay_us = 2500;
    config.frames.falling_edge_every = 2;
    config.events.trigger_period_us = 33'333;  // test edges on the exposure edges' microseconds
    FusionRig rig(config);
    ASSERT_EQ(rig.events.start(), 0);
    rig.takeAllEvents();

    const uint64_t slots = slotsWithin(config);
    std::vector<EventTriggerIn> expected_exposure = exposureEdgesAt(config.frames, slotRange(0, slots));
    std::vector<EventTriggerIn> expected_others;
    for (uint64_t k = 0; k < slots; ++k) {
        // The test edges alternate, starting rising: the rising ones count as exposure-like.
        if (k % 2 == 1)
            expected_others.emplace_back(0, 0, k * 33'333);
        else
            expected_exposure.emplace_back(0, 1, k * 33'333);
        if (k % 2 == 0 && config.frames.edgeTime(k) + 2500 < config.events.total_events)
            expected_others.emplace_back(kExposureTriggerChannel, 0, config.frames.edgeTime(k) + 2500);
    }
    auto byTime = [](const EventTriggerIn& a, const EventTriggerIn& b) { return a.timestamp < b.timestamp; };
    std::stable_sort(expected_exposure.begin(), expected_exposure.end(), byTime);
    std::stable_sort(expected_others.begin(), expected_others.end(), byTime);
    EXPECT_EQ(rig.exposure_edges, expected_exposure);
    EXPECT_EQ(rig.other_edges, expected_others);

    // A delay of a whole period would pass the next edge: refused with a warning, no falling edges.
    sim::Simulator::instance().unplugAll();
    config.frames.falling_edge_delay_us = config.frames.periodUs();
    config.events.trigger_period_us = 0;
    LogCapture log;
    FusionRig late(config);
    ASSERT_EQ(late.events.start(), 0);
    late.takeAllEvents();
    EXPECT_EQ(late.exposure_edges.size(), slots);
    EXPECT_TRUE(late.other_edges.empty());
    EXPECT_TRUE(log.contains(LogLevelType::Warning, "would pass the next edge"));
}

TEST_F(FusionStreamTest, WithoutAnOpenFrameEndpointTheEventsCarryNoExposureEdges) {
    SimCameraConfig config = unpaced(0.5);
    auto device = simulator().plug(config);
    auto interface = connect(device);
    auto events = eventStream(interface);
    auto decoder = DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"));
    size_t edges = 0;
    decoder->setTriggerInCallback([&](EventTriggerIn) { ++edges; });
    ASSERT_EQ(events->start(), 0);
    drain(
        *events,
        [&](const std::vector<uint8_t>& b) {
            std::vector<uint8_t> copy = b;
            convertEndian(copy);
            decoder->decode(copy);
        },
        [] { return false; }, 3);
    EXPECT_EQ(edges, 0u);
    EXPECT_EQ(device->eventsDelivered(), config.events.total_events);

    // Switched off in the configuration, an open frame endpoint does not add them either.
    sim::Simulator::instance().unplugAll();
    config.frames.exposure_edges = false;
    FusionRig rig(config);
    ASSERT_EQ(rig.events.start(), 0);
    rig.takeAllEvents();
    EXPECT_TRUE(rig.exposure_edges.empty());
}

// --- Faults ------------------------------------------------------------------------------------

struct FrameFaultCase {
    const char* name;
    void (*inject)(sim::Faults&);
    std::vector<uint64_t> missing_slots;   ///< exposure edges left out
    std::vector<uint32_t> missing_frames;  ///< frame indices not sent
    int64_t short_frame = -1;              ///< the frame sent with the wrong size
};

void PrintTo(const FrameFaultCase& c, std::ostream* os) { *os << c.name; }

class FrameFaultTest : public SimFixture, public ::testing::WithParamInterface<FrameFaultCase> {};

TEST_P(FrameFaultTest, LeavesOutOrBreaksExactlyWhatItNames) {
    const FrameFaultCase& c = GetParam();
    const SimCameraConfig config = unpaced(1.0);
    FusionRig rig(config);
    c.inject(rig.device->faults());
    rig.start();
    rig.takeAllEvents();

    const uint64_t slots = slotsWithin(config);
    std::vector<uint64_t> sent_slots;
    for (uint64_t k = 0; k < slots; ++k) {
        if (std::find(c.missing_slots.begin(), c.missing_slots.end(), k) == c.missing_slots.end())
            sent_slots.push_back(k);
    }
    EXPECT_EQ(rig.exposure_edges, exposureEdgesAt(config.frames, sent_slots));

    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n + 1 < slots; ++n) {
        if (std::find(c.missing_frames.begin(), c.missing_frames.end(), n) == c.missing_frames.end())
            expected.push_back(n);
    }
    std::vector<uint32_t> indices;
    while (indices.size() < expected.size()) {
        const auto frame = rig.takeFrame();
        ASSERT_TRUE(frame) << "after frame " << indices.size();
        const auto index = FrameCode::readNv12(**frame);
        ASSERT_TRUE(index);
        const size_t size = (*frame)->size();
        EXPECT_EQ(size, int64_t(*index) == c.short_frame ? FrameCode::kNv12Bytes / 2 : FrameCode::kNv12Bytes)
            << "frame " << *index;
        indices.push_back(*index);
    }
    EXPECT_EQ(indices, expected);
    EXPECT_FALSE(rig.takeFrame(2));
    // Each fault fired once and is clear again.
    EXPECT_EQ(rig.device->faults().frame_without_edge_at.load(), -1);
    EXPECT_EQ(rig.device->faults().edge_without_frame_at.load(), -1);
    EXPECT_EQ(rig.device->faults().wrong_size_frame_at.load(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FrameFaultTest,
    ::testing::Values(
        FrameFaultCase{"None", [](sim::Faults&) {}, {}, {}},
        FrameFaultCase{"FrameWithoutEdge", [](sim::Faults& f) { f.frame_without_edge_at = 5; }, {6}, {}},
        FrameFaultCase{"EdgeWithoutFrame", [](sim::Faults& f) { f.edge_without_frame_at = 5; }, {}, {5}},
        FrameFaultCase{"FrameOfTheWrongSize", [](sim::Faults& f) { f.wrong_size_frame_at = 7; }, {}, {}, 7},
        FrameFaultCase{"AllAtOnce",
                       [](sim::Faults& f) {
                           f.frame_without_edge_at = 0;
                           f.edge_without_frame_at = 20;
                           f.wrong_size_frame_at = 28;
                       },
                       {1},
                       {20},
                       28}),
    [](const ::testing::TestParamInfo<FrameFaultCase>& info) { return std::string(info.param.name); });

TEST_F(FusionStreamTest, StalledFramesAreHeldBackUntilTheStallEnds) {
    const SimCameraConfig config = unpaced(1.0);
    FusionRig rig(config);
    rig.device->faults().stall_frames = true;
    rig.start();
    rig.takeAllEvents();
    EXPECT_FALSE(rig.takeFrame(2));
    EXPECT_EQ(rig.device->framesProduced(), 0u);

    rig.device->faults().stall_frames = false;
    const uint64_t slots = slotsWithin(config);
    EXPECT_EQ(rig.takeFrames(slots - 1), frameRange(0, slots - 1));
}

TEST_F(FusionStreamTest, TheDeviceCanGoAfterSomeFrames) {
    SimCameraConfig config = SimCameraConfig::kessar("KS");
    config.frames.paced = false;
    FusionRig rig(config);
    rig.device->faults().disconnect_after_frames = 4;
    rig.frameOutput(true);
    ASSERT_EQ(rig.frames.start(), 0);
    std::vector<uint32_t> indices;
    int16_t status = 0;
    while ((status = rig.frames.waitNextBuffer()) >= 0) {
        if (status == 1) indices.push_back(FrameCode::readNv12(**rig.frames.getLatestBuffer()).value_or(~0u));
    }
    // A device that is gone loses what was in flight: at most the 4 frames made.
    EXPECT_LE(indices.size(), 4u);
    EXPECT_EQ(indices, frameRange(0, indices.size()));
    EXPECT_EQ(rig.device->framesProduced(), 4u);
    EXPECT_FALSE(rig.device->connected());
    EXPECT_FALSE(rig.interface->isConnected());
    rig.frames.stop();
    EXPECT_EQ(rig.frames.start(), -1);
}

TEST_F(FusionStreamTest, TheDeviceCanGoMidStreamWithBothEndpointsRunning) {
    SimCameraConfig config = unpaced(0);  // endless
    config.events.queue_buffers = 4;
    FusionRig rig(config);
    rig.start();
    // Once both streams run: about half a second of device time later.
    rig.device->faults().disconnect_after_events = rig.device->eventsProduced() + 500'000;
    std::thread frames([&] {
        while (rig.frames.waitNextBuffer() >= 0) rig.frames.getLatestBuffer();
    });
    rig.takeAllEvents();
    frames.join();  // the frame stream ends too
    EXPECT_FALSE(rig.device->connected());
    // Frames stayed behind the edges that were taken.
    EXPECT_LE(rig.device->framesProduced() + 1, std::max<size_t>(rig.exposure_edges.size(), 1));
}

}  // namespace
}  // namespace quorvex::test
