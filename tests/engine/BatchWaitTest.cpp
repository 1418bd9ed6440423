// getNextBatch: who waits for what, and what a released caller receives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "EngineProbe.h"

namespace quorvex::test {
namespace {

using Timestamps = std::vector<uint64_t>;

size_t waiters(ProbeCamera& camera, BatchMode kind) { return camera.batcher().channel(kind).waiters(); }

TEST(GetNextBatch, WithoutModeClearsAndAnswersFalseAtOnce) {
    ProbeCamera camera;
    std::vector<Event2D> out = numbered(0, 3);
    EXPECT_FALSE(camera.getNextBatch(out));
    EXPECT_TRUE(out.empty());
}

TEST(GetNextBatch, WaitsForABatchPublishedAfterTheCall) {
    ProbeCamera camera;
    camera.setBatchEventsNum(2);
    camera.arrive(numbered(0, 3));  // publishes {0, 1} while nobody waits

    auto call = callGetNextBatch(camera, numbered(100, 5));
    ASSERT_TRUE(eventuallySpinning([&] { return waiters(camera, BatchMode::BY_COUNT) == 1; }));
    EXPECT_FALSE(call->finished());

    camera.arrive(numbered(3, 2));  // publishes {2, 3}
    ASSERT_TRUE(call->finishedWithin());
    EXPECT_TRUE(call->result.get());
    EXPECT_EQ(timestampsOf(call->batch), (Timestamps{2, 3}));
}

TEST(GetNextBatch, TimeKindHandsOverTheNewestTimeBatch) {
    ProbeCamera camera;
    camera.setBatchEventsTime(10);
    auto call = callGetNextBatch(camera);
    ASSERT_TRUE(eventuallySpinning([&] { return waiters(camera, BatchMode::BY_TIME) == 1; }));
    camera.arrive(eventsAt({0, 5, 12}));  // publishes {0, 5}
    ASSERT_TRUE(call->finishedWithin());
    EXPECT_TRUE(call->result.get());
    EXPECT_EQ(timestampsOf(call->batch), (Timestamps{0, 5}));
}

TEST(GetNextBatch, EachPublishIsClaimedByOneCaller) {
    ProbeCamera camera;
    camera.setBatchEventsNum(2);
    auto first = callGetNextBatch(camera);
    auto second = callGetNextBatch(camera);
    ASSERT_TRUE(eventuallySpinning([&] { return waiters(camera, BatchMode::BY_COUNT) == 2; }));

    camera.arrive(numbered(0, 3));  // one publish: {0, 1}
    ASSERT_TRUE(eventuallySpinning([&] { return first->finished() || second->finished(); }));
    EXPECT_EQ(waiters(camera, BatchMode::BY_COUNT), 1u);
    BatchCall& winner = first->finished() ? *first : *second;
    BatchCall& other = first->finished() ? *second : *first;
    EXPECT_EQ(timestampsOf(winner.batch), (Timestamps{0, 1}));

    // The other caller is left for the next publish (or a stop); the batch is already taken.
    camera.stop();
    ASSERT_TRUE(other.finishedWithin());
    EXPECT_TRUE(other.result.get());
    EXPECT_TRUE(other.batch.empty());
}

TEST(GetNextBatch, StopReleasesEveryWaiterOfBothKindsWhileNotRunning) {
    ProbeCamera camera;
    camera.setBatchEventsNum(2);
    camera.arrive(numbered(0, 3));  // {0, 1} is published and left unclaimed
    std::vector<std::unique_ptr<BatchCall>> count_calls;
    for (int i = 0; i < 3; ++i) count_calls.push_back(callGetNextBatch(camera, numbered(50, 2)));
    ASSERT_TRUE(eventuallySpinning([&] { return waiters(camera, BatchMode::BY_COUNT) == 3; }));
    camera.setBatchEventsTime(100);
    auto time_call = callGetNextBatch(camera, numbered(50, 2));
    ASSERT_TRUE(eventuallySpinning([&] { return waiters(camera, BatchMode::BY_TIME) == 1; }));

    EXPECT_EQ(camera.stop(), 0);

    ASSERT_TRUE(time_call->finishedWithin());
    EXPECT_TRUE(time_call->result.get());
    EXPECT_TRUE(time_call->batch.empty());  // nothing of that kind was ready
    // One of the released count callers gets the unclaimed batch, the others nothing.
    size_t with_batch = 0;
    for (auto& call : count_calls) {
        ASSERT_TRUE(call->finishedWithin());
        EXPECT_TRUE(call->result.get());
        if (!call->batch.empty()) {
            ++with_batch;
            EXPECT_EQ(timestampsOf(call->batch), (Timestamps{0, 1}));
        }
    }
    EXPECT_EQ(with_batch, 1u);
}

TEST(GetNextBatch, DestroyingTheCameraReleasesAWaiter) {
    auto camera = std::make_unique<ProbeCamera>();
    camera->setBatchEventsNum(4);
    ProbeCamera* raw = camera.get();
    std::vector<Event2D> out;
    auto result = std::async(std::launch::async, [raw, &out] { return raw->getNextBatch(out); });
    EXPECT_TRUE(eventuallySpinning([&] { return waiters(*raw, BatchMode::BY_COUNT) == 1; }));

    auto destroyed = std::async(std::launch::async, [&camera] { camera.reset(); });
    if (destroyed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "destroying the camera did not release getNextBatch";
        std::abort();
    }
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(out.empty());
}

/// A condition variable that hands notify_one to the newest waiter (which a real one may do too)
/// and runs `before_notify` ahead of every notification, so a test can place a caller in the gap
/// between a publish's unlock and its notification.
class NewestFirstCondVar {
public:
    template <typename Predicate>
    void wait(std::unique_lock<std::mutex>& lock, Predicate predicate) {
        while (!predicate()) {
            auto ticket = std::make_shared<Ticket>();
            {
                std::lock_guard<std::mutex> guard(mutex_);
                waiting_.push_back(ticket);
            }
            lock.unlock();
            {
                std::unique_lock<std::mutex> guard(ticket->mutex);
                ticket->cv.wait(guard, [&] { return ticket->woken; });
            }
            lock.lock();
        }
    }
    void notify_one() {
        runHook();
        std::shared_ptr<Ticket> newest;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (waiting_.empty()) return;
            newest = waiting_.back();
            waiting_.pop_back();
        }
        newest->wake();
    }
    void notify_all() {
        runHook();
        std::vector<std::shared_ptr<Ticket>> all;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            all.swap(waiting_);
        }
        for (auto& ticket : all) ticket->wake();
    }
    size_t waiting() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return waiting_.size();
    }

    std::function<void()> before_notify;  // set while nothing notifies

private:
    struct Ticket {
        void wake() {
            {
                std::lock_guard<std::mutex> guard(mutex);
                woken = true;
            }
            cv.notify_one();
        }
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
    };
    void runHook() {
        if (auto hook = std::exchange(before_notify, nullptr)) hook();
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Ticket>> waiting_;
};

// A caller that arrives between a publish's unlock and its notification must not take the
// wake-up that the publish owes an earlier caller.
TEST(BatchChannelWakeUp, ACallerArrivingDuringAPublishDoesNotStealTheEarlierCallersWakeUp) {
    BasicBatchChannel<NewestFirstCondVar> channel;
    NewestFirstCondVar& cv = channel.conditionVariable();
    std::vector<Event2D> early_batch, late_batch;
    auto early = std::async(std::launch::async, [&] { channel.waitNext(early_batch); });
    ASSERT_TRUE(eventuallySpinning([&] { return cv.waiting() == 1; }));

    std::future<void> late;
    cv.before_notify = [&] {
        late = std::async(std::launch::async, [&] { channel.waitNext(late_batch); });
        // The late caller finds nothing for it and waits (a bounded wait: the lock may be held).
        eventuallySpinning([&] { return cv.waiting() == 2; }, std::chrono::seconds(2));
    };
    channel.buffer() = numbered(0, 3);
    channel.publish();

    const bool woken = early.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    channel.close();  // releases whoever still waits
    ASSERT_TRUE(woken) << "the earlier caller missed the batch published for it";
    EXPECT_EQ(timestampsOf(early_batch), (Timestamps{0, 1, 2}));
    late.get();
    EXPECT_TRUE(late_batch.empty());
}

// A producer streams content-coded events; consumers of both kinds pull batches concurrently.
// Nobody is promised every batch, but every batch received is whole, in order, and newer than
// the one before.
TEST(GetNextBatch, ConcurrentConsumersReceiveWholeOrderedBatches) {
    ProbeCamera camera;
    constexpr uint64_t kCount = 1000;
    constexpr uint64_t kSpan = 700;
    constexpr size_t kRanges = 600;
    constexpr size_t kRangeSize = 777;
    camera.setBatchEventsNum(kCount);

    std::atomic<bool> done{false};
    // A caller waits on the kind that is chosen when it calls, so either consumer may receive
    // batches of either kind.
    auto consume = [&] {
        std::vector<Event2D> batch;
        uint64_t last_start = 0;
        bool first = true;
        size_t received = 0;
        int faults = 0;
        while (!done.load()) {
            if (!camera.getNextBatch(batch) || batch.empty()) continue;
            ++received;
            const uint64_t start = batch.front().timestamp;
            if (!first && start <= last_start) ++faults;
            for (size_t i = 0; i < batch.size(); ++i) {
                if (batch[i].timestamp != start + i) ++faults;
            }
            const bool count_batch = batch.size() == kCount;
            const bool time_batch = batch.size() == kSpan && start % kSpan == 0;
            if (!count_batch && !time_batch) ++faults;
            first = false;
            last_start = start;
        }
        return std::make_pair(received, faults);
    };
    auto count_consumer = std::async(std::launch::async, consume);
    EXPECT_TRUE(eventuallySpinning([&] { return waiters(camera, BatchMode::BY_COUNT) == 1; }));

    for (size_t r = 0; r < kRanges; ++r) {
        if (r == kRanges / 2) camera.setBatchEventsTime(kSpan);
        camera.arrive(numbered(r * kRangeSize, kRangeSize));
    }
    // The first consumer may be left waiting on the count kind; a second one takes time batches.
    auto time_consumer = std::async(std::launch::async, consume);
    EXPECT_TRUE(eventuallySpinning([&] { return waiters(camera, BatchMode::BY_TIME) >= 1; }));
    for (size_t r = kRanges; r < kRanges + 50; ++r) camera.arrive(numbered(r * kRangeSize, kRangeSize));

    done = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto* consumer : {&count_consumer, &time_consumer}) {
        while (consumer->wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            camera.stop();
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "a consumer was not released";
                std::abort();
            }
        }
    }
    const auto [count_received, count_faults] = count_consumer.get();
    const auto [time_received, time_faults] = time_consumer.get();
    EXPECT_EQ(count_faults, 0);
    EXPECT_EQ(time_faults, 0);
    EXPECT_GT(count_received + time_received, 0u);
}

}  // namespace
}  // namespace quorvex::test
