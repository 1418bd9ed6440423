// Recordings of the fusion camera: the ".raw", ".mp4" and ".json" files of one folder, read back
// through the library's readers and ffprobe; two recordings in a row; events only; a device
// unplugged in the middle of a recording; and a disk that is full.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "FusionStreamProbe.h"
#include "FusionTestSupport.h"
#include "TestPaths.h"
#include "quorvex/ApsFileReader.h"
#include "quorvex/DvsFileReader.h"
#include "quorvex/base/Calibration.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using sim::SimCameraConfig;

using KessarRecording = FusionFixture;

/// A RAW recording read back whole.
struct RawRecording {
    bool loaded = false;
    DvsFileInfo info;
    std::vector<Event2D> events;
    std::string text;  ///< the file's bytes
};

RawRecording readRaw(const std::string& path) {
    RawRecording raw;
    raw.text = readFile(path);
    auto reader = DvsFileReader::createFileReader(path);
    if (!reader || !reader->loadFile()) return raw;
    raw.loaded = true;
    reader->getFileInfo(raw.info);
    uint64_t total = 0;
    reader->getMaxEvents(total);
    reader->seekNEvents(0);
    if (auto events = reader->getNEvents(total)) raw.events = *events;
    return raw;
}

/// What the frames of an MP4 recording carry: each frame's index and time, in order.
struct RecordedFrames {
    std::vector<uint32_t> indices;
    std::vector<uint64_t> times;
};

RecordedFrames readMp4(const std::string& path) {
    RecordedFrames recorded;
    auto reader = ApsFileReader::createFileReader(path);
    if (!reader || !reader->loadFile() || !reader->getTimeStamps(recorded.times)) return recorded;
    ApsFrame frame;
    for (size_t n = 0; n < recorded.times.size(); ++n) {
        if (!reader->getNFrame(static_cast<int32_t>(n), frame)) break;
        const auto index = sim::FrameCode::readBgr24(frame.pixels(), frame.size());
        recorded.indices.push_back(index.value_or(~0u));
    }
    return recorded;
}

/// True when the camera logged that it had to drop frames (a machine too slow for 30 frames a
/// second, as under a sanitizer).
bool framesDropped(const LogCapture& capture) {
    return fusionFramesDropped(capture) ||
           capture.contains(LogLevelType::Warning, "Frames waiting for the MP4 encoder: more than 64");
}

/// Checks the ".raw" and ".mp4" of a recording of both streams; returns the frames recorded.
/// Every frame paired while the recording ran is in the MP4 file, in order, unless the camera
/// logged that it dropped frames; each with the window of its own edge, unless it logged that it
/// dropped windows (a machine too slow for the frames).
RecordedFrames checkRecordingOfBoth(sim::SimDevice& device, const TempDir& dir, const std::string& name,
                                    uint64_t exposure, const LogCapture& capture) {
    const bool drops_logged = framesDropped(capture);
    const bool windows_shifted = windowsDropped(capture);
    SCOPED_TRACE(name);
    const RecordedFrames mp4 = readMp4(dir.file(name + ".mp4"));
    EXPECT_FALSE(mp4.indices.empty());
    if (mp4.indices.empty()) return mp4;
    // The MP4's time 0 is the exposure end of its first frame: the RAW file's offset.
    const uint64_t offset =
        expectedWindow(edgeTimeOfFrame(device, mp4.indices.front()), exposure).exposure_end;

    const RawRecording raw = readRaw(dir.file(name + ".raw"));
    const std::string preface =
        "% aps_start_timestamp " + std::to_string(raw.info.aps_start_timestamp) + "\n% flip_x 1\n";
    EXPECT_EQ(raw.text.substr(0, preface.size()), preface)
        << "the header's frame start, in the first line too";
    EXPECT_TRUE(raw.loaded);
    if (!windows_shifted) {
        EXPECT_EQ(raw.info.aps_start_timestamp, offset) << "the first MP4 frame's exposure end";
    }
    EXPECT_EQ(raw.info.width, 1280);
    EXPECT_EQ(raw.info.height, 720);
    EXPECT_EQ(raw.info.serial_number, device.description().serial_number);
    EXPECT_GT(raw.events.size(), 100'000u);
    if (eventsLost(capture)) {
        std::cout << "the device's queue overflowed: the recorded events may have gaps\n";
        EXPECT_EQ(firstCorrupted(raw.events, 1280, 720), raw.events.size())
            << "the delivered events, unmirrored";
    } else {
        EXPECT_EQ(firstOutOfSequence(raw.events, 1280, 720), raw.events.size())
            << "the delivered events, unmirrored, without a gap";
    }

    const auto facts = ffprobe(dir.file(name + ".mp4"), dir.file("ffprobe.txt"));
    EXPECT_TRUE(facts.has_value());
    if (facts) {
        EXPECT_EQ(facts->codec, "h264");
        EXPECT_EQ(facts->width, 3840);
        EXPECT_EQ(facts->height, 2160);
        EXPECT_EQ(facts->time_base, "1/1000000");
        EXPECT_EQ(facts->frames, static_cast<int64_t>(mp4.indices.size()));
        EXPECT_EQ(facts->pts.size(), mp4.indices.size());
        if (!facts->pts.empty()) {
            EXPECT_EQ(facts->pts.front(), 0);
        }
    }
    for (size_t j = 0; j < mp4.indices.size(); ++j) {
        SCOPED_TRACE(j);
        if (j > 0) {
            EXPECT_GT(mp4.indices[j], mp4.indices[j - 1]) << "in order";
            if (!drops_logged) {
                EXPECT_EQ(mp4.indices[j], mp4.indices[j - 1] + 1) << "every frame";
            }
        }
        if (windows_shifted) continue;
        EXPECT_EQ(mp4.times[j] + offset,
                  expectedWindow(edgeTimeOfFrame(device, mp4.indices[j]), exposure).exposure_end)
            << "a frame's time plus the offset is its exposure end";
    }
    return mp4;
}

// Two recordings of both streams in a row, the second after a calibration read, then one of
// the events only.
TEST_F(KessarRecording, TheFilesOfARecordingReadBack) {
    TempDir dir;
    if (!ffprobeAvailable(dir.file("ffprobe.txt"))) GTEST_SKIP() << "ffprobe is not installed";
    SimCameraConfig config = streamingKessar("R1");
    OpenedFusion opened(config);
    ASSERT_NE(opened.camera, nullptr);
    auto& camera = opened.camera;
    auto& device = opened.device;
    StreamProbe& probe = *opened.probe;
    const std::string folder = dir.path().string();
    const auto frames_after = [&](size_t more) {
        const size_t target = probe.frameCount() + more;
        return eventually([&] { return probe.frameCount() >= target; }, 20s);
    };

    LogCapture capture;
    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_TRUE(frames_after(3));
    ASSERT_EQ(camera->startRecording(folder, "one", STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_TRUE(frames_after(25));
    EXPECT_EQ(camera->stopRecording(STREAM_TYPE::DVS_APS_STREAM), 0);

    CalibratorParameters calibration;
    ASSERT_TRUE(camera->readCalibrationParam(calibration));
    ASSERT_EQ(camera->startRecording(folder, "two", STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_TRUE(frames_after(15));
    EXPECT_EQ(camera->stopRecording(STREAM_TYPE::DVS_APS_STREAM), 0);

    ASSERT_EQ(camera->startRecording(folder, "events", STREAM_TYPE::DVS_STREAM), 0);
    const uint64_t events_then = probe.events();
    ASSERT_TRUE(eventually([&] { return probe.events() > events_then + 500'000; }, 20s));
    EXPECT_EQ(camera->stopRecording(STREAM_TYPE::DVS_STREAM), 0);
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);
    // The MP4 files are finished on the camera's frame-recording thread, at the latest when the
    // camera goes.
    opened.close();

    const RecordedFrames one =
        checkRecordingOfBoth(*device, dir, "one", config.aps_exposure_time_us, capture);
    const RecordedFrames two =
        checkRecordingOfBoth(*device, dir, "two", config.aps_exposure_time_us, capture);
    ASSERT_FALSE(one.indices.empty());
    ASSERT_FALSE(two.indices.empty());
    EXPECT_GT(two.indices.front(), one.indices.back()) << "no frame of the first in the second";
    EXPECT_TRUE(
        capture.contains(LogLevelType::Info, "Start recording DVS stream to " + dir.file("one.raw") + "."));

    // The calibration goes beside the recordings once it was read.
    EXPECT_FALSE(std::filesystem::exists(dir.file("one.json")));
    for (const std::string name : {"two.json", "events.json"}) {
        std::vector<uint8_t> bytes;
        const std::string text = readFile(dir.file(name));
        bytes.assign(text.begin(), text.end());
        CalibratorParameters read_back;
        EXPECT_TRUE(jsonDataToParam(bytes, read_back)) << name;
        EXPECT_EQ(read_back.name, calibration.name) << name;
    }

    // Events only: no preface, no MP4, no frame start in the header.
    const RawRecording events = readRaw(dir.file("events.raw"));
    EXPECT_EQ(events.text.substr(0, 12), "% flip_x 1\n%");
    EXPECT_TRUE(events.loaded);
    EXPECT_EQ(events.info.aps_start_timestamp, 0u);
    EXPECT_GT(events.events.size(), 100'000u);
    EXPECT_EQ(firstOutOfSequence(events.events, 1280, 720), events.events.size());
    EXPECT_FALSE(std::filesystem::exists(dir.file("events.mp4")));
    EXPECT_TRUE(probe.eventsInOrder()) << "first wrong event: " << probe.firstEventError();
}

// A recording whose parts cannot start: a second one of the same kind, and an event file that
// cannot be opened, which stops the frame recording the same start began.
TEST_F(KessarRecording, AStartThatCannotRecordRefusesAndLeavesNothingRunning) {
    TempDir dir;
    DvsCameraManager manager;
    auto camera = plugAndOpenFusion(manager, SimCameraConfig::kessar("R2"));
    ASSERT_NE(camera, nullptr);
    const std::string folder = dir.path().string();
    LogCapture capture;

    ASSERT_EQ(camera->startRecording(folder, "first", STREAM_TYPE::DVS_STREAM), 0);
    EXPECT_EQ(camera->startRecording(folder, "second", STREAM_TYPE::DVS_STREAM), -1);
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Do not save again while saving."));
    EXPECT_FALSE(std::filesystem::exists(dir.file("second.raw")));
    EXPECT_EQ(camera->stopRecording(STREAM_TYPE::DVS_STREAM), 0);

    capture.clear();
    const std::string missing = dir.file("missing");
    EXPECT_EQ(camera->startRecording(missing, "both", STREAM_TYPE::DVS_APS_STREAM), -1);
    EXPECT_TRUE(
        capture.contains(LogLevelType::Error, "Could not open output file: " + missing + "/both.mp4"));
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Start Recording APS Stream Failed."));

    // The frame part starts, the event part cannot open its file: the frame part is stopped.
    std::filesystem::create_directories(dir.file("frames-only"));
    std::filesystem::create_directories(dir.file("frames-only/both.raw"));  // a folder in the file's place
    capture.clear();
    EXPECT_EQ(camera->startRecording(dir.file("frames-only"), "both", STREAM_TYPE::DVS_APS_STREAM), -1);
    EXPECT_TRUE(capture.contains(LogLevelType::Error,
                                 "Unable to open " + dir.file("frames-only/both.raw") + " for writing."));
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Start Recording DVS Stream Failed."));
    ASSERT_EQ(camera->startRecording(folder, "frames", STREAM_TYPE::APS_STREAM), 0)
        << "no frame recording was left running";
    EXPECT_EQ(camera->stopRecording(STREAM_TYPE::APS_STREAM), 0);

    // Another value stops nothing.
    ASSERT_EQ(camera->startRecording(folder, "kept", STREAM_TYPE::DVS_STREAM), 0);
    EXPECT_EQ(camera->stopRecording(static_cast<STREAM_TYPE>(3)), 0);
    EXPECT_EQ(camera->startRecording(folder, "kept2", STREAM_TYPE::DVS_STREAM), -1) << "still recording";
    EXPECT_EQ(camera->stopRecording(STREAM_TYPE::DVS_STREAM), 0);
}

// A disk that is full once the MP4 file's header is written, for a recording of the frames and
// one of both streams: the start succeeds, the first frame that cannot be written ends the
// encoding (the converter's failure is logged once, the camera's once), and the stop answers -1.
TEST_F(KessarRecording, ARecordingOfFramesOnAFullDiskFailsAtItsStopWithABoundedLog) {
    using Clock = std::chrono::steady_clock;
    TempDir dir;
    OpenedFusion opened(streamingKessar("F1"));
    ASSERT_NE(opened.camera, nullptr);
    auto& camera = opened.camera;
    StreamProbe& probe = *opened.probe;
    const auto frames_after = [&](size_t more) {
        const size_t target = probe.frameCount() + more;
        return eventually([&] { return probe.frameCount() >= target; }, 20s);
    };
    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_TRUE(frames_after(3));

    for (const STREAM_TYPE type : {STREAM_TYPE::APS_STREAM, STREAM_TYPE::DVS_APS_STREAM}) {
        const std::string name = type == STREAM_TYPE::APS_STREAM ? "frames" : "both";
        SCOPED_TRACE(name);
        const std::string mp4 = dir.file(name + ".mp4");
        LogCapture capture;
        const Clock::time_point began = Clock::now();
        {
            FileSizeLimit limit(16 * 1024);  // room for the MP4 header only
            if (!limit.ok()) GTEST_SKIP() << "the file size limit cannot be set";
            ASSERT_EQ(camera->startRecording(dir.path().string(), name, type), 0);
            ASSERT_TRUE(eventually(
                [&] {
                    return capture.contains(LogLevelType::Error,
                                            "Failed to write an encoded frame to " + mp4);
                },
                20s));
            ASSERT_TRUE(frames_after(30)) << "two seconds of frames on the full disk";
            EXPECT_EQ(camera->stopRecording(type), -1);
            // The file is finished on the frame-recording thread, on the same full disk.
            EXPECT_TRUE(eventually(
                [&] {
                    return capture.contains(LogLevelType::Error,
                                            "The video " + mp4 + " was closed with errors.");
                },
                20s));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        const size_t failures = countOf(capture, "Failed to write an encoded frame to " + mp4 + ".");
        EXPECT_GE(failures, 1u);
        EXPECT_LE(static_cast<double>(failures), 1.0 + seconds) << "over " << seconds << " s";
        EXPECT_EQ(
            countOf(capture, "The MP4 recording " + mp4 + " failed: none of its later frames is encoded."),
            1u);
        const size_t let_go = countOf(capture, "A frame was not encoded: its MP4 recording had failed");
        EXPECT_GE(let_go, 1u) << "the frames after the failure";
        EXPECT_LE(static_cast<double>(let_go), 1.0 + seconds);
        EXPECT_TRUE(capture.contains(LogLevelType::Error, "Recording " + mp4 + " is incomplete"));
    }
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0);
}

// The device goes in the middle of a recording of both streams: the camera stops itself, every
// file it wrote reads back, and the device plugged in again opens again.
TEST_F(KessarRecording, AnUnpluggedDeviceLeavesValidFilesAndOpensAgainWhenBack) {
    TempDir dir;
    if (!ffprobeAvailable(dir.file("ffprobe.txt"))) GTEST_SKIP() << "ffprobe is not installed";
    const SimCameraConfig config = streamingKessar("U1");
    OpenedFusion opened(config);
    ASSERT_NE(opened.camera, nullptr);
    auto& camera = opened.camera;
    auto& device = opened.device;
    StreamProbe& probe = *opened.probe;
    CalibratorParameters calibration;
    ASSERT_TRUE(camera->readCalibrationParam(calibration));

    LogCapture capture;
    ASSERT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_EQ(camera->startRecording(dir.path().string(), "cut", STREAM_TYPE::DVS_APS_STREAM), 0);
    ASSERT_TRUE(eventually([&] { return probe.frameCount() >= 20; }, 20s));
    simulator().unplug(device);
    ASSERT_TRUE(
        eventually([&] { return capture.contains(LogLevelType::Info, "Kessar loss connection."); }, 20s));
    EXPECT_EQ(camera->stop(STREAM_TYPE::DVS_APS_STREAM), 0) << "waits for the camera's own stop";
    EXPECT_FALSE(camera->isConnected());
    EXPECT_EQ(camera->start(STREAM_TYPE::DVS_APS_STREAM), -1) << "not set up any more";
    EXPECT_EQ(countOf(capture, "Kessar loss connection."), 1u);
    opened.close();  // the camera goes: its MP4 file is finished

    const RecordedFrames frames =
        checkRecordingOfBoth(*device, dir, "cut", config.aps_exposure_time_us, capture);
    EXPECT_GE(frames.indices.size(), 10u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("cut.json")));

    DvsCameraManager manager;
    auto again = plugAndOpenFusion(manager, config);
    ASSERT_NE(again, nullptr) << "the device plugged in again opens";
    EXPECT_TRUE(again->isConnected());
    std::string version;
    EXPECT_TRUE(again->getFirmwareVersion(version));
}

}  // namespace
}  // namespace quorvex::test
