// Cutting a time range of a RAW recording into a new RAW file.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExtractTestUtil.h"
#include "TestPaths.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

namespace fs = std::filesystem;

// A start other than zero keeps absolute times apart from offsets: a test that mixed the two would
// miss by 5 seconds. The ranges below are written as offsets from it.
constexpr uint64_t kStart = 5'000'000;

/// A 320x240 recording of 150 ms with 32 events every 3 us: about 1.3 MB of payload, so a cut
/// of the whole of it takes more than one 1 MiB chunk.
class Extract : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. 150'000 us in steps of 3 us with 32 events
    // each make about 1.6 million events, so the tests share one recording and must not change it.
    static void SetUpTestSuite() {
        rec_ = new Recording(denseRecording(Shape{320, 240, kStart}, 150'000, 3, 32));
    }
    static void TearDownTestSuite() {
        delete rec_;
        rec_ = nullptr;
    }

    // Each test gets its own copy of the file in its own folder, so a test may truncate its source
    // without touching the others. The end time can be asked for only after the load.
    void SetUp() override {
        source_ = dir_.file("rec.raw");
        writeFile(source_, rec_->bytes());
        reader_ = std::make_unique<RawFileReader>(source_);
        ASSERT_TRUE(reader_->loadFile());
        reader_->getEndTimeStamp(end_ts_);
    }

    /// Where the reader's seek puts `t`: the first word that reaches it; the end-of-file
    /// bookmark's time stands for the end of the file.
    uint64_t payloadPos(uint64_t t) const {
        // Without the special case, the expected bytes of a cut up to the end would stop at the
        // first word that reaches the end time, leaving out that word and what follows it.
        return t == end_ts_ ? rec_->payload.size() : positionOfTime(rec_->payload, kStart, t);
    }

    // Owned by the suite: valid from SetUpTestSuite to TearDownTestSuite and null outside them.
    static Recording* rec_;
    TempDir dir_;
    std::string source_;
    std::unique_ptr<RawFileReader> reader_;
    uint64_t end_ts_ = 0;
};

Recording* Extract::rec_ = nullptr;

// The expected file is built without the extractor, from a generated header and a slice of the
// payload held in memory. The cut is then read back through a second reader, and last the source
// reader's own position is checked.
TEST_F(Extract, CutIsTheHeaderWithTheRequestedStartAndTheExactBytesAndReadsBackTheRange) {
    // Guards the fixture: with a payload of 1 MiB or less, the whole-recording case would no
    // longer need a second chunk and would quietly test less.
    ASSERT_GT(rec_->payload.size(), size_t{0x100000});
    struct Case {
        const char* name;
        uint64_t start, end;
    };
    // Events lie on multiples of 3 us after the start. 10'001 falls between the steps 9'999 and
    // 10'002, and 90'017 between 90'015 and 90'018, so that case begins and ends on times without
    // an event.
    const Case cases[] = {
        {"whole recording", kStart, end_ts_},
        {"across bookmarks, between event times", kStart + 10'001, kStart + 90'017},
        {"inside one segment", kStart + 50'000, kStart + 50'500},
        {"up to the end", kStart + 149'000, end_ts_},
    };
    DvsFileInfo source_info;
    reader_->getFileInfo(source_info);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = dir_.file("cut" + std::to_string(index++) + ".raw");
        ASSERT_TRUE(reader_->extractEventData(c.start, c.end, cut));

        // A fresh copy for each case. Only the start time may differ from the source's header, so
        // a change in another field shows up as a byte difference.
        DvsFileInfo info = source_info;
        info.dvs_start_timestamp = c.start;
        std::vector<uint8_t> expected;
        const std::string header = generateDvsFileHeader(info);
        expected.assign(header.begin(), header.end());
        // The slice is half open: the word that reaches the end time is left out, except that a
        // cut up to the recording's end takes the payload to its last byte.
        expected.insert(expected.end(),
                        rec_->payload.begin() + static_cast<std::ptrdiff_t>(payloadPos(c.start)),
                        rec_->payload.begin() + static_cast<std::ptrdiff_t>(payloadPos(c.end)));
        const auto bytes = readFile(cut);
        ASSERT_EQ(bytes.size(), expected.size());
        // Compared as a bool, so that a failure does not print the contents of two large vectors.
        EXPECT_TRUE(bytes == expected);

        // The range excludes its upper bound, while a cut up to the recording's end also holds the
        // events at that very time, hence the 1 added. The second case expects events from offset
        // 10'002 to 90'015.
        const uint64_t to = c.end == end_ts_ ? end_ts_ + 1 : c.end;
        const auto range = eventsIn(rec_->events, c.start, to);
        // Two empty lists would match and prove nothing.
        ASSERT_FALSE(range.empty());
        {
            RawFileReader back(cut);
            ASSERT_TRUE(back.loadFile());
            DvsFileInfo back_info;
            back.getFileInfo(back_info);
            EXPECT_EQ(back_info.dvs_start_timestamp, c.start);
            EXPECT_EQ(back_info.width, 320);
            EXPECT_EQ(back_info.height, 240);
            EXPECT_EQ(back_info.serial_number, source_info.serial_number);
            uint64_t first = 0, total = 0;
            back.getStartTimeStamp(first);
            back.getMaxEvents(total);
            // The start comes from the requested time, not from the first event: in the second
            // case it is offset 10'001, although the first event follows at 10'002.
            EXPECT_EQ(first, c.start);
            EXPECT_EQ(total, range.size());
            const auto got = readAllByCount(back, 50'000);
            // SIZE_MAX stands for no mismatch; another value is the index of the first event that
            // differs.
            EXPECT_EQ(firstMismatch(got, range), SIZE_MAX)
                << got.size() << " events read, " << range.size() << " expected";
        }

        // The source reader stands at the start of the range again.
        EXPECT_EQ(reader_->getCurrentPosTimeStamp(), c.start);
        EXPECT_EQ(reader_->getCurrentPosEventNum(), eventsBefore(rec_->events, c.start));
        // The argument is a duration, not an end time. This read moves the source reader on, so
        // the next case also shows that a cut does not depend on where the reader stood.
        const auto next = reader_->getNTimeEvents(to - c.start);
        ASSERT_TRUE(next);
        EXPECT_EQ(firstMismatch(*next, range), SIZE_MAX);
    }
}

// The expected messages also pin the order of the checks. Offsets 60'000 and 30'000 reach
// different words and are refused as reversed, while 30'002 and 30'001 both reach the word of
// 30'003 and count as an empty interval.
TEST_F(Extract, RefusedRangesLeaveNoFile) {
    struct Case {
        const char* name;
        uint64_t start, end;
        const char* message;
    };
    const Case cases[] = {
        {"one time", kStart + 30'000, kStart + 30'000, "There is no data in the interval."},
        {"start after end", kStart + 60'000, kStart + 30'000,
         "Start time must be less than or equal to end time."},
        // Between the steps of 3 us both times reach the same word.
        {"start after end, same word", kStart + 30'002, kStart + 30'001, "There is no data in the interval."},
        {"end past the file, start looked at after it", kStart - 1, end_ts_ + 1, "No end timestamp found."},
        {"start before the file", kStart - 1, kStart + 1'000, "No start timestamp found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = dir_.file("refused.raw");
        // A new capture for each case, so the count of one error below covers this call alone.
        LogCapture cap;
        EXPECT_FALSE(reader_->extractEventData(c.start, c.end, cut));
        EXPECT_TRUE(cap.contains(LogLevelType::Error, c.message));
        EXPECT_EQ(cap.count(LogLevelType::Error), 1u);
        EXPECT_FALSE(fs::exists(cut));
    }

    LogCapture cap;
    // The range itself is valid, so only opening the output can fail: the folder does not exist
    // and is not created.
    const std::string unreachable = dir_.file("missing-folder/cut.raw");
    EXPECT_FALSE(reader_->extractEventData(kStart, kStart + 1'000, unreachable));
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "Failed to open output file: " + unreachable + "."));
}

// A refused request returns false, but a read or write that fails during the copy throws, and the
// partly written output stays on disk.
TEST_F(Extract, ShortReadAndFailedWriteThrowAndKeepWhatWasWritten) {
    {
        const std::string cut = dir_.file("short.raw");
        const uint64_t size = fs::file_size(source_);
        // Shortened after SetUp loaded the file: the reader still accepts the old end time, so the
        // missing 1000 bytes are noticed only while copying.
        fs::resize_file(source_, size - 1000);
        try {
            reader_->extractEventData(kStart + 1'000, end_ts_, cut);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to read the expected number of bytes from the input file.");
        }
        ASSERT_TRUE(fs::exists(cut));
        const auto bytes = readFile(cut);
        // The size check keeps the two-byte look below in bounds. The leading "% " shows that the
        // header was written before the payload read failed.
        ASSERT_GE(bytes.size(), size_t{8});
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), "% ");
    }
    // On Linux this device opens normally and fails each write for lack of space, which reaches
    // the write error rather than the open error. The source is still short, but a range ending at
    // 100 of 150 ms stays clear of the missing tail.
    if (fs::exists("/dev/full")) {
        try {
            reader_->extractEventData(kStart, kStart + 100'000, "/dev/full");
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to write the expected number of bytes to the output file.");
        }
    }
}

// Loading a cut leaves a bookmark file beside it. Once the cut is rewritten those bookmarks
// describe other bytes, so the extraction has to remove them.
TEST_F(Extract, RewritingACutDropsItsOldSideFile) {
    const std::string cut = dir_.file("again.raw");
    const std::string side = dir_.file("again.qxmark.tmp");
    ASSERT_TRUE(reader_->extractEventData(kStart + 1'000, kStart + 2'000, cut));
    {
        RawFileReader first(cut);
        ASSERT_TRUE(first.loadFile());
    }
    ASSERT_TRUE(fs::exists(side));
    ASSERT_TRUE(reader_->extractEventData(kStart + 40'000, kStart + 41'000, cut));
    // Must be checked before the second reader loads the cut, because loading creates the side
    // file again.
    EXPECT_FALSE(fs::exists(side));
    RawFileReader second(cut);
    ASSERT_TRUE(second.loadFile());
    EXPECT_EQ(firstMismatch(readAllByCount(second, 10'000),
                            eventsIn(rec_->events, kStart + 40'000, kStart + 41'000)),
              SIZE_MAX);
}

TEST(ExtractOutput, TheRecordingAndItsSideFileAreNeverOverwritten) {
    TempDir dir;
    const Recording rec = denseRecording(Shape{64, 48, kStart}, 20'000, 10, 8);
    const std::string source = dir.file("rec.raw");
    writeFile(source, rec.bytes());
    RawFileReader reader(source);
    ASSERT_TRUE(reader.loadFile());
    const std::string side = dir.file("rec.qxmark.tmp");
    // Created by the load above; without it the last spelling would name a file that is not there
    // to protect.
    ASSERT_TRUE(fs::exists(side));
    const auto source_bytes = readFile(source);
    const auto side_bytes = readFile(side);
    // A symbolic link leads to the source's path, but a hard link is an equal second name for the
    // same file, so comparing path text cannot recognise it even after links are resolved.
    fs::create_symlink(source, dir.file("link.raw"));
    fs::create_hard_link(source, dir.file("hard.raw"));

    const std::string spellings[] = {source,
                                     (dir.path() / "." / "rec.raw").string(),
                                     (dir.path() / "sub" / ".." / "rec.raw").string(),
                                     dir.file("link.raw"),
                                     dir.file("hard.raw"),
                                     side};
    for (const auto& path : spellings) {
        SCOPED_TRACE(path);
        LogCapture cap;
        EXPECT_FALSE(reader.extractEventData(kStart, kStart + 10'000, path));
        EXPECT_FALSE(reader.exportEventDataToVideo(kStart, kStart + 10'000, path));
        // One error from each of the two calls, the cut and the video export.
        EXPECT_EQ(cap.count(LogLevelType::Error), 2u);
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "must not be the recording or its bookmark file"));
    }
    // Compared after all attempts, so even an output opened and truncated before the refusal would
    // show.
    EXPECT_TRUE(readFile(source) == source_bytes);
    EXPECT_TRUE(readFile(side) == side_bytes);
}

// A cut of a recording whose words hold mirrored x keeps the line that says so, as its first line:
// it reads back as the scene was, like the source.
TEST(ExtractMirrored, TheFlipLineComesAlong) {
    TempDir dir;
    const Recording scene = denseRecording(Shape{1280, 720, kStart}, 20'000, 10, 8);
    std::vector<Event2D> flipped = scene.events;
    // Mirrors within the width of 1280: x 0 becomes 1279 and x 100 becomes 1179.
    for (auto& e : flipped) e.x = static_cast<uint16_t>(1279 - e.x);
    Recording mirrored = encodeRecording(Shape{1280, 720, kStart}, flipped);
    // The flip line is second in the source's header, so finding it first in the cut shows that it
    // was placed there and not just left at its old position.
    mirrored.header = "% aps_start_timestamp 5\n% flip_x 1\n" + mirrored.header;
    const std::string source = dir.file("mirrored.raw");
    writeFile(source, mirrored.bytes());
    RawFileReader reader(source);
    ASSERT_TRUE(reader.loadFile());

    const std::string cut = dir.file("cut.raw");
    ASSERT_TRUE(reader.extractEventData(kStart + 3'000, kStart + 9'000, cut));
    const auto bytes = readFile(cut);
    DvsFileInfo info;
    reader.getFileInfo(info);
    info.dvs_start_timestamp = kStart + 3'000;
    const std::string expected_head = "% flip_x 1\n" + generateDvsFileHeader(info);
    ASSERT_GE(bytes.size(), expected_head.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected_head.size())),
              expected_head);
    // Compared with the unmirrored scene: a stored 1179 must read back as 100. If the cut lost its
    // flip line, the reader would return 1179.
    RawFileReader back(cut);
    ASSERT_TRUE(back.loadFile());
    EXPECT_EQ(
        firstMismatch(readAllByCount(back, 4'000), eventsIn(scene.events, kStart + 3'000, kStart + 9'000)),
        SIZE_MAX);
}

TEST(ExtractMessages, StartMessageShowsTimesPast32Bits) {
    TempDir dir;
    // 2^32 + 100 is 4294967396, so the cut's bounds are 4294968396 and 4294978396. Truncated to 32
    // bits they would be logged as 1100 and 11100.
    const uint64_t start = (uint64_t{1} << 32) + 100;
    const Recording rec = denseRecording(Shape{64, 48, start}, 30'000, 10, 8);
    const std::string source = dir.file("late.raw");
    writeFile(source, rec.bytes());
    RawFileReader reader(source);
    ASSERT_TRUE(reader.loadFile());
    LogCapture cap;
    ASSERT_TRUE(reader.extractEventData(start + 1'000, start + 11'000, dir.file("cut.raw")));
    EXPECT_TRUE(
        cap.contains(LogLevelType::Info, "extract event start time: 4294968396, end time: 4294978396"));

    // Beyond the message, the late times must also survive the cut's header and the reading back.
    RawFileReader back(dir.file("cut.raw"));
    ASSERT_TRUE(back.loadFile());
    EXPECT_EQ(firstMismatch(readAllByCount(back, 1'000), eventsIn(rec.events, start + 1'000, start + 11'000)),
              SIZE_MAX);
}

}  // namespace
}  // namespace quorvex::test
