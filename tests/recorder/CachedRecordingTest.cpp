/*
 * Drives DvsFileRecorder with a faked device clock and coded byte blocks, then compares the files
 * it leaves with the blocks that were fed. A typical test turns caching on, feeds blocks at chosen
 * times so that cache files roll over at known points, starts and stops a recording, and waits for
 * the merge that joins the cache files into the output. blocks_ remembers where each block lies in
 * the stream, so expected contents are written as block ranges. Where an intermediate state
 * matters, a write hook holds the recorder's thread at a gate or changes a cache file between two
 * writes.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "FileRecorder/CacheFileName.h"
#include "FileRecorder/DvsFileRecorder.h"
#include "RecorderTestSupport.h"
#include "TestPaths.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::CodedStream;
using test::FakeClock;
using test::Gate;
using test::readRaw;
using test::TempDir;

constexpr std::size_t kMiB = 1048576;
/// A block that is handed over at once: one queued buffer stamped with the clock.
constexpr std::size_t kChunk = kMiB + 1;
// Bounds the wait, so a merge that never ends fails the test and does not hang the run.
constexpr auto kMergeLimit = std::chrono::seconds(20);

// The cast drops the fraction, so 0.5 is added first to round to the nearest microsecond: a
// product of 8199999.9999 becomes 8200000. This holds for times of zero or more.
uint64_t us(double seconds) { return static_cast<uint64_t>(seconds * 1e6 + 0.5); }

class CachedRecording : public ::testing::Test {
protected:
    // The clock has to be in place before the first block is fed, because roll-overs and the start
    // timestamp are worked out from device time.
    void SetUp() override {
        recorder_->setTimestampGetter(clock_.getter());
        recorder_->setFileInfo(info());
    }

    static DvsFileInfo info() {
        DvsFileInfo i;
        i.width = 320;
        i.height = 320;
        i.serial_number = "SN1";
        return i;
    }

    std::string cacheDir() const { return (dir_.path() / "cache").string(); }
    // Spells out the expected name by hand with the serial number from info(), so the two must
    // change together.
    std::string cacheFile(int index) const {
        return cacheDir() + "/SN1_" + std::to_string(index) + "quorvex.raw.tmp";
    }
    std::string output() const { return dir_.file("out.raw"); }

    /// One block of `size` bytes at device time `seconds`; returns its number.
    std::size_t feedAt(double seconds, std::size_t size = kChunk) {
        // The clock is set before the write, since the block is stamped with it. The stream
        // position is likewise taken before next() moves it on.
        clock_.set(us(seconds));
        const uint64_t begin = stream_.position();
        recorder_->writeData(stream_.next(size));
        blocks_.push_back({begin, stream_.position()});
        return blocks_.size() - 1;
    }
    void feedEvery(double from, double to, double step = 0.5) {
        // Both ends are included: 0.0 to 5.5 in steps of 0.5 gives 12 blocks. The small tolerance
        // keeps the block at `to` when repeated addition lands slightly above it.
        for (double t = from; t <= to + 1e-9; t += step) feedAt(t);
    }

    /// The bytes of blocks [first, last].
    std::vector<uint8_t> blocks(std::size_t first, std::size_t last) const {
        // Blocks lie next to each other in the stream, so one range covers everything from the
        // first to the last. Clearing blocks_ restarts the numbering at 0 while the stream runs
        // on, so each case in a loop has bytes of its own. at() throws for a number that was never
        // fed.
        return CodedStream::range(blocks_.at(first).first, blocks_.at(last).second);
    }

    std::set<std::string> filesIn(const std::string& dir) const {
        std::set<std::string> out;
        // A directory that was never created counts as empty, as directory_iterator would throw on
        // it.
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }

    /// The cache files the merge appended, in order, as indices.
    static std::vector<int> appendedIndices(const LogCapture& cap) {
        std::vector<int> out;
        for (const auto& r : cap.records()) {
            // The index is read back from the log text. The prefix is 10 characters long, and stoi
            // stops at the first non-digit, so "SN1_12quorvex.raw.tmp" gives 12. This needs a
            // serial number without an underscore.
            const auto at = r.text.find("app file: ");
            if (at == std::string::npos) continue;
            const auto leaf = fs::path(r.text.substr(at + 10)).filename().string();
            out.push_back(std::stoi(leaf.substr(leaf.find('_') + 1)));
        }
        return out;
    }

    // A failing ASSERT returns from this helper alone, and the calling test goes on with its own
    // checks.
    void stopAndMerge() {
        ASSERT_TRUE(recorder_->stopRecording());
        ASSERT_TRUE(recorder_->waitForMerge(kMergeLimit));
    }

    TempDir dir_;
    FakeClock clock_;
    CodedStream stream_;
    std::vector<std::pair<uint64_t, uint64_t>> blocks_;
    // Declared last and so destroyed first: the recorder's threads end before the clock and the
    // directory they use are gone.
    std::unique_ptr<DvsFileRecorder> recorder_ = std::make_unique<DvsFileRecorder>();
};

TEST_F(CachedRecording, RingKeepsTheLastSecondsUnderItsIndices) {
    // Blocks every half second: each cache file takes three (the third crosses the second).
    struct Case {
        uint16_t seconds;
        double until;
        std::vector<int> listed;                                    // indices, oldest first
        std::vector<std::pair<int, std::pair<int, int>>> contents;  // index -> blocks [a, b]
    };
    // For 3 s, blocks 0-2 go to file 0, 3-5 to file 1, 6-8 to file 2, and 9-11 overwrite file 0,
    // so file 1 is the oldest. For 1 s, blocks 0-2, 3-5 and 6 all go to file 0, and block 6 alone
    // is left.
    const Case cases[] = {
        {3, 5.5, {1, 2, 0}, {{1, {3, 5}}, {2, {6, 8}}, {0, {9, 11}}}},
        {1, 3.0, {0}, {{0, {6, 6}}}},  // one file, truncated at every roll-over
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("cache time " + std::to_string(c.seconds));
        blocks_.clear();
        LogCapture cap;
        recorder_->setFileCacheTime(c.seconds, cacheDir());
        EXPECT_TRUE(recorder_->isActive());
        feedEvery(0.0, c.until);
        recorder_->setFileCacheTime(0, cacheDir());  // ends the cache thread; the files stay
        EXPECT_FALSE(recorder_->isActive());

        std::vector<std::string> listed;
        std::set<std::string> on_disk;
        for (int i : c.listed) {
            listed.push_back(cacheFile(i));
            on_disk.insert(fs::path(cacheFile(i)).filename().string());
        }
        // The list is compared in order, oldest first. The directory is compared as a set, which
        // also catches stray files that are not listed.
        EXPECT_EQ(recorder_->listedCacheFiles(), listed);
        EXPECT_EQ(filesIn(cacheDir()), on_disk);
        for (const auto& [index, range] : c.contents)
            EXPECT_BYTES_EQ(readRaw(cacheFile(index)).payload, blocks(range.first, range.second));
        EXPECT_TRUE(cap.contains(LogLevelType::Info, "Start cache loop"));
        EXPECT_TRUE(cap.contains(LogLevelType::Info, "Delete unused buffer: " + cacheFile(0)));
        EXPECT_TRUE(cap.contains(LogLevelType::Info, "End cache loop"));

        // Caching again first deletes what the last ring left.
        recorder_->setFileCacheTime(c.seconds, cacheDir());
        recorder_->setFileCacheTime(0, cacheDir());
        EXPECT_TRUE(filesIn(cacheDir()).empty());
        EXPECT_TRUE(recorder_->listedCacheFiles().empty());
    }
}

TEST_F(CachedRecording, RecordingHoldsTheCachedSecondsThenEverythingUntilTheStop) {
    LogCapture cap;
    // Cut to whole seconds, so that a date string without fractions, written within the same
    // second, does not compare as earlier.
    const auto before = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    recorder_->setFileCacheTime(3, cacheDir());
    feedEvery(0.0, 5.5);  // blocks 0..11; the ring keeps 3..11 (from 1.5 s)
    ASSERT_TRUE(recorder_->startRecording(output(), info()));
    EXPECT_TRUE(fs::exists(output()));
    feedEvery(6.0, 8.0);  // blocks 12..16
    feedAt(8.2, 1000);    // block 17 stays in the fill buffer until the stop
    stopAndMerge();
    EXPECT_TRUE(recorder_->lastMergeSucceeded());

    const auto raw = readRaw(output());
    // The recording starts at the time of its oldest cached block, number 3 at 1.5 s, and not at
    // the time startRecording was called.
    EXPECT_EQ(raw.value("dvs_start_timestamp"), std::to_string(us(1.5)));
    EXPECT_EQ(raw.value("serial_number"), "SN1");
    EXPECT_EQ(raw.value("format"), "EVT3;height=320;width=320");
    const auto date = parseLocalTimeString(raw.value("date"));
    EXPECT_GE(date, before);
    EXPECT_LE(date, std::chrono::system_clock::now());
    EXPECT_BYTES_EQ(raw.payload, blocks(3, 17));

    // The ring contributes 1, 2 and 0. The next file is 0 + 1 + 3 = 4 with blocks 12-14, and then
    // 5 holds 15-17, including the remainder that the stop flushed.
    EXPECT_EQ(appendedIndices(cap), (std::vector<int>{1, 2, 0, 4, 5}));
    EXPECT_TRUE(cap.contains(LogLevelType::Info, "Save cache file num: 4"));
    EXPECT_TRUE(filesIn(cacheDir()).empty());
    EXPECT_TRUE(recorder_->listedCacheFiles().empty());

    // The ring starts again from index 0.
    EXPECT_TRUE(recorder_->isCaching());
    // Without this the line for file 0 from the first ring would satisfy the check below.
    cap.clear();
    feedAt(20.0);
    recorder_->setFileCacheTime(0, cacheDir());
    EXPECT_TRUE(cap.contains(LogLevelType::Info, "Start save cache file: " + cacheFile(0)));
    EXPECT_EQ(recorder_->listedCacheFiles(), std::vector<std::string>{cacheFile(0)});
}

// A recording keeps the ring's files for the merge, so new files must not reuse an index from 0 to
// 2. The open file is still finished under its own index, and the change comes at the first
// roll-over after the start.
TEST_F(CachedRecording, FirstRollOverOfARecordingMovesAboveTheRing) {
    struct Case {
        const char* name;
        double ring_until;  // caching-only blocks every half second from 0
        double rec_until;   // recording blocks every half second after that
        std::vector<int> appended;
        const char* logged;  // "Save cache file num: %d", or nothing
    };
    // In the first case blocks 0-2 fill file 0, 3-5 fill file 1 across the start, and block 6
    // opens 5. In the second, file 2 is open at the start and ends with block 8. Its next index,
    // 3, already lies above the ring, so no jump is made or logged.
    const Case cases[] = {
        {"open index 1 of 3: next is 1 + 1 + 3", 1.5, 3.0, {0, 1, 5}, "Save cache file num: 5"},
        {"open index 2 of 3: next is 3, not logged", 3.0, 4.5, {0, 1, 2, 3}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        blocks_.clear();
        clock_.set(0);
        LogCapture cap;
        recorder_->setFileCacheTime(3, cacheDir());
        feedEvery(0.0, c.ring_until);
        ASSERT_TRUE(recorder_->startRecording(output(), info()));
        feedEvery(c.ring_until + 0.5, c.rec_until);
        stopAndMerge();
        EXPECT_EQ(appendedIndices(cap), c.appended);
        if (c.logged)
            EXPECT_TRUE(cap.contains(LogLevelType::Info, c.logged));
        else
            EXPECT_FALSE(cap.contains("Save cache file num"));
        EXPECT_BYTES_EQ(readRaw(output()).payload, blocks(0, blocks_.size() - 1));
        // Ends caching, so the next case starts a new ring at index 0.
        recorder_->setFileCacheTime(0, cacheDir());
    }
}

TEST_F(CachedRecording, StopAtARollOverKeepsEveryListedFileIntact) {
    // The ring has wrapped: files 1, 2, 0 are listed and closed, and index 1 is next in the ring.
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::size_t>> recorded;  // blocks after the start
        std::vector<int> appended;
    };
    // Block 12 at 6.0 s opens file 4. A second full block at 7.0 s completes that file's second,
    // so the 500 bytes after it need file 5. With no data at all, no file is opened and the three
    // ring files are merged as they are.
    const Case cases[] = {
        {"only a remainder queued by the stop", {{6.0, 1000}}, {1, 2, 0, 4}},
        {"the last buffer crosses the second", {{6.0, kChunk}, {7.0, kChunk}}, {1, 2, 0, 4}},
        {"a remainder after the crossing", {{6.0, kChunk}, {7.0, kChunk}, {7.2, 500}}, {1, 2, 0, 4, 5}},
        {"no data during the recording", {}, {1, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        blocks_.clear();
        LogCapture cap;
        recorder_->setFileCacheTime(3, cacheDir());
        feedEvery(0.0, 5.5);
        ASSERT_TRUE(recorder_->startRecording(output(), info()));
        for (const auto& [t, size] : c.recorded) feedAt(t, size);
        stopAndMerge();
        EXPECT_TRUE(recorder_->lastMergeSucceeded());
        EXPECT_EQ(appendedIndices(cap), c.appended);
        const auto raw = readRaw(output());
        EXPECT_EQ(raw.value("dvs_start_timestamp"), std::to_string(us(1.5)));
        // Blocks 3 to 11 come from the ring and the rest from the case. With nothing recorded, the
        // last block is 11.
        EXPECT_BYTES_EQ(raw.payload, blocks(3, blocks_.size() - 1));
        recorder_->setFileCacheTime(0, cacheDir());
    }
}

// A time of 0 is a valid start and must not be taken for "no file open yet". Blocks 0-5 share file
// 0, as block 5 at 1.0 s ends it, and block 6 goes to file 0 + 1 + 2 = 3.
TEST_F(CachedRecording, ClockStillAtZeroOpensOneFile) {
    LogCapture cap;
    recorder_->setFileCacheTime(2, cacheDir());
    feedAt(0);
    feedAt(0);
    feedAt(0);
    ASSERT_TRUE(recorder_->startRecording(output(), info()));
    feedAt(0);
    feedAt(0.4);
    feedAt(1.0);  // ends the first file
    feedAt(1.2);
    stopAndMerge();
    EXPECT_EQ(appendedIndices(cap), (std::vector<int>{0, 3}));
    std::size_t opened_first = 0;
    for (const auto& r : cap.records())
        if (r.text.find("Start save cache file") != std::string::npos) ++opened_first;
    // Opening a new file for each block stamped 0 would log this line more than once.
    EXPECT_EQ(opened_first, 1u);
    const auto raw = readRaw(output());
    EXPECT_EQ(raw.value("dvs_start_timestamp"), "0");
    EXPECT_BYTES_EQ(raw.payload, blocks(0, 6));
}

// An empty cache file is passed over and the merge still counts as complete. A missing one makes
// it fail with an error, yet the files after it are still appended and the cache directory is
// emptied.
TEST_F(CachedRecording, MergeSkipsAnEmptyOrMissingCacheFile) {
    // Files 0 (blocks 0-2), 1 (3-5), 2 (6-8), 3 (9). Before block k is written, the file that
    // the previous block closed may be tampered with.
    struct Case {
        const char* name;
        int before_block;
        int file;
        bool remove;
        std::vector<std::pair<int, int>> kept;
        bool complete;
    };
    const Case cases[] = {
        {"empty first file", 3, 0, false, {{3, 9}}, true},
        {"empty file in the middle", 6, 1, false, {{0, 2}, {6, 9}}, true},
        {"missing file in the middle", 6, 1, true, {{0, 2}, {6, 9}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        blocks_.clear();
        clock_.set(0);
        std::atomic<int> calls{0};
        const std::string target = cacheFile(c.file);
        recorder_->setWriteHook([&, target](std::size_t) {
            // Counts hook calls from 0, one per block while caching, so call k comes just before
            // block k is written. The calls made later by the merge are past the chosen number and
            // do nothing. The counter is atomic because the hook runs on the recorder's thread.
            if (calls++ != c.before_block) return;
            std::error_code ec;  // never throw on the recorder's thread
            if (c.remove)
                fs::remove(target, ec);
            else
                fs::resize_file(target, 0, ec);
            EXPECT_FALSE(ec) << ec.message();
        });
        LogCapture cap;
        recorder_->setFileCacheTime(3, cacheDir());
        feedEvery(0.0, 4.0);
        ASSERT_TRUE(recorder_->startRecording(output(), info()));
        feedAt(4.5);
        stopAndMerge();
        EXPECT_EQ(recorder_->lastMergeSucceeded(), c.complete);
        EXPECT_EQ(cap.contains(LogLevelType::Error, "Failed to read cache file"), !c.complete);
        std::vector<uint8_t> want;
        for (const auto& [a, b] : c.kept) {
            const auto part = blocks(a, b);
            want.insert(want.end(), part.begin(), part.end());
        }
        const auto raw = readRaw(output());
        // Still 0 in the first case, although blocks 0 to 2 are gone: emptying a file does not
        // move the start of the recording.
        EXPECT_EQ(raw.value("dvs_start_timestamp"), "0");
        EXPECT_BYTES_EQ(raw.payload, want);
        EXPECT_TRUE(filesIn(cacheDir()).empty());
        // The hook refers to `calls` and `c`, which end with this pass of the loop, so it has to
        // be removed before then.
        recorder_->setWriteHook(nullptr);
        recorder_->setFileCacheTime(0, cacheDir());
    }
}

TEST_F(CachedRecording, WhileMergingStartAndStopAreRefused) {
    Gate merge;
    merge.close();
    // The merge reports whole cache files (more than one block); the cache thread single blocks.
    recorder_->setWriteHook([&merge](std::size_t bytes) {
        if (bytes > kChunk) merge.pass();
    });
    recorder_->setFileCacheTime(2, cacheDir());
    // Blocks 0-2 fill file 0, and its three blocks together exceed kChunk, which is what makes the
    // merge stop at the gate. A file with a single block would pass through.
    feedEvery(0.0, 1.0);
    ASSERT_TRUE(recorder_->startRecording(output(), info()));
    feedAt(1.5);
    LogCapture cap;
    ASSERT_TRUE(recorder_->stopRecording());  // returns without waiting for the merge
    // Waits until the merge really stands at the gate. Without it the checks below could run
    // before the merge began.
    ASSERT_TRUE(merge.waitForWaiter());
    EXPECT_TRUE(recorder_->isMerging());
    EXPECT_FALSE(recorder_->isActive());
    EXPECT_FALSE(recorder_->startRecording(dir_.file("other.raw"), info()));
    EXPECT_FALSE(fs::exists(dir_.file("other.raw")));
    EXPECT_FALSE(recorder_->stopRecording());
    // A wait that runs out returns false and leaves the merge going, so the longer wait after
    // opening the gate can still succeed.
    EXPECT_FALSE(recorder_->waitForMerge(std::chrono::milliseconds(20)));
    merge.open();
    ASSERT_TRUE(recorder_->waitForMerge(kMergeLimit));
    EXPECT_FALSE(recorder_->isMerging());
    EXPECT_BYTES_EQ(readRaw(output()).payload, blocks(0, 3));
    EXPECT_TRUE(recorder_->startRecording(dir_.file("other.raw"), info()));
    // The hook refers to `merge`, a local that is destroyed before the fixture's recorder_.
    recorder_.reset();  // before the gate goes
}

TEST_F(CachedRecording, EmptyRingGivesAnEmptyRecording) {
    recorder_->setFileCacheTime(2, cacheDir());
    ASSERT_TRUE(recorder_->startRecording(output(), info()));
    stopAndMerge();
    // With no data there is no header either: the output exists with a size of 0.
    EXPECT_EQ(fs::file_size(output()), 0u);
}

TEST_F(CachedRecording, CacheTimeCannotChangeDuringARecording) {
    recorder_->setFileCacheTime(2, cacheDir());
    feedAt(0.0);
    ASSERT_TRUE(recorder_->startRecording(output(), info()));
    LogCapture cap;
    recorder_->setFileCacheTime(0, cacheDir());
    recorder_->setFileCacheTime(5, dir_.file("elsewhere"));
    // One warning for each refused call: the first tried to end caching, the second to change both
    // length and directory.
    EXPECT_EQ(cap.count(LogLevelType::Warning), 2u);
    EXPECT_TRUE(cap.contains(LogLevelType::Warning, "Cache time not changed"));
    EXPECT_TRUE(recorder_->isCaching());
    feedAt(0.5);
    stopAndMerge();
    EXPECT_BYTES_EQ(readRaw(output()).payload, blocks(0, 1));
    EXPECT_FALSE(fs::exists(dir_.file("elsewhere")));
}

TEST_F(CachedRecording, NewDirectoryCleansTheOldRingAndKeepsItsLength) {
    const std::string other = (dir_.path() / "other").string();
    recorder_->setFileCacheTime(2, cacheDir());
    feedEvery(0.0, 2.0);
    recorder_->setFileCacheTime(5, other);  // moves the ring; the length stays 2
    EXPECT_TRUE(filesIn(cacheDir()).empty());
    // Seven blocks fill file 0, then file 1, and the block at 13.0 s goes to a third file. With a
    // length of 2 that is file 0 again, while a length of 5 would have left a file with index 2.
    feedEvery(10.0, 13.0);
    recorder_->setFileCacheTime(0, other);
    EXPECT_EQ(filesIn(other), (std::set<std::string>{"SN1_0quorvex.raw.tmp", "SN1_1quorvex.raw.tmp"}));
    // The same directory again changes nothing.
    recorder_->setFileCacheTime(2, other);
    recorder_->setFileCacheTime(2, other);
    EXPECT_TRUE(recorder_->isCaching());
}

TEST(CacheFileName, SerialIsReducedToSafeCharactersInsideTheDirectory) {
    struct Case {
        const char* dir;
        const char* serial;
        int32_t index;
        const char* want;
    };
    // Letters, digits, '-' and '_' are kept and everything else is dropped, so a serial number
    // cannot add a path separator. If nothing remains, the name starts with the underscore. The
    // directory is normalised, a trailing slash is not doubled, and an empty directory gives the
    // bare name.
    const Case cases[] = {
        {"/tmp/c", "SN-1_a", 2, "/tmp/c/SN-1_a_2quorvex.raw.tmp"},
        {"/tmp/c/", "../../etc/passwd", 0, "/tmp/c/etcpasswd_0quorvex.raw.tmp"},
        {"/tmp/c", "a b\\c:d*?\n", 1, "/tmp/c/abcd_1quorvex.raw.tmp"},
        {"/tmp/./c/../c", "..", 12, "/tmp/c/_12quorvex.raw.tmp"},
        {"", "x", 3, "x_3quorvex.raw.tmp"},
        {"/tmp/c", "SN", -1, "/tmp/c/SN_-1quorvex.raw.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(cacheFileName(c.dir, c.serial, c.index), c.want) << c.serial;
}

TEST_F(CachedRecording, HostileSerialStillWritesInsideTheCacheDirectory) {
    DvsFileInfo hostile = info();
    hostile.serial_number = "../escape/SN 9";
    // Replaces the information from SetUp before the first block, because the cache file's name is
    // built from this serial number.
    recorder_->setFileInfo(hostile);
    recorder_->setFileCacheTime(2, cacheDir());
    feedAt(0.0);
    recorder_->setFileCacheTime(0, cacheDir());
    EXPECT_EQ(filesIn(cacheDir()), std::set<std::string>{"escapeSN9_0quorvex.raw.tmp"});
    EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
}

TEST_F(CachedRecording, DestroyingMidRecordingLeavesACompleteFile) {
    recorder_->setFileCacheTime(2, cacheDir());
    feedEvery(0.0, 2.0);  // the ring keeps blocks 0..4 (from 0 s: two files)
    ASSERT_TRUE(recorder_->startRecording(output(), info()));
    feedEvery(2.5, 4.0);
    feedAt(4.1, 700);
    // The destructor has to do the work of a stop and a merge before it returns: the 700 bytes of
    // block 9 are still buffered, and the checks read the output at once.
    recorder_.reset();
    EXPECT_BYTES_EQ(readRaw(output()).payload, blocks(0, blocks_.size() - 1));
    EXPECT_TRUE(filesIn(cacheDir()).empty());
}

TEST_F(CachedRecording, DroppedCachedDataFailsTheStop) {
    Gate disk;
    disk.close();
    recorder_->setWriteHook([&disk](std::size_t bytes) {
        // Matches single blocks alone, so the cache thread is held while the merge's larger writes
        // go through.
        if (bytes == kChunk) disk.pass();
    });
    // Three blocks come to 3145731 bytes, three more than this limit, so the third is dropped
    // while the first, still held at the gate, counts as well.
    recorder_->setQueueLimit(3 * kMiB);
    LogCapture cap;
    recorder_->setFileCacheTime(3, cacheDir());
    feedAt(0.0);  // taken by the cache thread, held at the gate
    // The first block must be at the gate before more are fed, or the cache thread could finish it
    // and make room for the third.
    ASSERT_TRUE(disk.waitForWaiter());
    feedAt(0.1);  // queued
    feedAt(0.2);  // dropped
    ASSERT_TRUE(recorder_->startRecording(output(), info()));
    disk.open();
    // The data was lost before the recording began, but it belongs to the cached seconds the
    // recording includes, so the stop reports failure. The merge runs all the same and saves the
    // two blocks that were kept. The gate is opened first, as the cache thread cannot finish while
    // it is held there.
    EXPECT_FALSE(recorder_->stopRecording());
    ASSERT_TRUE(recorder_->waitForMerge(kMergeLimit));
    EXPECT_FALSE(recorder_->lastMergeSucceeded());
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "Recorder queue full"));
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "cached data was lost"));
    EXPECT_BYTES_EQ(readRaw(output()).payload, blocks(0, 1));
    recorder_.reset();  // before the gate goes
}

}  // namespace
}  // namespace quorvex
