// Single-thread throughput of the EVT3 decoder, events delivered to a no-op callback.
//
//   decoder_bench --benchmark_counters_tabular=true
//
// Each stream is at least 100 MB, so the input comes from memory, not from the caches.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

#include <benchmark/benchmark.h>

#include "TestPaths.h"
#include "TestSupport.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex {
namespace {

constexpr size_t kStreamBytes = size_t(100) << 20;
constexpr size_t kRangeEvents = 2048;  // as the decoder hands them over

/// `unit` repeated to at least kStreamBytes.
std::vector<uint8_t> repeated(const std::vector<uint8_t>& unit) {
    std::vector<uint8_t> out;
    if (unit.empty()) return out;
    out.reserve(kStreamBytes + unit.size());
    while (out.size() < kStreamBytes) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

/// Rows of full 12-wide vectors (the densest stream EVT3 has), a new time every row.
std::vector<uint8_t> denseVectorStream() {
    Evt3Encoder enc;
    std::vector<Event2D> row;
    for (uint64_t t = 0; enc.bytes().size() < kStreamBytes; ++t) {
        row.clear();
        for (uint16_t x = 0; x < 1272; ++x) row.emplace_back(x, static_cast<uint16_t>(t % 720), 1, t);
        enc.addEvents(row.data(), row.data() + row.size());
    }
    return enc.take();
}

/// EVT_ADDR_X words only (after one row word): one event per word at random x and polarity.
std::vector<uint8_t> singleEventStream() {
    std::mt19937 rng(7);
    std::vector<uint8_t> out;
    out.reserve(kStreamBytes + 2);
    out.push_back(0x05);  // ADDR_Y 5
    out.push_back(0x00);
    while (out.size() < kStreamBytes) {
        const uint32_t w = (0x2u << 12) | (rng() & 0x800) | (rng() % 1280);
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

/// A source and a target array of `count` events for the memcpy yardsticks, in one allocation:
/// both 64-byte aligned, the target half a page (2 KiB, modulo 4 KiB) away from the source.
/// Two arrays allocated one after the other lie only the allocator's header apart modulo 4 KiB
/// (16 bytes here), so every load of the copy seems to depend on the store just made (4 KiB
/// aliasing) and the yardstick would measure those stalls instead of a copy.
class CopyBuffers {
public:
    explicit CopyBuffers(size_t count) : count_(count), storage_(slots(count)) {
        static_assert(sizeof(Event2D) == 16 && kAlign % sizeof(Event2D) == 0, "events tile the alignment");
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        source_ = storage_.data() + (kAlign - address % kAlign) % kAlign / sizeof(Event2D);
        target_ = source_ + (roundUp(count * sizeof(Event2D), kPage) + kPage / 2) / sizeof(Event2D);
        for (size_t i = 0; i < count; ++i) source_[i] = Event2D(uint16_t(i % 1280), uint16_t(i % 720), 1, i);
    }
    Event2D* source() const { return source_; }
    Event2D* target() const { return target_; }
    size_t bytes() const { return count_ * sizeof(Event2D); }

private:
    static constexpr size_t kAlign = 64;
    static constexpr size_t kPage = 4096;
    static size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }
    static size_t slots(size_t count) {
        return (kAlign + roundUp(count * sizeof(Event2D), kPage) + kPage / 2 + count * sizeof(Event2D)) /
                   sizeof(Event2D) +
               1;
    }

    size_t count_;
    std::vector<Event2D> storage_;
    Event2D* source_ = nullptr;
    Event2D* target_ = nullptr;
};

void setRates(benchmark::State& state, uint64_t events, size_t bytes) {
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events) * iterations, benchmark::Counter::kIsRate);
    state.counters["bytes/s"] =
        benchmark::Counter(static_cast<double>(bytes) * iterations, benchmark::Counter::kIsRate);
    state.counters["events"] = static_cast<double>(events);
}

void decodeStream(benchmark::State& state, const std::vector<uint8_t>& stream, bool with_callback) {
    if (stream.empty()) {
        state.SkipWithError("sample recording not found");
        return;
    }
    uint64_t events = 0;
    for (auto _ : state) {
        EVT3Decoder decoder(1280, 720);
        if (with_callback) decoder.setEventsStreamHandleCallback([](Event2D*, Event2D*) {});
        events = decoder.decode(stream.data(), stream.data() + stream.size());
        benchmark::DoNotOptimize(events);
    }
    setRates(state, events, stream.size());
}

void BM_DecodeSample(benchmark::State& state) {
    decodeStream(state, repeated(test::rawPayload(test::sampleRecording())), true);
}
void BM_DecodeDenseVectors(benchmark::State& state) { decodeStream(state, denseVectorStream(), true); }
void BM_DecodeSingleEvents(benchmark::State& state) { decodeStream(state, singleEventStream(), true); }
/// decode without an events callback: counting only.
void BM_CountSample(benchmark::State& state) {
    decodeStream(state, repeated(test::rawPayload(test::sampleRecording())), false);
}

void BM_TimeOnlySample(benchmark::State& state) {
    const auto stream = repeated(test::rawPayload(test::sampleRecording()));
    if (stream.empty()) {
        state.SkipWithError("sample recording not found");
        return;
    }
    for (auto _ : state) {
        EVT3Decoder decoder(1280, 720);
        decoder.decodeTimeOnly(stream.data(), stream.data() + stream.size());
        benchmark::DoNotOptimize(decoder.getCurrentTimestamp());
    }
    state.counters["bytes/s"] =
        benchmark::Counter(static_cast<double>(stream.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

/// The yardstick: memcpy of as many Event2D as the sample stream decodes to, range by range into
/// one reused buffer handed to the same no-op callback, as the decoder does.
void BM_MemcpySampleEvents(benchmark::State& state) {
    const auto stream = repeated(test::rawPayload(test::sampleRecording()));
    if (stream.empty()) {
        state.SkipWithError("sample recording not found");
        return;
    }
    const uint64_t events = EVT3Decoder(1280, 720).decode(stream.data(), stream.data() + stream.size());
    const CopyBuffers buffers(kRangeEvents);
    Event2D* const target = buffers.target();
    Decoder::EventsCallback callback = [](Event2D*, Event2D*) {};
    for (auto _ : state) {
        for (uint64_t done = 0; done < events;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kRangeEvents, events - done));
            std::memcpy(target, buffers.source(), n * sizeof(Event2D));
            benchmark::ClobberMemory();
            callback(target, target + n);
            done += n;
        }
    }
    setRates(state, events, stream.size());
}

/// The same number of Event2D copied by one memcpy from one large array to another (memory bound).
void BM_MemcpySampleEventsFlat(benchmark::State& state) {
    const auto stream = repeated(test::rawPayload(test::sampleRecording()));
    if (stream.empty()) {
        state.SkipWithError("sample recording not found");
        return;
    }
    const uint64_t events = EVT3Decoder(1280, 720).decode(stream.data(), stream.data() + stream.size());
    const CopyBuffers buffers(static_cast<size_t>(events));
    for (auto _ : state) {
        std::memcpy(buffers.target(), buffers.source(), buffers.bytes());
        benchmark::ClobberMemory();
    }
    setRates(state, events, stream.size());
}

BENCHMARK(BM_DecodeSample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeDenseVectors)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeSingleEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountSample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimeOnlySample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpySampleEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpySampleEventsFlat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvex
