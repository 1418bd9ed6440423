// The bookmark side file: its layout, its CRC, and each check that makes a load rebuild it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Each fixture test starts from a generated recording that is loaded once, so that the reader
// itself writes a good side file, whose bytes and index are kept. A test then puts other bytes, or
// something that is no regular file, in that place, loads again with a fresh reader and looks at
// the log, the events and the side file afterwards. Altered bytes mostly get a new CRC, because
// otherwise the CRC check would hide the later ones. The side file has to be in place before
// loadFile runs, and a load that refuses it writes it anew, so loops put their altered file back
// on each turn.
constexpr const char* kRebuild = "Bookmark file check failed, re-initialize bookmarks.";

// Writes the low byte first: a uint32_t of 0x0102 gives 02 01 00 00. The value is widened to 64
// bits before the shift, so a negative int16_t is sign-extended and still gives its own two bytes:
// -1 becomes FF FF.
template <typename T>
void putLe(std::vector<uint8_t>& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

/// The side file as its layout describes it, written out independently of the reader.
std::vector<uint8_t> expectedSideFile(const RawFileReader::BookmarkMap& marks, uint64_t raw_size, uint16_t w,
                                      uint16_t h) {
    const std::string text = "version:1.0.0\nmax_byte:" + std::to_string(raw_size) +
                             "\nsensor_width:" + std::to_string(w) + "\nsensor_height:" + std::to_string(h) +
                             "\n";
    std::vector<uint8_t> out(text.begin(), text.end());
    // This zero byte ends the text part. recordsOffset() and withText() look for the first zero in
    // the file, so the text itself must hold none.
    out.push_back(0);
    putLe<uint64_t>(out, marks.size());
    // The map runs in ascending key order, and the records must stand in that order. A record
    // takes 37 bytes before its edges: key at 0, position at 8, a zero byte at 16, timestamp at
    // 17, event count at 25 and edge count at 29. The tests that patch fields use these offsets.
    for (const auto& [key, mark] : marks) {
        putLe<uint64_t>(out, key);
        putLe<uint64_t>(out, mark.file_pos);
        out.push_back(0);
        putLe<uint64_t>(out, mark.timestamp);
        // The count takes only four bytes in the file, unlike the other numbers of the record
        // head, which take eight.
        putLe<uint32_t>(out, static_cast<uint32_t>(mark.event_count));
        putLe<uint64_t>(out, mark.trigger_list.size());
        // An edge takes 2 + 2 + 8 = 12 bytes, so a record with three edges is 37 + 36 = 73 bytes
        // long.
        for (const auto& t : mark.trigger_list) {
            putLe<int16_t>(out, t.id);
            putLe<int16_t>(out, t.polarity);
            putLe<uint64_t>(out, t.timestamp);
        }
    }
    // CRC-8/SMBUS, bit by bit.
    uint8_t crc = 0;
    // The CRC covers the text, the zero byte, the record count and the records, but not itself, as
    // it is appended after the loop. For a single byte 0x01, seven shifts give 0x80, and the
    // eighth drops the top bit and leaves 0x07.
    for (const uint8_t b : out) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    out.push_back(crc);
    return out;
}

// Makes altered bytes pass the CRC check, so that a load gets as far as the checks behind it. The
// argument must come without its old CRC byte, or that byte would count as content.
std::vector<uint8_t> withCrc(std::vector<uint8_t> bytes) {
    bytes.push_back(bookmark_file::crc8(bytes.data(), bytes.size()));
    return bytes;
}

// 0xF4 is the well-known check value of this CRC for the nine digits. Feeding the result for
// "1234" in as the start value for "56789" must give the same, so data can be summed in pieces. No
// data at all gives 0, even with a null pointer.
TEST(BookmarkCrc, CheckValueAndContinuation) {
    const char* digits = "123456789";
    EXPECT_EQ(bookmark_file::crc8(reinterpret_cast<const uint8_t*>(digits), 9), 0xF4);
    EXPECT_EQ(bookmark_file::crc8(nullptr, 0), 0x00);
    const uint8_t part = bookmark_file::crc8(reinterpret_cast<const uint8_t*>(digits), 4);
    EXPECT_EQ(bookmark_file::crc8(reinterpret_cast<const uint8_t*>(digits) + 4, 5, part), 0xF4);
}

class SideFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingShape shape;
        shape.duration_us = 12'000;
        shape.trigger_period_us = 900;
        rec_ = makeRecording(shape);
        raw_ = dir_.file("rec.raw");
        side_ = dir_.file("rec.qxmark.tmp");
        writeFile(raw_, rec_.bytes());
        // The folder is new, so this load finds no side file, builds the index from the recording
        // and writes the side file. Both results are kept as the reference, which is why good_ can
        // be read only after loadFile.
        RawFileReader reader(raw_);
        ASSERT_TRUE(reader.loadFile());
        marks_ = reader.getAllBookmarks();
        good_ = readFile(side_);
        ASSERT_FALSE(good_.empty());
    }

    /// Loads with `side` as the side file; returns the log of the load. The load must succeed
    /// with the full index whatever the side file holds.
    std::unique_ptr<LogCapture> loadWith(const std::vector<uint8_t>& side) {
        writeFile(side_, side);
        // The capture starts before the reader exists, so no message of the load is missed. It is
        // handed back to the caller, who can then search the log after the reader is gone.
        auto cap = std::make_unique<LogCapture>();
        RawFileReader reader(raw_);
        // EXPECT and not ASSERT, because the ASSERT macros of GoogleTest return without a value
        // and so do not compile in a function that returns one.
        EXPECT_TRUE(reader.loadFile());
        uint64_t total = 0;
        reader.getMaxEvents(total);
        EXPECT_EQ(total, rec_.events.size());
        EXPECT_EQ(reader.getTriggerList(), rec_.triggers);
        return cap;
    }

    // Asks for two messages: the one that names the failed check, and the general one that
    // announces the rebuild. The first tells that the intended check refused the file and not an
    // earlier one.
    void expectRebuiltWith(const std::vector<uint8_t>& side, LogLevelType level, const std::string& message) {
        auto cap = loadWith(side);
        EXPECT_TRUE(cap->contains(level, message)) << message;
        EXPECT_TRUE(cap->contains(LogLevelType::Warning, kRebuild));
        EXPECT_EQ(readFile(side_), good_);  // replaced by a good one
    }

    /// The good side file with its text part replaced.
    std::vector<uint8_t> withText(const std::string& text) const {
        std::vector<uint8_t> out(text.begin(), text.end());
        // From the zero byte up to the old CRC the good bytes are kept, so only the text differs.
        // The new text may have another length, as the records simply move along with it.
        const auto sep = std::find(good_.begin(), good_.end(), 0);
        out.insert(out.end(), sep, good_.end() - 1);
        return withCrc(out);
    }

    /// A little-endian field of the side file.
    struct Field {
        // Counted from the start of the file, not of a record, so callers add recordsOffset() or a
        // record's start.
        size_t offset;
        uint64_t value;
        // At most 8. Only this many low bytes of the value are written, and the bytes after them
        // keep their good content.
        size_t bytes;
    };
    /// The good side file with fields set and the CRC made right.
    std::vector<uint8_t> patched(std::initializer_list<Field> fields) const {
        // The old CRC byte is left off before patching and withCrc adds the new one. A field must
        // end before that place, since the index into the bytes is not checked.
        std::vector<uint8_t> out(good_.begin(), good_.end() - 1);
        for (const Field& f : fields)
            for (size_t i = 0; i < f.bytes; ++i) out[f.offset + i] = static_cast<uint8_t>(f.value >> (8 * i));
        return withCrc(out);
    }
    // Short form for a single field.
    std::vector<uint8_t> patched(size_t offset, uint64_t value, size_t bytes) const {
        return patched({{offset, value, bytes}});
    }

    /// The reader's index is the real one, whatever the side file said.
    void expectTheRealIndex(RawFileReader& reader) const {
        uint64_t total = 0, end = 0;
        reader.getMaxEvents(total);
        reader.getEndTimeStamp(end);
        EXPECT_EQ(total, rec_.events.size());
        // The recording's end time is the key of the last bookmark, so the index built in SetUp
        // gives the expected value.
        EXPECT_EQ(end, marks_.rbegin()->first);
        EXPECT_EQ(reader.getTriggerList(), rec_.triggers);
        EXPECT_EQ(readAllByTime(reader, 1000), rec_.events);
    }

    /// The good side file's record bytes (after the separator, without the CRC).
    size_t recordsOffset() const {
        // The result points just behind the zero byte, at the 8-byte record count. The first
        // record starts 8 bytes further on.
        return static_cast<size_t>(std::find(good_.begin(), good_.end(), 0) - good_.begin()) + 1;
    }

    TempDir dir_;
    Recording rec_;
    std::string raw_, side_;
    // The index as the first load built it from the recording, without help from a side file.
    RawFileReader::BookmarkMap marks_;
    std::vector<uint8_t> good_;
};

TEST_F(SideFileFixture, LayoutByteByByte) {
    // Later tests patch the second record and compare it with the third, so the recording must be
    // long enough to give at least three.
    EXPECT_GT(marks_.size(), 2u);
    EXPECT_EQ(good_, expectedSideFile(marks_, rec_.bytes().size(), 1280, 720));
    // Nothing else was left beside it (the side file is written under another name first).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_F(SideFileFixture, SecondLoadTakesTheSideFile) {
    auto cap = loadWith(good_);
    EXPECT_TRUE(cap->contains(LogLevelType::Debug, "Bookmark index taken from"));
    EXPECT_FALSE(cap->contains(kRebuild));
    RawFileReader reader(raw_);
    ASSERT_TRUE(reader.loadFile());
    const auto& loaded = reader.getAllBookmarks();
    ASSERT_EQ(loaded.size(), marks_.size());
    // Both maps are walked in step. The sizes were asserted equal just before, so b cannot run
    // past its end when a has not reached its own.
    for (auto a = loaded.begin(), b = marks_.cbegin(); a != loaded.end(); ++a, ++b) {
        EXPECT_EQ(a->first, b->first);
        EXPECT_EQ(a->second.file_pos, b->second.file_pos);
        EXPECT_EQ(a->second.event_count, b->second.event_count);
        EXPECT_EQ(a->second.trigger_list, b->second.trigger_list);
    }
    EXPECT_EQ(readAllByCount(reader, 7777), rec_.events);
}

TEST_F(SideFileFixture, EachCheckFailsWithItsMessage) {
    using L = LogLevelType;
    // An empty file has not even a CRC byte to compare.
    expectRebuiltWith({}, L::Warning, "The file content is insufficient to perform CRC validation!");
    // A single zero byte is a file without content whose CRC is right, since the CRC of nothing is
    // 0. It therefore passes that check and fails at the next one, for its missing version.
    expectRebuiltWith({0x00}, L::Warning, "Bookmark file has no version information, need to regenerate");
    std::vector<uint8_t> changed = good_;
    // The CRC is not made right here, so the flipped bit itself has to be noticed. Offset 20 is 8
    // bytes of record count plus 12, which lies in the position field of the first record.
    changed[recordsOffset() + 20] ^= 0x40;
    expectRebuiltWith(changed, L::Warning, "The file has changed");

    const std::string size = std::to_string(rec_.bytes().size());
    expectRebuiltWith(
        withText("version:1.0.1\nmax_byte:" + size + "\nsensor_width:1280\nsensor_height:720\n"), L::Warning,
        "Bookmark file version mismatch: expected 1.0.0, got 1.0.1");
    expectRebuiltWith(withText("max_byte:" + size + "\nsensor_width:1280\nsensor_height:720\n"), L::Warning,
                      "Bookmark file has no version information, need to regenerate");
    // A missing max_byte line gives the same message as a wrong one.
    expectRebuiltWith(withText("version:1.0.0\nsensor_width:1280\nsensor_height:720\n"), L::Warning,
                      "The file has changed");
    expectRebuiltWith(withText("version:1.0.0\nmax_byte:" + std::to_string(rec_.bytes().size() + 2) +
                               "\nsensor_width:1280\nsensor_height:720\n"),
                      L::Warning, "The file has changed");
    expectRebuiltWith(withText("version:1.0.0\nmax_byte:" + size + "\nsensor_width:640\nsensor_height:720\n"),
                      L::Warning, "The sensor resolution has been changed ");
    expectRebuiltWith(
        withText("version:1.0.0\nmax_byte:" + size + "\nsensor_width:1280\nsensor_height:480\n"), L::Warning,
        "The sensor resolution has been changed ");
    // The first line without ':' ends the text part.
    expectRebuiltWith(withText("version:1.0.0\nbroken line\nmax_byte:" + size + "\nsensor_width:1280\n"),
                      L::Warning, "The file has changed");
}

TEST_F(SideFileFixture, SizeLimit) {
    // Sparse files: the limit passes (and then fails for lack of a version), one byte more does not.
    fs::remove(side_);
    { std::ofstream(side_, std::ios::binary); }
    // Growing a file fills it with zero bytes and takes hardly any disk space. resize_file needs
    // an existing file, so an empty one was made first.
    fs::resize_file(side_, bookmark_file::kMaxFileSize + 1);
    {
        LogCapture cap;
        RawFileReader reader(raw_);
        ASSERT_TRUE(reader.loadFile());
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, "The tmp file is too large!"));
    }
    EXPECT_EQ(readFile(side_), good_);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "reading a side file of the size limit takes too long under a sanitizer";
#endif
    // Cut to nothing first, because the load above has put a good side file here and its text
    // would stay at the front. With zeros alone the CRC comes out as 0 and equals the last byte,
    // so the load goes on to the version check.
    fs::resize_file(side_, 0);
    fs::resize_file(side_, bookmark_file::kMaxFileSize);
    {
        LogCapture cap;
        RawFileReader reader(raw_);
        ASSERT_TRUE(reader.loadFile());
        EXPECT_FALSE(cap.contains("The tmp file is too large!"));
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, "Bookmark file has no version information"));
    }
}

TEST_F(SideFileFixture, FlippedBytesAreCaught) {
    // Every byte of the text part and the first record, a stride through the rest, the CRC.
    std::vector<size_t> offsets;
    // The step is 1 up to 45 bytes behind the separator, which is the 8-byte record count and the
    // 37 bytes of a record without edges, and 5 after that. Each offset costs a whole load, so the
    // rest is only sampled.
    for (size_t i = 0; i < good_.size(); i += i < recordsOffset() + 45 ? 1 : 5) offsets.push_back(i);
    // The stride may jump over the CRC byte, so it is added by hand. If it was already hit, it is
    // just tested twice.
    offsets.push_back(good_.size() - 1);
    for (const size_t i : offsets) {
        std::vector<uint8_t> bad = good_;
        // One bit is flipped, another one from byte to byte: bit 0 in byte 8, bit 3 in byte 11.
        // The copy is taken from good_ each time, so flips do not add up.
        bad[i] ^= static_cast<uint8_t>(1u << (i % 8));
        writeFile(side_, bad);
        LogCapture cap;
        RawFileReader reader(raw_);
        ASSERT_TRUE(reader.loadFile());
        ASSERT_TRUE(cap.contains(LogLevelType::Warning, kRebuild)) << "byte " << i;
        uint64_t total = 0;
        reader.getMaxEvents(total);
        ASSERT_EQ(total, rec_.events.size());
    }
}

TEST_F(SideFileFixture, CraftedRecordsWithAValidCrcAreRefused) {
    const size_t rec0 = recordsOffset();
    const std::vector<uint8_t> body(good_.begin(), good_.end() - 1);
    const size_t first = rec0 + 8;  // the first record
    // The second record starts behind the first one's 37 bytes and its edges: with two edges that
    // is 61 bytes further on.
    const size_t second = first + 37 + 12 * marks_.begin()->second.trigger_list.size();
    struct Case {
        const char* name;
        std::vector<uint8_t> side;
    };
    const uint64_t raw_size = rec_.bytes().size();
    // Each case breaks one rule and leaves the rest of the file good. 2^60 records of 37 bytes
    // would not fit into 64 bits, so the size cannot simply be multiplied out. 0x20001 is odd and
    // puts a position between two 16-bit words. For decreasing counts the second record gets one
    // more than the third.
    const Case cases[] = {
        {"huge record count", patched(rec0, uint64_t{1} << 60, 8)},
        {"record count one too many", patched(rec0, marks_.size() + 1, 8)},
        {"no records", patched(rec0, 0, 8)},
        {"huge edge count", patched(first + 29, uint64_t{1} << 59, 8)},
        {"position past the end", patched(second + 8, raw_size + 2, 8)},
        {"position before the data start", patched(first + 8, 4, 8)},
        {"position not on a word", patched(second + 8, marks_.begin()->second.file_pos + 0x20001, 8)},
        {"key differs from timestamp", patched(second, std::next(marks_.begin())->first + 1, 8)},
        {"counts decrease", patched(second + 25, std::next(marks_.begin(), 2)->second.event_count + 1, 4)},
        {"last position short of the end",
         [&] {
             std::vector<uint8_t> out = body;
             // Counting 37 back from the end finds the last record only because it has no edges,
             // which is asserted below before the cases are used.
             const size_t last = out.size() - 37;  // the end-of-file bookmark holds no edges
             for (size_t i = 0; i < 8; ++i)
                 out[last + 8 + i] = static_cast<uint8_t>((raw_size - 2) >> (8 * i));
             return withCrc(out);
         }()},
        {"bytes after the records",
         [&] {
             std::vector<uint8_t> out = body;
             // The extra byte is added before the CRC is made, so the file is sound as a whole and
             // only the record count tells that something is left over.
             out.push_back(0);
             return withCrc(out);
         }()},
        {"records cut short", withCrc(std::vector<uint8_t>(body.begin(), body.end() - 5))},
    };
    ASSERT_TRUE(marks_.rbegin()->second.trigger_list.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cap = loadWith(c.side);
        EXPECT_TRUE(cap->contains(LogLevelType::Warning, "Bookmark file does not fit the recording"));
        EXPECT_TRUE(cap->contains(LogLevelType::Warning, kRebuild));
        EXPECT_EQ(readFile(side_), good_);
    }
}

// A side file that is no regular file is never opened (a FIFO would block the load): the index
// is rebuilt with a Warning, and a regular side file takes its place where the rebuild can put one.
TEST_F(SideFileFixture, NoRegularFileIsOpened) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        // False where the rebuilt file cannot be moved over what is there, as with a directory.
        bool replaced;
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
        // The turn before leaves a regular file or a directory here, and make needs the name to be
        // free. For a symlink this removes the link and not its target.
        fs::remove_all(side_);
        c.make(side_);
        LogCapture cap;
        RawFileReader reader(raw_);
        // The load runs in its own thread, so that one blocked in opening a FIFO shows up as a
        // timeout and not as a test that hangs.
        auto loading = std::async(std::launch::async, [&] { return reader.loadFile(); });
        if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "loadFile does not end";
            // A writer that opens and closes the FIFOs lets a load blocked in opening one go on.
            for (const auto& p : {fifo, side_}) {
                // Without O_NONBLOCK this open would itself wait for a reader. With it, a FIFO
                // nobody reads gives an error at once, which is skipped.
                const int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) close(fd);
            }
        }
        ASSERT_TRUE(loading.get());
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, "is not a regular file"));
        EXPECT_TRUE(cap.contains(LogLevelType::Warning, kRebuild));
        expectTheRealIndex(reader);
        if (c.replaced) {
            // symlink_status looks at the name itself, so a link that merely leads to a regular
            // file would not pass.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(side_)));
            EXPECT_EQ(readFile(side_), good_);
        }
        EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);  // a link's target is left alone
    }
}

// Records that pass the CRC and every structural check but lie about the end of the recording
// are refused: the last bookmark must be the time and count that decoding the last segment gives.
TEST_F(SideFileFixture, RecordsThatLieAboutTheEndAreRefused) {
    ASSERT_TRUE(marks_.rbegin()->second.trigger_list.empty());
    const size_t last = good_.size() - 1 - bookmark_file::kRecordSize;  // the end-of-file record
    const uint64_t total = rec_.events.size();
    const uint64_t end = marks_.rbegin()->first;
    // Key and timestamp are changed together, as a difference between them would be refused by the
    // simpler check that the two agree.
    const auto key_and_time = [&](uint64_t key) { return patched({{last, key, 8}, {last + 17, key, 8}}); };
    struct Case {
        const char* name;
        std::vector<uint8_t> side;
    };
    // The cases range from absurd values to the smallest possible lies, one microsecond and one
    // event, so a mere plausibility limit would not be enough to refuse them all.
    const Case cases[] = {
        {"last key 2^64 - 1", key_and_time(std::numeric_limits<uint64_t>::max())},
        {"last key 10^12 us late", key_and_time(end + 1'000'000'000'000ull)},
        {"last key a microsecond early", key_and_time(end - 1)},
        {"last count twice the events", patched(last + 25, 2 * total, 4)},
        {"last count one short", patched(last + 25, total - 1, 4)},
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

TEST_F(SideFileFixture, UnwritableSideFileLeavesTheIndexInMemory) {
    fs::remove(side_);
    fs::create_directory(side_);  // the rename cannot replace a folder
    LogCapture cap;
    RawFileReader reader(raw_);
    ASSERT_TRUE(reader.loadFile());
    // The failed write is logged as an Error, yet loadFile has returned true and the events can be
    // read below.
    EXPECT_GE(cap.count(LogLevelType::Error), 1u);
    EXPECT_EQ(readAllByCount(reader, 50'000), rec_.events);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST(SideFilePath, LastRawIsReplacedAndOtherNamesKeepTheIndexInMemory) {
    TempDir dir;
    RecordingShape shape;
    shape.duration_us = 3000;
    const Recording rec = makeRecording(shape);
    fs::create_directories(dir.path() / "a.raw.d");
    // Both the folder and the file name hold ".raw" more than once or in the middle. Only the last
    // one may be replaced: x.raw.raw becomes x.raw.qxmark.tmp in the same folder.
    const std::string raw = (dir.path() / "a.raw.d" / "x.raw.raw").string();
    writeFile(raw, rec.bytes());
    RawFileReader reader(raw);
    ASSERT_TRUE(reader.loadFile());
    EXPECT_TRUE(fs::exists(dir.path() / "a.raw.d" / "x.raw.qxmark.tmp"));

    // This name has no ".raw" to replace, so no side file is written and a third entry in the
    // folder would be an error.
    const std::string other = dir.file("rec.dat");
    writeFile(other, rec.bytes());
    RawFileReader plain(other);
    ASSERT_TRUE(plain.loadFile());
    EXPECT_EQ(readAllByCount(plain, 1000), rec.events);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              2);  // a.raw.d, rec.dat
}

}  // namespace
}  // namespace quorvex::test
