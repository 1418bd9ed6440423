// Recording throughput against a plain sequential write of the same bytes, and how long
// writeData holds up the camera loop while the disk is slow: the event cameras' recorder and the
// fusion camera's event recording.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "FileRecorder/DvsFileRecorder.h"
#include "FileRecorder/FusionRawRecorder.h"
#include "quorvex/base/Logger.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTotalBytes = std::size_t(256) << 20;

std::string benchFile(const std::string& leaf) {
    const fs::path dir = fs::path(QUORVEX_TEST_TMP) / "recorder_bench";
    fs::create_directories(dir);
    return (dir / leaf).string();
}

/// The raw stream of one run, distinct bytes throughout (as a camera delivers them, nothing
/// stays hot in a cache); every benchmark writes slices of it.
const std::vector<uint8_t>& source() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> b(kTotalBytes);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&b[i], &x, 8);
        }
        return b;
    }();
    return data;
}

void syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void quietLogs() { Logger::Instance().setLevel(LogLevelType::Warning); }

/// The baseline: the same blocks written one after another to a file stream.
void BM_PlainSequentialWrite(benchmark::State& state) {
    const std::size_t block_size = static_cast<std::size_t>(state.range(0));
    const bool sync = state.range(1) != 0;
    const auto& data = source();
    const std::string path = benchFile("plain.raw");
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (std::size_t done = 0; done < kTotalBytes; done += block_size)
            out.write(reinterpret_cast<const char*>(data.data() + done),
                      static_cast<std::streamsize>(block_size));
        out.close();
        if (sync) syncFile(path);
    }
    fs::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

/// The event cameras' recorder and the fusion camera's behind one face: a recording that ends
/// once every byte is in the closed file.
struct EventCameraRecording {
    DvsFileRecorder recorder;
    void start(const std::string& path, const DvsFileInfo& info) { recorder.startRecording(path, info); }
    void write(const uint8_t* data, std::size_t size) { recorder.writeData(data, size); }
    void stop() { recorder.stopRecording(); }
    uint64_t dropped() const { return recorder.droppedBuffers(); }
};

struct FusionCameraRecording {
    FusionRawRecorder recorder{"KessarCamera"};
    void start(const std::string& path, const DvsFileInfo& info) { recorder.start(path, info, false); }
    void write(const uint8_t* data, std::size_t size) { recorder.writeData(data, size); }
    void stop() { recorder.stop(); }
    uint64_t dropped() const { return recorder.droppedBuffers(); }
};

DvsFileInfo benchInfo() {
    DvsFileInfo info;
    info.width = 1280;
    info.height = 720;
    info.serial_number = "BENCH";
    return info;
}

/// A recording of the same blocks: from the start to the end of the stop.
template <typename Recording>
void recordBlocks(benchmark::State& state, const std::string& leaf) {
    quietLogs();
    const std::size_t block_size = static_cast<std::size_t>(state.range(0));
    const bool sync = state.range(1) != 0;
    const auto& data = source();
    const std::string path = benchFile(leaf);
    Recording recording;
    const DvsFileInfo info = benchInfo();
    double feeding_ms = 0;
    for (auto _ : state) {
        recording.start(path, info);
        const auto t0 = Clock::now();
        for (std::size_t done = 0; done < kTotalBytes; done += block_size)
            recording.write(data.data() + done, block_size);
        feeding_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        recording.stop();
        if (sync) syncFile(path);
    }
    state.counters["feed_ms"] = feeding_ms / static_cast<double>(state.iterations());
    fs::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
    state.counters["dropped"] = static_cast<double>(recording.dropped());
}

void BM_DirectRecording(benchmark::State& state) { recordBlocks<EventCameraRecording>(state, "direct.raw"); }

/// The fusion camera's event recording (1280 x 720, about 9 MB buffers, no flush per buffer).
void BM_FusionRecording(benchmark::State& state) { recordBlocks<FusionCameraRecording>(state, "fusion.raw"); }

/// A cached recording (ring of 2 s, 100 MB/s of device time): from startRecording to the end
/// of the merge; every byte is written twice, to a cache file and into the recording.
void BM_CachedRecording(benchmark::State& state) {
    quietLogs();
    const std::size_t block_size = static_cast<std::size_t>(state.range(0));
    const auto& data = source();
    const std::string path = benchFile("cached.raw");
    const std::string cache = benchFile("cache");
    std::atomic<uint64_t> device_us{0};
    DvsFileRecorder recorder;
    recorder.setTimestampGetter([&device_us] { return device_us.load(); });
    DvsFileInfo info;
    info.serial_number = "BENCH";
    recorder.setFileInfo(info);
    recorder.setFileCacheTime(2, cache);
    const uint64_t us_per_block = block_size / 100;  // 100 bytes per microsecond
    for (auto _ : state) {
        recorder.startRecording(path, info);
        for (std::size_t done = 0; done < kTotalBytes; done += block_size) {
            device_us += us_per_block;
            recorder.writeData(data.data() + done, block_size);
        }
        recorder.stopRecording();
        recorder.waitForMerge();
    }
    recorder.setFileCacheTime(0, cache);
    fs::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

/// Per-call latencies of writeData. A call that took long either waited for something (the
/// thread slept: a voluntary context switch) or was preempted by the scheduler (an involuntary
/// one, which on a shared machine says nothing about the recorder); both are counted apart.
class CallTimer {
public:
    explicit CallTimer(std::size_t calls) { latencies_.reserve(calls); }

    template <typename F>
    void time(F&& call) {
        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_THREAD, &before);
        const auto t0 = Clock::now();
        call();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        ::getrusage(RUSAGE_THREAD, &after);
        latencies_.push_back(us);
        worst_ = std::max(worst_, us);
        if (after.ru_nvcsw != before.ru_nvcsw) {
            ++slept_;
            worst_slept_ = std::max(worst_slept_, us);
        }
        if (after.ru_nivcsw != before.ru_nivcsw) ++preempted_;
        if (after.ru_nvcsw == before.ru_nvcsw && after.ru_nivcsw == before.ru_nivcsw)
            worst_running_ = std::max(worst_running_, us);
    }

    void report(benchmark::State& state) {
        std::sort(latencies_.begin(), latencies_.end());
        state.counters["p50_us"] = latencies_[latencies_.size() / 2];
        state.counters["p99_us"] = latencies_[latencies_.size() * 99 / 100];
        state.counters["p999_us"] = latencies_[latencies_.size() * 999 / 1000];
        state.counters["max_us"] = worst_;                     // wall time, preemption included
        state.counters["max_unswitched_us"] = worst_running_;  // calls never switched out
        state.counters["max_slept_us"] = worst_slept_;         // calls that waited (0: none did)
        state.counters["slept_calls"] = static_cast<double>(slept_);
        state.counters["preempted_calls"] = static_cast<double>(preempted_);
    }

private:
    std::vector<double> latencies_;
    double worst_ = 0;
    double worst_running_ = 0;
    double worst_slept_ = 0;
    uint64_t slept_ = 0;
    uint64_t preempted_ = 0;
};

/// Latency of writeData while the disk is slow: every buffer write takes the argument in
/// microseconds (4000: about 250 MB/s for 1 MiB buffers), and every 20th stalls for 100 ms.
/// The camera delivers 64 KiB blocks at 100 MB/s, below what the disk takes on average.
void BM_WriteDataLatencySlowDisk(benchmark::State& state) {
    quietLogs();
    const auto disk_time = std::chrono::microseconds(state.range(0));
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr std::size_t kBlocks = 3000;                     // ~200 MB, ~2 s at 100 MB/s
    const auto pace = std::chrono::nanoseconds(kBlock * 10);  // 100 MB/s
    const auto& data = source();
    std::vector<std::string> paths;
    CallTimer timer(kBlocks * static_cast<std::size_t>(state.max_iterations));
    uint64_t dropped = 0;
    for (auto _ : state) {
        DvsFileRecorder recorder;
        std::atomic<int> writes{0};
        recorder.setWriteHook([&writes, disk_time](std::size_t) {
            std::this_thread::sleep_for(++writes % 20 == 0 ? std::chrono::milliseconds(100) : disk_time);
        });
        // A new file each time: truncating the last one's fresh page cache stalls the process.
        paths.push_back(benchFile("slow" + std::to_string(paths.size()) + ".raw"));
        recorder.startRecording(paths.back(), DvsFileInfo{});
        auto next = Clock::now();
        for (std::size_t i = 0; i < kBlocks; ++i) {
            std::this_thread::sleep_until(next);
            next += pace;
            timer.time([&] { recorder.writeData(data.data() + (i * kBlock) % kTotalBytes, kBlock); });
        }
        recorder.stopRecording();
        dropped += recorder.droppedBuffers();
    }
    for (const auto& p : paths) fs::remove(p);
    timer.report(state);
    state.counters["dropped"] = static_cast<double>(dropped);
}

/// Latency of writeData while the real disk takes the data as fast as it can (the producer
/// runs flat out, far above any camera's rate).
template <typename Recording>
void writeLatencyRealDisk(benchmark::State& state, const std::string& stem) {
    quietLogs();
    constexpr std::size_t kBlock = 64 * 1024;
    const std::size_t blocks = kTotalBytes / kBlock;
    const auto& data = source();
    std::vector<std::string> paths;
    CallTimer timer(blocks * static_cast<std::size_t>(state.max_iterations));
    Recording recording;
    for (auto _ : state) {
        paths.push_back(benchFile(stem + std::to_string(paths.size()) + ".raw"));
        recording.start(paths.back(), DvsFileInfo{});
        for (std::size_t i = 0; i < blocks; ++i)
            timer.time([&] { recording.write(data.data() + i * kBlock, kBlock); });
        recording.stop();
    }
    for (const auto& p : paths) fs::remove(p);
    timer.report(state);
}

void BM_WriteDataLatencyRealDisk(benchmark::State& state) {
    writeLatencyRealDisk<EventCameraRecording>(state, "latency");
}

void BM_FusionWriteDataLatencyRealDisk(benchmark::State& state) {
    writeLatencyRealDisk<FusionCameraRecording>(state, "fusion-latency");
}

// Block sizes: 64 KiB (a USB transfer) and 1 MiB; without and with fsync at the end.
BENCHMARK(BM_PlainSequentialWrite)
    ->ArgsProduct({{64 * 1024, 1 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DirectRecording)
    ->ArgsProduct({{64 * 1024, 1 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CachedRecording)->Arg(64 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteDataLatencySlowDisk)
    ->Arg(4000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriteDataLatencyRealDisk)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FusionRecording)
    ->ArgsProduct({{64 * 1024, 1 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FusionWriteDataLatencyRealDisk)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvex
