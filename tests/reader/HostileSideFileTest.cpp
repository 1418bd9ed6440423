// Side files that are no regular file, or whose records pass every structural check and the CRC
// but lie about the recording: each load ends promptly with the index rebuilt and a Warning.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>

#include "FileReader/BookmarkFile.h"
#include "ReaderTestUtil.h"
#include "TestPaths.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

namespace fs = std::filesystem;

// Checks that a load survives a bad side file by comparing it with a load that had none. The
// fixture generates a recording, loads it once so that the reader writes a genuine side file,
// keeps those bytes and the index, then deletes the file. Each test plants a bad side file at the
// same path, loads with a new reader and looks for the warnings. After that the index and the
// events must match the generated data, and a side file that can be replaced must equal the
// genuine bytes again.
constexpr const char* kRebuild = "Bookmark file check failed, re-initialize bookmarks.";

class HostileSideFile : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingShape shape;
        shape.duration_us = 20'000;
        shape.trigger_period_us = 700;
        rec_ = makeRecording(shape);
        raw_ = dir_.file("rec.raw");
        side_ = dir_.file("rec.qxmark.tmp");
        writeFile(raw_, rec_.bytes());
        {
            // With no side file present, this load builds the index and writes one. The scope ends
            // the reader before its side file is read back and removed.
            RawFileReader reader(raw_);
            ASSERT_TRUE(reader.loadFile());
            marks_ = reader.getAllBookmarks();
            reader.getEndTimeStamp(end_);
        }
        good_ = readFile(side_);
        fs::remove(side_);
    }

    /// The reader's index is the real one, whatever the side file said.
    void expectTheRealIndex(RawFileReader& reader) {
        uint64_t total = 0, end = 0;
        reader.getMaxEvents(total);
        reader.getEndTimeStamp(end);
        EXPECT_EQ(total, rec_.events.size());
        EXPECT_EQ(end, end_);
        EXPECT_EQ(reader.getTriggerList(), rec_.triggers);
        // Goes last because it moves the read position to the end of the recording.
        EXPECT_EQ(readAllByTime(reader, 1000), rec_.events);
    }

    TempDir dir_;
    Recording rec_;
    std::string raw_, side_;
    RawFileReader::BookmarkMap marks_;
    std::vector<uint8_t> good_;
    uint64_t end_ = 0;
};

TEST_F(HostileSideFile, NoRegularFileIsOpened) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool replaced;  ///< the rebuild can put a side file in its place
    };
    const std::string fifo = dir_.file("a.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, true},
        {"a symlink to a FIFO", [&](const std::string& p) { fs::create_symlink(fifo, p); }, true},
        {"a symlink to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, true},
        {"a directory", [](const std::string& p) { fs::create_directory(p); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link itself and not its target, so the shared FIFO survives. It also clears
        // the directory or the rebuilt file of an earlier case.
        fs::remove_all(side_);
        c.make(side_);
        LogCapture cap;
        RawFileReader reader(raw_);
        // Opening a FIFO for reading can block until a writer comes, so the load runs on its own
        // thread and a hang becomes a test failure.
        auto loading = std::async(std::launch::async, [&] { return reader.loadFile(); });
        if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "loadFile does not end";
            // A writer that opens and closes the FIFOs lets a load blocked in opening one go on.
            for (const auto& p : {fifo, side_}) {
                // O_NONBLOCK makes this open fail at once when no reader waits on the FIFO;
                // without it the test itself would block here.
                const int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) close(fd);
            }
        }
        // Waits for the loading thread, so the reader is used by this thread alone from here on.
        ASSERT_TRUE(loading.get());
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, "is not a regular file"));
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, kRebuild));
        expectTheRealIndex(reader);
        if (c.replaced) {
            // symlink_status does not follow links: the link itself must have been replaced, not
            // merely lead to a regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(side_)));
            EXPECT_EQ(readFile(side_), good_);
        }
        EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);  // a link's target is left alone
    }
}

/// The good side file with one record field patched and the CRC made right again.
std::vector<uint8_t> patchedSideFile(const std::vector<uint8_t>& good, size_t offset, uint64_t value,
                                     size_t bytes) {
    std::vector<uint8_t> out(good.begin(), good.end() - 1);
    // Writes the low byte first: 0x1234 over 2 bytes becomes 0x34, 0x12. The caller keeps offset +
    // bytes within the data before the CRC.
    for (size_t i = 0; i < bytes; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    out.push_back(bookmark_file::crc8(out.data(), out.size()));
    return out;
}

TEST_F(HostileSideFile, RecordsThatLieAboutTheEndAreRefused) {
    ASSERT_TRUE(marks_.rbegin()->second.trigger_list.empty());
    // Counts back from the end over the one CRC byte and one record. This holds only if nothing
    // follows that record, hence the check for an empty trigger list above.
    const size_t last = good_.size() - 1 - bookmark_file::kRecordSize;  // the end-of-file record
    const uint64_t total = rec_.events.size();
    struct Case {
        const char* name;
        std::vector<uint8_t> side;
    };
    // The record holds its time twice, at offsets 0 and 17. Both get the same value, so the record
    // agrees with itself and only the recording can disprove it.
    const auto key_and_time = [&](uint64_t key) {
        auto side = patchedSideFile(good_, last, key, 8);
        return patchedSideFile(side, last + 17, key, 8);
    };
    // Values lie far off and just beside the truth. With 20,000 steps of 24 events the total is
    // 480,000, so the two count cases write 960,000 and 479,999.
    const Case cases[] = {
        {"last key 2^64 - 1", key_and_time(std::numeric_limits<uint64_t>::max())},
        {"last key 10^12 us late", key_and_time(end_ + 1'000'000'000'000ull)},
        {"last key a microsecond early", key_and_time(end_ - 1)},
        {"last count twice the events", patchedSideFile(good_, last + 25, 2 * total, 4)},
        {"last count one short", patchedSideFile(good_, last + 25, total - 1, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(side_, c.side);
        LogCapture cap;
        RawFileReader reader(raw_);
        ASSERT_TRUE(reader.loadFile());
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, "Bookmark file does not fit the recording"));
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, kRebuild));
        expectTheRealIndex(reader);
        EXPECT_EQ(readFile(side_), good_);
    }
}

}  // namespace
}  // namespace quorvex::test
