// The simulated fusion camera's streams: frames on their endpoint, exposure edges in the event
// stream, the two in step on the one device clock whatever their consumers do, the runs of the
// frame sensor, and the faults of each.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimFixture.h"
#include "TestSupport.h"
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
          decoder(DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"))),
          checker(1280, 720, 1, 0, true) {
        decoder->setFlipX(true);
        decoder->setEventsStreamHandleCallback([this](Event2D* b, Event2D* e) { checker.feed(b, e); });
        decoder->setTriggerInCallback(
            [this](EventTriggerIn t) { (t.polarity == 1 ? exposure_edges : other_edges).push_back(t); });
    }

    /// Starts both streams as the fusion camera does: events first, then the frame sensor.
    void start() {
        ASSERT_EQ(events.start(), 0);
        ASSERT_EQ(frames.start(), 0);
        frameOutput(true);
        // The sensor's run begins once its producer sees the switch: before any event is taken,
        // so that an unpaced stream has not run ahead meanwhile.
        ASSERT_TRUE(eventually([&] { return firstRun().active; }, std::chrono::seconds(5)));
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

    /// The first run of the frame sensor, as the device reports it.
    sim::SimDevice::FrameRun firstRun() const {
        const auto runs = device->frameRuns();
        return runs.empty() ? sim::SimDevice::FrameRun{} : runs.front();
    }

    std::shared_ptr<sim::SimDevice> device;
    std::shared_ptr<Interface> interface;
    EventStream frames;
    EventStream events;
    std::unique_ptr<Decoder> decoder;
    sim::CounterChecker checker;  ///< the events, with time jumps allowed
    std::vector<EventTriggerIn> exposure_edges;
    std::vector<EventTriggerIn> other_edges;
};

/// A kessar camera whose events run unpaced for `device_seconds` of device time. The event queue
/// holds two buffers, so that the device's time stays close to what the consumer took.
SimCameraConfig unpaced(double device_seconds, uint64_t exposure_start = 5000) {
    SimCameraConfig config = SimCameraConfig::kessar("KS");
    config.events.events_per_second = 0;
    config.events.total_events = static_cast<uint64_t>(device_seconds * 1e6);
    config.events.queue_buffers = 2;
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

/// Exposure slots whose time falls within the events of `config` (from time 0): the slots before
/// the returned one.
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
    std::atomic<bool> events_done{false};
    std::thread events([&] {
        rig.takeAllEvents();
        events_done = true;
    });

    // Every frame is made once device time passed its own edge, and says so in its pixels.
    std::vector<uint32_t> indices;
    while (true) {
        const bool last_round = events_done.load();
        const auto frame = rig.takeFrame(2);
        if (!frame) {
            if (last_round) break;
            continue;
        }
        ASSERT_EQ((*frame)->size(), FrameCode::kNv12Bytes);
        const uint32_t index = FrameCode::readNv12(**frame).value_or(~0u);
        const auto edge = rig.device->exposureEdgeOf(index);
        ASSERT_TRUE(edge) << index;
        EXPECT_GT(rig.device->deviceTime(), *edge) << "frame " << index << " before its edge";
        indices.push_back(index);
    }
    events.join();
    const sim::SimDevice::FrameRun run = rig.firstRun();
    const uint64_t slots = slotsWithin(config);
    ASSERT_GT(slots, run.first_slot + 60) << "the frame sensor began soon after the events";
    EXPECT_EQ(rig.exposure_edges, exposureEdgesAt(config.frames, slotRange(run.first_slot, slots)));
    EXPECT_TRUE(rig.other_edges.empty());
    EXPECT_EQ(run.edges_sent, slots - run.first_slot);
    // One frame per edge but the first: the device's time ends with its content.
    EXPECT_EQ(indices, frameRange(0, slots - run.first_slot - 1));
    for (uint32_t n = 0; n < indices.size(); ++n)
        EXPECT_EQ(rig.device->exposureEdgeOf(n), config.frames.edgeTime(run.first_slot + 1 + n)) << n;
    EXPECT_EQ(rig.device->framesProduced(), indices.size());
    EXPECT_EQ(rig.frames.overrunCount(), 0u);
    EXPECT_TRUE(rig.checker.ok()) << "first wrong event: " << rig.checker.firstError();
    EXPECT_EQ(rig.checker.count(), config.events.total_events);
    EXPECT_TRUE(rig.checker.timeJumps().empty()) << "the output was never off";
    EXPECT_TRUE(run.active);
    rig.frames.stop();
    EXPECT_FALSE(rig.firstRun().active) << "a stopped frame stream ends the run";
}

TEST_F(FusionStreamTest, FramesWaitForTheirConsumerAndAreNotDropped) {
    const SimCameraConfig config = unpaced(2.0);
    FusionRig rig(config);
    rig.start();
    rig.takeAllEvents();  // every edge taken before the first frame is
    const uint64_t first = rig.firstRun().first_slot;
    const uint64_t slots = slotsWithin(config);
    EXPECT_EQ(rig.exposure_edges.size(), slots - first);
    EXPECT_EQ(rig.takeFrames(slots - first - 1), frameRange(0, slots - first - 1));
    EXPECT_FALSE(rig.takeFrame(2));
    EXPECT_EQ(rig.frames.overrunCount(), 0u);
}

// A stopped frame sensor makes neither frames nor edges; each run of it begins with an edge
// that has no frame, at the first slot after its start, and its frames go on with the device's
// frame indices.
TEST_F(FusionStreamTest, EachRunOfTheFrameSensorBeginsWithAnEdgeWithoutFrame) {
    SimCameraConfig config = unpaced(4.0, 0);
    FusionRig rig(config);
    rig.start();
    rig.takeEdges(10);
    ASSERT_GE(rig.exposure_edges.size(), 10u);
    const size_t first_run_edges = rig.exposure_edges.size();
    EXPECT_EQ(rig.takeFrames(first_run_edges - 1), frameRange(0, first_run_edges - 1));

    // Stopped as the frame sensor stops: its stream, then its output switch.
    rig.frames.stop();
    rig.frameOutput(false);
    const sim::SimDevice::FrameRun first = rig.firstRun();
    ASSERT_FALSE(first.active);
    const uint64_t stopped_at = rig.device->deviceTime();
    rig.takeEventsUntil([&] { return rig.device->deviceTime() > stopped_at + 200'000; });
    EXPECT_EQ(rig.exposure_edges.size(), first.end_slot - first.first_slot) << "no edge after the run's end";

    ASSERT_EQ(rig.frames.start(), 0);
    rig.frameOutput(true);
    ASSERT_TRUE(eventually([&] { return rig.device->frameRuns().size() == 2; }, std::chrono::seconds(5)));
    const sim::SimDevice::FrameRun second = rig.device->frameRuns().back();
    EXPECT_GE(second.first_slot, first.end_slot + 200'000 / config.frames.periodUs());
    EXPECT_EQ(second.first_frame, first.first_frame + first.frames);
    const size_t before = rig.exposure_edges.size();
    rig.takeEdges(before + 5);
    ASSERT_GE(rig.exposure_edges.size(), before + 5);
    for (size_t i = before; i < rig.exposure_edges.size(); ++i)
        EXPECT_EQ(rig.exposure_edges[i].timestamp, config.frames.edgeTime(second.first_slot + (i - before)))
            << i;
    // The new run's frames: the next device indices, each with the edge after the first.
    const std::vector<uint32_t> indices = rig.takeFrames(4);
    EXPECT_EQ(indices, frameRange(second.first_frame, second.first_frame + 4));
    for (uint32_t n = 0; n < 4; ++n)
        EXPECT_EQ(rig.device->exposureEdgeOf(second.first_frame + n),
                  config.frames.edgeTime(second.first_slot + 1 + n));
}

// The frames go on while the event stream is off, on the device clock; the event stream comes
// back at the time that passed, its sequence unbroken, and the exposure edges of the spell are
// not in it. Real time: the device clock follows the wall clock.
struct EventSpellCase {
    const char* name;
    bool stop_stream;  ///< the event stream is stopped and started again; else only its output
};

void PrintTo(const EventSpellCase& c, std::ostream* os) { *os << c.name; }

class EventSpellTest : public SimFixture, public ::testing::WithParamInterface<EventSpellCase> {};

TEST_P(EventSpellTest, FramesGoOnAndTheEventTimeShowsTheSpell) {
    const EventSpellCase& c = GetParam();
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
    std::atomic<bool> taking{true};
    std::thread events([&] {
        while (taking) rig.takeEvents();
    });
    std::vector<uint32_t> indices = rig.takeFrames(3);
    ASSERT_EQ(indices.size(), 3u);

    // Off for half a second, as the camera stops its events.
    const uint64_t off_at = rig.device->deviceTime();
    eventOutput(false);
    taking = false;
    events.join();
    if (c.stop_stream) rig.events.stop();
    while (rig.takeEvents() == 1) {
    }
    const uint64_t produced = rig.device->eventsProduced();
    const size_t edges_before = rig.exposure_edges.size();
    const std::vector<uint32_t> spell = rig.takeFrames(15);  // 30 per second: half a second
    ASSERT_EQ(spell.size(), 15u) << "frames go on while the event output is off";
    EXPECT_EQ(rig.device->eventsProduced(), produced) << "no events while the output is off";
    const uint64_t last_frame_edge = rig.device->exposureEdgeOf(spell.back()).value_or(0);
    EXPECT_GE(last_frame_edge, off_at + 10 * config.frames.periodUs()) << "the clock ran on";
    EXPECT_GT(rig.device->deviceTime(), last_frame_edge);
    indices.insert(indices.end(), spell.begin(), spell.end());

    if (c.stop_stream) {
        ASSERT_EQ(rig.events.start(), 0);
    }
    eventOutput(true);
    rig.takeEdges(edges_before + 3);
    ASSERT_GE(rig.exposure_edges.size(), edges_before + 3);
    rig.frames.stop();

    // The frames: one run, every index once, each made after its own edge.
    EXPECT_EQ(indices, frameRange(0, indices.size()));
    EXPECT_EQ(rig.device->frameRuns().size(), 1u);
    // The events: the sequence unbroken, one jump of time over the spell.
    EXPECT_TRUE(rig.checker.ok()) << "first wrong event: " << rig.checker.firstError();
    ASSERT_EQ(rig.checker.timeJumps().size(), 1u) << ::testing::PrintToString(rig.checker.timeJumps());
    EXPECT_GE(rig.checker.timeJumps()[0], 12 * config.frames.periodUs());
    // The edges: on the run's slots, none in the spell, the first after it a whole number of
    // periods after the last before it.
    const sim::SimDevice::FrameRun run = rig.firstRun();
    const uint64_t period = config.frames.periodUs();
    for (size_t i = 0; i < rig.exposure_edges.size(); ++i) {
        const uint64_t t = rig.exposure_edges[i].timestamp;
        EXPECT_EQ(t % period, 0u) << i;
        EXPECT_GE(t, config.frames.edgeTime(run.first_slot)) << i;
    }
    const uint64_t last_before = rig.exposure_edges[edges_before - 1].timestamp;
    const uint64_t first_after = rig.exposure_edges[edges_before].timestamp;
    EXPECT_GE(first_after - last_before, 11 * period);
    EXPECT_EQ((first_after - last_before) % period, 0u);
    // Every frame's edge was in the stream, or in the spell, where none was sent.
    size_t in_spell = 0;
    for (const uint32_t n : indices) {
        const uint64_t edge = rig.device->exposureEdgeOf(n).value_or(0);
        const bool sent = std::any_of(rig.exposure_edges.begin(), rig.exposure_edges.end(),
                                      [&](const EventTriggerIn& e) { return e.timestamp == edge; });
        EXPECT_TRUE(sent || (edge > last_before && edge < first_after)) << "frame " << n;
        in_spell += sent ? 0 : 1;
    }
    EXPECT_GE(in_spell, 10u);
}

INSTANTIATE_TEST_SUITE_P(Spells, EventSpellTest,
                         ::testing::Values(EventSpellCase{"OutputOff", false},
                                           EventSpellCase{"StreamRestarted", true}),
                         [](const ::testing::TestParamInfo<EventSpellCase>& info) {
                             return std::string(info.param.name);
                         });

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

    // A stopped stream sends nothing; a new start is a new run, whose frames take the device's
    // next indices.
    rig.frames.stop();
    rig.frameOutput(true);
    EXPECT_EQ(rig.frames.waitNextBuffer(), -1);
    ASSERT_EQ(rig.frames.start(), 0);
    const std::vector<uint32_t> next = rig.takeFrames(3);
    const sim::SimDevice::FrameRun run = rig.device->frameRuns().back();
    EXPECT_EQ(rig.device->frameRuns().size(), 2u);
    EXPECT_GE(run.first_frame, 5u);
    EXPECT_EQ(next, frameRange(run.first_frame, run.first_frame + 3));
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
    // Frame 3 needs its edge passed, which the device clock reaches no sooner than the wall clock.
    EXPECT_GE(elapsed, std::chrono::microseconds(rig.device->exposureEdgeOf(3).value_or(UINT64_MAX / 2)));
}

TEST_F(FusionStreamTest, FallingEdgesComeOnRequestBetweenTheExposureEdges) {
    SimCameraConfig config = unpaced(1.0, 0);
    config.frames.falling_edge_delay_us = 2500;
    config.frames.falling_edge_every = 2;
    config.events.trigger_period_us = 33'333;  // test edges on the exposure edges' microseconds
    FusionRig rig(config);
    rig.start();
    rig.takeAllEvents();

    const uint64_t first = rig.firstRun().first_slot;
    const uint64_t slots = slotsWithin(config);
    std::vector<EventTriggerIn> expected_exposure = exposureEdgesAt(config.frames, slotRange(first, slots));
    std::vector<EventTriggerIn> expected_others;
    for (uint64_t k = 0; k < slots; ++k) {
        // The test edges alternate, starting rising: the rising ones count as exposure-like.
        if (k % 2 == 1)
            expected_others.emplace_back(0, 0, k * 33'333);
        else
            expected_exposure.emplace_back(0, 1, k * 33'333);
        // Falling edges after every second edge of the run, from its first.
        if (k >= first && (k - first) % 2 == 0 &&
            config.frames.edgeTime(k) + 2500 < config.events.total_events)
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
    late.start();
    late.takeAllEvents();
    EXPECT_EQ(late.exposure_edges.size(), slots - late.firstRun().first_slot);
    EXPECT_TRUE(late.other_edges.empty());
    EXPECT_TRUE(log.contains(LogLevelType::Warning, "would pass the next edge"));
}

TEST_F(FusionStreamTest, WithoutARunningFrameSensorTheEventsCarryNoExposureEdges) {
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

    // An open frame endpoint whose sensor does not run adds none either.
    sim::Simulator::instance().unplugAll();
    FusionRig idle(config);
    ASSERT_EQ(idle.events.start(), 0);
    idle.takeAllEvents();
    EXPECT_TRUE(idle.exposure_edges.empty());

    // Switched off in the configuration, a running frame sensor sends frames and no edges.
    sim::Simulator::instance().unplugAll();
    config.frames.exposure_edges = false;
    FusionRig rig(config);
    rig.start();
    rig.takeAllEvents();
    EXPECT_TRUE(rig.exposure_edges.empty());
    EXPECT_FALSE(rig.takeFrames(3).empty());
}

// --- Faults ------------------------------------------------------------------------------------

struct FrameFaultCase {
    const char* name;
    void (*inject)(sim::Faults&);
    std::vector<uint64_t> missing_slots;   ///< exposure edges left out, by slot from the run's first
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

    const uint64_t first = rig.firstRun().first_slot;
    const uint64_t slots = slotsWithin(config) - first;
    std::vector<uint64_t> sent_slots;
    for (uint64_t k = 0; k < slots; ++k) {
        if (std::find(c.missing_slots.begin(), c.missing_slots.end(), k) == c.missing_slots.end())
            sent_slots.push_back(first + k);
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
                           f.wrong_size_frame_at = 25;
                       },
                       {1},
                       {20},
                       25}),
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
    const uint64_t frames = slotsWithin(config) - rig.firstRun().first_slot - 1;
    EXPECT_EQ(rig.takeFrames(frames), frameRange(0, frames));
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
    // Frames stayed behind the edges the device passed.
    EXPECT_LE(rig.device->framesProduced() + 1, std::max<uint64_t>(rig.firstRun().edges_sent, 1));
}

}  // namespace
}  // namespace quorvex::test
