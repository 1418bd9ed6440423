// What other EVT3 readers see of the recordings of the simulated cameras. The widely used open
// readers take a vector only in the form an IMX636 writes it, VECT_BASE_X then exactly VECT_12,
// VECT_12, VECT_8 (32 columns), and skip any other vector word; there a recording must read the
// same as in the library's own RAW reader.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "CameraTestSupport.h"
#include "StrictEvt3Reader.h"
#include "TestPaths.h"

namespace quorvex::test {
namespace {

using sim::EventContent;
using sim::SimCameraConfig;

/// The figures two readers of one recording must agree on.
struct Figures {
    // Plain counts and sums, so they say nothing about order: the same events shuffled give the
    // same figures, and a test that cares about order must compare the event lists as well.
    uint64_t events = 0;
    uint64_t sum_x = 0;
    uint64_t sum_y = 0;
    uint64_t positive = 0;
    uint64_t sum_t = 0;

    // A field added to the struct has to be added here, in the stream operator and in figuresOf;
    // one left out here would differ between two readers without failing a comparison.
    friend bool operator==(const Figures& a, const Figures& b) {
        return std::tie(a.events, a.sum_x, a.sum_y, a.positive, a.sum_t) ==
               std::tie(b.events, b.sum_x, b.sum_y, b.positive, b.sum_t);
    }
    // GoogleTest prints both sides of a failed EXPECT_EQ through this operator, so a mismatch
    // shows which figure is off.
    friend std::ostream& operator<<(std::ostream& out, const Figures& f) {
        return out << f.events << " events, sum x " << f.sum_x << ", sum y " << f.sum_y << ", positive "
                   << f.positive << ", sum t " << f.sum_t;
    }
};

Figures figuresOf(const std::vector<Event2D>& events) {
    Figures f;
    for (const Event2D& e : events) {
        ++f.events;
        f.sum_x += e.x;
        f.sum_y += e.y;
        // The comparison yields 0 or 1, so any nonzero polarity counts as one positive event.
        f.positive += e.polarity != 0;
        f.sum_t += e.timestamp;
    }
    return f;
}

TEST(StrictEvt3Reader, ReadsTheRealSensorsRecordingWhole) {
    QX_REQUIRE_SAMPLE(sample);
    const StrictEvt3Reader strict(rawPayload(sample));
    const Figures figures = figuresOf(strict.events());
    EXPECT_EQ(figures.events, 219'596u);
    EXPECT_EQ(figures.sum_x, 159'113'225u);
    EXPECT_EQ(figures.sum_y, 85'638'051u);
    EXPECT_EQ(figures.positive, 115'532u);
    // Stops the test here on an empty result, since front() and back() below need at least one
    // event.
    ASSERT_FALSE(strict.events().empty());
    EXPECT_EQ(strict.events().front().timestamp, 11'718'656u);
    EXPECT_EQ(strict.events().back().timestamp, 11'727'457u);
    EXPECT_EQ(strict.loneVectorWords(), 0u);
    EXPECT_EQ(strict.basesOffTheGrid(), 0u);
    // A continued group is a whole vector that starts where the previous one ended, with no
    // VECT_BASE_X before it. The reader has to accept these, or their events would be missing from
    // the totals above.
    EXPECT_EQ(strict.continuedGroups(), 94u) << "the sensor goes on 32 columns further without a new base";
    EXPECT_GT(strict.inVectors(), 0u);
}

TEST(StrictEvt3Reader, SkipsVectorWordsOutsideTheFourWordForm) {
    // Time 5, row 3; a base at 64 with a short vector (skipped: three words), then a whole vector
    // at 32 with columns 32, 33 and 63 that goes on with column 64, then a lone VECT_8.
    const std::vector<uint16_t> words = {0x8000, 0x6005, 0x0003, 0x3040, 0x4001, 0x5001, 0x3020,
                                         0x4003, 0x4000, 0x5080, 0x4001, 0x4000, 0x5000, 0x5001};
    // EVT3 words are stored low byte first: 0x6005 becomes the bytes 05, 60.
    std::vector<uint8_t> payload;
    for (uint16_t w : words) {
        payload.push_back(static_cast<uint8_t>(w & 0xFF));
        payload.push_back(static_cast<uint8_t>(w >> 8));
    }
    const StrictEvt3Reader strict(payload);
    EXPECT_EQ(strict.events(),
              (std::vector<Event2D>{{32, 3, 0, 5}, {33, 3, 0, 5}, {63, 3, 0, 5}, {64, 3, 0, 5}}));
    // Three words of the short vector, its base included, plus the VECT_8 at the end.
    EXPECT_EQ(strict.loneVectorWords(), 4u);
    EXPECT_EQ(strict.continuedGroups(), 1u);
    EXPECT_EQ(strict.inVectors(), 4u);
    // Each vector word moves the column on by its own width, 12 or 8. The short vector gives
    // columns 64 and 76, the whole one 32, 33 and 63, its continuation 64, and the last VECT_8
    // stands at 96: seven events.
    EXPECT_EQ(decodeAll(payload, "EVT3;height=720;width=1280").size(), 7u)
        << "the library's decoder takes each vector word on its own";
}

struct Model {
    const char* name;
    // A plain function pointer, so a table entry can be a preset itself or a lambda without
    // captures.
    SimCameraConfig (*preset)(const std::string& serial);
};

struct Content {
    const char* name;
    EventContent content;
    uint32_t events_per_microsecond;
    bool mostly_vectors;  ///< nearly every event comes in a vector
};

// GoogleTest finds these overloads through the argument's namespace, so they must stay beside the
// types. They make a failing case show its name instead of the raw bytes of the struct.
void PrintTo(const Model& model, std::ostream* out) { *out << model.name; }
void PrintTo(const Content& content, std::ostream* out) { *out << content.name; }

const Model kModels[] = {
    {"Evk4", SimCameraConfig::evk4},
    {"Evk5", SimCameraConfig::evk5},
    {"OrmalynUsb", SimCameraConfig::ormalynUsb},
    {"OrmalynEthernet", [](const std::string& serial) { return SimCameraConfig::ormalynEth(serial); }},
    {"Brel320", SimCameraConfig::brel320},
};

// The rate decides how much goes into vectors: few events share a microsecond in the first two
// rows, while 40 in one microsecond nearly all fit into vectors. The last row's rate of 1 is
// raised to the sensor width in the test.
const Content kContents[] = {
    {"Counter1PerUs", EventContent::Counter, 1, false},
    {"Counter3PerUs", EventContent::Counter, 3, false},
    {"Counter40PerUs", EventContent::Counter, 40, true},
    {"DenseVectors", EventContent::DenseVectors, 1, true},
};

class StrictReaderRecording : public CameraFixture,
                              public ::testing::WithParamInterface<std::tuple<Model, Content>> {};

// A million events: both polarities on every sensor, trigger edges among them.
TEST_P(StrictReaderRecording, ReadsExactlyWhatTheRawReaderReads) {
    const auto& [model, content] = GetParam();
    constexpr uint64_t kTotal = 1'000'000;
    SimCameraConfig config = model.preset("STRICT");
    config.events = unpacedCounter(kTotal);
    config.events.content = content.content;
    config.events.events_per_microsecond = content.events_per_microsecond;
    // Edges fall between the events in the raw stream, so both readers must pass over them without
    // losing a vector or counting an extra event.
    config.events.trigger_period_us = 997;
    TempDir dir;
    const std::string path = dir.file("recording.raw");

    DvsCameraManager manager;
    auto camera = plugAndOpen(manager, config);
    ASSERT_NE(camera, nullptr);
    // Atomic because the callback adds to it on a camera thread while the test thread polls it.
    std::atomic<uint64_t> seen{0};
    camera->addEventsStreamHandleCallback([&seen](Event2D* begin, Event2D* end) { seen += end - begin; });
    // Recording starts before streaming so that the file holds the stream from its first event;
    // the exact count checked below depends on that.
    ASSERT_EQ(camera->startRecording(path), 0);
    ASSERT_EQ(camera->start(), 0);
    ASSERT_TRUE(eventually([&] { return seen.load() >= kTotal; }, std::chrono::seconds(60)));
    EXPECT_EQ(camera->stopRecording(), 0);
    EXPECT_EQ(camera->stop(), 0);
    camera.reset();

    const std::vector<Event2D> library = readWithRawReader(path);
    ASSERT_EQ(library.size(), kTotal);
    // Dense content fills at least a whole row per microsecond, so the checker must expect that
    // many events with one timestamp: on a 1280-column sensor, max(1, 1280) = 1280.
    const uint32_t per_us = content.content == EventContent::DenseVectors
                                ? std::max<uint32_t>(content.events_per_microsecond, config.width)
                                : content.events_per_microsecond;
    // Compares the library's reading with the generated pattern first. Without this, a mistake
    // shared by both readers would pass the comparisons below.
    sim::CounterChecker checker(config.width, config.height, per_us);
    checker.feed(library.data(), library.data() + library.size());
    EXPECT_TRUE(checker.ok()) << "first wrong event " << checker.firstError();

    const StrictEvt3Reader strict(recordingPayload(path));
    // The strict reader drops vector words outside the four-word form, so a count above zero would
    // mean events that such readers never see.
    EXPECT_EQ(strict.loneVectorWords(), 0u);
    EXPECT_EQ(strict.basesOffTheGrid(), 0u);
    EXPECT_EQ(strict.continuedGroups(), 0u) << "every group has a base of its own";
    // Checked before the full comparison because a failure here prints readable totals, while the
    // list comparison only tells that something differs.
    EXPECT_EQ(figuresOf(strict.events()), figuresOf(library));
    EXPECT_TRUE(strict.events() == library) << "the same events in the same order";
    // Guards against a pass without vectors: single events would satisfy every check above. Here
    // more than 900,000 of the million must come from vectors.
    if (content.mostly_vectors) {
        EXPECT_GT(strict.inVectors(), kTotal * 9 / 10) << "of " << kTotal << " events";
    }
}

// Five models times four contents give 20 tests.
INSTANTIATE_TEST_SUITE_P(EveryModel, StrictReaderRecording,
                         ::testing::Combine(::testing::ValuesIn(kModels), ::testing::ValuesIn(kContents)),
                         [](const ::testing::TestParamInfo<std::tuple<Model, Content>>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so the names in both tables have to keep to that; one
                             // result is Evk4_DenseVectors.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quorvex::test
