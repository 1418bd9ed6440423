/*
 * Pins down the numbered event sequence that the stream tests rely on, and the checker that
 * compares received events with it. The pattern computes an event from its index alone, so the
 * checker needs just a running count to know what must come next. Damaged copies of one good
 * sequence show which index it reports.
 */
#include <vector>

#include <gtest/gtest.h>

#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::test {
namespace {

using sim::CounterChecker;
using sim::CounterPattern;

TEST(CounterPatternTest, EventsFollowTheFormula) {
    EXPECT_EQ(CounterPattern::event(0, 1280, 720, 1), Event2D(0, 0, 0, 0));
    EXPECT_EQ(CounterPattern::event(1281, 1280, 720, 1, 100), Event2D(1, 1, 0, 1381));
    // Index 921,605 is 5 past one full 1280x720 sweep: x = 5, y = 0, polarity flips to 1, and the
    // time is 921605 / 10 = 92160, rounded down.
    EXPECT_EQ(CounterPattern::event(1280 * 720 + 5, 1280, 720, 10), Event2D(5, 0, 1, (1280 * 720 + 5) / 10));
    EXPECT_EQ(CounterPattern::event(2 * 320 * 320 + 3, 320, 320, 7),
              Event2D(3, 0, 0, (2 * 320 * 320 + 3) / 7));
}

TEST(CounterPatternTest, CheckerFindsLossDuplicationAndReordering) {
    constexpr uint16_t kW = 16, kH = 4;
    std::vector<Event2D> good;
    for (uint64_t k = 0; k < 500; ++k) good.push_back(CounterPattern::event(k, kW, kH, 3, 9));

    struct Case {
        const char* name;
        std::vector<Event2D> events;
        bool ok;
        uint64_t first_error;
    };
    std::vector<Case> cases;
    cases.push_back({"intact", good, true, 500});
    auto lost = good;
    lost.erase(lost.begin() + 200);
    cases.push_back({"lost", lost, false, 200});
    auto doubled = good;
    // Position 77 now holds event 76 again, so the error lies at the copy, not at the original.
    doubled.insert(doubled.begin() + 77, good[76]);
    cases.push_back({"duplicated", doubled, false, 77});
    auto swapped = good;
    std::swap(swapped[300], swapped[301]);
    cases.push_back({"reordered", swapped, false, 300});
    auto late = good;
    late[450].timestamp += 1;
    cases.push_back({"wrong time", late, false, 450});

    for (const Case& c : cases) {
        // A new checker per case, since count and first error accumulate across feed calls. An
        // intact run reports its length, 500, as first error.
        CounterChecker checker(kW, kH, 3, 9);
        // Fed in uneven ranges, as a decoder hands them out.
        for (size_t at = 0; at < c.events.size(); at += 37) {
            const size_t end = std::min(c.events.size(), at + 37);
            checker.feed(c.events.data() + at, c.events.data() + end);
        }
        EXPECT_EQ(checker.ok(), c.ok) << c.name;
        EXPECT_EQ(checker.firstError(), c.first_error) << c.name;
        EXPECT_EQ(checker.count(), c.events.size()) << c.name;
    }
}

}  // namespace
}  // namespace quorvex::test
