// Creating readers, loading recordings and seeking by time and by event number.

#include <gtest/gtest.h>

#include <limits>

#include "ReaderTestUtil.h"
#include "TestPaths.h"
#include "quorvex/DvsFileReader.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

// The match is case sensitive and looks at the end of the last path component alone: a dot in a
// directory name does not count, "raw" without a dot fails, and a bare ".raw" passes.
TEST(ReaderFactory, AcceptsOnlyTheRawExtension) {
    struct Case {
        const char* path;
        bool accepted;
    };
    const Case cases[] = {
        {"rec.raw", true},  {"/data/run.v2.d/rec.raw", true}, {".raw", true},
        {"rec.RAW", false}, {"rec.raw.bak", false},           {"rec", false},
        {"raw", false},     {"dir.raw/rec", false},
    };
    for (const auto& c : cases) {
        auto reader = DvsFileReader::createFileReader(c.path);
        EXPECT_EQ(reader != nullptr, c.accepted) << c.path;
        if (reader) {
            EXPECT_NE(dynamic_cast<RawFileReader*>(reader.get()), nullptr);
        }
    }
}

// Before loadFile the getters still return true and hand out defaults, zero times and counts and a
// 1280 by 720 size, while seeks fail and reads give empty results.
TEST(ReaderFactory, UnloadedReaderAnswersAtOnce) {
    TempDir dir;
    RawFileReader reader(dir.file("missing.raw"));
    // Starts at a value no getter should give, so a getter that returned true without writing its
    // argument would be noticed.
    uint64_t v = 99;
    EXPECT_TRUE(reader.getStartTimeStamp(v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(reader.getEndTimeStamp(v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(reader.getMaxEvents(v));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(reader.getWidth(), 1280);
    EXPECT_EQ(reader.getHeight(), 720);
    DvsFileInfo info;
    info.width = 1;
    EXPECT_TRUE(reader.getFileInfo(info));
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.dvs_start_timestamp, 0u);
    EXPECT_TRUE(info.serial_number.empty());
    EXPECT_EQ(info.date.time_since_epoch().count(), 0);

    EXPECT_FALSE(reader.seekTime(0));
    EXPECT_FALSE(reader.seekNEvents(0));
    // A failed seek still moves the reported position. With the end time and the event total both
    // 0, a target of 5 is clamped to one past the end, which gives 1 here and again for the event
    // number below.
    EXPECT_FALSE(reader.seekTime(5));
    EXPECT_EQ(reader.getCurrentPosTimeStamp(), 1u);
    EXPECT_FALSE(reader.seekNEvents(5));
    EXPECT_EQ(reader.getCurrentPosEventNum(), 1u);
    EXPECT_TRUE(reader.getNEvents(10)->empty());
    EXPECT_TRUE(reader.getNTimeEvents(10)->empty());
    EXPECT_TRUE(reader.getNEventsGivenStartEvent(0, 10)->empty());
    EXPECT_TRUE(reader.getTriggerList().empty());

    LogCapture cap;
    EXPECT_FALSE(reader.loadFile());  // no such file: nothing is logged
    EXPECT_TRUE(cap.records().empty());
    EXPECT_TRUE(reader.getNEvents(10)->empty());
}

/// A recording of several blocks with trigger edges, loaded once per test.
class SeekFixture : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can rely on a
    // loaded reader. They also rely on the bookmark count: IndexInvariants steps two entries into
    // the map without checking its size.
    void SetUp() override {
        RecordingShape shape;
        shape.duration_us = 60'000;
        rec_ = makeRecording(shape);
        path_ = dir_.file("rec.raw");
        writeFile(path_, rec_.bytes());
        reader_ = std::make_unique<RawFileReader>(path_);
        ASSERT_TRUE(reader_->loadFile());
        ASSERT_GT(reader_->getAllBookmarks().size(), 5u);
    }

    uint64_t start() {
        uint64_t v = 0;
        reader_->getStartTimeStamp(v);
        return v;
    }
    uint64_t end() {
        uint64_t v = 0;
        reader_->getEndTimeStamp(v);
        return v;
    }
    /// The next k events equal the recording's events from index `from` on.
    void expectNextEvents(uint64_t from, uint64_t k, const std::string& what) {
        // Needs `from` to be at most the number of events, because the unsigned subtraction below
        // would wrap otherwise. The read moves the reader on, so a caller that checks the position
        // must do it before this call or allow for k events. A failing ASSERT leaves this helper
        // but not the test that called it.
        auto got = reader_->getNEvents(k);
        const uint64_t expected = std::min<uint64_t>(k, rec_.events.size() - from);
        ASSERT_EQ(got->size(), expected) << what;
        for (uint64_t i = 0; i < expected; ++i)
            ASSERT_EQ((*got)[i], rec_.events[from + i]) << what << ", event " << i;
    }

    // Members are destroyed in reverse order, so the reader goes before the directory that holds
    // its file.
    TempDir dir_;
    Recording rec_;
    std::string path_;
    std::unique_ptr<RawFileReader> reader_;
};

TEST_F(SeekFixture, LoadPositionsAtTheStart) {
    uint64_t total = 0;
    reader_->getMaxEvents(total);
    EXPECT_EQ(total, rec_.events.size());
    EXPECT_EQ(start(), rec_.events.front().timestamp);
    // The end may lie after the last event, so just a lower bound holds, while the start is
    // exactly the time of the first event.
    EXPECT_GE(end(), rec_.events.back().timestamp);
    EXPECT_EQ(reader_->getCurrentPosEventNum(), 0u);
    EXPECT_EQ(reader_->getCurrentPosTimeStamp(), start());
    expectNextEvents(0, 1000, "after load");

    // A second load of a loaded reader keeps it as it is.
    const uint64_t pos = reader_->getCurrentPosEventNum();
    EXPECT_TRUE(reader_->loadFile());
    EXPECT_EQ(reader_->getCurrentPosEventNum(), pos);
    expectNextEvents(pos, 10, "after a second load");
}

// The index runs from a bookmark at the first payload byte with count 0 to one at the end of the
// file with the full count. Between them time and file position must strictly grow, while the
// event count may stay level.
TEST_F(SeekFixture, IndexInvariants) {
    const auto& marks = reader_->getAllBookmarks();
    const uint64_t data_start = rec_.header.size();
    const uint64_t file_size = data_start + rec_.payload.size();
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks.begin()->second.file_pos, data_start);
    EXPECT_EQ(marks.begin()->second.event_count, 0u);
    EXPECT_EQ(marks.rbegin()->second.file_pos, file_size);
    EXPECT_EQ(marks.rbegin()->second.event_count, rec_.events.size());
    std::vector<EventTriggerIn> edges;
    const RawFileReader::Bookmark* prev = nullptr;
    for (const auto& [key, mark] : marks) {
        EXPECT_EQ(key, mark.timestamp);
        if (prev) {
            // 2000 us is the bookmark period, and it is a minimum: a bookmark waits for a block
            // end, so the gap can be larger.
            EXPECT_GE(key, prev->timestamp + 2000);
            EXPECT_GE(mark.event_count, prev->event_count);
            // Every bookmark opened inside the payload lies on a block end.
            if (mark.file_pos != file_size) {
                // Blocks are 0x20000 = 131072 bytes, counted from the end of the header and not
                // from the start of the file. The end-of-file bookmark is left out because the
                // last block may be shorter.
                EXPECT_EQ((mark.file_pos - data_start) % 0x20000, 0u);
            }
            EXPECT_GT(mark.file_pos, prev->file_pos);
        }
        // The count is the number of events before the position: all earlier than the key.
        if (mark.event_count > 0) {
            EXPECT_LE(rec_.events[mark.event_count - 1].timestamp, key);
        }
        // Joining the lists in key order has to give back the recording's edges, which shows that
        // each edge is stored under one bookmark, with none lost or repeated at a boundary.
        edges.insert(edges.end(), mark.trigger_list.begin(), mark.trigger_list.end());
        prev = &mark;
    }
    EXPECT_EQ(edges, rec_.triggers);
    const uint64_t some_key = std::next(marks.begin(), 2)->first;
    EXPECT_EQ(reader_->getTriggerListForBookmark(some_key), std::next(marks.begin(), 2)->second.trigger_list);
    // Keys are at least 2000 us apart, so some_key + 1 is never a key itself. The lookup wants an
    // exact key and does not fall back to the nearest one.
    EXPECT_TRUE(reader_->getTriggerListForBookmark(some_key + 1).empty());
}

TEST_F(SeekFixture, SeekTimeLandsOnTheFirstEventAtOrAfterTheTime) {
    // The targets are both ends, every bookmark key with its two neighbours, where the choice of
    // bookmark changes, and 40 random times. The fixed seed keeps a failure repeatable.
    std::vector<uint64_t> times = {start(), start() + 1, end() - 1, end()};
    for (const auto& [key, mark] : reader_->getAllBookmarks()) {
        times.push_back(key);
        times.push_back(key - 1);
        times.push_back(key + 1);
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 40; ++i) times.push_back(start() + rng() % (end() - start()));
    // Read to the end first, so every seek must reset what reading left behind.
    readAllByCount(*reader_, 1 << 20);
    for (const uint64_t t : times) {
        // The neighbours of the outermost keys fall outside the recording, such as start() - 1,
        // and those seeks are meant to fail. SeeksOutsideTheRecording covers them.
        if (t < start() || t > end()) continue;
        ASSERT_TRUE(reader_->seekTime(t)) << t;
        // The end is the end of the file, after the events stamped with it.
        const uint64_t before = t == end() ? rec_.events.size() : eventsBefore(rec_.events, t);
        EXPECT_EQ(reader_->getCurrentPosEventNum(), before) << t;
        EXPECT_EQ(reader_->getCurrentPosTimeStamp(), t);
        // A successful seek clears the end flag, even when the target is the end itself. Reading
        // everything beforehand gives the flag a chance to be left set.
        EXPECT_FALSE(reader_->reachedEndOfEvents());
        expectNextEvents(before, 300, "seekTime(" + std::to_string(t) + ")");
    }
}

TEST_F(SeekFixture, SeekNEventsMakesEventNTheNextOne) {
    const uint64_t total = rec_.events.size();
    // `total` is a valid target: it is the position after the last event, from which nothing more
    // can be read.
    std::vector<uint64_t> numbers = {0, 1, 2, 11, 12, 13, total - 1, total};
    for (const auto& [key, mark] : reader_->getAllBookmarks()) {
        numbers.push_back(mark.event_count);
        // The first bookmark has count 0, and 0 - 1 would wrap to the largest uint64_t.
        if (mark.event_count > 0) numbers.push_back(mark.event_count - 1);
        numbers.push_back(mark.event_count + 1);
    }
    std::mt19937 rng(5);
    for (int i = 0; i < 40; ++i) numbers.push_back(rng() % total);
    readAllByCount(*reader_, 1 << 20);
    for (const uint64_t n : numbers) {
        // The end-of-file bookmark has a count of `total`, so its count + 1 is one too many and is
        // skipped.
        if (n > total) continue;
        ASSERT_TRUE(reader_->seekNEvents(n)) << n;
        EXPECT_EQ(reader_->getCurrentPosEventNum(), n);
        // The position in time lies between the events on either side.
        if (n < total) {
            EXPECT_LE(reader_->getCurrentPosTimeStamp(), rec_.events[n].timestamp);
        }
        if (n > 0) {
            EXPECT_GE(reader_->getCurrentPosTimeStamp(), rec_.events[n - 1].timestamp);
        }
        expectNextEvents(n, 300, "seekNEvents(" + std::to_string(n) + ")");
        if (n < total) {
            // Reading stops at the last event: from n = total - 1 a request for 300 moves the
            // position by one, to `total`.
            EXPECT_EQ(reader_->getCurrentPosEventNum(), std::min<uint64_t>(n + 300, total));
        }
    }
}

// The assertions share one reader and depend on their order, since each looks at the position left
// by the seek before it. Failed seeks clamp that position to start - 1 below the recording, and to
// end + 1 or total + 1 above it.
TEST_F(SeekFixture, SeeksOutsideTheRecording) {
    const uint64_t total = rec_.events.size();
    EXPECT_FALSE(reader_->seekTime(start() - 1));
    EXPECT_EQ(reader_->getCurrentPosTimeStamp(), start() - 1);

    ASSERT_TRUE(reader_->seekTime(end()));
    EXPECT_EQ(reader_->getCurrentPosEventNum(), total);
    // Sitting at the end is not yet having reached it: the flag is still false after a seek to
    // end() and turns true with the failed seek beyond it.
    EXPECT_FALSE(reader_->reachedEndOfEvents());
    EXPECT_TRUE(reader_->getNEvents(10)->empty());

    EXPECT_FALSE(reader_->seekTime(end() + 1));
    EXPECT_TRUE(reader_->reachedEndOfEvents());
    // However far the target lies outside, the position is end + 1, so the largest uint64_t must
    // neither be stored nor overflow.
    EXPECT_FALSE(reader_->seekTime(std::numeric_limits<uint64_t>::max()));
    EXPECT_EQ(reader_->getCurrentPosTimeStamp(), end() + 1);

    EXPECT_FALSE(reader_->seekNEvents(total + 1));
    EXPECT_EQ(reader_->getCurrentPosEventNum(), total + 1);
    // A failed seek by number moves the time position as well, so both positions say "past the
    // end".
    EXPECT_EQ(reader_->getCurrentPosTimeStamp(), end() + 1);
    {
        LogCapture cap;
        EXPECT_TRUE(reader_->getNEvents(5)->empty());
        EXPECT_TRUE(cap.contains(LogLevelType::Warning,
                                 "Requested number of events exceeds total number of events."));
    }
    EXPECT_FALSE(reader_->seekNEvents(std::numeric_limits<uint64_t>::max()));
    EXPECT_EQ(reader_->getCurrentPosEventNum(), total + 1);

    // The seeking forms answer a failed seek with a new empty vector.
    auto last = reader_->getNEventsGivenStartEvent(0, 10);
    EXPECT_EQ(last->size(), 10u);
    auto failed = reader_->getNEventsGivenStartTimeStamp(end() + 5, 10);
    EXPECT_TRUE(failed->empty());
    EXPECT_NE(failed.get(), last.get());
    EXPECT_EQ(reader_->getCurrentPosTimeStamp(), end() + 1);
    // total + 3 is clamped to total + 1, and start - 7 further down to start - 1, the same as with
    // the plain seeks.
    EXPECT_TRUE(reader_->getNTimeEventsGivenStartEvent(total + 3, 100)->empty());
    EXPECT_EQ(reader_->getCurrentPosEventNum(), total + 1);
    EXPECT_TRUE(reader_->getNTimeEventsGivenStartTimeStamp(start() - 7, 100)->empty());
    EXPECT_EQ(reader_->getCurrentPosTimeStamp(), start() - 1);
}

TEST_F(SeekFixture, SeekingFormsReadFromTheTarget) {
    const uint64_t t = rec_.events[rec_.events.size() / 3].timestamp;
    // Several events can share one timestamp, so the event picked for t need not be the first at
    // t. The seek lands on the first, and this is its index.
    const uint64_t first = eventsBefore(rec_.events, t);
    auto got = reader_->getNEventsGivenStartTimeStamp(t, 50);
    ASSERT_EQ(got->size(), 50u);
    EXPECT_EQ(got->front(), rec_.events[first]);

    got = reader_->getNEventsGivenStartEvent(12345, 5);
    ASSERT_EQ(got->size(), 5u);
    EXPECT_EQ(got->front(), rec_.events[12345]);

    got = reader_->getNTimeEventsGivenStartTimeStamp(t, 100);
    // The window includes t and excludes t + 100, and the position then stands at t + 100, ready
    // for the next window without a gap or an overlap.
    EXPECT_EQ(got->size(), eventsBefore(rec_.events, t + 100) - first);
    EXPECT_EQ(reader_->getCurrentPosTimeStamp(), t + 100);

    got = reader_->getNTimeEventsGivenStartEvent(777, 10);
    const uint64_t t777 = rec_.events[777].timestamp;
    // The window is timed from event 777, but earlier events with the same timestamp stay out.
    // That is why 777 is subtracted and not the number of events before t777.
    EXPECT_EQ(got->size(), eventsBefore(rec_.events, t777 + 10) - 777);
    EXPECT_EQ(got->front(), rec_.events[777]);
}

TEST(ReaderShortRecording, SpanBelowOneBookmarkPeriodKeepsItsEvents) {
    // 1500 us of events: the index holds the first bookmark and the end-of-file bookmark.
    RecordingShape shape;
    shape.duration_us = 1500;
    const Recording rec = makeRecording(shape);
    TempDir dir;
    writeFile(dir.file("short.raw"), rec.bytes());
    RawFileReader reader(dir.file("short.raw"));
    ASSERT_TRUE(reader.loadFile());
    EXPECT_EQ(reader.getAllBookmarks().size(), 2u);
    uint64_t total = 0, end = 0;
    reader.getMaxEvents(total);
    reader.getEndTimeStamp(end);
    EXPECT_EQ(total, rec.events.size());
    EXPECT_GE(end, rec.events.back().timestamp);
    // Reads straight after the load without a seek, so it also shows that loading leaves the
    // reader at the first event.
    EXPECT_EQ(readAllByTime(reader, 100), rec.events);
    ASSERT_TRUE(reader.seekTime(rec.events[100].timestamp));
    EXPECT_EQ(reader.getCurrentPosEventNum(), eventsBefore(rec.events, rec.events[100].timestamp));
}

TEST(ReaderShortRecording, EveryBlockAdvancingThePeriodGetsABookmark) {
    // Few events per microsecond: each block spans far more than 2000 us.
    RecordingShape shape;
    shape.duration_us = 1'000'000;
    shape.events_per_step = 4;
    shape.step_us = 10;
    const Recording rec = makeRecording(shape);
    TempDir dir;
    writeFile(dir.file("sparse.raw"), rec.bytes());
    RawFileReader reader(dir.file("sparse.raw"));
    ASSERT_TRUE(reader.loadFile());
    // Division rounded up, as 0x1FFFF is the block size less one: 300000 bytes would give 431071 /
    // 131072 = 3 blocks. Each block end gets a bookmark, the last being the end of the file, and
    // the one at the data start makes blocks + 1.
    const uint64_t blocks = (rec.payload.size() + 0x1FFFF) / 0x20000;
    EXPECT_EQ(reader.getAllBookmarks().size(), blocks + 1);
}

TEST(ReaderShortRecording, OddPayloadNeverDecodesItsLastByte) {
    RecordingShape shape;
    shape.duration_us = 3000;
    Recording rec = makeRecording(shape);
    // 0x2? as a whole word would be one more event; alone it is an incomplete word.
    rec.payload.push_back(0x21);
    TempDir dir;
    writeFile(dir.file("odd.raw"), rec.bytes());
    RawFileReader reader(dir.file("odd.raw"));
    ASSERT_TRUE(reader.loadFile());
    uint64_t total = 0;
    reader.getMaxEvents(total);
    EXPECT_EQ(total, rec.events.size());
    // The end-of-file bookmark counts the odd byte in its position, although that byte is never
    // decoded.
    EXPECT_EQ(reader.getAllBookmarks().rbegin()->second.file_pos, rec.header.size() + rec.payload.size());
    // The second round starts from a reader that has already been at the end, so a half word kept
    // from the first round would show up as a wrong event.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(reader.seekNEvents(0));
        EXPECT_EQ(readAllByCount(reader, 1000), rec.events);
        uint64_t end = 0;
        reader.getEndTimeStamp(end);
        ASSERT_TRUE(reader.seekTime(end));
        EXPECT_TRUE(reader.getNEvents(10)->empty());
    }
}

TEST(ReaderShortRecording, HeaderWithoutStartTimeTakesTheFirstTimeOfTheWords) {
    RecordingShape shape;
    shape.duration_us = 10'000;
    Recording rec = makeRecording(shape);
    TempDir dir;
    // With the payload at byte 0 there is no start time to take from a header, so it has to come
    // from the words themselves, and the first bookmark sits at file position 0.
    writeFile(dir.file("nohdr.raw"), rec.payload);  // no header at all
    RawFileReader reader(dir.file("nohdr.raw"));
    ASSERT_TRUE(reader.loadFile());
    uint64_t start = 0;
    reader.getStartTimeStamp(start);
    EXPECT_EQ(start, rec.events.front().timestamp);
    EXPECT_EQ(reader.getAllBookmarks().begin()->second.file_pos, 0u);
    EXPECT_EQ(readAllByTime(reader, 1000), rec.events);
    // Seeking by time must work from the start found in the words, just as it does from one in a
    // header.
    ASSERT_TRUE(reader.seekTime(start + 4000));
    EXPECT_EQ(reader.getCurrentPosEventNum(), eventsBefore(rec.events, start + 4000));
}

}  // namespace
}  // namespace quorvex::test
