// Range extraction and video export of the RAW reader on generated 1280x720 recordings.
//
//   extract_bench --benchmark_counters_tabular=true
//
// BM_ExportVideo renders 3 s of events (2 million a second) to H.264: frames_per_second counts
// the pictures made (one per 33,333 us); BM_ExportSlicesOnly is its reading part alone.
// BM_ExtractRange cuts 90% of a 10 s recording (37 MB) into a new RAW file (33 MB);
// bytes_per_second is the size of the cut. The recordings are
// written once under <build>/test-tmp/extract_bench/ and reused.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorvex/RawFileReader.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
// Serves both as the start timestamp in the header and as the time of the first generated event,
// so the two agree.
constexpr uint64_t kStartUs = 1'000'000;
// Sets the frame count and the slice length here, but is not passed to exportEventDataToVideo; the
// computed frames match the video only while the exporter uses the same period.
constexpr uint64_t kPeriodUs = 33'333;

fs::path benchDir() { return fs::path(QUORVEX_TEST_TMP) / "extract_bench"; }

/// `seconds` of a 1280x720 recording: 20 events every 10 us on changing rows, in short runs.
std::string recording(const std::string& name, uint64_t seconds) {
    fs::create_directories(benchDir());
    const std::string path = (benchDir() / name).string();
    // The lookup goes by name alone: after a change to the generator or to `seconds`, an old file
    // under the same name is still returned, so delete it or pick a new name.
    if (fs::exists(path)) return path;
    // Written under a temporary name and renamed once complete, so an interrupted run leaves no
    // half-written recording for the check above to accept.
    const std::string tmp = path + ".part";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    DvsFileInfo info;
    info.width = 1280;
    info.height = 720;
    info.dvs_start_timestamp = kStartUs;
    info.serial_number = "BENCH";
    const std::string header = generateDvsFileHeader(info);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    // The fixed seed makes each regeneration produce the same events, which keeps results
    // comparable between build directories.
    std::mt19937 rng(3);
    Evt3Encoder enc;
    std::vector<Event2D> step;
    // For 3 seconds this makes 300,000 steps of 20 events, 6,000,000 in total, the last at
    // 3,999,990 us.
    for (uint64_t t = kStartUs; t < kStartUs + seconds * 1'000'000; t += 10) {
        step.clear();
        while (step.size() < 20) {
            const uint16_t row = static_cast<uint16_t>(rng() % 720);
            // The start column is at most 1259 and a run adds at most 5, so x peaks at 1264 and
            // stays inside the 1280 columns.
            const uint16_t x0 = static_cast<uint16_t>(rng() % 1260);
            const uint8_t pol = static_cast<uint8_t>(rng() % 2);
            const uint32_t run = 1 + rng() % 6;
            // The second condition cuts the last run short, so a step holds exactly 20 events.
            for (uint32_t i = 0; i < run && step.size() < 20; ++i)
                step.emplace_back(static_cast<uint16_t>(x0 + i), row, pol, t);
        }
        enc.addEvents(step.data(), step.data() + step.size());
        // Flushing at 4 MiB bounds the memory held; whatever remains below that is written after
        // the loop.
        if (enc.bytes().size() >= (4u << 20)) {
            out.write(reinterpret_cast<const char*>(enc.bytes().data()),
                      static_cast<std::streamsize>(enc.bytes().size()));
            enc.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(enc.bytes().data()),
              static_cast<std::streamsize>(enc.bytes().size()));
    out.close();
    fs::rename(tmp, path);
    return path;
}

void BM_ExportVideo(benchmark::State& state) {
    Logger::Instance().setLevel(LogLevelType::Error);
    RawFileReader reader(recording("export-3s.raw", 3));
    if (!reader.loadFile()) {
        state.SkipWithError("recording does not load");
        return;
    }
    uint64_t first = 0, last = 0;
    reader.getStartTimeStamp(first);
    reader.getEndTimeStamp(last);
    const std::string video = (benchDir() / "export.mp4").string();
    // Rounds up, because a partial last period still needs a picture. With events from 1,000,000
    // to 3,999,990 the span is 2,999,991 us: 90 full periods cover 2,999,970, and the remaining 21
    // us make frame 91.
    const uint64_t frames = (last + 1 - first + kPeriodUs - 1) / kPeriodUs;
    for (auto _ : state) {
        if (!reader.exportEventDataToVideo(first, last + 1, video)) {
            state.SkipWithError("export failed");
            return;
        }
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames * state.iterations()), benchmark::Counter::kIsRate);
    std::remove(video.c_str());
}
// Wall time is measured, so work done on other threads counts too.
BENCHMARK(BM_ExportVideo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

/// The export's reading alone: the same slices taken by time, without drawing or encoding.
void BM_ExportSlicesOnly(benchmark::State& state) {
    Logger::Instance().setLevel(LogLevelType::Error);
    RawFileReader reader(recording("export-3s.raw", 3));
    if (!reader.loadFile()) {
        state.SkipWithError("recording does not load");
        return;
    }
    uint64_t first = 0, last = 0;
    reader.getStartTimeStamp(first);
    reader.getEndTimeStamp(last);
    uint64_t frames = 0, events = 0;
    for (auto _ : state) {
        // getNTimeEvents gets only a duration and reads on from the reader's position, so each
        // iteration has to rewind first.
        reader.seekTime(first);
        // `t` only counts the slices. `frames` and `events` add up over all iterations, which is
        // why the rate below is not multiplied by the iteration count.
        for (uint64_t t = first; t <= last; t += kPeriodUs, ++frames)
            events += reader.getNTimeEvents(kPeriodUs)->size();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["events_per_frame"] = static_cast<double>(events) / static_cast<double>(frames);
}
BENCHMARK(BM_ExportSlicesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractRange(benchmark::State& state) {
    Logger::Instance().setLevel(LogLevelType::Error);
    RawFileReader reader(recording("extract-10s.raw", 10));
    if (!reader.loadFile()) {
        state.SkipWithError("recording does not load");
        return;
    }
    uint64_t first = 0, last = 0;
    reader.getStartTimeStamp(first);
    reader.getEndTimeStamp(last);
    // Trims a twentieth of the span from each end, leaving the middle 90%; the integer division
    // drops any fraction of a microsecond.
    const uint64_t from = first + (last - first) / 20;
    const uint64_t to = last - (last - first) / 20;
    const std::string cut = (benchDir() / "cut.raw").string();
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!reader.extractEventData(from, to, cut)) {
            state.SkipWithError("extraction failed");
            return;
        }
        // Summed over the iterations because SetBytesProcessed expects the total for the whole
        // run.
        bytes += fs::file_size(cut);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Reads the size of the last cut, so it has to come before the file is removed.
    state.counters["cut_MB"] = static_cast<double>(fs::file_size(cut)) / 1e6;
    std::remove(cut.c_str());
}
BENCHMARK(BM_ExtractRange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvex
