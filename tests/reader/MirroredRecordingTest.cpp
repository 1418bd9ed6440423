// Recordings whose words hold mirrored x (the fusion camera's) say so with a header line
// "% flip_x 1": the reader then decodes them with x flipped, so their events come back as the
// scene was. Any other value, or no such line, means the words are read as they are.

#include <gtest/gtest.h>

#include "ReaderTestUtil.h"
#include "TestPaths.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

constexpr uint16_t kWidth = 1280;

/// The events of a generated recording, and the same recording with mirrored x in its words.
struct Mirrored {
    Recording scene;     ///< the events as the scene was
    Recording mirrored;  ///< words of x' = width - 1 - x, behind the same header
};

const Mirrored& mirroredRecording() {
    static const Mirrored m = [] {
        RecordingShape shape;
        shape.duration_us = 12'000;
        shape.trigger_period_us = 800;
        Mirrored out;
        out.scene = makeRecording(shape);
        std::vector<Event2D> flipped = out.scene.events;
        for (auto& e : flipped) e.x = static_cast<uint16_t>(kWidth - 1 - e.x);
        out.mirrored = encodeRecording(Shape{kWidth, 720, shape.start_us}, flipped, out.scene.triggers);
        return out;
    }();
    return m;
}

TEST(MirroredRecording, TheFlipLineAnywhereInTheHeaderUndoesTheMirror) {
    const Mirrored& m = mirroredRecording();
    const std::string header = m.mirrored.header;
    const size_t end_line = header.rfind("% end\n");
    ASSERT_NE(end_line, std::string::npos);
    auto inside = [&](const std::string& line) {
        return header.substr(0, end_line) + line + header.substr(end_line);
    };
    struct Case {
        const char* name;
        std::string header;
        bool flipped;
    };
    const Case cases[] = {
        {"after the frames' preface line", "% aps_start_timestamp 77\n% flip_x 1\n" + header, true},
        {"as the first line", "% flip_x 1\n" + header, true},
        {"among the header lines", inside("% flip_x 1\n"), true},
        {"the last of two lines decides", "% flip_x 0\n" + inside("% flip_x 1\n"), true},
        {"no such line", header, false},
        {"value 0", "% flip_x 0\n" + header, false},
        {"value 1 and a blank", "% flip_x 1 \n" + header, false},
        {"value 2", "% flip_x 2\n" + header, false},
        {"a later line with another value", "% flip_x 1\n" + inside("% flip_x no\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("MirroredRecording.case");
        std::vector<uint8_t> bytes(c.header.begin(), c.header.end());
        bytes.insert(bytes.end(), m.mirrored.payload.begin(), m.mirrored.payload.end());
        writeFile(dir.file("m.raw"), bytes);
        RawFileReader reader(dir.file("m.raw"));
        ASSERT_TRUE(reader.loadFile());
        const auto& expected = c.flipped ? m.scene.events : m.mirrored.events;
        EXPECT_EQ(readAllByCount(reader, 3000), expected);
        EXPECT_EQ(reader.getTriggerList(), m.scene.triggers);
        // Seeks restore the state of a decode from the start, flip included.
        const uint64_t n = expected.size() / 3;
        ASSERT_TRUE(reader.seekNEvents(n));
        EXPECT_EQ(reader.getNEvents(1)->front(), expected[n]);
    }
}

TEST(MirroredRecording, ItsSideFileStillValidates) {
    const Mirrored& m = mirroredRecording();
    TempDir dir;
    std::vector<uint8_t> bytes;
    const std::string header = "% flip_x 1\n" + m.mirrored.header;
    bytes.assign(header.begin(), header.end());
    bytes.insert(bytes.end(), m.mirrored.payload.begin(), m.mirrored.payload.end());
    writeFile(dir.file("m.raw"), bytes);
    RawFileReader::BookmarkMap first;
    for (int load = 0; load < 2; ++load) {  // built, then taken from the side file
        LogCapture cap;
        RawFileReader reader(dir.file("m.raw"));
        ASSERT_TRUE(reader.loadFile());
        EXPECT_TRUE(
            cap.contains(LogLevelType::Debug, load == 0 ? "Bookmark index built" : "Bookmark index taken"));
        EXPECT_FALSE(cap.contains(LogLevelType::Warning, "Bookmark file check failed"));
        if (load == 0) first = reader.getAllBookmarks();
        EXPECT_EQ(reader.getAllBookmarks().size(), first.size());
        uint64_t start = 0;
        reader.getStartTimeStamp(start);
        ASSERT_TRUE(reader.seekTime(start + 5'000));
        EXPECT_EQ(readAllByTime(reader, 700),
                  std::vector<Event2D>(m.scene.events.begin() + static_cast<std::ptrdiff_t>(eventsBefore(
                                                                    m.scene.events, start + 5'000)),
                                       m.scene.events.end()));
    }
}

}  // namespace
}  // namespace quorvex::test
