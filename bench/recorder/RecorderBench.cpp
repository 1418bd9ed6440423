// Recording throughput against a plain sequential write of the same bytes, and how long
// writeData holds up the camera loop while the disk is slow.

#include <fcntl.h>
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

/// A direct recording of the same blocks: from startRecording to the end of stopRecording,
/// which returns once every byte is in the closed file.
void BM_DirectRecording(benchmark::State& state) {
    quietLogs();
    const std::size_t block_size = static_cast<std::size_t>(state.range(0));
    const bool sync = state.range(1) != 0;
    const auto& data = source();
    const std::string path = benchFile("direct.raw");
    DvsFileRecorder recorder;
    DvsFileInfo info;
    info.width = 1280;
    info.height = 720;
    info.serial_number = "BENCH";
    double feeding_ms = 0;
    for (auto _ : state) {
        recorder.startRecording(path, info);
        const auto t0 = Clock::now();
        for (std::size_t done = 0; done < kTotalBytes; done += block_size)
            recorder.writeData(data.data() + done, block_size);
        feeding_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        recorder.stopRecording();
        if (sync) syncFile(path);
    }
    state.counters["feed_ms"] = feeding_ms / static_cast<double>(state.iterations());
    fs::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
    state.counters["dropped"] = static_cast<double>(recorder.droppedBuffers());
}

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

/// Latency of writeData, per call, while the disk is slow: every buffer write takes
/// the argument in microseconds (4000: about 250 MB/s for 1 MiB buffers), and every 20th stalls for 100 ms.
/// The camera delivers 64 KiB blocks at 100 MB/s, below what the disk takes on average.
void BM_WriteDataLatencySlowDisk(benchmark::State& state) {
    quietLogs();
    const auto disk_time = std::chrono::microseconds(state.range(0));
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr std::size_t kBlocks = 3000;                     // ~200 MB, ~2 s at 100 MB/s
    const auto pace = std::chrono::nanoseconds(kBlock * 10);  // 100 MB/s
    const auto& data = source();
    const std::string path = benchFile("slow.raw");
    std::vector<double> latencies;
    latencies.reserve(kBlocks);
    double worst = 0;
    uint64_t dropped = 0;
    for (auto _ : state) {
        DvsFileRecorder recorder;
        std::atomic<int> writes{0};
        recorder.setWriteHook([&writes, disk_time](std::size_t) {
            std::this_thread::sleep_for(++writes % 20 == 0 ? std::chrono::milliseconds(100) : disk_time);
        });
        recorder.startRecording(path, DvsFileInfo{});
        latencies.clear();
        auto next = Clock::now();
        for (std::size_t i = 0; i < kBlocks; ++i) {
            std::this_thread::sleep_until(next);
            next += pace;
            const auto t0 = Clock::now();
            recorder.writeData(data.data() + (i * kBlock) % kTotalBytes, kBlock);
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        recorder.stopRecording();
        dropped += recorder.droppedBuffers();
        std::sort(latencies.begin(), latencies.end());
        worst = std::max(worst, latencies.back());
    }
    fs::remove(path);
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["p999_us"] = latencies[latencies.size() * 999 / 1000];
    state.counters["max_us"] = worst;
    state.counters["dropped"] = static_cast<double>(dropped);
}

/// Latency of writeData while the real disk takes the data as fast as it can.
void BM_WriteDataLatencyRealDisk(benchmark::State& state) {
    quietLogs();
    constexpr std::size_t kBlock = 64 * 1024;
    const std::size_t blocks = kTotalBytes / kBlock;
    const auto& data = source();
    const std::string path = benchFile("latency.raw");
    std::vector<double> latencies;
    latencies.reserve(blocks);
    double worst = 0;
    DvsFileRecorder recorder;
    for (auto _ : state) {
        recorder.startRecording(path, DvsFileInfo{});
        latencies.clear();
        for (std::size_t i = 0; i < blocks; ++i) {
            const auto t0 = Clock::now();
            recorder.writeData(data.data() + (i * kBlock) % kTotalBytes, kBlock);
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        recorder.stopRecording();
        std::sort(latencies.begin(), latencies.end());
        worst = std::max(worst, latencies.back());
    }
    fs::remove(path);
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["p999_us"] = latencies[latencies.size() * 999 / 1000];
    state.counters["max_us"] = worst;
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

}  // namespace
}  // namespace quorvex
