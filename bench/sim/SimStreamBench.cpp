// How fast a simulated camera hands out raw data through EventStream (no decoding): the rate
// a consumer can be fed at, which must stay well above the decoder's; and how many frames per
// second the fusion camera's frame endpoint sustains, which must stay well above the 60 that
// the camera's own benchmarks feed into callbacks.

#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "TestPaths.h"
#include "TestSupport.h"
#include "quorvex/hal/EventStream.h"
#include "quorvex/hal/Interface.h"
#include "quorvex/hal/sim/Simulator.h"

namespace {

using namespace quorvex;
using sim::EventContent;
using sim::SimCameraConfig;

/// Consumes buffers of an unpaced endless stream; one iteration = one buffer.
void runStream(benchmark::State& state, SimCameraConfig config) {
    config.events.events_per_second = 0;
    config.events.total_events = 0;
    config.events.queue_buffers = static_cast<uint32_t>(state.range(0));
    auto& simulator = sim::Simulator::instance();
    simulator.unplugAll();
    auto device = simulator.plug(config);
    auto interface = UsbInterface::createUsbInterface(device->description());
    EventStream stream(
        createDataTransferUniquePtr(interface, 2, 131072, 20, UsbDataTransferEndpoint::DvsData));
    if (stream.start() != 0) {
        state.SkipWithError("stream did not start");
        return;
    }
    // Let the queue fill once so the first iterations do not measure thread start-up.
    for (int i = 0; i < 4 && stream.waitNextBuffer() == 1; ++i) stream.getLatestBuffer();

    const uint64_t delivered_before = device->eventsDelivered();
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (stream.waitNextBuffer() != 1) {
            state.SkipWithError("no buffer");
            break;
        }
        auto buffer = stream.getLatestBuffer();
        bytes += (*buffer)->size();
        benchmark::DoNotOptimize(buffer);
    }
    const uint64_t events = device->eventsDelivered() - delivered_before;
    stream.stop();
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["bytes_per_event"] =
        events ? static_cast<double>(bytes) / static_cast<double>(events) : 0.0;
    state.counters["overruns"] = static_cast<double>(stream.overrunCount());
    simulator.unplugAll();
}

void BM_Counter1PerUs(benchmark::State& state) { runStream(state, SimCameraConfig::evk4("B")); }

/// Argument 1: events per microsecond.
void BM_CounterPerUs(benchmark::State& state) {
    SimCameraConfig config = SimCameraConfig::evk4("B");
    config.events.events_per_microsecond = static_cast<uint32_t>(state.range(1));
    runStream(state, config);
}

void BM_Counter100PerUsWithTriggers(benchmark::State& state) {
    SimCameraConfig config = SimCameraConfig::evk4("B");
    config.events.events_per_microsecond = 100;
    config.events.trigger_period_us = 100;
    runStream(state, config);
}

void BM_DenseVectors(benchmark::State& state) {
    SimCameraConfig config = SimCameraConfig::evk4("B");
    config.events.content = EventContent::DenseVectors;
    runStream(state, config);
}

void BM_SamplePayload(benchmark::State& state) {
    SimCameraConfig config = SimCameraConfig::evk4("B");
    config.events.content = EventContent::Payload;
    config.events.payload = test::rawPayload(test::sampleRecording());
    if (config.events.payload.empty()) {
        state.SkipWithError("shared sample recording not found");
        return;
    }
    runStream(state, config);
}

void BM_FusionCounter1PerUs(benchmark::State& state) {
    SimCameraConfig config = SimCameraConfig::kessar("B");
    runStream(state, config);
}

/// Takes frames from a fusion camera's frame endpoint (queue of one frame, as the frame sensor
/// opens it); one iteration = one frame. Reads each frame's index, as a test would.
void runFrames(benchmark::State& state, bool with_events) {
    auto& simulator = sim::Simulator::instance();
    simulator.unplugAll();
    SimCameraConfig config = SimCameraConfig::kessar("B");
    config.frames.paced = false;
    config.events.events_per_second = 0;
    auto device = simulator.plug(config);
    auto interface = UsbInterface::createUsbFusionInterface(device->description());
    EventStream frames(createDataTransferUniquePtr(interface, 2,
                                                   static_cast<uint32_t>(sim::FrameCode::kNv12Bytes), 1,
                                                   UsbDataTransferEndpoint::ApsData));
    EventStream events(
        createDataTransferUniquePtr(interface, 2, 131072, 20, UsbDataTransferEndpoint::DvsData));
    const uint8_t on[4] = {1, 0, 0, 0};
    interface->writeRegisterData(sim::board::kApsCtrlAddress, on, 4);
    if (frames.start() != 0 || (with_events && events.start() != 0)) {
        state.SkipWithError("stream did not start");
        return;
    }
    // With events, the frames follow the event stream's device time: an event consumer runs
    // alongside, unpaced.
    std::atomic<bool> done{false};
    std::thread event_consumer;
    if (with_events) {
        event_consumer = std::thread([&] {
            while (!done.load() && events.waitNextBuffer() >= 0) events.getLatestBuffer();
        });
    }
    uint64_t bad = 0;
    uint32_t expected = 0;
    for (auto _ : state) {
        if (frames.waitNextBuffer() != 1) {
            state.SkipWithError("no frame");
            break;
        }
        auto frame = frames.getLatestBuffer();
        const auto index = sim::FrameCode::readNv12(**frame);
        if (!index || *index != expected) ++bad;
        expected = index.value_or(expected) + 1;
        benchmark::DoNotOptimize(frame);
    }
    done = true;
    frames.stop();
    events.stop();
    if (event_consumer.joinable()) event_consumer.join();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sim::FrameCode::kNv12Bytes));
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["out_of_order"] = static_cast<double>(bad);
    simulator.unplugAll();
}

/// Frames alone, as fast as the consumer takes them.
void BM_FusionFramesAlone(benchmark::State& state) { runFrames(state, false); }
/// Frames following an unpaced event stream with its exposure edges.
void BM_FusionFramesWithEvents(benchmark::State& state) { runFrames(state, true); }

// Argument: the transfer queue in buffers (of 128 KiB).
BENCHMARK(BM_Counter1PerUs)->Arg(8)->Arg(256)->UseRealTime();
BENCHMARK(BM_CounterPerUs)->Args({8, 2})->Args({8, 5})->Args({8, 12})->Args({8, 40})->UseRealTime();
BENCHMARK(BM_Counter100PerUsWithTriggers)->Arg(8)->UseRealTime();
BENCHMARK(BM_DenseVectors)->Arg(8)->Arg(256)->UseRealTime();
BENCHMARK(BM_SamplePayload)->Arg(8)->Arg(256)->UseRealTime();
BENCHMARK(BM_FusionCounter1PerUs)->Arg(8)->UseRealTime();
BENCHMARK(BM_FusionFramesAlone)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FusionFramesWithEvents)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
