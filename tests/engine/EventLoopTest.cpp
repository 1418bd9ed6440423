// The camera loop and the statistics loop on their own, over scripted buffer sources and
// counters: what reaches the per-buffer step, how a loss or an error ends the loop, and how the
// statistics callback is reported to and replaced.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EngineProbe.h"
#include "OwnThreadSupport.h"
#include "camera/EventLoop.h"
#include "camera/StatisticsLoop.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using Buffer = EventLoop::Buffer;

/// A scripted event sensor: hands out its buffers in order, then nothing (as a sensor whose wait
/// ran out), and reports the connection as set.
class ScriptedSource {
public:
    explicit ScriptedSource(std::vector<std::optional<Buffer>> script)
        : script_(script.begin(), script.end()) {}

    std::optional<Buffer> next() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (script_.empty()) {
            std::this_thread::sleep_for(1ms);  // the sensor's own wait
            return std::nullopt;
        }
        std::optional<Buffer> buffer = std::move(script_.front());
        script_.pop_front();
        return buffer;
    }
    bool drained() {
        std::lock_guard<std::mutex> lock(mutex_);
        return script_.empty();
    }
    std::atomic<bool> connected{true};

private:
    std::mutex mutex_;
    std::deque<std::optional<Buffer>> script_;
};

Buffer bytes(std::vector<uint8_t> content) {
    return std::make_shared<std::vector<uint8_t>>(std::move(content));
}

struct Outcome {
    std::vector<std::vector<uint8_t>> processed;
    int lost = 0;
    int failed = 0;
};

/// Runs a loop over `source` until `done` holds, then stops it; `process` may throw.
template <typename Process, typename Done>
Outcome runLoop(EventLoop& loop, ScriptedSource& source, Process process, Done done) {
    Outcome outcome;
    std::mutex mutex;
    std::atomic<int> lost{0}, failed{0};
    EventLoop::Steps steps;
    steps.next_buffer = [&] { return source.next(); };
    steps.process = [&](std::vector<uint8_t>& b) {
        process(b);
        std::lock_guard<std::mutex> lock(mutex);
        outcome.processed.push_back(b);
    };
    steps.connected = [&] { return source.connected.load(); };
    steps.connection_lost = [&] { lost.fetch_add(1); };
    steps.failed = [&] { failed.fetch_add(1); };
    EXPECT_TRUE(loop.start(std::move(steps)));
    EXPECT_TRUE(eventuallySpinning([&] { return done(lost.load(), failed.load()); }));
    loop.stop();
    outcome.lost = lost.load();
    outcome.failed = failed.load();
    return outcome;
}

TEST(EventLoop, EveryBufferReachesTheStepInOrderAndMissingOnesAreSkipped) {
    ScriptedSource source({bytes({1, 2}), std::nullopt, Buffer{}, bytes({3}), bytes({4, 5, 6})});
    EventLoop loop("KessarCamera");
    // The step may change a buffer in place (the fusion camera converts its byte order).
    const Outcome outcome = runLoop(
        loop, source, [](std::vector<uint8_t>& b) { b.push_back(0xFF); },
        [&](int, int) { return source.drained(); });
    EXPECT_EQ(outcome.processed,
              (std::vector<std::vector<uint8_t>>{{1, 2, 0xFF}, {3, 0xFF}, {4, 5, 6, 0xFF}}));
    EXPECT_EQ(outcome.lost, 0);
    EXPECT_EQ(outcome.failed, 0);
}

TEST(EventLoop, ALostConnectionEndsTheLoopAfterTheCamerasReaction) {
    ScriptedSource source({bytes({1}), bytes({2})});
    source.connected = false;  // asked only when no buffer came
    EventLoop loop("DvsCameraPrivate");
    const Outcome outcome = runLoop(
        loop, source, [](std::vector<uint8_t>&) {}, [](int lost, int) { return lost > 0; });
    EXPECT_EQ(outcome.processed.size(), 2u) << "the buffers that came first are handled";
    EXPECT_EQ(outcome.lost, 1);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_FALSE(loop.running());
}

TEST(EventLoop, AnErrorInAStepIsLoggedUnderTheCamerasSourceAndEndsTheLoop) {
    for (const LoopErrorCase& row : loopErrorCases("decoder gone")) {
        SCOPED_TRACE(row.name);
        ScriptedSource source({bytes({1}), bytes({2}), bytes({3})});
        LogCapture capture;
        EventLoop loop("KessarCamera");
        int calls = 0;
        const Outcome outcome = runLoop(
            loop, source,
            [&](std::vector<uint8_t>&) {
                if (++calls == 2) row.thrower();
            },
            [](int, int failed) { return failed > 0; });
        EXPECT_EQ(outcome.processed.size(), 1u) << "nothing after the error";
        EXPECT_EQ(outcome.failed, 1);
        EXPECT_EQ(outcome.lost, 0);
        ASSERT_EQ(capture.count(LogLevelType::Error), 1u);
        EXPECT_EQ(capture.records().back().source, "KessarCamera");
        EXPECT_TRUE(capture.contains(LogLevelType::Error, row.logged));
    }
}

// The idle step runs after each time nothing came (no buffer, or a null one) while the
// connection holds; not after a buffer, and not once the connection is gone.
TEST(EventLoop, TheIdleStepRunsOnlyWhenNothingCameWhileConnected) {
    ScriptedSource source({bytes({1}), std::nullopt, bytes({2}), Buffer{}});
    EventLoop loop("KessarCamera");
    std::string trace;  // written on the loop's thread only, read after it ended
    std::atomic<bool> lost{false};
    EventLoop::Steps steps;
    steps.next_buffer = [&] { return source.next(); };
    steps.process = [&](std::vector<uint8_t>&) { trace += 'P'; };
    steps.connected = [&] { return source.connected.load(); };
    steps.idle = [&] {
        trace += 'I';
        if (source.drained()) source.connected = false;  // after the script, the device goes
    };
    steps.connection_lost = [&] {
        trace += 'L';
        lost.store(true);
    };
    steps.failed = [&] { trace += 'F'; };
    ASSERT_TRUE(loop.start(std::move(steps)));
    EXPECT_TRUE(eventuallySpinning([&] { return lost.load(); }));
    loop.stop();
    EXPECT_EQ(trace, "PIPIL");
}

TEST(StatisticsLoop, ReportsTheCountersOnlyToACallback) {
    StatisticsLoop statistics("DvsCameraPrivate", 1ms);
    std::atomic<uint64_t> reads{0};
    ASSERT_TRUE(statistics.start([&] {
        const uint64_t n = reads.fetch_add(1) + 1;
        return QxStatisticInfo(n, 100 + n);
    }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reads.load(), 0u) << "no callback, no reads";

    std::mutex mutex;
    std::vector<QxStatisticInfo> reports;
    statistics.setCallback([&](QxStatisticInfo info) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(info);
    });
    ASSERT_TRUE(eventuallySpinning([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size() >= 3;
    }));
    statistics.setCallback({});
    const uint64_t reads_then = reads.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reads.load(), reads_then) << "switched off";
    statistics.stop();

    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].statisticA, i + 1);
        EXPECT_EQ(reports[i].statisticB, 101 + i);
    }
}

TEST(StatisticsLoop, AStopEndsThePeriodAtOnce) {
    StatisticsLoop statistics("DvsCameraPrivate", std::chrono::hours(1));
    ASSERT_TRUE(statistics.start([] { return QxStatisticInfo(); }));
    auto stopped = std::async(std::launch::async, [&] { statistics.stop(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

// A replacement waits for a report under way, and the old callback is not called once the
// replacement returned.
TEST(StatisticsLoop, ReplacingTheCallbackWaitsForAReportUnderWay) {
    StatisticsLoop statistics("DvsCameraPrivate", 1ms);
    std::atomic<bool> inside{false}, release{false};
    std::atomic<int> old_calls{0};
    statistics.setCallback([&](QxStatisticInfo) {
        old_calls.fetch_add(1);
        inside.store(true);
        eventuallySpinning([&] { return release.load(); });
    });
    ASSERT_TRUE(statistics.start([] { return QxStatisticInfo(); }));
    ASSERT_TRUE(eventuallySpinning([&] { return inside.load(); }));

    auto replace = std::async(std::launch::async, [&] { statistics.setCallback([](QxStatisticInfo) {}); });
    EXPECT_EQ(replace.wait_for(100ms), std::future_status::timeout) << "replaced during the report";
    release.store(true);
    replace.get();
    const int calls = old_calls.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(old_calls.load(), calls);
    statistics.stop();
}

// Whatever the callback throws, a std::exception or not, is logged and the reports go on.
TEST(StatisticsLoop, AThrowingCallbackIsLoggedAndTheReportsGoOn) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* message;
    };
    const std::vector<Case> cases{
        {"std::exception", [] { throw std::runtime_error("report refused"); },
         "Statistics callback failed: report refused"},
        {"an int", [] { throw 42; }, "Statistics callback failed: unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        StatisticsLoop statistics("KessarCamera", 1ms);
        std::atomic<int> calls{0};
        statistics.setCallback([&](QxStatisticInfo) {
            calls.fetch_add(1);
            c.fail();
        });
        ASSERT_TRUE(statistics.start([] { return QxStatisticInfo(); }));
        EXPECT_TRUE(eventuallySpinning([&] { return calls.load() >= 3; }));
        statistics.stop();
        EXPECT_TRUE(capture.contains(LogLevelType::Error, c.message));
        EXPECT_EQ(capture.records().front().source, "KessarCamera");
    }
}

// From inside the callback a replacement does not wait: it makes the next report, and the old
// callback is not called again. A replacement from another thread after it wins.
TEST(StatisticsLoop, ACallbackThatReplacesItself) {
    StatisticsLoop statistics("DvsCameraPrivate", 1ms);
    std::atomic<int> old_calls{0}, new_calls{0}, last_calls{0};
    std::atomic<bool> returned{false};
    statistics.setCallback([&](QxStatisticInfo) {
        if (old_calls.fetch_add(1) != 0) return;
        statistics.setCallback([&](QxStatisticInfo) { new_calls.fetch_add(1); });
        returned.store(true);
    });
    ASSERT_TRUE(statistics.start([] { return QxStatisticInfo(); }));
    EXPECT_TRUE(eventuallySpinning([&] { return new_calls.load() >= 2; }));
    mustReturnWithin("a replacement from outside",
                     [&] { statistics.setCallback([&](QxStatisticInfo) { last_calls.fetch_add(1); }); });
    const int new_then = new_calls.load();
    EXPECT_TRUE(eventuallySpinning([&] { return last_calls.load() >= 2; }));
    mustReturnWithin("stop", [&] { statistics.stop(); });
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(old_calls.load(), 1);
    EXPECT_EQ(new_calls.load(), new_then);
}

}  // namespace
}  // namespace quorvex::test
