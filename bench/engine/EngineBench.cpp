// The event engine alone: what it costs per event to hand decoded ranges to callbacks and to
// cut them into batches for a consumer thread. Ranges of 131,072 events, as the decoder emits.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorvex/DvsCameraPrivate.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex {
namespace {

constexpr size_t kRangeEvents = 131072;

class BenchCamera : public DvsCameraPrivate {
public:
    BenchCamera() : DvsCameraPrivate(CameraDescription{}) {}
    using DvsCameraPrivate::eventStreamArrived;
    bool isConnected() const override { return false; }
    uint16_t getWidth() override { return 1280; }
    uint16_t getHeight() override { return 720; }

private:
    int init() override { return 0; }
    RawEventStreamFormat getRawEventStreamFormat() override { return RawEventStreamFormat(); }
};

// One range of events; `first` shifts the timestamps so successive ranges ascend.
std::vector<Event2D> makeRange(uint64_t first) {
    std::vector<Event2D> events(kRangeEvents);
    for (size_t i = 0; i < events.size(); ++i) {
        events[i] = Event2D(static_cast<uint16_t>(i % 1280), static_cast<uint16_t>((i / 1280) % 720),
                            static_cast<uint8_t>(i & 1), first + i / 16);
    }
    return events;
}

void setPerEventCounters(benchmark::State& state, size_t events_per_iteration) {
    const double events = static_cast<double>(state.iterations()) * static_cast<double>(events_per_iteration);
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.counters["ns_per_event"] =
        benchmark::Counter(events, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Baseline: one bulk copy of a range into a reserved vector, the least a batch can cost.
void BM_BaselineCopyIntoBuffer(benchmark::State& state) {
    const std::vector<Event2D> range = makeRange(0);
    std::vector<Event2D> buffer;
    buffer.reserve(kRangeEvents);
    for (auto _ : state) {
        buffer.clear();
        buffer.insert(buffer.end(), range.begin(), range.end());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    setPerEventCounters(state, kRangeEvents);
}
BENCHMARK(BM_BaselineCopyIntoBuffer);

// eventStreamArrived through N no-op callbacks, no batching.
void BM_Callbacks(benchmark::State& state) {
    BenchCamera camera;
    for (int64_t i = 0; i < state.range(0); ++i) {
        camera.addEventsStreamHandleCallback([](Event2D* begin, Event2D* end) {
            benchmark::DoNotOptimize(begin);
            benchmark::DoNotOptimize(end);
        });
    }
    std::vector<Event2D> range = makeRange(0);
    for (auto _ : state) camera.eventStreamArrived(range.data(), range.data() + range.size());
    setPerEventCounters(state, kRangeEvents);
}
BENCHMARK(BM_Callbacks)->Arg(1)->Arg(3);

// Runs a consumer thread that takes batches through getNextBatch while the benchmark feeds
// ranges; releases it at the end.
class Consumer {
public:
    explicit Consumer(BenchCamera& camera) : camera_(camera), thread_([this] { run(); }) {}
    ~Consumer() {
        done_ = true;
        while (!exited_.load()) {
            camera_.stop();
            std::this_thread::yield();
        }
        thread_.join();
    }
    uint64_t batches() const { return batches_.load(); }

private:
    void run() {
        std::vector<Event2D> batch;
        while (!done_.load()) {
            if (camera_.getNextBatch(batch) && !batch.empty()) {
                benchmark::DoNotOptimize(batch.data());
                batches_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        exited_ = true;
    }

    BenchCamera& camera_;
    std::atomic<bool> done_{false};
    std::atomic<bool> exited_{false};
    std::atomic<uint64_t> batches_{0};
    std::thread thread_;
};

// eventStreamArrived with count batches of 131,072 events, one no-op callback, and a consumer
// thread in getNextBatch.
void BM_CountBatchingWithConsumer(benchmark::State& state) {
    BenchCamera camera;
    camera.setBatchEventsNum(kRangeEvents);
    camera.addEventsStreamHandleCallback([](Event2D* begin, Event2D*) { benchmark::DoNotOptimize(begin); });
    std::vector<Event2D> range = makeRange(0);
    uint64_t taken = 0;
    {
        Consumer consumer(camera);
        for (auto _ : state) camera.eventStreamArrived(range.data(), range.data() + range.size());
        taken = consumer.batches();
    }
    setPerEventCounters(state, kRangeEvents);
    state.counters["batches_taken"] = static_cast<double>(taken);
}
BENCHMARK(BM_CountBatchingWithConsumer)->UseRealTime();

// The same with time batches of about one range each (timestamps advance 8,192 µs per range).
void BM_TimeBatchingWithConsumer(benchmark::State& state) {
    BenchCamera camera;
    camera.setBatchEventsTime(kRangeEvents / 16);
    camera.addEventsStreamHandleCallback([](Event2D* begin, Event2D*) { benchmark::DoNotOptimize(begin); });
    std::vector<Event2D> range = makeRange(0);
    const uint64_t step = kRangeEvents / 16;
    uint64_t taken = 0;
    {
        Consumer consumer(camera);
        for (auto _ : state) {
            camera.eventStreamArrived(range.data(), range.data() + range.size());
            state.PauseTiming();
            for (auto& e : range) e.timestamp += step;
            state.ResumeTiming();
        }
        taken = consumer.batches();
    }
    setPerEventCounters(state, kRangeEvents);
    state.counters["batches_taken"] = static_cast<double>(taken);
}
BENCHMARK(BM_TimeBatchingWithConsumer)->UseRealTime();

// The decoder on its own; the decoder feeding the engine without batching (arg 0) and with
// count batches, a callback and a consumer (arg 1); and, for reference, the decoder feeding a
// hand-written copy into rotating batch buffers, the floor for the one copy batching needs.
// The decoder hands over ranges of its own size; the differences are what the engine adds.
std::vector<uint8_t> encodedStream() {
    Evt3Encoder encoder;
    for (uint64_t r = 0; r < 8; ++r) {
        const std::vector<Event2D> range = makeRange(r * (kRangeEvents / 16));
        encoder.addEvents(range.data(), range.data() + range.size());
    }
    return encoder.take();
}

template <typename Bind>
void decodeLoop(benchmark::State& state, Bind bind) {
    const std::vector<uint8_t> bytes = encodedStream();
    uint64_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EVT3Decoder decoder(1280, 720);
        bind(decoder);
        state.ResumeTiming();
        events = decoder.decode(bytes);
    }
    setPerEventCounters(state, events);
}

void BM_DecoderAlone(benchmark::State& state) {
    decodeLoop(state, [](Decoder& decoder) {
        decoder.setEventsStreamHandleCallback(
            [](Event2D* begin, Event2D*) { benchmark::DoNotOptimize(begin); });
    });
}
BENCHMARK(BM_DecoderAlone)->UseRealTime();

void BM_DecoderThroughEngine(benchmark::State& state) {
    BenchCamera camera;
    if (state.range(0) == 1) camera.setBatchEventsNum(kRangeEvents);
    camera.addEventsStreamHandleCallback([](Event2D* begin, Event2D*) { benchmark::DoNotOptimize(begin); });
    Consumer consumer(camera);
    decodeLoop(state, [&camera](Decoder& decoder) {
        decoder.setEventsStreamHandleCallback(
            [&camera](Event2D* begin, Event2D* end) { camera.eventStreamArrived(begin, end); });
    });
}
BENCHMARK(BM_DecoderThroughEngine)->ArgName("count_batching")->Arg(0)->Arg(1)->UseRealTime();

void BM_DecoderThroughPlainCopy(benchmark::State& state) {
    std::vector<Event2D> buffers[3];
    for (auto& b : buffers) b.reserve(kRangeEvents);
    size_t current = 0;
    decodeLoop(state, [&](Decoder& decoder) {
        decoder.setEventsStreamHandleCallback([&](Event2D* begin, Event2D* end) {
            while (begin != end) {
                auto& buffer = buffers[current];
                const size_t take =
                    std::min<size_t>(kRangeEvents - buffer.size(), static_cast<size_t>(end - begin));
                buffer.insert(buffer.end(), begin, begin + take);
                begin += take;
                if (buffer.size() == kRangeEvents) {
                    current = (current + 1) % 3;
                    buffers[current].clear();
                }
            }
        });
    });
}
BENCHMARK(BM_DecoderThroughPlainCopy)->UseRealTime();

}  // namespace
}  // namespace quorvex
