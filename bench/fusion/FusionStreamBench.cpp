// What the fusion camera sustains with a simulated device: 3840x2160 frames into the frame
// callbacks and into the MP4 recording, with the events streaming alongside, and how long the
// event loop is held up while frames flow.
//
//   fusion_stream_bench --benchmark_counters_tabular=true
//
// The device's frames follow its exposure edges, which follow its event clock: events paced at
// N million per second (one event per µs of device time) make N x 30 exposure edges, so frames,
// per second. Each run streams for kWarmUp, then measures over kMeasure:
// - fps: frames that reached the callbacks (or the MP4 file) per second; `demand` what the
//   device offered; `lost_frames` offered but not delivered (a consumer that falls behind loses
//   frames, counted and logged by the camera);
// - events_lost: events the device could not hand over plus events out of order at the
//   callbacks (0 expected), `raw_ok` whether the RAW recording was complete (1 expected);
// - gap_max_ms, gap_p99_ms: the longest and the 99th-percentile time between two event
//   callbacks; the source hands out a buffer about every millisecond, so anything above that
//   is time the event loop spent elsewhere;
// - cpu_ms_per_frame: the process's CPU time (all threads, the simulated device's frame making
//   included) per frame delivered; cpu_ms_per_s the same per second (compare with the
//   events-only run).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorvex/ApsFileReader.h"
#include "quorvex/DvsCameraManager.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWarmUp = 1s;
constexpr auto kMeasure = 4s;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

/// The times between successive event callbacks while it is on.
class GapMeter {
public:
    void tick() {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (on_ && last_ != Clock::time_point{})
            gaps_.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }
    void measure(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        on_ = on;
    }
    void report(benchmark::State& state) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gaps_.empty()) return;
        std::sort(gaps_.begin(), gaps_.end());
        state.counters["gap_max_ms"] = gaps_.back();
        state.counters["gap_p99_ms"] = gaps_[gaps_.size() * 99 / 100];
    }

private:
    std::mutex mutex_;
    bool on_ = false;
    Clock::time_point last_{};
    std::vector<double> gaps_;
};

/// A fresh simulated fusion camera streaming both, with counting callbacks.
struct FusionRun {
    explicit FusionRun(uint32_t frames_per_second) {
        Logger::Instance().setLevel(LogLevelType::Error);
        sim::Simulator::instance().unplugAll();
        sim::SimCameraConfig config = sim::SimCameraConfig::kessar("BENCH");
        config.events.events_per_second = 1'000'000ull * frames_per_second / 30;
        device = sim::Simulator::instance().plug(config);
        manager.getCameraDescs();
        camera = manager.openFusionCamera("BENCH");
        if (!camera) return;
        checker = std::make_unique<sim::CounterChecker>(1280, 720, 1);
        camera->addEventsStreamHandleCallback([this](Event2D* begin, Event2D* end) {
            gaps.tick();
            checker->feed(begin, end);  // the event loop is the only caller
        });
    }
    ~FusionRun() {
        camera.reset();
        manager = DvsCameraManager();
        sim::Simulator::instance().unplugAll();
    }

    uint64_t eventsLost() const { return device->eventsLost() + checker->errors(); }

    std::shared_ptr<sim::SimDevice> device;
    DvsCameraManager manager;
    std::shared_ptr<FusionCamera> camera;
    std::unique_ptr<sim::CounterChecker> checker;
    GapMeter gaps;
};

/// Measures over kMeasure while the camera streams; `delivered` counts the frames of interest.
template <typename Delivered>
void measure(benchmark::State& state, FusionRun& run, Delivered delivered, uint32_t demand) {
    std::this_thread::sleep_for(kWarmUp);
    run.gaps.measure(true);
    const uint64_t frames0 = delivered();
    const uint64_t produced0 = run.device->framesProduced();
    const double cpu0 = cpuSeconds();
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    const double elapsed = seconds(Clock::now() - t0);
    const double cpu = cpuSeconds() - cpu0;
    const uint64_t frames = delivered() - frames0;
    const uint64_t produced = run.device->framesProduced() - produced0;
    run.gaps.measure(false);

    state.counters["demand"] = demand;
    state.counters["fps"] = frames / elapsed;
    state.counters["lost_frames"] = static_cast<double>(produced > frames ? produced - frames : 0);
    state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000.0 / frames : 0.0;
    state.counters["cpu_ms_per_s"] = cpu * 1000.0 / elapsed;
    run.gaps.report(state);
}

void BM_FramesIntoCallbacks(benchmark::State& state) {
    const auto demand = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        FusionRun run(demand);
        if (!run.camera) {
            state.SkipWithError("the camera did not open");
            return;
        }
        std::atomic<uint64_t> frames{0};
        run.camera->addApsFrameCallback([&](ApsFrame frame) {
            benchmark::DoNotOptimize(frame.pixels()[frame.size() / 2]);
            ++frames;
        });
        run.camera->start(STREAM_TYPE::DVS_APS_STREAM);
        measure(
            state, run, [&] { return frames.load(); }, demand);
        run.camera->stop(STREAM_TYPE::DVS_APS_STREAM);
        state.counters["events_lost"] = static_cast<double>(run.eventsLost());
    }
}
BENCHMARK(BM_FramesIntoCallbacks)
    ->Arg(30)
    ->Arg(60)
    ->Arg(90)
    ->Arg(120)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The MP4 recording alongside the RAW recording of the events; no frame callback.
void BM_FramesIntoMp4(benchmark::State& state) {
    const auto demand = static_cast<uint32_t>(state.range(0));
    const std::filesystem::path folder = std::filesystem::path(QUORVEX_TEST_TMP) / "fusion-stream-bench";
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        FusionRun run(demand);
        if (!run.camera) {
            state.SkipWithError("the camera did not open");
            return;
        }
        run.camera->start(STREAM_TYPE::DVS_APS_STREAM);
        std::this_thread::sleep_for(kWarmUp);
        run.gaps.measure(true);
        const uint64_t produced0 = run.device->framesProduced();
        const double cpu0 = cpuSeconds();
        const Clock::time_point t0 = Clock::now();
        run.camera->startRecording(folder.string(), "bench", STREAM_TYPE::DVS_APS_STREAM);
        std::this_thread::sleep_for(kMeasure);
        const bool raw_ok = run.camera->stopRecording(STREAM_TYPE::DVS_APS_STREAM) == 0;
        const double recorded = seconds(Clock::now() - t0);
        const uint64_t offered = run.device->framesProduced() - produced0;
        run.gaps.measure(false);
        run.camera->stop(STREAM_TYPE::DVS_APS_STREAM);
        const uint64_t lost_events = run.eventsLost();
        run.camera.reset();
        run.manager = DvsCameraManager();        // the MP4 file is finished when the camera goes
        const double cpu = cpuSeconds() - cpu0;  // the encoding of the last frames included

        std::vector<uint64_t> times;
        auto reader = ApsFileReader::createFileReader((folder / "bench.mp4").string());
        if (!reader || !reader->loadFile() || !reader->getTimeStamps(times) || times.empty()) {
            state.SkipWithError("the MP4 file did not read back");
            return;
        }
        state.counters["demand"] = demand;
        state.counters["fps"] = times.size() / recorded;
        state.counters["mp4_frames"] = static_cast<double>(times.size());
        state.counters["lost_frames"] =
            static_cast<double>(offered > times.size() ? offered - times.size() : 0);
        state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / times.size();
        state.counters["events_lost"] = static_cast<double>(lost_events);
        state.counters["raw_ok"] = raw_ok ? 1 : 0;
        run.gaps.report(state);
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(BM_FramesIntoMp4)->Arg(30)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The yardstick for the event loop's gaps and the CPU: the events alone, no frame stream.
void BM_EventsOnly(benchmark::State& state) {
    for (auto _ : state) {
        FusionRun run(30);
        if (!run.camera) {
            state.SkipWithError("the camera did not open");
            return;
        }
        run.camera->start(STREAM_TYPE::DVS_STREAM);
        std::atomic<uint64_t> none{0};
        measure(
            state, run, [&] { return none.load(); }, 0);
        run.camera->stop(STREAM_TYPE::DVS_APS_STREAM);
        state.counters.erase("cpu_ms_per_frame");
        state.counters.erase("lost_frames");
        state.counters["events_lost"] = static_cast<double>(run.eventsLost());
    }
}
BENCHMARK(BM_EventsOnly)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quorvex
