// The RAW header as loadFile reads it.

#include <gtest/gtest.h>

#include <stdexcept>

#include "ReaderTestUtil.h"
#include "TestPaths.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

// These tests put header text in front of a generated payload, or leave the payload out, write
// both to a temporary file and load it. What loadFile does, be it returning true, returning false
// or throwing one of two exceptions, is folded into one value, so that a table can list it. After
// a successful load the tests compare sizes, times, bookmarks or events with what went into the
// file. Reading back exactly the generated events also shows that the reader found the right end
// of the header. Each file gets a folder of its own, because a load may leave a side file that the
// next load of the same recording would take.
enum class Outcome { Loads, Rejected, InvalidArgument, OutOfRange };

// The members with defaults stand last, so a row names only what differs from the usual 1280 x
// 720. That is also the size the reader must report when the header gives none.
struct HeaderCase {
    const char* name;
    std::string header;
    Outcome outcome;
    uint16_t width = 1280;
    uint16_t height = 720;
    // Empty means that the output to stderr is not looked at.
    std::string stderr_text = "";
};

/// A short payload whose events start 2 ms after the header's start time.
const Recording& payloadRecording() {
    // Made on the first call and shared by all later ones. Only its payload goes into the files,
    // as each test writes its own header.
    static const Recording rec = [] {
        RecordingShape shape;
        shape.start_us = 1'000'000;
        shape.duration_us = 5000;
        shape.trigger_period_us = 0;
        return makeRecording(shape);
    }();
    return rec;
}

TEST(RawHeader, TableOfHeaders) {
    // With the percent sign, the blank and the line end this line is 70,003 characters long.
    const std::string big_line = "% " + std::string(70'000, 'x') + "\n";
    // Lines take effect one by one from the top, so a later size replaces an earlier one, and a
    // size read before a bad format stays set although the load fails. Only an exact "% end" ends
    // the header. Sizes are cut to 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535.
    const HeaderCase cases[] = {
        {"no header", "", Outcome::Loads},
        {"format alone", "% format EVT3\n% end\n", Outcome::Loads},
        {"format with width", "% format EVT3;width=640\n% end\n", Outcome::Loads, 640, 720},
        {"format with size", "% format EVT3;height=320;width=320\n% end\n", Outcome::Loads, 320, 320},
        {"format EVT2", "% format EVT2;height=720;width=1280\n% end\n", Outcome::Rejected, 1280, 720,
         "Error : detected non-EVT3 input file ''\n"},
        {"unknown format", "% format FOO\n", Outcome::Rejected, 1280, 720,
         "Error : detected non-EVT3 input file ''\n"},
        {"size set before the bad format stays", "% geometry 640x480\n% format EVT2\n", Outcome::Rejected,
         640, 480},
        {"width without value", "% format EVT3;width\n% end\n", Outcome::InvalidArgument},
        {"letters as start time", "% dvs_start_timestamp abc\n% end\n", Outcome::InvalidArgument},
        {"start time too large", "% dvs_start_timestamp 99999999999999999999999\n% end\n",
         Outcome::OutOfRange},
        {"width too large for int", "% format EVT3;width=99999999999\n", Outcome::OutOfRange},
        {"evt 3.0", "% evt 3.0\n% end\n", Outcome::Loads},
        {"evt 3.1", "% evt 3.1\n% end\n", Outcome::Rejected, 1280, 720,
         "Error : detected non-EVT3 input file.''\n"},
        {"evt 3.0 with carriage return", "% evt 3.0\r\n% end\n", Outcome::Rejected},
        {"end with blank and capital E are ignored", "% end \n% End\n% geometry 320x320\n% end\n",
         Outcome::Loads, 320, 320},
        {"later geometry wins", "% format EVT3;height=720;width=1280\n% geometry 320x320\n% end\n",
         Outcome::Loads, 320, 320},
        {"later format wins", "% geometry 320x320\n% format EVT3;height=100;width=200\n% end\n",
         Outcome::Loads, 200, 100},
        {"geometry without x", "% geometry 320\n% end\n", Outcome::InvalidArgument},
        {"sizes keep their low 16 bits", "% format EVT3;width=70000;height=-1\n% end\n", Outcome::Loads, 4464,
         65535},
        {"unknown keys and no end", "% camera something\n%\n% geometry 640x480\n", Outcome::Loads, 640, 480},
        {"giant line", big_line + "% end\n", Outcome::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so no row meets the side file of another one under the same
        // name h.raw.
        TempDir dir("RawHeader.case");
        const Recording& rec = payloadRecording();
        std::vector<uint8_t> bytes(c.header.begin(), c.header.end());
        bytes.insert(bytes.end(), rec.payload.begin(), rec.payload.end());
        writeFile(dir.file("h.raw"), bytes);
        RawFileReader reader(dir.file("h.raw"));
        ::testing::internal::CaptureStderr();
        Outcome got = Outcome::Loads;
        // The two exceptions are the ones std::stoi and its relatives throw, for text without a
        // number and for a number out of range. They are caught here so that the capture of stderr
        // is ended on every one of these paths.
        try {
            got = reader.loadFile() ? Outcome::Loads : Outcome::Rejected;
        } catch (const std::invalid_argument&) {
            got = Outcome::InvalidArgument;
        } catch (const std::out_of_range&) {
            got = Outcome::OutOfRange;
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.outcome);
        if (!c.stderr_text.empty()) {
            EXPECT_NE(err.find(c.stderr_text), std::string::npos) << err;
        }
        // After an exception the sizes are left unchecked, while a rejected header must still
        // report what it had set.
        if (c.outcome == Outcome::Loads || c.outcome == Outcome::Rejected) {
            EXPECT_EQ(reader.getWidth(), c.width);
            EXPECT_EQ(reader.getHeight(), c.height);
        }
        // Goes by what happened and not by what was expected, so a wrong outcome does not lead to
        // reading from a reader that failed to load.
        if (got == Outcome::Loads) {
            // The payload starts right after the header: every event is there.
            uint64_t total = 0;
            reader.getMaxEvents(total);
            EXPECT_EQ(total, rec.events.size());
            EXPECT_EQ(readAllByCount(reader, 10'000), rec.events);
        } else {
            EXPECT_TRUE(reader.getNEvents(10)->empty());  // stays unloaded
        }
    }
}

TEST(RawHeader, GeneratedHeaderRoundTrip) {
    TempDir dir;
    DvsFileInfo info;
    info.width = 320;
    info.height = 320;
    info.dvs_start_timestamp = 123'456'789;
    info.aps_start_timestamp = 42;
    // The value holds blanks, so the reader has to take the rest of the line and not just the
    // first word.
    info.serial_number = "SN 00-12 with blanks";
    // The current time is formatted and parsed once before use. This drops the fraction that the
    // text form cannot hold, which would otherwise make the comparison at the end fail.
    info.date = parseLocalTimeString(formatLocalTimeString(std::chrono::system_clock::now()));
    writeFile(dir.file("g.raw"), generateDvsFileHeader(info));
    RawFileReader reader(dir.file("g.raw"));
    ASSERT_TRUE(reader.loadFile());
    DvsFileInfo got;
    ASSERT_TRUE(reader.getFileInfo(got));
    EXPECT_EQ(got.width, 320);
    EXPECT_EQ(got.height, 320);
    EXPECT_EQ(got.dvs_start_timestamp, info.dvs_start_timestamp);
    EXPECT_EQ(got.aps_start_timestamp, 42u);
    EXPECT_EQ(got.serial_number, info.serial_number);
    EXPECT_EQ(got.date, info.date);
    // Header only: one bookmark, at the end of the file, keyed by the start time, no events.
    const auto& marks = reader.getAllBookmarks();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks.begin()->first, info.dvs_start_timestamp);
    EXPECT_EQ(marks.begin()->second.file_pos, generateDvsFileHeader(info).size());
    // Starts at 1, so the 0 expected below must really have been written by the call.
    uint64_t total = 1;
    reader.getMaxEvents(total);
    EXPECT_EQ(total, 0u);
}

TEST(RawHeader, DateIsCutTo25Characters) {
    TempDir dir;
    // Blanks between the date and the time push the seconds past the 25th character: the cut
    // value reads as another time than the whole one.
    const std::string value = "2024-06-11          12:34:56";
    // If both texts gave the same time, the test could not tell a cut value from a whole one.
    ASSERT_NE(parseLocalTimeString(value), parseLocalTimeString(value.substr(0, 25)));
    writeFile(dir.file("d.raw"), "% date " + value + "\n% end\n");
    RawFileReader reader(dir.file("d.raw"));
    ASSERT_TRUE(reader.loadFile());
    DvsFileInfo got;
    reader.getFileInfo(got);
    EXPECT_EQ(got.date, parseLocalTimeString(value.substr(0, 25)));
}

// A start time that is no number, or that lies after the first events, is ignored with a
// Warning: the recording then starts at the first time its words give, and every event is there
// with the time the words give it.
TEST(RawHeader, BadStartTimesAreIgnored) {
    RecordingShape shape;
    shape.start_us = 3'000'000;
    shape.duration_us = 8'000;
    const Recording rec = makeRecording(shape);
    // The limits in the cases are set from the time of the first event and not from start_us, as
    // the reader can only compare with what the words give.
    const uint64_t first = rec.events.front().timestamp;
    struct Case {
        const char* name;
        std::string value;
        bool ignored;
        // Read only where the start time is ignored, so the accepted cases can leave it null.
        const char* warning;
    };
    // std::stoull accepts a minus sign and turns -1 into 2^64 - 1, the same number as in the third
    // case. The different warnings show that the sign is noticed. A start 1,000 us after the first
    // event is still accepted, one 1,000,000 us after it is not.
    const Case cases[] = {
        {"minus one", "-1", true, "is not a number"},
        {"negative with blanks", "  -25", true, "is not a number"},
        {"largest number", "18446744073709551615", true, "lies after the first events"},
        {"a second after the first event", std::to_string(first + 1'000'000), true,
         "lies after the first events"},
        {"the first event's time", std::to_string(first), false, nullptr},
        {"before the first event", std::to_string(first - 500), false, nullptr},
        {"a little after the first event", std::to_string(first + 1'000), false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("RawHeader.start");
        const std::string header =
            "% format EVT3;height=720;width=1280\n% dvs_start_timestamp " + c.value + "\n% end\n";
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), rec.payload.begin(), rec.payload.end());
        writeFile(dir.file("s.raw"), bytes);
        // The folder is made outside this loop, so the side file of the first turn is there for
        // the second. Warnings and times must be the same both ways.
        for (int load = 0; load < 2; ++load) {  // built, then taken from the side file
            LogCapture cap;
            RawFileReader reader(dir.file("s.raw"));
            ASSERT_TRUE(reader.loadFile());
            uint64_t start = 0, end = 0, total = 0;
            reader.getStartTimeStamp(start);
            reader.getEndTimeStamp(end);
            reader.getMaxEvents(total);
            EXPECT_EQ(total, rec.events.size());
            if (c.ignored) {
                EXPECT_TRUE(cap.contains(LogLevelType::Warning, c.warning));
                EXPECT_EQ(start, first);
                EXPECT_GE(end, rec.events.back().timestamp);
                EXPECT_EQ(readAllByCount(reader, 5000), rec.events);
                // Reading by count has used up the recording, so the reader is sent back to the
                // start before it reads everything again by time.
                ASSERT_TRUE(reader.seekTime(start));
                EXPECT_EQ(readAllByTime(reader, 500), rec.events);
            } else {
                EXPECT_EQ(cap.count(LogLevelType::Warning), 0u);
                // An accepted start time is reported as the header gives it, even where the first
                // event comes earlier or later.
                EXPECT_EQ(start, std::stoull(c.value));
            }
        }
    }
}

TEST(RawHeader, PayloadStartingWithPercentAfterEnd) {
    TempDir dir;
    // 0x0125: EVT_ADDR_Y 293, whose first byte is '%'.
    Recording rec = payloadRecording();
    // The word is stored low byte first, so '%' directly follows the "% end" line. A reader that
    // went on looking for header lines there would swallow part of the payload.
    std::vector<uint8_t> payload = {0x25, 0x01};
    payload.insert(payload.end(), rec.payload.begin(), rec.payload.end());
    std::string header = "% format EVT3;height=720;width=1280\n% dvs_start_timestamp 1000000\n% end\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    writeFile(dir.file("p.raw"), bytes);
    RawFileReader reader(dir.file("p.raw"));
    ASSERT_TRUE(reader.loadFile());
    // The first bookmark marks the start of the data, so it must lie exactly behind the header and
    // before the extra word.
    EXPECT_EQ(reader.getAllBookmarks().begin()->second.file_pos, header.size());
    // The extra word only sets a row and makes no event, so the events are those of the payload
    // alone.
    EXPECT_EQ(readAllByCount(reader, 100'000), rec.events);
}

TEST(RawHeader, EmptyFilesAndFilesEndingInTheirHeader) {
    // The last text breaks off in the middle of a line, without "% end" or a line end. It still
    // loads, and all of it counts as header.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"header only", "% format EVT3;height=720;width=1280\n% dvs_start_timestamp 77\n% end\n"},
        {"cut inside the header", "% format EVT3;height=720;width=1280\n% dvs_start_timestamp 77\n% ser"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        TempDir dir("RawHeader.empty");
        writeFile(dir.file("e.raw"), text);
        RawFileReader reader(dir.file("e.raw"));
        ASSERT_TRUE(reader.loadFile());
        const auto& marks = reader.getAllBookmarks();
        // Even an empty file gets one bookmark. It lies at the end of the file, which is position
        // 0 when there are no bytes at all.
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks.begin()->second.file_pos, text.size());
        uint64_t total = 1;
        reader.getMaxEvents(total);
        EXPECT_EQ(total, 0u);
        EXPECT_TRUE(reader.getNEvents(100)->empty());
        // Seeking to the only key must succeed although no event follows it.
        EXPECT_TRUE(reader.seekTime(marks.begin()->first));
    }
}

}  // namespace
}  // namespace quorvex::test
