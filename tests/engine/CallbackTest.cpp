// Callback tables: ids, removal, and delivery of every range and every trigger edge.

#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "CallbackReentry.h"
#include "EngineProbe.h"

namespace quorvex::test {
namespace {

// The adds to the two tables are interleaved on purpose: the trigger table also starts at 0 after
// the events table has given out 0, where one shared counter would answer 1.
TEST(CallbackIds, CountUpFromZeroPerTableAndAreNeverReused) {
    ProbeCamera camera;
    EXPECT_EQ(camera.addEventsStreamHandleCallback([](Event2D*, Event2D*) {}), 0u);
    EXPECT_EQ(camera.addTriggerInCallback([](EventTriggerIn) {}), 0u);
    EXPECT_EQ(camera.addEventsStreamHandleCallback([](Event2D*, Event2D*) {}), 1u);
    EXPECT_EQ(camera.addEventsStreamHandleCallback([](Event2D*, Event2D*) {}), 2u);

    EXPECT_TRUE(camera.removeEventsStreamHandleCallback(1));
    // remove reports whether the id was registered, so a second removal and an id not yet given
    // out (99) both answer false.
    EXPECT_FALSE(camera.removeEventsStreamHandleCallback(1));
    EXPECT_FALSE(camera.removeEventsStreamHandleCallback(99));
    // Id 1 is free by now, yet the next add gets 3: a caller still holding the old 1 cannot remove
    // somebody else's callback with it.
    EXPECT_EQ(camera.addEventsStreamHandleCallback([](Event2D*, Event2D*) {}), 3u);
    EXPECT_EQ(camera.addTriggerInCallback([](EventTriggerIn) {}), 1u);

    // Id 0 lives in both tables; removing it from one leaves the other.
    EXPECT_TRUE(camera.removeEventsStreamHandleCallback(0));
    EXPECT_FALSE(camera.removeEventsStreamHandleCallback(0));
    EXPECT_TRUE(camera.removeTriggerInCallback(0));
    EXPECT_FALSE(camera.removeTriggerInCallback(0));
    EXPECT_FALSE(camera.removeTriggerInCallback(7));
}

// What one callback saw in one call. The pointers are kept to compare addresses; the timestamps
// are copied during the call, so they show the contents as they were at delivery.
struct SeenRange {
    Event2D* begin;
    Event2D* end;
    std::vector<uint64_t> timestamps;
};

// Runs each delivery test once per batch mode, since callbacks must get the same ranges whether or
// not events are also being batched.
class Delivery : public ::testing::TestWithParam<BatchMode> {
protected:
    void SetUp() override {
        // A limit of 2 is below the 3 events of the smallest non-empty range used here, so a range
        // cut to batch size would show up in the checks.
        if (GetParam() == BatchMode::BY_COUNT) camera_.setBatchEventsNum(2);
        if (GetParam() == BatchMode::BY_TIME) camera_.setBatchEventsTime(3);
    }
    ProbeCamera camera_;
};

TEST_P(Delivery, EveryCallbackGetsEveryRangeOrEdgeOnceInOrder) {
    // Sized before the callbacks are added: each one holds a reference to its element, which would
    // dangle if the vector grew later.
    std::vector<std::vector<SeenRange>> seen(3);
    for (auto& log : seen) {
        camera_.addEventsStreamHandleCallback([&log](Event2D* b, Event2D* e) {
            // An empty range is logged too, with an empty timestamp list, so the log counts calls
            // and not just events.
            log.push_back({b, e, timestampsOf(std::vector<Event2D>(b, e))});
        });
    }
    // Each callback works on its own copy of the edge: what the first one changes in the edge it
    // was handed (taken by forwarding reference, so it would change the caller's object if one
    // were shared) does not reach the next.
    std::vector<EventTriggerIn> triggers_a, triggers_b;
    // The edge is stored before it is changed, so triggers_a holds what was delivered and not the
    // 99, 0 and -1 written afterwards.
    camera_.addTriggerInCallback([&](auto&& t) {
        triggers_a.push_back(t);
        t.polarity = 99;
        t.timestamp = 0;
        t.id = -1;
    });
    camera_.addTriggerInCallback([&](EventTriggerIn t) { triggers_b.push_back(t); });

    // The second range carries on where the first stops: timestamps 0 to 2, then 3 to 7. Both
    // vectors must stay alive and unchanged until the checks, which compare their addresses.
    std::vector<Event2D> first = numbered(0, 3), second = numbered(3, 5);
    camera_.eventStreamArrived(first.data(), first.data() + first.size());
    camera_.eventStreamArrived(second.data() + 5, second.data() + 5);  // an empty range
    camera_.triggerInArrived(EventTriggerIn(1, 1, 7));
    camera_.eventStreamArrived(second.data(), second.data() + second.size());
    camera_.triggerInArrived(EventTriggerIn(2, 0, 9));

    for (const auto& log : seen) {
        // Two filled ranges and the empty one make three entries. This has to be an ASSERT,
        // because the lines below index the log up to 2.
        ASSERT_EQ(log.size(), 3u);
        // The ranges arrive as given: the decoder's own storage, not copies.
        EXPECT_EQ(log[0].begin, first.data());
        EXPECT_EQ(log[0].end, first.data() + 3);
        EXPECT_EQ(log[1].begin, log[1].end);
        EXPECT_EQ(log[2].begin, second.data());
        EXPECT_EQ(log[0].timestamps, (std::vector<uint64_t>{0, 1, 2}));
        EXPECT_EQ(log[2].timestamps, (std::vector<uint64_t>{3, 4, 5, 6, 7}));
    }
    const std::vector<EventTriggerIn> expected{EventTriggerIn(1, 1, 7), EventTriggerIn(2, 0, 9)};
    EXPECT_EQ(triggers_a, expected);
    EXPECT_EQ(triggers_b, expected);
}

// Two arrivals on each table with the removals in between: the callback that stays counts 2, the
// removed one counts 1 from before its removal.
TEST_P(Delivery, RemovedCallbackStopsReceivingOthersContinue) {
    int kept = 0, removed = 0, trigger_kept = 0, trigger_removed = 0;
    camera_.addEventsStreamHandleCallback([&](Event2D*, Event2D*) { ++kept; });
    const uint32_t id = camera_.addEventsStreamHandleCallback([&](Event2D*, Event2D*) { ++removed; });
    camera_.addTriggerInCallback([&](EventTriggerIn) { ++trigger_kept; });
    const uint32_t tid = camera_.addTriggerInCallback([&](EventTriggerIn) { ++trigger_removed; });

    camera_.arrive(numbered(0, 4));
    camera_.triggerInArrived(EventTriggerIn(0, 1, 1));
    EXPECT_TRUE(camera_.removeEventsStreamHandleCallback(id));
    EXPECT_TRUE(camera_.removeTriggerInCallback(tid));
    camera_.arrive(numbered(4, 4));
    camera_.triggerInArrived(EventTriggerIn(0, 0, 2));

    EXPECT_EQ(kept, 2);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(trigger_kept, 2);
    EXPECT_EQ(trigger_removed, 1);
}

INSTANTIATE_TEST_SUITE_P(AnyBatchMode, Delivery,
                         ::testing::Values(BatchMode::NONE, BatchMode::BY_COUNT, BatchMode::BY_TIME),
                         [](const auto& info) {
                             switch (info.param) {
                                 case BatchMode::BY_COUNT:
                                     return "ByCount";
                                 case BatchMode::BY_TIME:
                                     return "ByTime";
                                 default:
                                     return "NoBatching";
                             }
                         });

// The empty callable is added ahead of the counting one, so the count reaches 1 only if the round
// gets past it. The trigger table holds nothing but an empty one; there the arrival just has to
// return normally.
TEST(CallbackTables, EmptyCallableIsSkipped) {
    ProbeCamera camera;
    int calls = 0;
    camera.addEventsStreamHandleCallback(DvsCamera::EventsCallback{});
    camera.addEventsStreamHandleCallback([&](Event2D*, Event2D*) { ++calls; });
    camera.addTriggerInCallback(DvsCamera::TriggerInCallback{});
    camera.arrive(numbered(0, 2));
    camera.triggerInArrived(EventTriggerIn());
    EXPECT_EQ(calls, 1);
}

// One thread streams content-coded ranges while another adds and removes callbacks. A callback
// that stays registered sees every event exactly once and in order; a callback that comes and
// goes sees a contiguous, ordered stretch of the stream.
TEST(CallbackTables, ChangesWhileStreamingLoseNothingForRegisteredCallbacks) {
    ProbeCamera camera;
    constexpr uint64_t kRanges = 2000;
    constexpr size_t kRangeSize = 64;

    uint64_t next_expected = 0;
    bool in_order = true;
    camera.addEventsStreamHandleCallback([&](Event2D* b, Event2D* e) {
        for (Event2D* p = b; p != e; ++p) {
            if (p->timestamp != next_expected) in_order = false;
            // Counts on after a mismatch, so a lost or repeated event also shifts the final total
            // away from 2000 * 64 = 128000.
            ++next_expected;
        }
    });

    std::atomic<bool> done{false};
    // Atomic because both the churn thread and the callbacks it registers count faults here.
    std::atomic<int> churn_faults{0};
    std::thread churn([&] {
        std::vector<uint32_t> ids;
        while (!done.load()) {
            // Each short-lived callback has its own memory of the last timestamp, shared by all
            // copies of the callable. UINT64_MAX means nothing seen yet, so it may join anywhere:
            // one that starts with the range at 640 remembers 703 and then expects 704.
            auto last = std::make_shared<uint64_t>(UINT64_MAX);
            ids.push_back(camera.addEventsStreamHandleCallback([last, &churn_faults](Event2D* b, Event2D* e) {
                // Without this, an empty range would read the events at b and e - 1, which it does
                // not have.
                if (b == e) return;
                if (*last != UINT64_MAX && b->timestamp != *last + 1) ++churn_faults;
                *last = (e - 1)->timestamp;
            }));
            camera.addTriggerInCallback([](EventTriggerIn) {});
            // At five ids the oldest goes, leaving four. Each id is removed once only, so a false
            // answer means the table lost a callback.
            if (ids.size() > 4) {
                if (!camera.removeEventsStreamHandleCallback(ids.front())) ++churn_faults;
                ids.erase(ids.begin());
            }
        }
    });

    for (uint64_t r = 0; r < kRanges; ++r) {
        camera.arrive(numbered(r * kRangeSize, kRangeSize));
        camera.triggerInArrived(EventTriggerIn(0, static_cast<int16_t>(r & 1), r));
    }
    done = true;
    // The join comes before the checks and before the camera is destroyed, as the churn thread
    // uses both camera and churn_faults.
    churn.join();

    EXPECT_TRUE(in_order);
    EXPECT_EQ(next_expected, kRanges * kRangeSize);
    EXPECT_EQ(churn_faults.load(), 0);
}

// A callback that changes its own table from inside the round, on both tables of the engine,
// with the rounds run by the test: none of it waits for the round, and each change has its
// effect (see ReentryProbe).
class ChangesFromInsideTheRound : public ::testing::TestWithParam<std::tuple<bool, Reentry>> {
protected:
    // Puts both tables behind one interface for the probe: a callback receives just a number that
    // identifies the round, here the timestamp of the first event or of the edge. An empty range
    // has no first event to read, so it yields kNoRoundKey.
    ReentryTable table() {
        if (std::get<0>(GetParam())) {
            return {"events",
                    [this](std::function<void(uint64_t)> f) {
                        return camera_.addEventsStreamHandleCallback(
                            [f](Event2D* b, Event2D* e) { f(b == e ? kNoRoundKey : b->timestamp); });
                    },
                    [this](uint32_t id) { return camera_.removeEventsStreamHandleCallback(id); }};
        }
        return {"trigger in",
                [this](std::function<void(uint64_t)> f) {
                    return camera_.addTriggerInCallback([f](EventTriggerIn t) { f(t.timestamp); });
                },
                [this](uint32_t id) { return camera_.removeTriggerInCallback(id); }};
    }
    /// One round of each table, with the next events and the next edge.
    void feed() {
        mustReturnWithin("a round of the callbacks", [this] {
            camera_.arrive(numbered(next_, 4));
            camera_.triggerInArrived(EventTriggerIn(0, static_cast<int16_t>(next_ & 1), next_));
        });
        // Both tables see the same key in one feed, and keys do not repeat: 0 in the first feed, 4
        // in the second, 8 in the third.
        next_ += 4;
    }

    ProbeCamera camera_;
    uint64_t next_ = 0;
};

TEST_P(ChangesFromInsideTheRound, TakeEffectWithoutWaiting) {
    ReentryProbe probe(std::get<1>(GetParam()), table(), [this] { camera_.delivery().clearCallbacks(); });
    // Every poll feeds another round, because nothing else delivers to this camera and the probe's
    // callbacks would otherwise not run.
    EXPECT_TRUE(eventuallySpinning([&] {
        feed();
        return probe.settled();
    }));
    probe.check();
}

// Two tables times four kinds of change give eight tests.
INSTANTIATE_TEST_SUITE_P(BothTables, ChangesFromInsideTheRound,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Reentry::RemovesItself, Reentry::RemovesAnother,
                                                              Reentry::Adds, Reentry::Clears)),
                         [](const auto& info) {
                             // The flag must be read as in table(): true is the events table,
                             // false the trigger table.
                             return std::string(std::get<0>(info.param) ? "Events" : "TriggerIn") +
                                    nameOf(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace quorvex::test
