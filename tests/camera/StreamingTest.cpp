// Streaming through the whole camera: events to callbacks and batches, trigger edges, statistics.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "CameraTestSupport.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;
using Clock = std::chrono::steady_clock;

using Streaming = CameraFixture;

TEST_F(Streaming, TenMillionEventsReachEveryCallbackOnceAndInOrder) {
    constexpr uint64_t kTotal = 10'000'000;
    SimCameraConfig config = SimCameraConfig::evk4("STREAM");
    config.events = unpacedCounter(kTotal);
    CounterSink first(1280, 720), second(1280, 720);
    DvsCameraManager manager;
    std::shared_ptr<sim::SimDevice> device;
    auto camera = plugAndOpen(manager, config, &device);
    ASSERT_NE(camera, nullptr);
    camera->addEventsStreamHandleCallback(first.callback());
    camera->addEventsStreamHandleCallback(second.callback());

    ASSERT_EQ(camera->start(), 0);
    EXPECT_TRUE(eventually([&] { return first.count() >= kTotal && second.count() >= kTotal; },
                           std::chrono::seconds(60)));
    ASSERT_EQ(camera->stop(), 0);

    for (const CounterSink* sink : {&first, &second}) {
        EXPECT_EQ(sink->count(), kTotal);
        EXPECT_TRUE(sink->checker().ok())
            << sink->checker().errors() << " wrong events, the first at " << sink->checker().firstError();
    }
    EXPECT_EQ(device->eventsLost(), 0u);
    EXPECT_EQ(device->endpointState(UsbDataTransferEndpoint::DvsData).overruns, 0u);
}

// A consumer of count batches gets whole batches of consecutive events, in stream order; it may
// miss batches it was too slow for, but never receives a cut or mixed one.
TEST_F(Streaming, CountBatchesAreWholeAndOrdered) {
    constexpr uint64_t kTotal = 3'000'000;
    constexpr uint64_t kBatch = 50'000;
    SimCameraConfig config = SimCameraConfig::evk4("BATCH");
    config.events = unpacedCounter(kTotal);
    CounterSink sink(1280, 720);
    DvsCameraManager manager;
    auto camera = plugAndOpen(manager, config);
    ASSERT_NE(camera, nullptr);
    camera->setBatchEventsNum(kBatch);
    camera->addEventsStreamHandleCallback(sink.callback());

    std::atomic<bool> finishing{false};
    std::atomic<bool> waiting{false};
    struct Result {
        uint64_t batches = 0, wrong_size = 0, wrong_content = 0, out_of_order = 0;
    };
    auto consumer = std::async(std::launch::async, [&] {
        Result r;
        std::vector<Event2D> batch;
        int64_t last_index = -1;
        while (!finishing.load()) {
            waiting.store(true);
            camera->getNextBatch(batch);
            if (batch.empty()) continue;  // released by a stop with nothing ready
            ++r.batches;
            if (batch.size() != kBatch) ++r.wrong_size;
            // Event k of the Counter stream has timestamp k; batches start at multiples of kBatch.
            const uint64_t k0 = batch.front().timestamp;
            if (k0 % kBatch != 0) ++r.wrong_content;
            for (size_t i = 0; i < batch.size(); ++i) {
                if (batch[i] != sim::CounterPattern::event(k0 + i, 1280, 720, 1)) {
                    ++r.wrong_content;
                    break;
                }
            }
            if (static_cast<int64_t>(k0) <= last_index) ++r.out_of_order;
            last_index = static_cast<int64_t>(k0);
        }
        return r;
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));

    ASSERT_EQ(camera->start(), 0);
    EXPECT_TRUE(eventually([&] { return sink.count() >= kTotal; }, std::chrono::seconds(30)));
    finishing.store(true);
    // stop() releases a waiting consumer; repeat it until the consumer has seen the flag.
    while (consumer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) camera->stop();
    const Result r = consumer.get();

    EXPECT_GE(r.batches, 1u);
    EXPECT_LE(r.batches, kTotal / kBatch);
    EXPECT_EQ(r.wrong_size, 0u);
    EXPECT_EQ(r.wrong_content, 0u);
    EXPECT_EQ(r.out_of_order, 0u);
    EXPECT_TRUE(sink.checker().ok());
}

TEST_F(Streaming, TriggerEdgesGoOnlyToTriggerCallbacks) {
    constexpr uint64_t kTotal = 100'000;
    constexpr uint32_t kPeriod = 1000;
    SimCameraConfig config = SimCameraConfig::evk4("TRIG");
    config.events = unpacedCounter(kTotal);
    config.events.trigger_period_us = kPeriod;

    CounterSink sink(1280, 720);
    std::mutex mutex;
    std::vector<EventTriggerIn> edges;
    std::atomic<size_t> edge_count{0};
    DvsCameraManager manager;
    auto camera = plugAndOpen(manager, config);
    ASSERT_NE(camera, nullptr);
    camera->addEventsStreamHandleCallback(sink.callback());
    camera->addTriggerInCallback([&](EventTriggerIn edge) {
        std::lock_guard<std::mutex> lock(mutex);
        edges.push_back(edge);
        edge_count.store(edges.size());
    });

    ASSERT_EQ(camera->start(), 0);
    const size_t expected = kTotal / kPeriod;  // one edge per period of device time, with events
    EXPECT_TRUE(eventually([&] { return sink.count() >= kTotal && edge_count.load() >= expected; }));
    ASSERT_EQ(camera->stop(), 0);

    EXPECT_EQ(sink.count(), kTotal) << "edges never turn into events";
    EXPECT_TRUE(sink.checker().ok());
    ASSERT_EQ(edges.size(), expected);
    for (size_t i = 0; i < edges.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(edges[i].timestamp, i * kPeriod);
        EXPECT_EQ(edges[i].polarity, (i % 2 == 0) ? 1 : 0);
        EXPECT_EQ(edges[i].id, 0);
    }
}

// Reports come about once a second with the decoder's counters, and stop does not wait for the
// statistics thread's second to run out.
TEST_F(Streaming, StatisticsOncePerSecondAndStopIsPrompt) {
    constexpr uint64_t kTotal = 200'000;
    SimCameraConfig config = SimCameraConfig::evk4("STATS");
    config.events.total_events = kTotal;  // paced at 1M events/s: done after 0.2 s

    std::mutex mutex;
    std::vector<std::pair<Clock::duration, QxStatisticInfo>> reports;
    std::atomic<size_t> report_count{0};
    CounterSink sink(1280, 720);
    DvsCameraManager manager;
    auto camera = plugAndOpen(manager, config);
    ASSERT_NE(camera, nullptr);
    camera->addEventsStreamHandleCallback(sink.callback());
    Clock::time_point started;
    camera->setStatisticInfoCallback([&](QxStatisticInfo info) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.emplace_back(Clock::now() - started, info);
        report_count.store(reports.size());
    });

    started = Clock::now();
    ASSERT_EQ(camera->start(), 0);
    EXPECT_TRUE(eventually([&] { return report_count.load() >= 2; }, std::chrono::seconds(6)));

    // The statistics thread is in the middle of its one-second wait now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before_stop = Clock::now();
    ASSERT_EQ(camera->stop(), 0);
    const auto stop_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before_stop).count();
    EXPECT_LT(stop_ms, 600) << "stop waited for the statistics thread's second";

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_LE(reports.size(), 3u);
    EXPECT_GE(reports[0].first, std::chrono::milliseconds(950));
    EXPECT_GE(reports[1].first - reports[0].first, std::chrono::milliseconds(950));
    EXPECT_LT(reports[1].first, std::chrono::milliseconds(4000));
    // All events were decoded before the first report: first = events decoded, second = words
    // skipped, none in a clean stream.
    for (const auto& [when, info] : reports) {
        EXPECT_EQ(info.statisticA, kTotal);
        EXPECT_EQ(info.statisticB, 0u);
    }
    EXPECT_EQ(sink.count(), kTotal);
}

// Replacing the statistics callback while the camera streams waits for a report under way: the
// old callable is neither replaced nor destroyed while it runs.
TEST_F(Streaming, ReplacingTheStatisticsCallbackWaitsForAReportUnderWay) {
    SimCameraConfig config = SimCameraConfig::evk4("STATSWAP");
    DvsCameraManager manager;
    auto camera = plugAndOpen(manager, config);
    ASSERT_NE(camera, nullptr);

    std::atomic<bool> inside{false}, release{false}, destroyed_while_inside{false};
    struct Witness {
        std::atomic<bool>* inside;
        std::atomic<bool>* destroyed_while_inside;
        ~Witness() {
            if (inside->load()) destroyed_while_inside->store(true);
        }
    };
    auto witness = std::make_shared<Witness>(Witness{&inside, &destroyed_while_inside});
    camera->setStatisticInfoCallback([witness, &inside, &release](QxStatisticInfo) {
        inside.store(true);
        eventually([&] { return release.load(); });
        inside.store(false);
    });
    witness.reset();  // the callback holds the only reference now

    ASSERT_EQ(camera->start(), 0);
    ASSERT_TRUE(eventually([&] { return inside.load(); }, std::chrono::seconds(5)));
    std::atomic<int> new_reports{0};
    auto replace = std::async(std::launch::async, [&] {
        camera->setStatisticInfoCallback([&](QxStatisticInfo) { new_reports.fetch_add(1); });
    });
    const bool returned_during_report =
        replace.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    release.store(true);
    replace.get();
    EXPECT_FALSE(returned_during_report) << "the callback was replaced while it ran";
    EXPECT_FALSE(destroyed_while_inside.load());

    EXPECT_TRUE(eventually([&] { return new_reports.load() > 0; }, std::chrono::seconds(5)))
        << "the new callback takes over";
    EXPECT_EQ(camera->stop(), 0);
}

}  // namespace
}  // namespace quorvex::test
