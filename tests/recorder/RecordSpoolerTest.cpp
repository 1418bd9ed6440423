#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileRecorder/RecordSpooler.h"
#include "RecorderTestSupport.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex {
namespace {

using test::CodedStream;
using test::Gate;

constexpr std::size_t kHandOver = 1000;
constexpr std::size_t kBound = 8;

RecordSpooler::Settings smallSettings() {
    RecordSpooler::Settings settings;
    settings.hand_over_size = kHandOver;
    settings.fill_capacity = 2 * kHandOver;
    settings.prebuilt_buffers = 0;
    settings.queue_limit = kBound * kHandOver;
    settings.drop_level = LogLevelType::Warning;
    settings.log_source = "SpoolTest";
    return settings;
}

TEST(RecordSpooler, PoolGrowsOnDemandAndNeverPastTheQueueBound) {
    RecordSpooler spooler(smallSettings());
    EXPECT_EQ(spooler.pooledBuffers(), 0u);  // nothing built up front

    Gate disk;
    disk.close();
    spooler.setWriteHook([&disk](std::size_t) { disk.pass(); });
    std::vector<uint8_t> written;
    spooler.open(false);
    std::thread writer([&] {
        spooler.drain([&written](const RecordSpooler::Chunk& chunk) {
            written.insert(written.end(), chunk.data->begin(), chunk.data->end());
        });
    });
    CodedStream stream;
    const auto feed = [&] {
        const auto block = stream.next(kHandOver + 1);
        spooler.append(block.data(), block.size());
    };
    LogCapture cap;
    feed();  // taken by the writer, which waits at the gate
    ASSERT_TRUE(disk.waitForWaiter());
    // Seven buffers of 1001 bytes wait for the disk (the one at the gate among them); the eighth
    // would pass 8000 bytes and is dropped, like every one after it while the disk stalls.
    for (int i = 0; i < 6; ++i) feed();
    const uint64_t kept_end = stream.position();
    for (int i = 0; i < 40; ++i) feed();
    EXPECT_EQ(spooler.droppedBuffers(), 40u);
    EXPECT_EQ(spooler.droppedBytes(), 40u * (kHandOver + 1));
    disk.open();
    const auto closing = spooler.close();
    writer.join();

    EXPECT_EQ(closing.dropped, 40u);
    EXPECT_TRUE(closing.gap_at_end);
    EXPECT_BYTES_EQ(written, CodedStream::range(0, kept_end));
    // Seven buffers waiting for the disk and the fill buffer: the most that ever existed.
    EXPECT_EQ(spooler.pooledBuffers(), kBound);
    EXPECT_EQ(cap.count(LogLevelType::Warning), 1u);  // once a second at most
    ASSERT_FALSE(cap.records().empty());
    EXPECT_EQ(cap.records().front().source, "SpoolTest");

    spooler.releaseBuffers();
    EXPECT_EQ(spooler.pooledBuffers(), 0u);
}

TEST(RecordSpooler, ClosedSpoolerTakesNothingAndItsDrainEndsAtOnce) {
    RecordSpooler spooler(smallSettings());
    const std::vector<uint8_t> block(3 * kHandOver, 7);
    spooler.append(block.data(), block.size());  // never opened
    std::size_t chunks = 0;
    spooler.drain([&chunks](const RecordSpooler::Chunk&) { ++chunks; });
    EXPECT_EQ(chunks, 0u);

    spooler.open(true);
    spooler.append(block.data(), 10);
    const auto closing = spooler.close();  // queues the partly filled buffer
    EXPECT_EQ(closing.dropped, 0u);
    EXPECT_FALSE(closing.have_clock);
    spooler.append(block.data(), block.size());  // after the close: ignored
    std::vector<std::size_t> sizes;
    spooler.drain([&sizes](const RecordSpooler::Chunk& chunk) {
        EXPECT_TRUE(chunk.recording);
        sizes.push_back(chunk.data->size());
    });
    EXPECT_EQ(sizes, std::vector<std::size_t>{10});
}

}  // namespace
}  // namespace quorvex
