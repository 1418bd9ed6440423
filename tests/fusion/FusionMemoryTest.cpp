// Discovery makes a new object for every unopened fusion camera at each update: that must not
// cost the camera's frame memory (about 149 MB), which only the set-up makes. Measured as the
// process's resident memory; this program holds this one test so that nothing run before it in
// the process blurs the figures.

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FusionTestSupport.h"
#include "ResidentMemory.h"

namespace quorvex::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
/// The capture pool (10 NV12 frames of 12,441,600 bytes) and one BGR24 frame of 24,883,200.
constexpr uint64_t kFrameMemory = 10 * 12'441'600ull + 24'883'200ull;

using FusionMemory = FusionFixture;

TEST_F(FusionMemory, ListingTwiceMakesNoFrameMemoryOpeningDoes) {
    if (!residentBytes()) GTEST_SKIP() << "the system does not report the resident memory";
    simulator().plug(sim::SimCameraConfig::kessar("K1"));
    DvsCameraManager manager;

    const uint64_t before = *residentBytes();
    ASSERT_EQ(manager.getCameraDescs().size(), 1u);
    ASSERT_EQ(manager.getCameraDescs().size(), 1u);
    const uint64_t listed = *residentBytes();
    const int64_t listing_growth = static_cast<int64_t>(listed) - static_cast<int64_t>(before);
    RecordProperty("listing_twice_resident_growth_bytes", std::to_string(listing_growth));
    EXPECT_LT(listing_growth, static_cast<int64_t>(16 * kMiB))
        << "listing grew the resident memory by " << listing_growth / kMiB << " MiB";

    auto camera = manager.openFusionCamera("K1");
    ASSERT_NE(camera, nullptr);
    const uint64_t opened = *residentBytes();
    const int64_t open_growth = static_cast<int64_t>(opened) - static_cast<int64_t>(listed);
    RecordProperty("open_resident_growth_bytes", std::to_string(open_growth));
    EXPECT_GE(open_growth, static_cast<int64_t>(kFrameMemory * 9 / 10))
        << "the set-up made its frame memory: " << open_growth / kMiB << " MiB";
    std::cout << "resident growth: listing twice " << listing_growth / 1024 << " KiB, opening "
              << open_growth / 1024 << " KiB\n";
}

}  // namespace
}  // namespace quorvex::test
