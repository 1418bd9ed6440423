// Damaged and hostile input: truncated recordings, random payloads and a seeded mutation run
// over header, payload and side file. Each gives its specified result or a clean failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "ReaderTestUtil.h"
#include "TestPaths.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

namespace fs = std::filesystem;

/// Loads `path`; false when loading failed or ended by a conversion exception.
bool loadQuietly(RawFileReader& reader) {
    ::testing::internal::CaptureStderr();
    bool loaded = false;
    try {
        loaded = reader.loadFile();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    ::testing::internal::GetCapturedStderr();
    return loaded;
}

/// What any loaded reader must give: reading by count and by time from the start hands out
/// the index's total, in order, and both agree.
void expectConsistentReads(RawFileReader& reader) {
    uint64_t total = 0;
    reader.getMaxEvents(total);
    ASSERT_TRUE(reader.seekNEvents(0));
    const auto by_count = readAllByCount(reader, 4099);
    EXPECT_EQ(by_count.size(), total);
    uint64_t start = 0, end = 0;
    reader.getStartTimeStamp(start);
    reader.getEndTimeStamp(end);
    ASSERT_TRUE(reader.seekTime(start));
    const uint64_t dt = std::max<uint64_t>(1, (end - start) / 50 + 1);
    const auto by_time = readAllByTime(reader, dt);
    EXPECT_EQ(by_time, by_count);
}

TEST(RawRobustness, TruncationAtManyOffsets) {
    RecordingShape shape;
    shape.duration_us = 6000;
    shape.trigger_period_us = 400;
    const Recording rec = makeRecording(shape);
    const std::vector<uint8_t> full = rec.bytes();
    TempDir dir;
    const std::string path = dir.file("cut.raw");
    std::vector<size_t> offsets;
    for (size_t i = 0; i <= rec.header.size() + 4; ++i) offsets.push_back(i);
    for (size_t i = rec.header.size() + 5; i < full.size(); i += 4001) offsets.push_back(i);
    offsets.push_back(full.size() - 1);
    for (const size_t cut : offsets) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // The side file of the previous length stays and must be refused.
        writeFile(path, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        RawFileReader reader(path);
        if (!loadQuietly(reader)) {
            // Only a header cut inside a number fails: by its conversion exception.
            EXPECT_LT(cut, rec.header.size());
            continue;
        }
        if (cut > rec.header.size()) {
            const std::vector<uint8_t> payload(full.begin() + static_cast<std::ptrdiff_t>(rec.header.size()),
                                               full.begin() + static_cast<std::ptrdiff_t>(cut));
            const Decoded expected = referenceDecode(payload, shape.start_us);
            ASSERT_TRUE(reader.seekNEvents(0));
            EXPECT_EQ(readAllByCount(reader, 1000), expected.events);
            EXPECT_EQ(reader.getTriggerList(), expected.triggers);
        }
        expectConsistentReads(reader);
    }
}

TEST(RawRobustness, RandomPayloadBytes) {
    TempDir dir;
    const std::string path = dir.file("noise.raw");
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::vector<uint8_t> payload(1 + rng() % 400'000);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        const std::string header = "% format EVT3;height=720;width=1280\n% dvs_start_timestamp 1000\n% end\n";
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        writeFile(path, bytes);
        fs::remove(dir.file("noise.qxmark.tmp"));
        RawFileReader reader(path);
        ASSERT_TRUE(reader.loadFile());
        const Decoded expected = referenceDecode(payload, 1000);
        uint64_t total = 0;
        reader.getMaxEvents(total);
        EXPECT_EQ(total, expected.events.size());
        EXPECT_EQ(reader.getTriggerList(), expected.triggers);
        EXPECT_EQ(readAllByCount(reader, 3333), expected.events);
        expectConsistentReads(reader);
        // Seeks restore rows and vector bases: pixels match a read from the start.
        for (int i = 0; i < 20 && total > 0; ++i) {
            const uint64_t n = rng() % total;
            ASSERT_TRUE(reader.seekNEvents(n));
            auto got = reader.getNEvents(64);
            for (size_t k = 0; k < got->size(); ++k) {
                const Event2D& want = expected.events[n + k];
                ASSERT_EQ((*got)[k].x, want.x) << n + k;
                ASSERT_EQ((*got)[k].y, want.y) << n + k;
                ASSERT_EQ((*got)[k].polarity, want.polarity) << n + k;
            }
        }
    }
}

/// Applies 1 to 8 random changes: byte writes, a cut, or inserted bytes.
void mutate(std::vector<uint8_t>& bytes, std::mt19937& rng) {
    const int changes = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < changes; ++i) {
        const uint32_t kind = rng() % 10;
        if (bytes.empty() || kind == 9) {
            const size_t at = bytes.empty() ? 0 : rng() % (bytes.size() + 1);
            const size_t n = 1 + rng() % 16;
            std::vector<uint8_t> extra(n);
            for (auto& b : extra) b = static_cast<uint8_t>(rng() % 3 == 0 ? '%' : rng());
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
        } else if (kind == 8) {
            bytes.resize(rng() % bytes.size());
        } else {
            bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        }
    }
}

TEST(RawRobustness, SeededMutationsOfHeaderPayloadAndSideFile) {
    RecordingShape shape;
    shape.duration_us = 9000;
    shape.events_per_step = 8;
    shape.trigger_period_us = 300;
    const Recording rec = makeRecording(shape);
    TempDir dir;
    const std::string raw = dir.file("m.raw");
    const std::string side = dir.file("m.qxmark.tmp");
    writeFile(raw, rec.bytes());
    {
        RawFileReader reader(raw);
        ASSERT_TRUE(reader.loadFile());
    }
    const std::vector<uint8_t> good_side = readFile(side);
    std::mt19937 rng(20240611);
    int loaded = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string header = rec.header;
        std::vector<uint8_t> payload = rec.payload;
        std::vector<uint8_t> side_bytes = good_side;
        const uint32_t target = rng() % 3;
        const bool keep_side_file = target == 2 || rng() % 2 == 0;
        SCOPED_TRACE("target " + std::to_string(target));
        if (target == 0) {
            std::vector<uint8_t> h(header.begin(), header.end());
            mutate(h, rng);
            header.assign(h.begin(), h.end());
        } else if (target == 1) {
            mutate(payload, rng);
        } else {
            mutate(side_bytes, rng);
        }
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        writeFile(raw, bytes);
        if (keep_side_file) {
            writeFile(side, side_bytes);
        } else {
            fs::remove(side);
        }
        LogCapture cap;
        RawFileReader reader(raw);
        if (!loadQuietly(reader)) {
            EXPECT_TRUE(reader.getNEvents(10)->empty());
            continue;
        }
        ++loaded;
        // A side file is tied to its recording by sizes alone: after a change that keeps them,
        // the old index is taken, and reads need only end cleanly.
        if (cap.contains(LogLevelType::Debug, "Bookmark index built") || target == 2) {
            expectConsistentReads(reader);
        } else {
            ASSERT_TRUE(reader.seekNEvents(0));
            readAllByCount(reader, 4099);
            uint64_t start = 0;
            reader.getStartTimeStamp(start);
            reader.seekTime(start);
            readAllByTime(reader, 100);
        }
        if (target == 2) {
            // The recording is intact: whatever the side file held, the index is the right one.
            uint64_t total = 0;
            reader.getMaxEvents(total);
            EXPECT_EQ(total, rec.events.size());
            EXPECT_EQ(reader.getTriggerList(), rec.triggers);
        }
    }
    EXPECT_GT(loaded, 100);
}

}  // namespace
}  // namespace quorvex::test
