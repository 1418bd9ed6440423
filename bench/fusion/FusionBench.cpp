// What discovery and the set-up of the fusion camera cost: one update of the manager's list
// with a fusion camera attached (every update makes a new object for an unopened camera), and
// one set-up (which makes the frame memory, about 149 MB). Each reports the growth of the
// process's resident memory over its run, in KiB per iteration ("resident_KiB").
//
//   fusion_bench --benchmark_counters_tabular=true

#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "ResidentMemory.h"
#include "quorvex/DvsCameraManager.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex {
namespace {

/// Resident bytes now, or 0 when the system does not tell.
double residentNow() {
    const auto bytes = test::residentBytes();
    return bytes ? static_cast<double>(*bytes) : 0.0;
}

void quietLogs() { Logger::Instance().setLevel(LogLevelType::Error); }

void BM_ListingWithAFusionCamera(benchmark::State& state) {
    quietLogs();
    sim::Simulator::instance().unplugAll();
    sim::Simulator::instance().plug(sim::SimCameraConfig::kessar("BENCH"));
    DvsCameraManager manager;
    if (manager.getCameraDescs().size() != 1) {
        state.SkipWithError("the fusion camera is not listed");
        return;
    }
    const double before = residentNow();
    for (auto _ : state) benchmark::DoNotOptimize(manager.getCameraDescs());
    state.counters["resident_KiB"] =
        benchmark::Counter((residentNow() - before) / 1024.0, benchmark::Counter::kAvgIterations);
    sim::Simulator::instance().unplugAll();
}
BENCHMARK(BM_ListingWithAFusionCamera)->Unit(benchmark::kMicrosecond);

// Each iteration lists and opens a camera that stays open until the run ends, so that no
// iteration reuses the memory of an earlier one.
void BM_SetUpOfAFusionCamera(benchmark::State& state) {
    quietLogs();
    sim::Simulator::instance().unplugAll();
    sim::Simulator::instance().plug(sim::SimCameraConfig::kessar("BENCH"));
    std::vector<std::shared_ptr<FusionCamera>> opened;
    const double before = residentNow();
    for (auto _ : state) {
        DvsCameraManager manager;
        manager.getCameraDescs();
        auto camera = manager.openFusionCamera("BENCH");
        if (!camera) {
            state.SkipWithError("the camera did not open");
            break;
        }
        opened.push_back(std::move(camera));
    }
    state.counters["resident_KiB"] =
        benchmark::Counter((residentNow() - before) / 1024.0, benchmark::Counter::kAvgIterations);
    opened.clear();
    sim::Simulator::instance().unplugAll();
}
BENCHMARK(BM_SetUpOfAFusionCamera)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quorvex
