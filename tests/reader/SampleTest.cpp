// The real recording in the shared data folder, read through a copy.

#include <gtest/gtest.h>

#include <filesystem>

#include "ReaderTestUtil.h"
#include "TestPaths.h"
#include "quorvex/DvsFileReader.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

// A compact fingerprint of an event list. The counts and sums do not depend on order, so of these
// fields just first and last can notice events that change places.
struct Figures {
    uint64_t events = 0, sum_x = 0, sum_y = 0, on = 0, first = 0, last = 0;
};

Figures figuresOf(const std::vector<Event2D>& events) {
    Figures f;
    f.events = events.size();
    for (const auto& e : events) {
        f.sum_x += e.x;
        f.sum_y += e.y;
        f.on += e.polarity ? 1 : 0;
    }
    // front() and back() are undefined on an empty vector, so an empty list leaves both times at
    // 0.
    if (!events.empty()) {
        f.first = events.front().timestamp;
        f.last = events.back().timestamp;
    }
    return f;
}

// Uses EXPECT rather than ASSERT, so one bad read reports every figure that is off, and `how`
// tells which chunk or time step produced it.
void expectSampleFigures(const std::vector<Event2D>& events, const std::string& how) {
    const Figures f = figuresOf(events);
    EXPECT_EQ(f.events, 219'596u) << how;
    EXPECT_EQ(f.sum_x, 159'113'225u) << how;
    EXPECT_EQ(f.sum_y, 85'638'051u) << how;
    EXPECT_EQ(f.on, 115'532u) << how;
    EXPECT_EQ(f.first, 11'718'656u) << how;
    EXPECT_EQ(f.last, 11'727'457u) << how;
}

class SampleFixture : public ::testing::Test {
protected:
    // Each test works on its own copy in a new directory, so the first load finds no saved
    // bookmark index and has to build one.
    void SetUp() override {
        QX_REQUIRE_SAMPLE(sample);
        copy_ = dir_.file("sample.raw");
        std::filesystem::copy_file(sample, copy_);
    }
    TempDir dir_;
    std::string copy_;
};

TEST_F(SampleFixture, ReadsWholeByCountAndByTime) {
    // The first pass builds the index. The second opens the same path with a new reader, which has
    // to take the saved index and give the same events.
    for (int load = 0; load < 2; ++load) {
        LogCapture cap;
        auto reader = DvsFileReader::createFileReader(copy_);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->loadFile());
        EXPECT_TRUE(
            cap.contains(LogLevelType::Debug, load == 0 ? "Bookmark index built" : "Bookmark index taken"));
        EXPECT_FALSE(cap.contains(LogLevelType::Warning, "Bookmark file check failed"));
        EXPECT_EQ(reader->getWidth(), 1280);
        EXPECT_EQ(reader->getHeight(), 720);
        uint64_t total = 0, start = 0, end = 0;
        reader->getMaxEvents(total);
        reader->getStartTimeStamp(start);
        reader->getEndTimeStamp(end);
        EXPECT_EQ(total, 219'596u);
        EXPECT_LE(start, 11'718'656u);
        EXPECT_GE(end, 11'727'457u);

        // A chunk of 1000 needs 219 full reads and a last one of 596 events, 219'596 fits exactly,
        // and 1 << 20 asks for more than the file holds.
        for (const uint64_t chunk :
             {uint64_t{1000}, uint64_t{4096}, uint64_t{100'000}, uint64_t{219'596}, uint64_t{1} << 20}) {
            ASSERT_TRUE(reader->seekNEvents(0));
            expectSampleFigures(readAllByCount(*reader, chunk), "by count " + std::to_string(chunk));
        }
        for (const uint64_t dt : {uint64_t{100}, uint64_t{1000}, uint64_t{5000}}) {
            ASSERT_TRUE(reader->seekTime(start));
            expectSampleFigures(readAllByTime(*reader, dt), "by time " + std::to_string(dt));
        }
    }
}

TEST_F(SampleFixture, SeeksAgreeWithAReadFromTheStart) {
    RawFileReader reader(copy_);
    ASSERT_TRUE(reader.loadFile());
    // This one sequential read is the reference that the seeks below are compared with.
    const std::vector<Event2D> all = readAllByCount(reader, 50'000);
    ASSERT_EQ(all.size(), 219'596u);
    for (const uint64_t n :
         {uint64_t{0}, uint64_t{1}, uint64_t{54'321}, uint64_t{100'000}, uint64_t{219'595}}) {
        ASSERT_TRUE(reader.seekNEvents(n));
        auto got = reader.getNEvents(2000);
        // Near the end fewer than 2000 events remain: n = 219'595 leaves exactly one.
        ASSERT_EQ(got->size(), std::min<uint64_t>(2000, all.size() - n));
        for (size_t i = 0; i < got->size(); ++i) ASSERT_EQ((*got)[i], all[n + i]) << "n " << n << " i " << i;
    }
    for (const auto& [key, mark] : reader.getAllBookmarks()) {
        for (const uint64_t t : {key, key + 1, key + 700}) {
            // The last bookmark's key plus 1 or plus 700 lies past the end of the recording, where
            // the seek is refused and there is nothing to compare.
            if (!reader.seekTime(t)) continue;
            const uint64_t before = eventsBefore(all, t);
            ASSERT_EQ(reader.getCurrentPosEventNum(), before) << t;
            auto got = reader.getNEvents(500);
            for (size_t i = 0; i < got->size(); ++i)
                ASSERT_EQ((*got)[i], all[before + i]) << "t " << t << " i " << i;
        }
    }
}

}  // namespace
}  // namespace quorvex::test
