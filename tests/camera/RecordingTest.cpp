// Recording the raw stream of a streaming camera, directly and through the cache ring.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CameraTestSupport.h"
#include "TestPaths.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

using Recording = CameraFixture;

// What the callbacks saw is exactly what the recording decodes to, in the camera's geometry.
TEST_F(Recording, DirectRecordingDecodesToWhatTheCallbacksSaw) {
    struct Row {
        SimCameraConfig config;
        std::string format;
    };
    const Row rows[] = {
        {SimCameraConfig::evk4("REC4"), "EVT3;height=720;width=1280"},
        {SimCameraConfig::brel320("REC320"), "EVT3;height=320;width=320"},
    };
    for (Row row : rows) {
        SCOPED_TRACE(row.format);
        constexpr uint64_t kTotal = 400'000;
        row.config.events = unpacedCounter(kTotal);
        row.config.events.trigger_period_us = 5000;  // edges are part of the raw stream too
        TempDir dir;
        const std::string path = dir.file("direct.raw");
        EventCollector seen;
        DvsCameraManager manager;
        auto camera = plugAndOpen(manager, row.config);
        ASSERT_NE(camera, nullptr);
        camera->addEventsStreamHandleCallback(seen.callback());

        ASSERT_EQ(camera->startRecording(path), 0) << "an opened camera records before it streams";
        EXPECT_TRUE(recordingPayload(path).empty()) << "no data before the camera streams";
        ASSERT_EQ(camera->start(), 0);
        ASSERT_TRUE(eventually([&] { return seen.count() >= kTotal; }, std::chrono::seconds(30)));
        EXPECT_EQ(camera->stopRecording(), 0);
        EXPECT_EQ(camera->stop(), 0);

        std::string header;
        const auto payload = recordingPayload(path, &header);
        EXPECT_EQ(header.rfind("% format " + row.format + "\n", 0), 0u) << header;
        EXPECT_NE(header.find("% serial_number " + row.config.description.serial_number + "\n"),
                  std::string::npos);
        const auto decoded = decodeAll(payload, row.format);
        const auto events = seen.events();
        ASSERT_EQ(events.size(), kTotal);
        ASSERT_EQ(decoded.size(), events.size());
        EXPECT_TRUE(decoded == events);
        EXPECT_TRUE(readWithRawReader(path) == events)
            << "the RAW reader reads back what the camera delivered";
        camera.reset();
        simulator().unplugAll();
    }
}

// stopRecording tells the caller whether the recording is complete (a lossy one: the engine's
// tests, StopRecordingTest.cpp).
TEST_F(Recording, StopRecordingReportsACompleteRecording) {
    enum class Case { Complete, NoRecording };
    for (Case c : {Case::Complete, Case::NoRecording}) {
        SCOPED_TRACE(static_cast<int>(c));
        constexpr uint64_t kTotal = 400'000;  // 1.6 MB: more than one recorder buffer
        SimCameraConfig config = SimCameraConfig::evk4("LOSSY");
        config.events = unpacedCounter(kTotal);
        TempDir dir;
        const std::string path = dir.file("lossy.raw");
        CounterSink sink(1280, 720);
        LogCapture capture;
        DvsCameraManager manager;
        auto camera = plugAndOpen(manager, config);
        ASSERT_NE(camera, nullptr);
        camera->addEventsStreamHandleCallback(sink.callback());
        if (c != Case::NoRecording) {
            ASSERT_EQ(camera->startRecording(path), 0);
        }
        ASSERT_EQ(camera->start(), 0);
        ASSERT_TRUE(eventually([&] { return sink.count() >= kTotal; }));

        EXPECT_EQ(camera->stopRecording(), 0);
        EXPECT_FALSE(capture.contains(LogLevelType::Error, "incomplete"));
        EXPECT_EQ(camera->stopRecording(), 0) << "nothing left to stop";
        EXPECT_EQ(camera->stop(), 0);
        if (c == Case::Complete) {
            EXPECT_EQ(decodeAll(recordingPayload(path), "EVT3;height=720;width=1280").size(), kTotal);
        }
        camera.reset();
        simulator().unplugAll();
    }
}

// With a cache, the recording also holds the seconds before startRecording: it is an unbroken
// run of the stream that covers every event since startRecording and ends with the last one.
TEST_F(Recording, CachedRecordingHoldsTheSecondsBeforeAndEndsWithTheLastEvent) {
    constexpr uint64_t kTotal = 4'000'000;  // 4 s of device time at one event per microsecond
    constexpr uint64_t kPauseAt = 2'500'000;
    TempDir dir;
    const std::filesystem::path cache = dir.path() / "cache";
    std::filesystem::create_directories(cache);
    const std::string path = dir.file("cached.raw");

    SimCameraConfig config = SimCameraConfig::evk4("CACHE");
    config.events = unpacedCounter(kTotal);
    config.events.queue_buffers = 4;  // a pause of the device takes effect within a few buffers
    CounterSink sink(1280, 720);
    LogCapture capture;
    DvsCameraManager manager;
    std::shared_ptr<sim::SimDevice> device;
    auto camera = plugAndOpen(manager, config, &device);
    ASSERT_NE(camera, nullptr);
    camera->addEventsStreamHandleCallback(sink.callback());
    camera->setFileCacheTime(2, cache.string());

    ASSERT_EQ(camera->start(), 0);
    ASSERT_TRUE(eventually([&] { return sink.count() >= kPauseAt; }, std::chrono::seconds(30)));
    device->faults().stall = true;
    ASSERT_TRUE(eventually([&] { return sink.count() == device->eventsProduced(); }));
    const uint64_t at_start = sink.count();
    ASSERT_LT(at_start, kTotal);
    ASSERT_EQ(camera->startRecording(path), 0);
    device->faults().stall = false;
    ASSERT_TRUE(eventually([&] { return sink.count() >= kTotal; }, std::chrono::seconds(30)));
    EXPECT_EQ(camera->stopRecording(), 0);

    // The merge runs on after stopRecording; setting the cache time waits for it (the same time
    // and folder change nothing else). A merge that lost a second says so.
    camera->setFileCacheTime(2, cache.string());
    EXPECT_FALSE(capture.contains(LogLevelType::Error, "incomplete"));
    EXPECT_EQ(camera->stop(), 0);
    ASSERT_TRUE(sink.checker().ok());

    std::string header;
    const auto decoded = decodeAll(recordingPayload(path, &header), "EVT3;height=720;width=1280");
    ASSERT_FALSE(decoded.empty());
    const uint64_t first = decoded.front().timestamp;  // event k has timestamp k
    EXPECT_LT(first, at_start) << "the cache adds the time before startRecording";
    // Two cached seconds; one more when the recording starts after a second closed and before
    // the buffer that opens the next one (the ring drops its oldest second only then).
    EXPECT_GE(first + 3'000'000, at_start) << "no more than the cached seconds";
    ASSERT_EQ(decoded.size(), kTotal - first);
    size_t wrong = 0;
    for (size_t i = 0; i < decoded.size(); ++i)
        if (decoded[i] != sim::CounterPattern::event(first + i, 1280, 720, 1)) ++wrong;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(decoded.back(), sim::CounterPattern::event(kTotal - 1, 1280, 720, 1));
    EXPECT_TRUE(readWithRawReader(path) == decoded) << "the RAW reader reads back the merged recording";

    // The header carries the start of the oldest cached second, which its first event follows.
    const std::string key = "% dvs_start_timestamp ";
    const size_t at = header.find(key);
    ASSERT_NE(at, std::string::npos) << header;
    const uint64_t header_start = std::stoull(header.substr(at + key.size()));
    EXPECT_LE(header_start, first);
    EXPECT_GT(header_start + 1'000'000, first);
}

}  // namespace
}  // namespace quorvex::test
