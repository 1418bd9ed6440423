// Starting and stopping a real (simulated) camera: repeated calls, restarts, stops from the
// camera's own threads, failing callbacks, and callers waiting for batches.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "CameraTestSupport.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

constexpr const char* kStopped = "Stop camera successfully.";

class Lifecycle : public CameraFixture {
protected:
    /// An EVK4 streaming an endless paced Counter stream.
    std::shared_ptr<DvsCamera> open(const std::string& serial) {
        SimCameraConfig config = SimCameraConfig::evk4(serial);
        config.events.events_per_second = 2'000'000;
        return plugAndOpen(manager_, config, &device_);
    }

    DvsCameraManager manager_;
    std::shared_ptr<sim::SimDevice> device_;
};

TEST_F(Lifecycle, RepeatedStartsAndStopsAndARestart) {
    EventCollector events;
    LogCapture capture;
    auto camera = open("LIFE");
    ASSERT_NE(camera, nullptr);
    camera->addEventsStreamHandleCallback(events.callback());
    camera->setBatchEventsNum(1000);

    EXPECT_EQ(camera->stop(), 0) << "never started";
    EXPECT_EQ(countOf(capture, kStopped), 0u);

    ASSERT_EQ(camera->start(), 0);
    EXPECT_EQ(camera->start(), 0) << "already streaming";
    EXPECT_TRUE(eventually([&] { return events.count() > 0; }));
    EXPECT_EQ(camera->stop(), 0);
    EXPECT_EQ(countOf(capture, kStopped), 1u);
    EXPECT_EQ(camera->stop(), 0);
    EXPECT_EQ(countOf(capture, kStopped), 1u) << "a second stop does nothing";

    // The callbacks and the batch mode survive the restart.
    const uint64_t before = events.count();
    ASSERT_EQ(camera->start(), 0);
    std::vector<Event2D> batch;
    ASSERT_TRUE(camera->getNextBatch(batch));
    EXPECT_EQ(batch.size(), 1000u);
    EXPECT_TRUE(eventually([&] { return events.count() > before; }));
    EXPECT_EQ(camera->stop(), 0);
    EXPECT_EQ(countOf(capture, kStopped), 2u);

    // Time is still ascending across the restart.
    const auto all = events.events();
    for (size_t i = 1; i < all.size(); ++i) ASSERT_LE(all[i - 1].timestamp, all[i].timestamp) << i;
}

// stop() from a callback on the camera loop or on the statistics thread returns without waiting
// for its own thread; the camera ends stopped and can be started again.
TEST_F(Lifecycle, StopFromTheCamerasOwnThreads) {
    enum class From { EventsCallback, StatisticsCallback };
    for (From from : {From::EventsCallback, From::StatisticsCallback}) {
        SCOPED_TRACE(from == From::EventsCallback ? "events callback" : "statistics callback");
        std::atomic<int> stops_called{0};
        std::atomic<bool> stop_returned{false};
        std::atomic<int> stop_result{-2};
        LogCapture capture;
        auto camera = open("SELF");
        ASSERT_NE(camera, nullptr);
        DvsCamera* raw = camera.get();
        auto stopOnce = [&, raw] {
            if (stops_called.fetch_add(1) != 0) return;
            stop_result.store(raw->stop());
            stop_returned.store(true);
        };
        uint32_t callback_id = 0;
        if (from == From::EventsCallback) {
            callback_id = camera->addEventsStreamHandleCallback([&](Event2D*, Event2D*) { stopOnce(); });
        } else {
            camera->setStatisticInfoCallback([&](QxStatisticInfo) { stopOnce(); });
        }

        ASSERT_EQ(camera->start(), 0);
        ASSERT_TRUE(eventually([&] { return stop_returned.load(); }, std::chrono::seconds(5)))
            << "stop() inside the camera's own thread did not return";
        EXPECT_EQ(stop_result.load(), 0);
        EXPECT_TRUE(eventually([&] { return capture.contains(LogLevelType::Info, kStopped); }));

        // Already stopped: a stop from outside joins what is left and logs nothing.
        EXPECT_EQ(camera->stop(), 0);
        EXPECT_EQ(countOf(capture, kStopped), 1u);

        // And it streams again.
        if (from == From::EventsCallback) camera->removeEventsStreamHandleCallback(callback_id);
        camera->setStatisticInfoCallback({});
        EventCollector events;
        const uint32_t id = camera->addEventsStreamHandleCallback(events.callback());
        ASSERT_EQ(camera->start(), 0);
        EXPECT_TRUE(eventually([&] { return events.count() > 0; }));
        EXPECT_EQ(camera->stop(), 0);
        camera->removeEventsStreamHandleCallback(id);
        camera.reset();
        simulator().unplugAll();
    }
}

TEST_F(Lifecycle, ACallbackThatThrowsStopsTheCameraWithAnError) {
    LogCapture capture;
    auto camera = open("THROW");
    ASSERT_NE(camera, nullptr);
    const uint32_t id = camera->addEventsStreamHandleCallback(
        [](Event2D*, Event2D*) { throw std::runtime_error("callback failure"); });

    ASSERT_EQ(camera->start(), 0);
    EXPECT_TRUE(eventually([&] { return capture.contains(LogLevelType::Info, kStopped); }));
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "callback failure"));
    EXPECT_EQ(camera->stop(), 0);
    EXPECT_EQ(countOf(capture, kStopped), 1u) << "the camera was already stopped";

    camera->removeEventsStreamHandleCallback(id);
    EventCollector events;
    camera->addEventsStreamHandleCallback(events.callback());
    ASSERT_EQ(camera->start(), 0);
    EXPECT_TRUE(eventually([&] { return events.count() > 0; }));
    EXPECT_EQ(camera->stop(), 0);
}

TEST_F(Lifecycle, StopReleasesACallerWaitingForABatch) {
    auto camera = open("WAIT");
    ASSERT_NE(camera, nullptr);
    camera->setBatchEventsNum(uint64_t{1} << 40);  // never completes
    ASSERT_EQ(camera->start(), 0);

    std::atomic<bool> calling{false};
    std::vector<Event2D> batch(3);
    auto call = std::async(std::launch::async, [&] {
        calling.store(true);
        return camera->getNextBatch(batch);
    });
    ASSERT_TRUE(eventually([&] { return calling.load(); }));
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    // The call may not have begun its wait yet when the first stop comes; the later stops of a
    // stopped camera release waiters too.
    EXPECT_EQ(camera->stop(), 0);
    for (int i = 0; i < 500 && call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
        camera->stop();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(call.get());
    EXPECT_TRUE(batch.empty());
}

TEST_F(Lifecycle, DestroyingAStreamingCameraStopsIt) {
    EventCollector events;
    LogCapture capture;
    auto camera = open("DTOR");
    ASSERT_NE(camera, nullptr);
    camera->addEventsStreamHandleCallback(events.callback());
    ASSERT_EQ(camera->start(), 0);
    ASSERT_TRUE(eventually([&] { return events.count() > 0; }));
    manager_ = DvsCameraManager();  // drop the manager's reference
    camera.reset();
    EXPECT_TRUE(capture.contains(LogLevelType::Info, kStopped));
    const uint64_t after = events.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(events.count(), after) << "no callback after destruction";
}

// Whatever the sensor's stop throws (here: its register writes), stop answers -1 with an Error
// log, and a destructor that stops the camera lets nothing escape.
TEST_F(Lifecycle, AThrowingSensorStopFailsTheStopAndNeverEscapes) {
    struct Row {
        const char* name;
        std::function<void()> thrower;
        const char* logged;
    };
    const Row rows[] = {
        {"runtime_error", [] { throw std::runtime_error("register gone"); }, "register gone"},
        {"logic_error", [] { throw std::logic_error("bad sequence"); }, "bad sequence"},
        {"system_error", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); }, ""},
        {"not a std::exception", [] { throw 42; }, ""},
    };
    for (const Row& row : rows) {
        for (bool by_destructor : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (by_destructor ? ", destructor" : ", stop"));
            LogCapture capture;
            auto camera = open("STOPFAIL");
            ASSERT_NE(camera, nullptr);
            ASSERT_EQ(camera->start(), 0);
            // The sensor's stop sequence is the next register write; start has written its own.
            device_->faults().setRegisterWriteThrower(row.thrower);
            if (by_destructor) {
                manager_ = DvsCameraManager();
                camera.reset();  // must not terminate the process
            } else {
                EXPECT_EQ(camera->stop(), -1);
                EXPECT_EQ(camera->stop(), 0) << "the camera is stopped after all";
            }
            EXPECT_EQ(capture.count(LogLevelType::Error), 1u);
            EXPECT_TRUE(capture.contains(LogLevelType::Error, row.logged));
            EXPECT_EQ(countOf(capture, kStopped), 0u);
            camera.reset();
            simulator().unplugAll();
        }
    }
}

// A start that comes while a stop from the camera loop is still stopping the sensor must not
// leave the camera running with its stream switched off.
TEST_F(Lifecycle, StartWhileAStopFromTheLoopIsFinishing) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        LogCapture capture;
        auto camera = open("RACE");
        ASSERT_NE(camera, nullptr);
        device_->registers().setSleepDelays(true);  // the sensor's stop sequence takes 1.3 ms
        DvsCamera* raw = camera.get();
        std::atomic<bool> armed{true};
        std::atomic<bool> stopping{false};
        std::atomic<uint64_t> events{0};
        camera->addEventsStreamHandleCallback([&, raw](Event2D* begin, Event2D* end) {
            events.fetch_add(static_cast<uint64_t>(end - begin));
            if (armed.exchange(false)) {
                stopping.store(true);
                raw->stop();
            }
        });
        ASSERT_EQ(camera->start(), 0);
        ASSERT_TRUE(eventually([&] { return stopping.load(); }));
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // into the stop sequence
        ASSERT_EQ(camera->start(), 0);

        const uint64_t before = events.load();
        const bool flowing = eventually([&] { return events.load() > before; }, std::chrono::seconds(2));
        capture.clear();
        EXPECT_EQ(camera->stop(), 0);
        const bool was_running = capture.contains(LogLevelType::Info, kStopped);
        EXPECT_TRUE(flowing || !was_running) << "started, but no data flows";
        camera.reset();
        simulator().unplugAll();
    }
}

}  // namespace
}  // namespace quorvex::test
