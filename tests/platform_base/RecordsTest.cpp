/*
 * Pins down how the plain record types are constructed, defaulted and copied, partly at compile
 * time and partly in tests that share no state.
 */
#include <type_traits>

#include <gtest/gtest.h>

#include "quorvex/EventTypes.h"
#include "quorvex/base/ApsFrame.h"
#include "quorvex/base/DvsFileInfo.h"

namespace quorvex {
namespace {

// Trivially copyable types may be copied as raw bytes, for example with memcpy; a std::string
// member would break the build here.
static_assert(std::is_trivially_copyable_v<Event2D>);
static_assert(std::is_trivially_copyable_v<EventTriggerIn>);
static_assert(std::is_trivially_copyable_v<QxStatisticInfo>);

TEST(Records, TriggerConstructorTakesIdFirst) {
    // Three different values, so that swapped arguments show up.
    const EventTriggerIn t(7, 1, 1000);
    EXPECT_EQ(t.polarity, 1);
    EXPECT_EQ(t.timestamp, 1000u);
    EXPECT_EQ(t.id, 7);
}

TEST(Records, DefaultsEqualAllZeroArguments) {
    EXPECT_EQ(Event2D(), Event2D(0, 0, 0, 0));
    EXPECT_EQ(EventTriggerIn(), EventTriggerIn(0, 0, 0));
    EXPECT_EQ(QxStatisticInfo(), QxStatisticInfo(0, 0));
    const QxStatisticInfo s(3, 4);
    EXPECT_EQ(s.statisticA, 3u);
    EXPECT_EQ(s.statisticB, 4u);
}

// A width alone does not become a frame.
static_assert(!std::is_convertible_v<int32_t, ApsFrame>);

// Needs a default constructor that is not explicit, though the assertion above forbids an implicit
// conversion from int32_t.
ApsFrame returnedByEmptyBraces() { return {}; }

TEST(Records, ApsFrameDefaultsAndSharedPixels) {
    const ApsFrame plain;
    const ApsFrame braced = {};
    const ApsFrame returned = returnedByEmptyBraces();
    for (const ApsFrame* f : {&plain, &braced, &returned}) {
        EXPECT_EQ(f->width, 3840);
        EXPECT_EQ(f->height, 2160);
        EXPECT_EQ(f->start_timestamp, 0u);
        EXPECT_EQ(f->end_timestamp, 0u);
        EXPECT_EQ(f->size(), 3840u * 2160u * 3u);
    }
    const ApsFrame narrow(640);
    EXPECT_EQ(narrow.height, 2160) << "the other sizes keep their defaults";
    EXPECT_EQ(narrow.size(), 640u * 2160u * 3u);

    const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // 2 x 2 pixels of 3 bytes take exactly the 12 given, so index 11 is the last.
    const ApsFrame g(2, 2, 10, 20, pixels, sizeof pixels, false);
    EXPECT_EQ(g.pixels()[11], 12);
    ApsFrame copy = g;  // copies share the pixel bytes
    EXPECT_EQ(copy.pixels(), g.pixels());
    // A short pixel buffer fills what it has; the rest stays zero.
    const ApsFrame h(2, 2, 0, 0, pixels, 3, false);
    // The size follows from the dimensions, 2 x 2 x 3 = 12, and not from the 3 bytes passed.
    EXPECT_EQ(h.size(), 12u);
    EXPECT_EQ(h.pixels()[2], 3);
    EXPECT_EQ(h.pixels()[3], 0);
}

TEST(Records, DvsFileInfoCopiesEveryField) {
    DvsFileInfo a;
    EXPECT_EQ(a.date.time_since_epoch().count(), 0);
    EXPECT_TRUE(a.serial_number.empty());
    // The two reserved fields get different values, so that a copy mixing them up fails.
    a.dvs_reserved = 11;
    a.aps_reserved = 22;
    a.serial_number = "SN";
    const DvsFileInfo b = a;
    EXPECT_EQ(b.dvs_reserved, 11u);
    EXPECT_EQ(b.aps_reserved, 22u);
    EXPECT_EQ(b.serial_number, "SN");
}

}  // namespace
}  // namespace quorvex
