// The fusion camera's pieces on their own: the exposure window of an edge, the count of losses
// that is reported at most once a second, the exposure index of each edge, and the pairing of
// frames with windows by that index with its bounds.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera/ExposureIndex.h"
#include "camera/ExposureWindow.h"
#include "camera/FramePairing.h"
#include "device/DropCounter.h"
#include "quorvex/ObjectPool.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

TEST(ExposureWindowOf, AnEdgeFramesItsExposure) {
    struct Case {
        uint64_t edge;
        std::optional<int32_t> exposure;
        uint64_t start, end;
    };
    const Case cases[] = {
        {1'000'000, 10'000, 1'000'000 - 10'200, 1'000'000 + 25'720},
        {1'000'000, 0, 1'000'000 - 200, 1'025'720},
        {10'200, 10'000, 0, 35'920},      // exactly at 0
        {10'199, 10'000, 0, 35'919},      // held at 0
        {33'333, 100'000, 0, 59'053},     // held at 0, the end is not moved
        {0, 0, 0, 25'720},                // at the start of the clock
        {1'000'000, std::nullopt, 0, 0},  // no exposure time
        {1'000'000, -1, 0, 0},            // a negative one is no exposure time
        {UINT64_MAX - 30'000, 1'048'575, UINT64_MAX - 30'000 - 1'048'775, UINT64_MAX - 4'280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        const DvsFusionData window = ExposureWindow::of(c.edge, c.exposure);
        EXPECT_EQ(window.exposure_start, c.start);
        EXPECT_EQ(window.exposure_end, c.end);
        EXPECT_EQ(ExposureWindow::unknown(window), c.end == 0);
    }
}

TEST(DropCounterReports, TheFirstLossAtOnceThenAtMostOnceASecond) {
    DropCounter counter;
    EXPECT_EQ(counter.add(), std::optional<uint64_t>(1));
    EXPECT_EQ(counter.add(), std::nullopt);
    EXPECT_EQ(counter.add(3), std::nullopt);
    EXPECT_EQ(counter.total(), 5u);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(counter.add(), std::optional<uint64_t>(6)) << "with the total";
}

/// A frame buffer whose first byte names it.
FramePairing::Frame frame(uint8_t name) { return std::make_shared<std::vector<uint8_t>>(1, name); }

constexpr uint64_t kPeriod = 1000;  ///< µs between two exposure edges in these tests

// --- The exposure index of each edge ------------------------------------------------------------

/// The indices ExposureIndex gives edges at the given slots (times slot * kPeriod): -1 for none,
/// -2 for one that waits for the period; the pending ones as resolved() gives them once known.
struct IndexRun {
    std::vector<int64_t> direct;
    std::vector<uint64_t> resolved;
};
IndexRun indicesOf(ExposureIndex& index, const std::vector<uint64_t>& slots) {
    IndexRun run;
    for (const uint64_t k : slots) {
        const ExposureIndex::Edge edge = index.edge(k * kPeriod);
        run.direct.push_back(edge.index ? static_cast<int64_t>(*edge.index) : edge.pending ? -2 : -1);
        for (const uint64_t r : index.resolved()) run.resolved.push_back(r);
    }
    return run;
}

TEST(ExposureIndexOf, EdgesCountFromTheRunsFirstByTheirDeviceTime) {
    struct Case {
        const char* name;
        std::vector<uint64_t> slots;
        std::vector<int64_t> direct;
        std::vector<uint64_t> resolved;
    };
    const Case cases[] = {
        // The first edge has no frame; the period is known once two gaps agree with the smallest.
        {"steady", {3, 4, 5, 6, 7}, {-1, -2, -2, 3, 4}, {1, 2}},
        // A left-out edge leaves a gap in the indices, it does not shift the later ones.
        {"left out later", {3, 4, 5, 6, 8, 9}, {-1, -2, -2, 3, 5, 6}, {1, 2}},
        {"left out early", {3, 5, 6, 7, 8}, {-1, -2, -2, -2, 5}, {2, 3, 4}},
        // Two gaps of two periods at first are taken for the period; the next gap of one shows
        // it was not, and the run gets no more indices.
        {"two left out at first", {3, 5, 7, 8}, {-1, -2, -2, -1}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExposureIndex index;
        index.eventsStarted();
        index.begin(ExposureIndex::Start::FirstEdge);
        const IndexRun run = indicesOf(index, c.slots);
        EXPECT_EQ(run.direct, c.direct);
        EXPECT_EQ(run.resolved, c.resolved);
    }
}

TEST(ExposureIndexOf, AGapThatIsNoWholeNumberOfPeriodsLosesTheRun) {
    ExposureIndex index;
    index.eventsStarted();
    index.begin(ExposureIndex::Start::FirstEdge);
    indicesOf(index, {1, 2, 3, 4});
    EXPECT_EQ(index.periodUs(), kPeriod);
    const ExposureIndex::Edge half = index.edge(4 * kPeriod + kPeriod / 2);
    EXPECT_TRUE(half.lost_now);
    EXPECT_TRUE(index.lost());
    EXPECT_FALSE(index.edge(6 * kPeriod).index) << "no more indices in the run";
}

TEST(ExposureIndexOf, ARestartedRunIsFoundByTheGapBeforeItsFirstEdge) {
    ExposureIndex index;
    index.eventsStarted();
    index.begin(ExposureIndex::Start::FirstEdge);
    indicesOf(index, {1, 2, 3, 4, 5});
    index.end();
    // Late edges of the first run (one period apart) come after the second began; its first
    // edge comes after the frame sensor was off, and the indices count from it.
    index.begin(ExposureIndex::Start::AfterGap);
    const IndexRun run = indicesOf(index, {6, 7, 10, 11, 12, 13});
    EXPECT_EQ(run.direct, (std::vector<int64_t>{-1, -1, -1, -2, -2, 3}));
    EXPECT_EQ(run.resolved, (std::vector<uint64_t>{1, 2}));
}

TEST(ExposureIndexOf, AFirstEdgeThatCannotBeSeenGivesNoIndices) {
    struct Case {
        const char* name;
        void (*setUp)(ExposureIndex&);
    };
    const Case cases[] = {
        {"begun with the events off", [](ExposureIndex& i) { i.begin(ExposureIndex::Start::Unseen); }},
        {"events stopped before it",
         [](ExposureIndex& i) {
             i.begin(ExposureIndex::Start::FirstEdge);
             i.eventsStopped();
             i.eventsStarted();
         }},
        {"after a gap, without a period known",
         [](ExposureIndex& i) { i.begin(ExposureIndex::Start::AfterGap); }},
        {"after a gap, no edge before",
         [](ExposureIndex& i) {
             i.begin(ExposureIndex::Start::FirstEdge);
             indicesOf(i, {1, 2, 3});
             i.end();
             i.eventsStarted();
             i.begin(ExposureIndex::Start::AfterGap);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExposureIndex index;
        index.eventsStarted();
        c.setUp(index);
        const IndexRun run = indicesOf(index, {20, 21, 22, 23, 24});
        EXPECT_EQ(run.direct, (std::vector<int64_t>(5, -1)));
        EXPECT_TRUE(index.unseen() || index.lost());
    }
}

// --- The pairing --------------------------------------------------------------------------------

/// Drives a pairing as the fusion camera does: events on, then a run of the frame sensor.
struct PairingRig {
    explicit PairingRig(std::size_t max_frames = FramePairing::kMaxFrames,
                        std::size_t max_windows = FramePairing::kMaxWindows)
        : pairing("KessarCamera", max_frames, max_windows) {
        pairing.reset(true);
        pairing.eventsStarted();
        pairing.beginFrameRun();
    }
    /// The exposure edge of slot k (at k * kPeriod), with a window that ends at that time when
    /// one is wanted; whether it was.
    bool edge(uint64_t k) {
        const auto ticket = pairing.exposureEdge(k * kPeriod);
        if (ticket) pairing.addWindow(*ticket, DvsFusionData{k * kPeriod - 1, k * kPeriod});
        return ticket.has_value();
    }
    void edges(uint64_t first, uint64_t end) {
        for (uint64_t k = first; k < end; ++k) edge(k);
    }
    void frames(uint8_t first, uint8_t end) {
        for (uint8_t n = first; n < end; ++n) pairing.addFrame(frame(n));
    }
    /// What the pairing hands out now, without waiting: (frame name, slot of its window).
    std::vector<std::pair<uint8_t, uint64_t>> drain() {
        std::vector<std::pair<uint8_t, uint64_t>> pairs;
        while (pairing.pairsWaiting() > 0) {
            const auto pair = pairing.takePair([] { return false; });
            pairs.emplace_back((*pair->frame)[0], pair->window.exposure_end / kPeriod);
        }
        return pairs;
    }

    FramePairing pairing;
};

using Pairs = std::vector<std::pair<uint8_t, uint64_t>>;

TEST(FramePairingByIndex, FrameNGoesWithTheEdgeAfterTheRunsFirstWhateverTheArrivalOrder) {
    PairingRig rig;
    rig.frames(0, 3);  // frames before their edges
    EXPECT_FALSE(rig.edge(10)) << "the run's first edge has no frame";
    rig.edge(11);
    EXPECT_TRUE(rig.drain().empty()) << "the period is not known yet";
    rig.edge(12);
    EXPECT_EQ(rig.drain(), (Pairs{{0, 11}, {1, 12}})) << "two gaps agree";
    rig.edge(13);
    EXPECT_EQ(rig.drain(), (Pairs{{2, 13}}));
    rig.edges(14, 17);  // edges before their frames
    EXPECT_EQ(rig.pairing.windowsWaiting(), 3u);
    rig.frames(3, 6);
    EXPECT_EQ(rig.drain(), (Pairs{{3, 14}, {4, 15}, {5, 16}}));
    EXPECT_EQ(rig.pairing.unpairedFrames(), 0u);
}

TEST(FramePairingByIndex, AnEdgeLeftOutCostsItsFrameAndNoOther) {
    PairingRig rig;
    LogCapture capture;
    rig.edges(0, 4);
    rig.frames(0, 3);
    rig.edges(5, 8);  // the edge of frame 3 (slot 4) did not come
    rig.frames(3, 7);
    EXPECT_EQ(rig.drain(), (Pairs{{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}, {6, 7}}));
    EXPECT_EQ(rig.pairing.unpairedFrames(), 1u);
    EXPECT_TRUE(
        capture.contains(LogLevelType::Warning,
                         "Dropped frames whose exposure edge did not come or cannot be told, 1 so far"));
}

TEST(FramePairingByIndex, WhileTheEventsAreOffTheFramesPastTheLastEdgeGo) {
    PairingRig rig;
    rig.edges(0, 5);
    rig.frames(0, 2);
    rig.pairing.eventsStopped();
    rig.frames(2, 9);  // frames 2 and 3 have their edges; 4 to 8 had theirs in the spell
    EXPECT_EQ(rig.drain(), (Pairs{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
    EXPECT_EQ(rig.pairing.unpairedFrames(), 5u);
    EXPECT_EQ(rig.pairing.framesWaiting(), 0u);
    rig.pairing.eventsStarted();
    rig.frames(9, 11);  // frames 9 and 10 before the first edge after the spell
    rig.edges(11, 13);  // the device clock ran on: slot 11 is frame 10's edge
    EXPECT_EQ(rig.drain(), (Pairs{{10, 11}}));
    rig.frames(11, 12);
    EXPECT_EQ(rig.drain(), (Pairs{{11, 12}}));
    EXPECT_EQ(rig.pairing.unpairedFrames(), 6u) << "frame 9's edge was in the spell";
}

TEST(FramePairingByIndex, ARestartedFrameSensorPairsFromTheFirstEdgeAfterTheGap) {
    PairingRig rig;
    rig.edges(0, 6);
    rig.frames(0, 3);
    rig.pairing.endFrameRun();
    EXPECT_EQ(rig.drain(), (Pairs{{0, 1}, {1, 2}, {2, 3}})) << "what was paired still goes";
    const auto settle = rig.pairing.settleBeforeRun();
    EXPECT_GT(settle, std::chrono::steady_clock::duration::zero()) << "the run ended just now";
    EXPECT_LE(settle, std::chrono::milliseconds(3)) << "three periods";
    rig.pairing.beginFrameRun();
    rig.frames(0, 2);   // the new run's frames 0 and 1
    rig.edges(6, 8);    // late edges of the first run
    rig.edges(11, 15);  // the new run: slot 11 has no frame
    EXPECT_EQ(rig.drain(), (Pairs{{0, 12}, {1, 13}}));
    EXPECT_EQ(rig.pairing.unpairedFrames(), 0u);
}

TEST(FramePairingByIndex, ARunBegunWithTheEventsOffPairsNothingAndSaysSo) {
    FramePairing pairing("KessarCamera");
    pairing.reset(true);
    pairing.beginFrameRun();
    EXPECT_TRUE(pairing.runStartUnseen());
    pairing.eventsStarted();
    for (uint64_t k = 0; k < 6; ++k) EXPECT_FALSE(pairing.exposureEdge(k * kPeriod)) << k;
    pairing.addFrame(frame(0));
    EXPECT_EQ(pairing.framesWaiting(), 0u);
    EXPECT_EQ(pairing.unpairedFrames(), 1u);
    pairing.endFrameRun();
    pairing.beginFrameRun();  // with the events on and no edge of a run before in this stream
    EXPECT_FALSE(pairing.runStartUnseen());
}

TEST(FramePairingByIndex, AFrameOfTheWrongSizeTakesItsIndex) {
    PairingRig rig;
    rig.edges(0, 5);
    rig.frames(0, 1);
    rig.pairing.skipFrame();  // frame 1
    rig.frames(2, 4);
    EXPECT_EQ(rig.drain(), (Pairs{{0, 1}, {2, 3}, {3, 4}}));
    EXPECT_EQ(rig.pairing.unpairedFrames(), 0u) << "its drop is counted where it is seen";
}

TEST(FramePairingByIndex, NothingIsKeptWhileNoFusionRuns) {
    BufferPool pool(1, 8);
    FramePairing pairing("KessarCamera");
    LogCapture capture;
    pairing.eventsStarted();
    pairing.beginFrameRun();
    for (uint64_t k = 0; k < 100; ++k) {
        EXPECT_FALSE(pairing.exposureEdge(k * kPeriod));
        pairing.addFrame(pool.acquire());
    }
    EXPECT_EQ(pairing.framesWaiting(), 0u);
    EXPECT_EQ(pairing.windowsWaiting(), 0u);
    EXPECT_EQ(pool.available(), 1u) << "the frames went back to their pool";
    EXPECT_EQ(pairing.droppedFrames() + pairing.droppedWindows() + pairing.unpairedFrames(), 0u)
        << "not counted as losses";
    EXPECT_TRUE(capture.records().empty());

    // A fusion that begins during the run pairs it at once: the frames and edges were counted.
    pairing.reset(true);
    pairing.addFrame(frame(100));
    const auto ticket = pairing.exposureEdge(101 * kPeriod);
    ASSERT_TRUE(ticket);
    pairing.addWindow(*ticket, DvsFusionData{0, 101 * kPeriod});
    EXPECT_EQ(pairing.pairsWaiting(), 1u);
    pairing.reset(false);  // the fusion ends: what waits goes
    EXPECT_EQ(pairing.framesWaiting(), 0u);
}

// Beyond ten frames the oldest goes, with the window it was paired with: the frames that stay
// keep their partners.
TEST(FramePairingBounds, TheOldestFrameGoesWithItsWindow) {
    PairingRig rig;
    LogCapture capture;
    rig.edges(0, 3);
    for (uint8_t n = 0; n < 12; ++n) {
        rig.frames(n, n + 1);
        rig.edge(n + 3);
    }
    EXPECT_EQ(rig.pairing.framesWaiting(), 10u);
    EXPECT_EQ(rig.pairing.droppedFrames(), 2u);
    EXPECT_EQ(rig.pairing.droppedWindows(), 0u);
    const Pairs pairs = rig.drain();
    ASSERT_EQ(pairs.size(), 10u);
    for (size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(pairs[i], std::make_pair(uint8_t(i + 2), i + 3));
    EXPECT_EQ(capture.count(LogLevelType::Warning), 1u) << "once a second at most";
    EXPECT_TRUE(capture.contains(
        LogLevelType::Warning, "Frames waiting for the fusion: more than 10, dropped the oldest, 1 so far"));

    // Unpaired frames are the newer ones: with none paired, the oldest unpaired one goes, and
    // its window later finds no frame.
    PairingRig lone(3, 64);
    lone.edges(0, 3);
    lone.frames(0, 5);  // frames 2 to 4 wait
    lone.edges(3, 6);
    EXPECT_EQ(lone.drain(), (Pairs{{2, 3}, {3, 4}, {4, 5}}));
}

TEST(FramePairingBounds, BeyondSixtyFourWindowsTheOldestGoesAndItsFrameWithIt) {
    PairingRig rig;
    LogCapture capture;
    rig.edges(0, 71);  // windows of frames 0 to 69
    EXPECT_EQ(rig.pairing.windowsWaiting(), 64u);
    EXPECT_EQ(rig.pairing.droppedWindows(), 6u);
    rig.frames(0, 7);  // frames 0 to 5 lost their windows
    EXPECT_EQ(rig.drain(), (Pairs{{6, 7}}));
    EXPECT_EQ(rig.pairing.unpairedFrames(), 6u);
    EXPECT_TRUE(
        capture.contains(LogLevelType::Warning,
                         "Exposure windows waiting for a frame: more than 64, dropped the oldest, 1 so far"));
}

TEST(FramePairingWait, AWaitingFusionLoopWakesForAPairOrItsStop) {
    PairingRig rig;
    rig.edges(0, 3);
    std::atomic<bool> stopped{false};
    auto taker =
        std::async(std::launch::async, [&] { return rig.pairing.takePair([&] { return stopped.load(); }); });
    EXPECT_EQ(taker.wait_for(50ms), std::future_status::timeout);
    rig.frames(3, 4);
    ASSERT_EQ(taker.wait_for(5s), std::future_status::ready);
    const auto pair = taker.get();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ((*pair->frame)[0], 3);

    auto waiter =
        std::async(std::launch::async, [&] { return rig.pairing.takePair([&] { return stopped.load(); }); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    stopped = true;
    rig.pairing.wake();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waiter.get().has_value());
}

}  // namespace
}  // namespace quorvex::test
