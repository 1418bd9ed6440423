// The fusion camera's pieces on their own: the exposure window of an edge, the count of losses
// that is reported at most once a second, and the pairing of frames with windows in arrival
// order with its bounds.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera/DropCounter.h"
#include "camera/ExposureWindow.h"
#include "camera/FramePairing.h"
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

DvsFusionData window(uint64_t end) { return DvsFusionData{end - 1, end}; }

/// What the pairing hands out now, without waiting.
std::vector<std::pair<uint8_t, uint64_t>> drain(FramePairing& pairing) {
    std::vector<std::pair<uint8_t, uint64_t>> pairs;
    while (pairing.pairsWaiting() > 0) {
        const auto pair = pairing.takePair([] { return false; });
        pairs.emplace_back((*pair->frame)[0], pair->window.exposure_end);
    }
    return pairs;
}

using Pairs = std::vector<std::pair<uint8_t, uint64_t>>;

TEST(FramePairingOrder, TheOldestFrameGoesWithTheOldestWindowWhateverTheirTimes) {
    FramePairing pairing("KessarCamera");
    pairing.reset(true);
    pairing.addFrame(frame(1));
    pairing.addFrame(frame(2));
    pairing.addFrame(frame(3));
    pairing.addWindow(window(900));  // times are not compared
    EXPECT_EQ(drain(pairing), (Pairs{{1, 900}}));
    EXPECT_EQ(pairing.framesWaiting(), 2u) << "two frames wait for windows";
    pairing.addWindow(window(100));
    pairing.addWindow(window(200));
    pairing.addWindow(window(300));
    EXPECT_EQ(drain(pairing), (Pairs{{2, 100}, {3, 200}}));
    EXPECT_EQ(pairing.windowsWaiting(), 1u);
    pairing.addFrame(frame(4));
    EXPECT_EQ(drain(pairing), (Pairs{{4, 300}}));
}

TEST(FramePairingOrder, NothingIsKeptWhileNoFusionRuns) {
    BufferPool pool(1, 8);
    FramePairing pairing("KessarCamera");
    LogCapture capture;
    for (int i = 0; i < 100; ++i) {
        pairing.addFrame(pool.acquire());
        pairing.addWindow(window(100));
    }
    EXPECT_EQ(pairing.framesWaiting(), 0u);
    EXPECT_EQ(pairing.windowsWaiting(), 0u);
    EXPECT_EQ(pool.available(), 1u) << "the frames went back to their pool";
    EXPECT_EQ(pairing.droppedFrames() + pairing.droppedWindows(), 0u) << "not counted as losses";
    EXPECT_TRUE(capture.records().empty());

    pairing.reset(true);
    pairing.addFrame(frame(1));
    pairing.addWindow(window(5));
    pairing.reset(false);  // the fusion ends: what waits goes
    EXPECT_EQ(pairing.framesWaiting(), 0u);
}

// Beyond ten frames the oldest goes, with the window it was paired with: the frames that stay
// keep their partners.
TEST(FramePairingBounds, TheOldestFrameGoesWithItsWindow) {
    FramePairing pairing("KessarCamera");
    pairing.reset(true);
    LogCapture capture;
    for (uint8_t n = 0; n < 12; ++n) {
        pairing.addFrame(frame(n));
        pairing.addWindow(window(1000 + n));
    }
    EXPECT_EQ(pairing.framesWaiting(), 10u);
    EXPECT_EQ(pairing.droppedFrames(), 2u);
    EXPECT_EQ(pairing.droppedWindows(), 0u);
    const Pairs pairs = drain(pairing);
    ASSERT_EQ(pairs.size(), 10u);
    for (size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(pairs[i], std::make_pair(uint8_t(i + 2), 1002 + i));
    EXPECT_EQ(capture.count(LogLevelType::Warning), 1u) << "once a second at most";
    EXPECT_TRUE(capture.contains(
        LogLevelType::Warning, "Frames waiting for the fusion: more than 10, dropped the oldest, 1 so far"));

    // Unpaired frames are the newer ones: with none paired, the oldest unpaired one goes.
    FramePairing lone("KessarCamera", 3, 64);
    lone.reset(true);
    for (uint8_t n = 0; n < 5; ++n) lone.addFrame(frame(n));
    for (uint64_t end = 1; end <= 3; ++end) lone.addWindow(window(end * 10));
    EXPECT_EQ(drain(lone), (Pairs{{2, 10}, {3, 20}, {4, 30}}));
}

TEST(FramePairingBounds, BeyondSixtyFourWindowsTheOldestGoes) {
    FramePairing pairing("KessarCamera");
    pairing.reset(true);
    LogCapture capture;
    for (uint64_t n = 1; n <= 70; ++n) pairing.addWindow(window(n));
    EXPECT_EQ(pairing.windowsWaiting(), 64u);
    EXPECT_EQ(pairing.droppedWindows(), 6u);
    pairing.addFrame(frame(9));
    EXPECT_EQ(drain(pairing), (Pairs{{9, 7}}));
    EXPECT_TRUE(
        capture.contains(LogLevelType::Warning,
                         "Exposure windows waiting for a frame: more than 64, dropped the oldest, 1 so far"));
}

TEST(FramePairingWait, AWaitingFusionLoopWakesForAPairOrItsStop) {
    FramePairing pairing("KessarCamera");
    pairing.reset(true);
    std::atomic<bool> stopped{false};
    auto taker =
        std::async(std::launch::async, [&] { return pairing.takePair([&] { return stopped.load(); }); });
    EXPECT_EQ(taker.wait_for(50ms), std::future_status::timeout);
    pairing.addWindow(window(7));
    pairing.addFrame(frame(3));
    ASSERT_EQ(taker.wait_for(5s), std::future_status::ready);
    const auto pair = taker.get();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ((*pair->frame)[0], 3);

    auto waiter =
        std::async(std::launch::async, [&] { return pairing.takePair([&] { return stopped.load(); }); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    stopped = true;
    pairing.wake();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waiter.get().has_value());
}

}  // namespace
}  // namespace quorvex::test
