// Sustained event rate of a simulated camera through the whole camera: an unpaced, lossless
// source feeds the sensor's stream, the camera loop decodes every raw buffer and hands the events
// to a no-op callback, or builds count batches for a getNextBatch consumer. Every run checks
// that nothing was lost on the way: the stream's overrun count and the device's lost events stay
// 0 and the callback saw every event. The decoder alone, over the same raw buffers on one
// thread, is the yardstick ("decoder_*" benchmarks).
//
//   camera_bench --benchmark_counters_tabular=true
//
// Content: Counter (one event per microsecond: a time word and a column word per event, 4 bytes
// per event) and DenseVectors (full 32-column vectors of four words, about 0.25 bytes per event).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorvex/DvsCameraManager.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/EventStream.h"
#include "quorvex/hal/Interface.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex {
namespace {

using Clock = std::chrono::steady_clock;
using sim::EventContent;

constexpr uint64_t kCounterEvents = 100'000'000;  // 400 MB of raw data per run
constexpr uint64_t kDenseEvents = 1'000'000'000;  // about 250 MB per run
constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr uint32_t kSensorBufferBytes = 0x20000;  // what the event sensors ask their stream for
constexpr uint8_t kSensorQueueDepth = 20;

sim::SimCameraConfig configFor(EventContent content, uint64_t total) {
    sim::SimCameraConfig config = sim::SimCameraConfig::evk4("BENCH");
    config.events.content = content;
    config.events.events_per_second = 0;  // as fast as the camera takes them, never dropped
    config.events.total_events = total;
    return config;
}

/// A freshly plugged device (so every run streams its sequence from the start), opened.
struct Run {
    explicit Run(const sim::SimCameraConfig& config) {
        sim::Simulator::instance().unplugAll();
        device = sim::Simulator::instance().plug(config);
        manager.getCameraDescs();
        camera = manager.openCamera(config.description.serial_number);
    }
    ~Run() {
        camera.reset();
        manager = DvsCameraManager();
        sim::Simulator::instance().unplugAll();
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    std::shared_ptr<sim::SimDevice> device;
    DvsCameraManager manager;
    std::shared_ptr<DvsCamera> camera;
};

/// A no-op events callback that only counts, and notes when the last event arrived.
class EndOfStream {
public:
    explicit EndOfStream(uint64_t total) : total_(total) {}

    DvsCamera::EventsCallback callback() {
        return [this](Event2D* begin, Event2D* end) {
            seen_ += static_cast<uint64_t>(end - begin);  // the camera loop's thread only
            if (seen_ >= total_ && !done_.load(std::memory_order_relaxed)) {
                done_at_ = Clock::now();
                done_.store(true, std::memory_order_release);
            }
        };
    }
    bool wait() const {
        const auto deadline = Clock::now() + kRunLimit;
        while (!done_.load(std::memory_order_acquire)) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    Clock::time_point doneAt() const { return done_at_; }
    /// Read once the camera stopped.
    uint64_t seen() const { return seen_; }

private:
    const uint64_t total_;
    uint64_t seen_ = 0;
    Clock::time_point done_at_;
    std::atomic<bool> done_{false};
};

/// Fails the benchmark unless every event arrived and nothing was dropped on the way.
bool lossless(benchmark::State& state, Run& run, const EndOfStream& end, uint64_t total) {
    const uint64_t overruns = run.device->endpointState(UsbDataTransferEndpoint::DvsData).overruns;
    const uint64_t lost = run.device->eventsLost();
    if (overruns != 0 || lost != 0 || end.seen() != total) {
        state.SkipWithError(("loss: " + std::to_string(overruns) + " overruns, " + std::to_string(lost) +
                             " events lost, " + std::to_string(end.seen()) + " of " + std::to_string(total) +
                             " seen")
                                .c_str());
        return false;
    }
    return true;
}

void setRate(benchmark::State& state, uint64_t total, double seconds) {
    state.counters["events/s"] =
        static_cast<double>(total) * static_cast<double>(state.iterations()) / seconds;
    state.counters["events"] = static_cast<double>(total);
    state.counters["overruns"] = 0;  // a run with any is reported as an error instead
}

/// The camera loop to one no-op callback.
void cameraToCallback(benchmark::State& state, EventContent content, uint64_t total) {
    Logger::Instance().setLevel(LogLevelType::Warning);
    const auto config = configFor(content, total);
    double seconds = 0;
    for (auto _ : state) {
        Run run(config);
        if (!run.camera) return state.SkipWithError("camera did not open");
        EndOfStream end(total);
        run.camera->addEventsStreamHandleCallback(end.callback());
        const auto started = Clock::now();
        if (run.camera->start() != 0) return state.SkipWithError("camera did not start");
        const bool done = end.wait();
        run.camera->stop();
        if (!done) return state.SkipWithError("the stream did not end in time");
        const double s = std::chrono::duration<double>(end.doneAt() - started).count();
        state.SetIterationTime(s);
        seconds += s;
        if (!lossless(state, run, end, total)) return;
    }
    setRate(state, total, seconds);
}

/// The camera loop builds count batches of `state.range(0)` events that a consumer thread takes
/// with getNextBatch (a counting callback marks the end of the stream). A consumer that is
/// slower than the loop misses batches by design; "taken" is the share it received.
void cameraToBatches(benchmark::State& state, EventContent content, uint64_t total) {
    Logger::Instance().setLevel(LogLevelType::Warning);
    const auto config = configFor(content, total);
    double seconds = 0;
    double taken_share = 0;
    for (auto _ : state) {
        Run run(config);
        if (!run.camera) return state.SkipWithError("camera did not open");
        EndOfStream end(total);
        run.camera->addEventsStreamHandleCallback(end.callback());
        run.camera->setBatchEventsNum(static_cast<uint64_t>(state.range(0)));

        std::atomic<bool> finishing{false};
        auto consumer = std::async(std::launch::async, [&] {
            std::vector<Event2D> batch;
            uint64_t taken = 0, checksum = 0;
            while (!finishing.load()) {
                run.camera->getNextBatch(batch);
                taken += batch.size();
                if (!batch.empty()) checksum += batch.back().timestamp;
            }
            benchmark::DoNotOptimize(checksum);
            return taken;
        });
        const auto started = Clock::now();
        const bool began = run.camera->start() == 0;
        const bool done = began && end.wait();
        finishing.store(true);
        // Each stop releases a waiting consumer; repeat until it has seen the flag.
        while (consumer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            run.camera->stop();
        const uint64_t taken = consumer.get();
        if (!began) return state.SkipWithError("camera did not start");
        if (!done) return state.SkipWithError("the stream did not end in time");
        const double s = std::chrono::duration<double>(end.doneAt() - started).count();
        state.SetIterationTime(s);
        seconds += s;
        taken_share += static_cast<double>(taken) / static_cast<double>(total);
        if (!lossless(state, run, end, total)) return;
    }
    setRate(state, total, seconds);
    state.counters["taken"] = taken_share / static_cast<double>(state.iterations());
}

/// The raw buffers a device streams for `total` events, as the sensors' stream hands them out.
std::vector<std::vector<uint8_t>> captureRawBuffers(EventContent content, uint64_t total) {
    std::vector<std::vector<uint8_t>> buffers;
    auto& simulator = sim::Simulator::instance();
    simulator.unplugAll();
    auto device = simulator.plug(configFor(content, total));
    {
        EventStream stream(createDataTransferUniquePtr(
            UsbInterface::createUsbInterface(device->description()), 2, kSensorBufferBytes, kSensorQueueDepth,
            UsbDataTransferEndpoint::DvsData));
        stream.start();
        while (device->eventsDelivered() < total) {
            if (stream.waitNextBuffer() != 1) continue;
            auto buffer = stream.getLatestBuffer();
            if (buffer && *buffer) buffers.push_back(**buffer);
        }
        stream.stop();
    }
    simulator.unplugAll();
    return buffers;
}

/// The yardstick: one decoder over the same raw buffers, buffer by buffer, to a no-op callback.
void decoderAlone(benchmark::State& state, EventContent content, uint64_t total) {
    const auto buffers = captureRawBuffers(content, total);
    uint64_t events = 0;
    for (auto _ : state) {
        EVT3Decoder decoder(1280, 720);
        decoder.setEventsStreamHandleCallback([](Event2D*, Event2D*) {});
        events = 0;
        for (const auto& buffer : buffers) events += decoder.decode(buffer);
        benchmark::DoNotOptimize(events);
    }
    if (events != total) return state.SkipWithError("the captured stream decodes to other events");
    state.counters["events/s"] = benchmark::Counter(
        static_cast<double>(events) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["events"] = static_cast<double>(events);
}

void BM_CameraCallback_Counter(benchmark::State& state) {
    cameraToCallback(state, EventContent::Counter, kCounterEvents);
}
void BM_CameraCallback_DenseVectors(benchmark::State& state) {
    cameraToCallback(state, EventContent::DenseVectors, kDenseEvents);
}
void BM_CameraBatches_Counter(benchmark::State& state) {
    cameraToBatches(state, EventContent::Counter, kCounterEvents);
}
void BM_CameraBatches_DenseVectors(benchmark::State& state) {
    cameraToBatches(state, EventContent::DenseVectors, kDenseEvents);
}
void BM_DecoderAlone_Counter(benchmark::State& state) {
    decoderAlone(state, EventContent::Counter, kCounterEvents / 4);
}
void BM_DecoderAlone_DenseVectors(benchmark::State& state) {
    decoderAlone(state, EventContent::DenseVectors, kDenseEvents / 2);
}

BENCHMARK(BM_CameraCallback_Counter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CameraCallback_DenseVectors)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// Argument: events per batch (131072 is the engine's default).
BENCHMARK(BM_CameraBatches_Counter)
    ->Arg(131072)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_CameraBatches_DenseVectors)
    ->Arg(16384)
    ->Arg(131072)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_DecoderAlone_Counter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecoderAlone_DenseVectors)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvex
