// The callback table on its own: what a callback's changes to its own table do during the round
// that runs it, and what other threads' changes wait for. Every round runs under a bounded wait:
// a table that locks itself again fails the test instead of hanging it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/detail/CallbackTable.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

/// Callbacks are handed the number of the round.
using Table = CallbackTable<std::function<void(int round)>>;

/// A table with a log of which callback ran in which round.
class InRound : public ::testing::Test {
protected:
    /// Adds a callback that logs its calls under `name`, then does `action` on every call.
    uint32_t add(int name, std::function<void(int round)> action = {}) {
        return table_.add([this, name, action](int round) {
            calls_[round].push_back(name);
            if (action) action(round);
        });
    }
    void round(int n) {
        mustReturnWithin("a round of the table", [this, n] { table_.invoke(n); });
    }
    /// The names called in round `n`, sorted.
    std::vector<int> called(int n) {
        std::vector<int> names = calls_[n];
        std::sort(names.begin(), names.end());
        return names;
    }

    Table table_;
    std::map<int, std::vector<int>> calls_;
};

TEST_F(InRound, ACallbackThatRemovesItselfIsNotCalledAgain) {
    uint32_t self = 0;
    std::vector<bool> answers;
    add(0);
    self = add(1, [&](int) {
        answers.push_back(table_.remove(self));
        answers.push_back(table_.remove(self));
    });
    round(0);
    round(1);
    EXPECT_EQ(called(0), (std::vector<int>{0, 1}));
    EXPECT_EQ(called(1), (std::vector<int>{0}));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(table_.size(), 1u);
}

// Each callback removes all the others: whichever runs first, none of the others runs in that
// round, also those the round had not reached yet.
TEST_F(InRound, ARemovalTakesEffectAtOnceAlsoLaterInTheSameRound) {
    constexpr int kCallbacks = 6;
    std::vector<uint32_t> ids;
    std::vector<bool> answers;
    for (int name = 0; name < kCallbacks; ++name) {
        ids.push_back(add(name, [&, name](int round) {
            if (round != 0) return;
            for (int other = 0; other < kCallbacks; ++other)
                if (other != name) answers.push_back(table_.remove(ids[other]));
        }));
    }
    round(0);
    round(1);
    ASSERT_EQ(called(0).size(), 1u);
    EXPECT_EQ(called(1), called(0)) << "the first one alone is left";
    EXPECT_EQ(answers, std::vector<bool>(kCallbacks - 1, true));
    EXPECT_EQ(table_.size(), 1u);
}

// Enough additions in one round to make the table grow: none runs before the next round.
TEST_F(InRound, AnAdditionGetsTheNextIdAndRunsFromTheNextRound) {
    constexpr int kCallbacks = 3, kAdditions = 40;
    std::vector<uint32_t> added;
    std::vector<size_t> sizes_inside;
    std::vector<uint32_t> next_ids_inside;
    std::vector<int> expected{0, 1, 2};
    for (int name = 0; name < kCallbacks; ++name) {
        add(name, [&, name](int round) {
            if (round != 0) return;
            for (int k = 0; k < kAdditions; ++k) added.push_back(add(100 * (name + 1) + k));
            sizes_inside.push_back(table_.size());
            next_ids_inside.push_back(table_.nextId());
        });
        for (int k = 0; k < kAdditions; ++k) expected.push_back(100 * (name + 1) + k);
    }
    round(0);
    round(1);
    EXPECT_EQ(called(0), (std::vector<int>{0, 1, 2}));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(called(1), expected);
    std::sort(added.begin(), added.end());
    std::vector<uint32_t> ids(kCallbacks * kAdditions);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<uint32_t>(kCallbacks + i);
    EXPECT_EQ(added, ids) << "from the one counter";
    EXPECT_EQ(sizes_inside, (std::vector<size_t>{43, 83, 123}));
    EXPECT_EQ(next_ids_inside, (std::vector<uint32_t>{43, 83, 123}));
    EXPECT_EQ(table_.add([](int) {}), 123u);
}

// clear from inside: nothing more of the round runs, what the round had added goes too, and
// what is added after the clear runs from the next round on.
TEST_F(InRound, AClearEmptiesTheTableAtOnce) {
    constexpr int kCallbacks = 5;
    uint32_t early = 0, late = 0;
    std::vector<bool> answers;
    for (int name = 0; name < kCallbacks; ++name) {
        add(name, [&](int round) {
            if (round != 0) return;
            early = add(100);
            table_.clear();
            answers.push_back(table_.remove(early));
            late = add(200);
        });
    }
    round(0);
    round(1);
    EXPECT_EQ(called(0).size(), 1u);
    EXPECT_EQ(called(1), (std::vector<int>{200}));
    EXPECT_EQ(answers, (std::vector<bool>{false}));
    EXPECT_EQ(early, 5u);
    EXPECT_EQ(late, 6u) << "the ids go on";
    EXPECT_EQ(table_.size(), 1u);
}

TEST_F(InRound, ACallbackAddedAndRemovedInOneRoundNeverRuns) {
    std::vector<bool> answers;
    add(0, [&](int round) {
        if (round != 0) return;
        const uint32_t id = add(1);
        answers.push_back(table_.remove(id));
        answers.push_back(table_.remove(id));
    });
    round(0);
    round(1);
    EXPECT_EQ(called(1), (std::vector<int>{0}));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

// A callback that removes itself is not destroyed while it runs: what it holds lives until the
// round has ended.
TEST_F(InRound, ARemovedCallbackIsDestroyedAfterTheRound) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    bool alive_after_removal = false;
    uint32_t self = 0;
    self = table_.add([&, held](int) {
        table_.remove(self);
        alive_after_removal = !watch.expired() && *held == 7;
    });
    held.reset();
    round(0);
    EXPECT_TRUE(alive_after_removal);
    EXPECT_TRUE(watch.expired()) << "gone with the round";
}

// The destructor of a removed callable may change the table in its turn, at the end of the
// round: its removal and its addition are carried out.
TEST_F(InRound, ADestructorThatChangesTheTableAtTheEndOfTheRound) {
    struct OnDestruction {
        explicit OnDestruction(std::function<void()> a) : action(std::move(a)) {}
        ~OnDestruction() { action(); }
        std::function<void()> action;
    };
    const uint32_t victim = add(1);
    uint32_t added = 0;
    bool victim_removed = false;
    auto hook = std::make_shared<OnDestruction>([&] {
        victim_removed = table_.remove(victim);
        added = add(4);
    });
    const uint32_t holder = add(2, [hook](int) {});
    hook.reset();  // the callback holder holds it alone
    add(3, [&](int round) {
        if (round == 0) table_.remove(holder);
    });
    round(0);
    round(1);
    EXPECT_TRUE(victim_removed);
    EXPECT_EQ(added, 3u);
    EXPECT_EQ(called(1), (std::vector<int>{3, 4}));
}

// A callback that throws after changing the table: the exception leaves the round, and the
// table is whole again: its changes done, the thread that ran the round an ordinary caller, the
// mutex free for every thread.
TEST_F(InRound, AThrowingCallbackLeavesTheTableWhole) {
    const uint32_t victim = add(0);
    add(1, [&](int round) {
        if (round != 0) return;
        table_.remove(victim);
        add(2);
        throw 42;
    });
    bool thrown = false;
    mustReturnWithin("a round that throws, then an add and a round on its thread", [&] {
        try {
            table_.invoke(0);
        } catch (int) {
            thrown = true;
        }
        add(3);
        table_.invoke(1);
    });
    EXPECT_TRUE(thrown);
    mustReturnWithin("an add from another thread", [&] { add(4); });
    round(2);
    EXPECT_EQ(called(1), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(called(2), (std::vector<int>{1, 2, 3, 4}));
}

TEST(CallbackTable, ANestedInvokeIsRefusedWithAnError) {
    LogCapture capture;
    CallbackTable<std::function<void(int)>> table("CameraUnderTest");
    int calls = 0;
    table.add([&](int depth) {
        ++calls;
        if (depth == 0) table.invoke(1);
    });
    mustReturnWithin("a nested round", [&] { table.invoke(0); });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(capture.contains(LogLevelType::Error,
                                 "A callback table was invoked from inside one of its own callbacks; the "
                                 "nested call is refused."));
    EXPECT_EQ(capture.records().front().source, "CameraUnderTest");
}

// From another thread, a change waits for the round under way; once a removal returned, the
// callback is not called again.
TEST(CallbackTable, OtherThreadsWaitForTheRound) {
    Table table;
    std::atomic<bool> inside{false}, release{false};
    std::atomic<int> calls{0};
    const uint32_t id = table.add([&](int) {
        calls.fetch_add(1);
        inside.store(true);
        eventually([&] { return release.load(); }, 10s, 0ms);
    });
    std::atomic<bool> done{false};
    std::thread rounds([&] {
        for (int n = 0; !done.load(); ++n) table.invoke(n);
    });
    ASSERT_TRUE(eventually([&] { return inside.load(); }, 10s, 0ms));
    auto removal = std::async(std::launch::async, [&] { return table.remove(id); });
    EXPECT_EQ(removal.wait_for(100ms), std::future_status::timeout) << "removed while it ran";
    release.store(true);
    ASSERT_EQ(removal.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(removal.get());
    const int calls_then = calls.load();
    std::this_thread::sleep_for(20ms);
    done.store(true);
    rounds.join();
    EXPECT_EQ(calls.load(), calls_then);
}

// One-shot callbacks (each removes itself on its first call and adds its successor) added by
// one thread while another runs rounds and a third removes some before they ran: every one runs
// at most once, and exactly once unless the third thread removed it first.
TEST(CallbackTable, OneShotCallbacksAmidChangesFromOtherThreads) {
    constexpr uint32_t kOneShots = 2000;
    Table table;
    std::vector<std::atomic<int>> calls(2 * kOneShots + 1);
    std::vector<std::atomic<bool>> removed_outside(2 * kOneShots + 1);
    // Adds a one-shot whose successor (added from inside) is a one-shot without one.
    std::function<uint32_t(bool)> addOneShot = [&](bool with_successor) {
        auto id = std::make_shared<std::atomic<uint32_t>>(UINT32_MAX);
        const uint32_t given = table.add([&, id, with_successor](int) {
            const uint32_t self = id->load();
            if (self == UINT32_MAX) return;  // its add has not returned yet
            calls[self].fetch_add(1);
            EXPECT_TRUE(table.remove(self));
            if (with_successor) addOneShot(false);
        });
        id->store(given);
        return given;
    };

    std::atomic<bool> done{false};
    std::thread rounds([&] {
        for (int n = 0; !done.load(); ++n) table.invoke(n);
    });
    std::thread remover([&] {
        for (uint32_t id = 0; id < 2 * kOneShots && !done.load(); id += 7) {
            eventually([&] { return table.nextId() > id || done.load(); }, 10s, 0ms);
            if (table.remove(id)) removed_outside[id].store(true);
        }
    });
    for (uint32_t i = 0; i < kOneShots; ++i) addOneShot(true);
    // Once all are added, an empty table means each one-shot ran or was removed, and the
    // successors of those that ran did the same.
    EXPECT_TRUE(eventually([&] { return table.size() == 0; }, 20s)) << table.size() << " left";
    done.store(true);
    mustReturnWithin("the threads", [&] {
        remover.join();
        rounds.join();
    });

    uint32_t ran = 0, never = 0;
    for (uint32_t id = 0; id < table.nextId(); ++id) {
        EXPECT_LE(calls[id].load(), 1) << id;
        if (calls[id].load() == 1) ++ran;
        if (calls[id].load() == 0 && !removed_outside[id].load()) ++never;
    }
    EXPECT_EQ(never, 0u) << "one-shots that neither ran nor were removed";
    EXPECT_GT(ran, kOneShots);
}

}  // namespace
}  // namespace quorvex::test
