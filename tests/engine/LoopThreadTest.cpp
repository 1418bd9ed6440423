// The thread rules of a camera loop, on LoopThread directly: one loop at a time, an ended or
// stopping loop joined before the next start, no join of the calling thread, and wake-ups that
// reach a loop waiting for its stop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EngineProbe.h"
#include "OwnThreadSupport.h"
#include "camera/LoopThread.h"
#include "camera/RunState.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

/// Runs `call` on its own thread; true when it returned within `timeout`.
template <typename Call>
bool returnsWithin(Call call, std::chrono::milliseconds timeout = 10s) {
    auto done = std::async(std::launch::async, call);
    return done.wait_for(timeout) == std::future_status::ready;
}

TEST(LoopThread, ARunningLoopIsNeverStartedTwice) {
    LoopThread loop("LoopThreadTest");
    std::atomic<int> bodies{0};
    auto body = [&] {
        bodies.fetch_add(1);
        while (loop.keepRunning()) loop.waitForStop(1h);
    };
    EXPECT_FALSE(loop.running());
    ASSERT_TRUE(loop.start(body));
    EXPECT_TRUE(loop.running());
    EXPECT_FALSE(loop.start(body)) << "still running";
    ASSERT_TRUE(returnsWithin([&] { loop.stop(); })) << "the stop did not end the wait";
    EXPECT_FALSE(loop.running());
    EXPECT_EQ(bodies.load(), 1);
}

TEST(LoopThread, ALoopThatEndedOnItsOwnIsJoinedAndStartedAgain) {
    LoopThread loop("LoopThreadTest");
    std::atomic<int> bodies{0};
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(loop.start([&] { bodies.fetch_add(1); }));
        ASSERT_TRUE(eventuallySpinning([&] { return !loop.running(); }));
    }
    EXPECT_EQ(bodies.load(), 3);
}

// A start after a stop request waits for the old loop to end before the new one begins.
TEST(LoopThread, AStartWaitsForAStoppingLoopToEnd) {
    LoopThread loop("LoopThreadTest");
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard<std::mutex> lock(mutex);
        order.emplace_back(what);
    };
    ASSERT_TRUE(loop.start([&] {
        while (loop.keepRunning()) loop.waitForStop(1h);
        std::this_thread::sleep_for(50ms);  // a slow way out
        note("old ended");
    }));
    loop.requestStop();
    ASSERT_TRUE(loop.start([&] { note("new began"); }));
    loop.join();
    EXPECT_EQ(order, (std::vector<std::string>{"old ended", "new began"}));
}

TEST(LoopThread, ALoopStopsItselfWithoutJoiningItselfAndCannotRestartItself) {
    LoopThread loop("LoopThreadTest");
    std::atomic<bool> stopped_itself{false};
    std::atomic<bool> restarted{true};
    ASSERT_TRUE(loop.start([&] {
        loop.stop();  // must return: a stop never joins the calling thread
        stopped_itself.store(!loop.keepRunning());
        restarted.store(loop.start([] {}));
    }));
    ASSERT_TRUE(returnsWithin([&] { loop.join(); }));
    EXPECT_TRUE(stopped_itself.load());
    EXPECT_FALSE(restarted.load());
}

// The waker reaches a loop that waits on a condition variable of its own.
TEST(LoopThread, TheWakerEndsAWaitOnTheLoopsOwnCondition) {
    LoopThread loop("LoopThreadTest");
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> waiting{false};
    ASSERT_TRUE(loop.start(
        [&] {
            std::unique_lock<std::mutex> lock(mutex);
            waiting.store(true);
            cv.wait(lock, [&] { return !loop.keepRunning(); });
        },
        [&] {
            { std::lock_guard<std::mutex> lock(mutex); }
            cv.notify_all();
        }));
    ASSERT_TRUE(eventuallySpinning([&] { return waiting.load(); }));
    ASSERT_TRUE(returnsWithin([&] { loop.stop(); }));
}

TEST(LoopThread, EachRunStartsWithAFreshStopFlag) {
    LoopThread loop("LoopThreadTest");
    loop.requestStop();  // before any start: no effect on the next run
    std::atomic<bool> kept_running{false};
    ASSERT_TRUE(loop.start([&] { kept_running.store(loop.keepRunning()); }));
    loop.join();
    EXPECT_TRUE(kept_running.load());
}

TEST(LoopThread, TheDestructorStopsAndJoins) {
    std::atomic<bool> ended{false};
    {
        LoopThread loop("LoopThreadTest");
        ASSERT_TRUE(loop.start([&] {
            while (loop.keepRunning()) loop.waitForStop(1h);
            ended.store(true);
        }));
    }
    EXPECT_TRUE(ended.load());
}

// Whatever leaves a body is logged under the owner's source; the owner's reaction runs on the
// loop's own thread, even when it throws too, and the loop starts again afterwards.
TEST(LoopThread, AThrowingBodyIsLoggedAndTheOwnerReactsOnTheLoopsThread) {
    for (const LoopErrorCase& row : loopErrorCases("frame refused")) {
        SCOPED_TRACE(row.name);
        LogCapture capture;
        LoopThread loop("KessarCamera");
        std::atomic<int> reactions{0};
        std::atomic<bool> on_loop_thread{false};
        ASSERT_TRUE(loop.start(row.thrower, {}, [&] {
            on_loop_thread = loop.onThisThread();
            reactions.fetch_add(1);
            throw std::runtime_error("reaction failed too");
        }));
        loop.join();
        EXPECT_EQ(reactions.load(), 1);
        EXPECT_TRUE(on_loop_thread.load());
        EXPECT_TRUE(capture.contains(LogLevelType::Error, row.logged));
        EXPECT_TRUE(capture.contains(LogLevelType::Error, "reaction failed too"));
        for (const auto& record : capture.records()) EXPECT_EQ(record.source, "KessarCamera");

        std::atomic<bool> ran{false};
        ASSERT_TRUE(loop.start([&] { ran = true; }));
        loop.join();
        EXPECT_TRUE(ran.load());
        EXPECT_EQ(reactions.load(), 1) << "a body that returns brings no reaction";
    }
}

TEST(RunState, NoClaimWhileNotRunningAndOneClaimPerRun) {
    RunState run;
    EXPECT_FALSE(run.running());
    EXPECT_FALSE(run.claimStop());
    for (int round = 0; round < 50; ++round) {
        run.setRunning();
        std::atomic<int> claims{0};
        std::vector<std::thread> stoppers;
        for (int i = 0; i < 4; ++i) {
            stoppers.emplace_back([&] {
                if (run.claimStop()) claims.fetch_add(1);
            });
        }
        for (auto& t : stoppers) t.join();
        ASSERT_EQ(claims.load(), 1) << "round " << round;
        EXPECT_FALSE(run.running());
    }
}

// A start takes the lifecycle lock only once a claimed stop has finished.
TEST(RunState, TheLifecycleLockWaitsForAClaimedStop) {
    RunState run;
    run.setRunning();
    std::atomic<bool> stop_finished{false};
    std::atomic<bool> claimed{false};
    auto stopper = std::async(std::launch::async, [&] {
        const auto claim = run.claimStop();
        claimed.store(static_cast<bool>(claim));
        std::this_thread::sleep_for(50ms);  // the stop sequence
        stop_finished.store(true);
    });
    ASSERT_TRUE(eventuallySpinning([&] { return claimed.load(); }));
    {
        const auto lock = run.lock();
        EXPECT_TRUE(stop_finished.load()) << "the lock was taken while the stop ran";
    }
    stopper.get();
}

// Who runs which step of a full stop, and what the call answers.
TEST(RunState, AFullStopRunsTheStopSequenceForTheClaimantAndJoinsOtherwise) {
    struct Row {
        const char* name;
        bool own_thread;
        bool running;
        int result;
        int finishes;
        int joins;
    };
    const Row rows[] = {
        {"own thread, running: the stop sequence", true, true, 7, 1, 0},
        {"own thread, stopped: nothing", true, false, 0, 0, 0},
        {"outside, running: the stop sequence", false, true, 7, 1, 0},
        {"outside, stopped: join what ended", false, false, 9, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunState run;
        if (row.running) run.setRunning();
        int finishes = 0, joins = 0;
        const int result = run.fullStop(
            row.own_thread,
            [&] {
                ++finishes;
                EXPECT_FALSE(run.running()) << "the claim is made before the sequence";
                return 7;
            },
            [&] {
                ++joins;
                return 9;
            });
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(finishes, row.finishes);
        EXPECT_EQ(joins, row.joins);
        EXPECT_FALSE(run.running());
    }
}

// On one of the camera's own threads the stop goes on while a stop from outside holds the
// lifecycle lock (and may be waiting for this very thread), and a start after it waits for it.
TEST(RunState, AFullStopOnAnOwnThreadDoesNotWaitForTheLifecycleLock) {
    RunState run;
    run.setRunning();
    auto outside = run.lock();
    std::atomic<bool> finishing{false}, release{false};
    auto own = std::async(std::launch::async, [&] {
        return run.fullStop(
            true,
            [&] {
                finishing.store(true);
                eventuallySpinning([&] { return release.load(); });
                return 0;
            },
            [] { return -1; });
    });
    const bool reached = eventuallySpinning([&] { return finishing.load(); });
    outside.unlock();
    release.store(!reached);  // a failed wait ends the stop at once
    ASSERT_TRUE(reached) << "the own thread's stop waited for the lifecycle lock";

    auto start = std::async(std::launch::async, [&] { const auto lifecycle = run.lock(); });
    EXPECT_EQ(start.wait_for(50ms), std::future_status::timeout) << "a start during the stop";
    release.store(true);
    EXPECT_EQ(own.get(), 0);
    start.get();
}

}  // namespace
}  // namespace quorvex::test
