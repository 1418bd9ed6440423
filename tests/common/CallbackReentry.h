#pragma once

// A callback that changes its own table while the table's round runs it, on any table of any
// camera: removes itself, removes another callback, adds one, or empties the table. A probe arms
// one such case on a table before the camera streams, tells when its effect has shown, and
// checks it once the camera stopped. Also a statistics callback that replaces itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "quorvex/EventTypes.h"

namespace quorvex::test {

/// The key of a round that carries none (an empty event range).
constexpr uint64_t kNoRoundKey = UINT64_MAX;

/// One callback table of a camera, seen through its add and remove.
struct ReentryTable {
    std::string name;
    /// Adds a callback that is handed the key of every round it runs in: one value per round,
    /// growing from round to round (kNoRoundKey when the round carries none).
    std::function<uint32_t(std::function<void(uint64_t key)>)> add;
    std::function<bool(uint32_t id)> remove;
};

/// The events table of a camera of either family; a round's key is its first event's time.
template <class Camera>
ReentryTable eventsTable(Camera& camera) {
    return {"events",
            [&camera](std::function<void(uint64_t)> f) {
                return camera.addEventsStreamHandleCallback(
                    [f](Event2D* b, Event2D* e) { f(b == e ? kNoRoundKey : b->timestamp); });
            },
            [&camera](uint32_t id) { return camera.removeEventsStreamHandleCallback(id); }};
}

enum class Reentry { RemovesItself, RemovesAnother, Adds, Clears };

inline const char* nameOf(Reentry kind) {
    switch (kind) {
        case Reentry::RemovesItself:
            return "RemovesItself";
        case Reentry::RemovesAnother:
            return "RemovesAnother";
        case Reentry::Adds:
            return "Adds";
        case Reentry::Clears:
            return "Clears";
    }
    return "?";
}

/// One case on one table. Besides the callbacks of the case the table gets a witness that counts
/// the rounds. Arm before the camera streams; the table's camera must outlive the probe's use.
class ReentryProbe {
public:
    /// `clear` empties the table (for Reentry::Clears).
    ReentryProbe(Reentry kind, ReentryTable table, std::function<void()> clear = {})
        : kind_(kind), table_(std::move(table)), s_(std::make_shared<State>()) {
        std::shared_ptr<State> s = s_;
        table_.add([s](uint64_t) { s->witness.fetch_add(1); });
        const ReentryTable& t = table_;
        switch (kind_) {
            case Reentry::RemovesItself:
                s->a_id = t.add([s, remove = t.remove](uint64_t) {
                    if (s->a_calls.fetch_add(1) == 0) s->effect(remove(s->a_id.load()));
                });
                break;
            case Reentry::RemovesAnother:
                // Each removes the other when it first runs: whichever the round reaches first,
                // the other one is not called in that round either.
                s->a_id = t.add([s, remove = t.remove](uint64_t) {
                    if (s->a_calls.fetch_add(1) == 0) s->effect(remove(s->b_id.load()));
                });
                s->b_id = t.add([s, remove = t.remove](uint64_t) {
                    if (s->b_calls.fetch_add(1) == 0) s->effect(remove(s->a_id.load()));
                });
                break;
            case Reentry::Adds:
                s->a_id = t.add([s, add = t.add](uint64_t key) {
                    s->a_calls.fetch_add(1);
                    if (key == kNoRoundKey || s->added_key.load() != kNoRoundKey) return;
                    s->added_key.store(key);
                    s->added_id.store(add([s](uint64_t later) {
                        if (s->c_calls.fetch_add(1) == 0) s->c_first_key.store(later);
                    }));
                    s->effect(true);
                });
                break;
            case Reentry::Clears:
                for (std::atomic<uint64_t>* calls : {&s->a_calls, &s->b_calls}) {
                    t.add([s, calls, clear](uint64_t) {
                        calls->fetch_add(1);
                        clear();
                        s->effect(true);
                    });
                }
                break;
        }
    }

    /// True once the effect has shown and the rounds went on after it. Call from the test
    /// thread only.
    bool settled() {
        State& s = *s_;
        if (s.effect_at.load() == kNoRoundKey) return false;
        if (kind_ == Reentry::Clears) {
            // The old witness went with the table: a new one, added from outside, shows that
            // the rounds go on.
            if (!new_witness_added_) {
                std::shared_ptr<State> shared = s_;
                table_.add([shared](uint64_t) { shared->new_witness.fetch_add(1); });
                new_witness_added_ = true;
            }
            return s.new_witness.load() >= 3;
        }
        if (kind_ == Reentry::Adds && s.c_calls.load() == 0) return false;
        return s.witness.load() >= s.effect_at.load() + 3;
    }

    /// Once the camera stopped.
    void check() {
        SCOPED_TRACE(table_.name + ", " + nameOf(kind_));
        const State& s = *s_;
        switch (kind_) {
            case Reentry::RemovesItself:
                EXPECT_EQ(s.a_calls.load(), 1u) << "called after it removed itself";
                EXPECT_EQ(s.answer.load(), 1) << "remove answered false";
                break;
            case Reentry::RemovesAnother:
                EXPECT_TRUE((s.a_calls.load() == 0) != (s.b_calls.load() == 0))
                    << "both ran: " << s.a_calls.load() << " and " << s.b_calls.load() << " calls";
                EXPECT_EQ(s.answer.load(), 1) << "remove answered false";
                break;
            case Reentry::Adds: {
                EXPECT_GT(s.added_id.load(), s.a_id.load());
                const uint32_t next = table_.add([](uint64_t) {});
                EXPECT_EQ(next, s.added_id.load() + 1) << "the addition took the counter's next id";
                table_.remove(next);
                EXPECT_GE(s.c_calls.load(), 1u);
                EXPECT_TRUE(s.c_first_key.load() == kNoRoundKey || s.c_first_key.load() > s.added_key.load())
                    << "the added callback ran in the round that added it (key " << s.added_key.load() << ")";
                break;
            }
            case Reentry::Clears:
                EXPECT_EQ(s.a_calls.load() + s.b_calls.load(), 1u) << "a callback ran after the clear";
                EXPECT_EQ(s.witness.load(), s.effect_at.load()) << "the witness ran after the clear";
                EXPECT_GE(s.new_witness.load(), 3u);
                break;
        }
    }

private:
    struct State {
        std::atomic<uint64_t> witness{0}, new_witness{0};
        std::atomic<uint64_t> a_calls{0}, b_calls{0}, c_calls{0};
        std::atomic<uint32_t> a_id{0}, b_id{0}, added_id{0};
        std::atomic<uint64_t> added_key{kNoRoundKey}, c_first_key{kNoRoundKey};
        std::atomic<int> answer{-1};                   ///< what the in-round call answered
        std::atomic<uint64_t> effect_at{kNoRoundKey};  ///< the witness's count right after it

        void effect(bool result) {
            answer.store(result ? 1 : 0);
            effect_at.store(witness.load());
        }
    };

    const Reentry kind_;
    ReentryTable table_;
    std::shared_ptr<State> s_;
    bool new_witness_added_ = false;
};

/// A statistics callback that, on its first report, puts another one in its place. Arm before the
/// camera streams; the camera must outlive the probe's use.
class SelfReplacingStatistics {
public:
    template <class Camera>
    explicit SelfReplacingStatistics(Camera& camera) : s_(std::make_shared<State>()) {
        std::shared_ptr<State> s = s_;
        Camera* raw = &camera;
        camera.setStatisticInfoCallback([s, raw](auto) {
            if (s->old_calls.fetch_add(1) != 0) return;
            raw->setStatisticInfoCallback([s](auto) { s->new_calls.fetch_add(1); });
            s->replaced.store(true);
        });
    }

    /// True once the replacement made a report.
    bool settled() const { return s_->new_calls.load() >= 1; }

    /// Once the camera stopped.
    void check() const {
        EXPECT_TRUE(s_->replaced.load()) << "the replacement did not return";
        EXPECT_EQ(s_->old_calls.load(), 1) << "the old callback reported after its replacement";
        EXPECT_GE(s_->new_calls.load(), 1);
    }

private:
    struct State {
        std::atomic<int> old_calls{0}, new_calls{0};
        std::atomic<bool> replaced{false};
    };
    std::shared_ptr<State> s_;
};

}  // namespace quorvex::test
