// RAW reader on a generated recording of at least 1 GiB: building and loading the bookmark
// index, seek latency, and event retrieval against the bare decoder on the same file. The cases
// named ...Share... and BM_FirstGetNEvents measure a figure as a ratio within one run.
//
//   reader_bench --benchmark_counters_tabular=true
//
// The recording is written once to <build>/test-tmp/reader_bench/rec2.raw and reused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorvex/RawFileReader.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kRecordingBytes = uint64_t(1) << 30;
constexpr uint64_t kStartUs = 1'000'000;
constexpr size_t kBlock = 0x20000;

fs::path benchDir() { return fs::path(QUORVEX_TEST_TMP) / "reader_bench"; }
std::string recordingPath() { return (benchDir() / "rec2.raw").string(); }
std::string sideFilePath() { return (benchDir() / "rec2.qxmark.tmp").string(); }

/// Eight events per microsecond, mixed like a real camera stream (about 1.4 words per event):
/// mostly single events on changing rows, some short and some long runs (vector words), rows
/// that carry across time words, and a trigger edge every millisecond.
void generateRecording(const std::string& path) {
    fs::create_directories(benchDir());
    const std::string tmp = path + ".part";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    DvsFileInfo info;
    info.width = 1280;
    info.height = 720;
    info.dvs_start_timestamp = kStartUs;
    info.serial_number = "BENCH";
    const std::string header = generateDvsFileHeader(info);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    uint64_t written = header.size();
    std::mt19937 rng(42);
    Evt3Encoder enc;
    std::vector<Event2D> step;
    uint16_t row = 0;
    int16_t edge = 1;
    for (uint64_t t = kStartUs; written < kRecordingBytes; ++t) {
        if (t % 1000 == 0) {
            enc.addTrigger(t, 0, edge);
            edge = static_cast<int16_t>(1 - edge);
        }
        step.clear();
        while (step.size() < 8) {
            if (rng() % 5 != 0) row = static_cast<uint16_t>(rng() % 720);
            const uint16_t x0 = static_cast<uint16_t>(rng() % 1250);
            const uint8_t pol = static_cast<uint8_t>(rng() % 2);
            const uint32_t kind = rng() % 20;
            const uint32_t run = kind < 16 ? 1 : kind < 19 ? 2 + rng() % 2 : 4 + rng() % 9;
            for (uint32_t i = 0; i < run && step.size() < 8; ++i)
                step.emplace_back(static_cast<uint16_t>(x0 + i), row, pol, t);
        }
        enc.addEvents(step.data(), step.data() + step.size());
        if (enc.bytes().size() >= (4u << 20)) {
            out.write(reinterpret_cast<const char*>(enc.bytes().data()),
                      static_cast<std::streamsize>(enc.bytes().size()));
            written += enc.bytes().size();
            enc.clear();
        }
    }
    out.close();
    fs::rename(tmp, path);
}

const std::string& recording() {
    static const std::string path = [] {
        Logger::Instance().setLevel(LogLevelType::Error);
        const std::string p = recordingPath();
        std::error_code ec;
        if (!fs::exists(p) || fs::file_size(p, ec) < kRecordingBytes) {
            std::fprintf(stderr, "generating %s (1 GiB, once)...\n", p.c_str());
            generateRecording(p);
        }
        return p;
    }();
    return path;
}

uint64_t fileBytes() { return fs::file_size(recording()); }

/// The offset of the payload: just after the header's "% end" line.
std::streamoff dataStart() {
    std::ifstream in(recording(), std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const size_t end = head.find("% end\n");
    return end == std::string::npos ? 0 : static_cast<std::streamoff>(end + 6);
}

/// The recording opened at its payload.
std::ifstream openPayload() {
    std::ifstream in(recording(), std::ios::binary);
    in.seekg(dataStart());
    return in;
}

/// A loaded reader shared by the seek and retrieval benchmarks.
RawFileReader& loadedReader() {
    static RawFileReader* reader = [] {
        auto* r = new RawFileReader(recording());
        if (!r->loadFile()) std::abort();
        return r;
    }();
    return *reader;
}

void setBytesRate(benchmark::State& state, uint64_t bytes) {
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
}

void BM_IndexBuild(benchmark::State& state) {
    const std::string& path = recording();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(sideFilePath());
        state.ResumeTiming();
        RawFileReader reader(path);
        if (!reader.loadFile()) state.SkipWithError("load failed");
    }
    setBytesRate(state, fileBytes());
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

/// Reads every event left, `n` per call; returns their number.
uint64_t readAll(RawFileReader& reader, uint64_t n) {
    uint64_t events = 0;
    for (auto got = reader.getNEvents(n); !got->empty(); got = reader.getNEvents(n)) events += got->size();
    return events;
}

/// A first load (no side file) against reading every event of the same file with the same reader
/// afterwards: load_share = load time / reading time.
void BM_FirstLoadShareOfReadingAll(benchmark::State& state) {
    const std::string& path = recording();
    double load_ms = 0, read_ms = 0;
    for (auto _ : state) {
        fs::remove(sideFilePath());
        const auto t0 = Clock::now();
        RawFileReader reader(path);
        if (!reader.loadFile()) state.SkipWithError("load failed");
        const double load = msSince(t0);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(readAll(reader, 65536));
        const double read = msSince(t1);
        state.SetIterationTime(load / 1e3);
        load_ms += load;
        read_ms += read;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = load_ms / n;
    state.counters["read_all_ms"] = read_ms / n;
    state.counters["load_share"] = load_ms / read_ms;
    state.counters["load_MB/s"] = static_cast<double>(fileBytes()) / 1e3 / (load_ms / n);
}
BENCHMARK(BM_FirstLoadShareOfReadingAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

/// The first getNEvents(n) of a freshly loaded reader against the calls after it:
/// first/later = the first call's time / the mean of the next four.
void BM_FirstGetNEvents(benchmark::State& state) {
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    loadedReader();  // makes sure a side file exists
    double first_us = 0, later_us = 0;
    for (auto _ : state) {
        RawFileReader reader(recording());
        if (!reader.loadFile()) state.SkipWithError("load failed");
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(reader.getNEvents(n)->size());
        const double first = msSince(t0) * 1e3;
        t0 = Clock::now();
        for (int i = 0; i < 4; ++i) benchmark::DoNotOptimize(reader.getNEvents(n)->size());
        const double later = msSince(t0) * 1e3 / 4;
        state.SetIterationTime(first / 1e6);
        first_us += first;
        later_us += later;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["first_us"] = first_us / iterations;
    state.counters["later_us"] = later_us / iterations;
    state.counters["first/later"] = first_us / later_us;
}
BENCHMARK(BM_FirstGetNEvents)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Iterations(20)->UseManualTime();

/// Retrieval by count against the bare decoder over the same stretch of the file (the first
/// 2^23 events), taken turn about in each iteration; share = the reader's events/s / the
/// decoder's, each from its best turn (the machine is shared with other work).
void BM_GetNEventsShareOfDecoder(benchmark::State& state) {
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    constexpr uint64_t kEvents = uint64_t(1) << 23;
    RawFileReader& reader = loadedReader();
    // The bytes that hold the first kEvents events, whole blocks.
    uint64_t bytes = 0;
    for (const auto& [key, mark] : reader.getAllBookmarks()) {
        bytes = mark.file_pos - static_cast<uint64_t>(dataStart());
        if (mark.event_count >= kEvents) break;
    }
    std::vector<uint8_t> block(kBlock);
    double reader_best = 0, decoder_best = 0;  // events/s
    for (auto _ : state) {
        reader.seekNEvents(0);
        auto t0 = Clock::now();
        uint64_t got = 0;
        while (got < kEvents) got += reader.getNEvents(n)->size();
        const double r = msSince(t0) / 1e3;
        reader_best = std::max(reader_best, static_cast<double>(got) / r);

        auto decoder =
            DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"));
        uint64_t decoded = 0;
        decoder->setEventsStreamHandleCallback(
            [&](Event2D* b, Event2D* e) { decoded += static_cast<uint64_t>(e - b); });
        decoder->setCurrentTimestamp(kStartUs);
        std::ifstream in = openPayload();
        t0 = Clock::now();
        for (uint64_t left = bytes; left > 0;) {
            const uint64_t len = std::min<uint64_t>(left, kBlock);
            in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(len));
            decoder->decode(block.data(), block.data() + len);
            left -= len;
        }
        decoder_best = std::max(decoder_best, static_cast<double>(decoded) / (msSince(t0) / 1e3));
        state.SetIterationTime(r);
    }
    state.counters["reader_events/s"] = reader_best;
    state.counters["decoder_events/s"] = decoder_best;
    state.counters["share"] = reader_best / decoder_best;
}
BENCHMARK(BM_GetNEventsShareOfDecoder)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Iterations(7)->UseManualTime();

/// Reading the payload in blocks, nothing decoded: the file's share of the passes below.
void BM_ReadBlocks(benchmark::State& state) {
    std::vector<uint8_t> block(kBlock);
    for (auto _ : state) {
        std::ifstream in = openPayload();
        uint64_t bytes = 0;
        while (in.read(reinterpret_cast<char*>(block.data()), kBlock) || in.gcount() > 0)
            bytes += static_cast<uint64_t>(in.gcount());
        benchmark::DoNotOptimize(bytes);
    }
    setBytesRate(state, fileBytes());
}
BENCHMARK(BM_ReadBlocks)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

/// One pass over the payload in blocks read from the file, each handed to `pass` with the
/// decoder (a fresh one from the start time each iteration).
template <typename Pass>
void blockPass(benchmark::State& state, Pass pass) {
    auto decoder = DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"));
    auto& evt3 = dynamic_cast<EVT3Decoder&>(*decoder);
    std::vector<uint8_t> block(kBlock);
    for (auto _ : state) {
        std::ifstream in = openPayload();
        evt3.setCurrentTimestamp(kStartUs);
        uint64_t events = 0;
        while (in.read(reinterpret_cast<char*>(block.data()), kBlock) || in.gcount() > 0) {
            const size_t n = static_cast<size_t>(in.gcount()) & ~size_t(1);
            events += pass(evt3, block.data(), block.data() + n);
        }
        benchmark::DoNotOptimize(events);
        benchmark::DoNotOptimize(evt3.getCurrentTimestamp());
    }
    setBytesRate(state, fileBytes());
}

/// The old index build's first pass: time-only decoding with the trigger edges collected.
void BM_TimeOnlyPass(benchmark::State& state) {
    std::vector<EventTriggerIn> edges;
    blockPass(state, [&](EVT3Decoder& d, const uint8_t* b, const uint8_t* e) {
        return d.preprocessEventData(b, e, edges);
    });
}
BENCHMARK(BM_TimeOnlyPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

/// The index build's one pass: the counting path with the trigger edges collected.
void BM_CountEventsPass(benchmark::State& state) {
    std::vector<EventTriggerIn> edges;
    blockPass(state, [&](EVT3Decoder& d, const uint8_t* b, const uint8_t* e) {
        return d.countEventData(b, e, {}, &edges).events;
    });
}
BENCHMARK(BM_CountEventsPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

/// The old index build's second pass: events decoded and counted, none delivered.
void BM_CountPass(benchmark::State& state) {
    blockPass(state, [](EVT3Decoder& d, const uint8_t* b, const uint8_t* e) { return d.decode(b, e); });
}
BENCHMARK(BM_CountPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SideFileLoad(benchmark::State& state) {
    {
        RawFileReader warm(recording());  // makes sure a side file exists
        warm.loadFile();
    }
    for (auto _ : state) {
        RawFileReader reader(recording());
        if (!reader.loadFile()) state.SkipWithError("load failed");
    }
    state.counters["side_file_bytes"] = static_cast<double>(fs::file_size(sideFilePath()));
    uint64_t total = 0;
    loadedReader().getMaxEvents(total);
    state.counters["events"] = static_cast<double>(total);
    state.counters["words/event"] = static_cast<double>(fileBytes()) / 2.0 / static_cast<double>(total);
}
BENCHMARK(BM_SideFileLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Latency of single seeks to random targets, with percentiles as counters.
template <typename Seek>
void seekLatency(benchmark::State& state, Seek seek) {
    std::mt19937_64 rng(9);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = seek(rng);
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("seek failed");
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    auto pct = [&](double p) {
        return us.empty() ? 0.0 : us[static_cast<size_t>(p * static_cast<double>(us.size() - 1))];
    };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = us.empty() ? 0.0 : us.back();
}

void BM_SeekTime(benchmark::State& state) {
    RawFileReader& reader = loadedReader();
    uint64_t start = 0, end = 0;
    reader.getStartTimeStamp(start);
    reader.getEndTimeStamp(end);
    seekLatency(state, [&](std::mt19937_64& rng) { return reader.seekTime(start + rng() % (end - start)); });
}
BENCHMARK(BM_SeekTime)->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_SeekNEvents(benchmark::State& state) {
    RawFileReader& reader = loadedReader();
    uint64_t total = 0;
    reader.getMaxEvents(total);
    seekLatency(state, [&](std::mt19937_64& rng) { return reader.seekNEvents(rng() % total); });
}
BENCHMARK(BM_SeekNEvents)->Unit(benchmark::kMicrosecond)->Iterations(5000);

/// Sequential retrieval by count through the whole file.
void BM_GetNEvents(benchmark::State& state) {
    RawFileReader& reader = loadedReader();
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    reader.seekNEvents(0);
    uint64_t events = 0;
    for (auto _ : state) {
        auto got = reader.getNEvents(n);
        if (got->empty()) {
            state.PauseTiming();
            reader.seekNEvents(0);
            state.ResumeTiming();
            continue;
        }
        events += got->size();
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetNEvents)->Arg(4096)->Arg(65536)->Arg(1 << 20)->UseRealTime()->MinTime(3.0);

/// Sequential retrieval by time through the whole file.
void BM_GetNTimeEvents(benchmark::State& state) {
    RawFileReader& reader = loadedReader();
    uint64_t start = 0;
    reader.getStartTimeStamp(start);
    reader.seekTime(start);
    uint64_t events = 0;
    for (auto _ : state) {
        if (reader.reachedEndOfEvents()) {
            state.PauseTiming();
            reader.seekTime(start);
            state.ResumeTiming();
        }
        events += reader.getNTimeEvents(static_cast<uint64_t>(state.range(0)))->size();
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetNTimeEvents)->Arg(1000)->Arg(33'333)->UseRealTime()->MinTime(3.0);

/// Retrieval by count from a copy of the shared sample recording, read over and over: the
/// same stream as the decoder benchmark's sample case.
void BM_GetNEventsSample(benchmark::State& state) {
    const fs::path sample = fs::path(QUORVEX_SHARED_DIR) / "data" / "evt3_sample.raw";
    if (!fs::exists(sample)) {
        state.SkipWithError("shared sample recording not found");
        return;
    }
    fs::create_directories(benchDir());
    const fs::path copy = benchDir() / "sample.raw";
    fs::copy_file(sample, copy, fs::copy_options::overwrite_existing);
    RawFileReader reader(copy.string());
    if (!reader.loadFile()) {
        state.SkipWithError("load failed");
        return;
    }
    uint64_t events = 0;
    for (auto _ : state) {
        auto got = reader.getNEvents(static_cast<uint64_t>(state.range(0)));
        if (got->empty()) {
            state.PauseTiming();
            reader.seekNEvents(0);
            state.ResumeTiming();
            continue;
        }
        events += got->size();
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetNEventsSample)->Arg(65536)->UseRealTime()->MinTime(2.0);

/// The bare decoder over the same file in the same blocks, events to a no-op callback: the
/// rate that retrieval is measured against.
void BM_DecoderBaseline(benchmark::State& state) {
    auto decoder = DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"));
    uint64_t seen = 0;
    decoder->setEventsStreamHandleCallback(
        [&](Event2D* b, Event2D* e) { seen += static_cast<uint64_t>(e - b); });
    std::vector<uint8_t> block(kBlock);
    std::ifstream in = openPayload();
    for (auto _ : state) {
        if (!in.read(reinterpret_cast<char*>(block.data()), kBlock) && in.gcount() == 0) {
            state.PauseTiming();
            in.clear();
            in.seekg(dataStart());
            state.ResumeTiming();
            continue;
        }
        const size_t n = static_cast<size_t>(in.gcount()) & ~size_t(1);
        decoder->decode(block.data(), block.data() + n);
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecoderBaseline)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace quorvex
