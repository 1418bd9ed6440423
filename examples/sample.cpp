// The library end to end against simulated cameras. An event camera: discover, open, stream
// with statistics, record a RAW file with a cache of the seconds before the recording, read it
// back, export it to an MP4 video. A fusion camera: stream its events and frames together, each
// frame with its exposure window, record the events, the frames and the calibration side by
// side, and read the RAW and MP4 files back.
//
//   quorvex_sample [output-folder]

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quorvex/ApsFileReader.h"
#include "quorvex/DvsCameraManager.h"
#include "quorvex/DvsFileReader.h"
#include "quorvex/Version.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/sim/Simulator.h"

namespace {

using namespace std::chrono_literals;
using quorvex::Event2D;

constexpr const char* kSerial = "QXSIM0001";
constexpr const char* kFusionSerial = "QXSIMK001";
constexpr uint16_t kCacheSeconds = 2;

// Registers the camera with the process-wide simulator, so main calls this before its manager
// searches.
void plugSimulatedCamera() {
    auto config = quorvex::sim::SimCameraConfig::evk4(kSerial);
    config.events.content = quorvex::sim::EventContent::Counter;
    // At 4 events per microsecond, 4,000,000 events span 1,000,000 us, so the event clock advances
    // one second per second of streaming.
    config.events.events_per_second = 4'000'000;  // paced like a real sensor
    config.events.events_per_microsecond = 4;
    // One trigger period is 0.1 s, so the five seconds main streams for cover about 50 periods.
    config.events.trigger_period_us = 100'000;
    quorvex::sim::Simulator::instance().plug(config);
    std::printf("Plugged a simulated EVK4, serial %s\n", kSerial);
}

// Needs a finished file, so main calls it only after the camera is gone. False when the load or
// the video export fails, which main turns into exit code 1.
bool readBack(const std::string& path) {
    // The pointer is tested before loadFile is called on it, since the factory can hand back an
    // empty one.
    auto reader = quorvex::DvsFileReader::createFileReader(path);
    if (!reader || !reader->loadFile()) {
        std::printf("Could not load %s\n", path.c_str());
        return false;
    }
    uint64_t events = 0, first = 0, last = 0;
    reader->getMaxEvents(events);
    reader->getStartTimeStamp(first);
    reader->getEndTimeStamp(last);
    std::printf("Read back %s: %ux%u, %" PRIu64 " events from %" PRIu64 " us to %" PRIu64
                " us, %zu trigger edges\n",
                path.c_str(), reader->getWidth(), reader->getHeight(), events, first, last,
                reader->getTriggerList().size());

    // Only the extension changes, so out/sample.raw gives out/sample.mp4 beside the recording.
    const std::string video = std::filesystem::path(path).replace_extension(".mp4").string();
    // Capped at the last event for short recordings: with first at 3,000,000, a last of 7,000,000
    // gives 4,000,000, but a last of 3,400,000 gives 3,400,000.
    const uint64_t end = std::min(last, first + 1'000'000);  // the first second
    if (!reader->exportEventDataToVideo(first, end, video)) {
        std::printf("Video export of %s failed\n", path.c_str());
        return false;
    }
    std::printf("Exported %" PRIu64 " us of the recording to %s\n", end - first, video.c_str());
    return true;
}

void plugSimulatedFusionCamera() {
    quorvex::sim::Simulator::instance().plug(quorvex::sim::SimCameraConfig::kessar(kFusionSerial));
    std::printf("Plugged a simulated Kessar fusion camera, serial %s\n", kFusionSerial);
}

// Rebuilds the paths from the folder and base name that were given to startRecording, so both
// sides must use the same two strings.
bool readBackFusion(const std::string& folder, const std::string& name) {
    const std::string raw_path = folder + "/" + name + ".raw";
    auto raw = quorvex::DvsFileReader::createFileReader(raw_path);
    if (!raw || !raw->loadFile()) {
        std::printf("Could not load %s\n", raw_path.c_str());
        return false;
    }
    // Supplies aps_start_timestamp, the event-clock time to which the MP4 file's own frame times
    // are added below.
    quorvex::DvsFileInfo info;
    raw->getFileInfo(info);
    uint64_t events = 0, first = 0, last = 0;
    raw->getMaxEvents(events);
    raw->getStartTimeStamp(first);
    raw->getEndTimeStamp(last);
    std::printf("Read back %s: %" PRIu64 " events from %" PRIu64 " us to %" PRIu64 " us, frames from %" PRIu64
                " us on the event clock\n",
                raw_path.c_str(), events, first, last, info.aps_start_timestamp);

    const std::string mp4_path = folder + "/" + name + ".mp4";
    auto mp4 = quorvex::ApsFileReader::createFileReader(mp4_path);
    std::vector<uint64_t> times;
    quorvex::ApsFrame frame;
    // The order matters: each call relies on the ones before it, and the empty test protects
    // front() and back() further down. Frame 0 is read for its width and height.
    if (!mp4 || !mp4->loadFile() || !mp4->getTimeStamps(times) || times.empty() ||
        !mp4->getNFrame(0, frame)) {
        std::printf("Could not read %s\n", mp4_path.c_str());
        return false;
    }
    // The MP4 times are relative, so the start is added to place them on the event clock: a start
    // of 500,000 and a last time of 1,400,000 print as 1,900,000.
    std::printf("Read back %s: %zu frames of %dx%d, at %" PRIu64 " us to %" PRIu64
                " us after the first (exposure ends %" PRIu64 " to %" PRIu64 " us)\n",
                mp4_path.c_str(), times.size(), frame.width, frame.height, times.front(), times.back(),
                info.aps_start_timestamp + times.front(), info.aps_start_timestamp + times.back());
    // A missing calibration file is only reported; it does not make the read-back fail.
    std::printf("Calibration beside them: %s\n",
                std::filesystem::exists(folder + "/" + name + ".json") ? "yes" : "no");
    return true;
}

// Runs the whole fusion part with its own manager. Each failed open, start or recording prints its
// reason and returns false.
bool runFusionCamera(const std::filesystem::path& folder) {
    plugSimulatedFusionCamera();
    quorvex::DvsCameraManager manager;
    // The returned list is not needed; the call is made for its search, which lets the manager
    // know the serial opened next.
    manager.getCameraDescs();
    auto camera = manager.openFusionCamera(kFusionSerial);
    if (!camera) {
        std::printf("Could not open fusion camera %s\n", kFusionSerial);
        return false;
    }
    std::printf("Opened %s: events %ux%u, frames %ux%u\n", kFusionSerial,
                camera->getWidth(quorvex::STREAM_TYPE::DVS_STREAM),
                camera->getHeight(quorvex::STREAM_TYPE::DVS_STREAM),
                camera->getWidth(quorvex::STREAM_TYPE::APS_STREAM),
                camera->getHeight(quorvex::STREAM_TYPE::APS_STREAM));
    // Calibration is optional here: when it cannot be read, nothing is printed and the run goes
    // on.
    quorvex::CalibratorParameters calibration;
    if (camera->readCalibrationParam(calibration)) std::printf("Read the camera's calibration\n");

    // Atomic because the callbacks update these while this thread sleeps and prints. They are not
    // reset when recording starts, so the final totals also include the second streamed before it.
    std::atomic<uint64_t> events{0}, syncs{0}, frames{0};
    std::atomic<uint64_t> exposure_start{0}, exposure_end{0};
    camera->addEventsStreamHandleCallback([&](Event2D* begin, Event2D* end) { events += end - begin; });
    camera->addSyncSignalCallback([&](quorvex::EventTriggerIn) { ++syncs; });
    // The times are overwritten by each frame, so they describe the latest one. The count rises
    // last, so a thread that reads a new count first then finds times at least as recent.
    camera->addApsFrameCallback([&](quorvex::ApsFrame frame) {
        exposure_start = frame.start_timestamp;
        exposure_end = frame.end_timestamp;
        ++frames;
    });
    if (camera->start(quorvex::STREAM_TYPE::DVS_APS_STREAM) != 0) {
        std::printf("Could not start the fusion camera\n");
        return false;
    }
    std::printf("Streaming events and frames...\n");
    std::this_thread::sleep_for(1s);
    std::printf("  %" PRIu64 " events, %" PRIu64 " frames, %" PRIu64
                " sync signals; the last frame was exposed from %" PRIu64 " us to %" PRIu64 " us\n",
                events.load(), frames.load(), syncs.load(), exposure_start.load(), exposure_end.load());

    const std::string name = "fusion";
    // Takes a folder and a base name rather than a file path, because one recording yields several
    // files that differ in extension.
    if (camera->startRecording(folder.string(), name, quorvex::STREAM_TYPE::DVS_APS_STREAM) != 0) {
        std::printf("Could not start recording to %s\n", folder.string().c_str());
        return false;
    }
    std::printf("Recording events, frames and calibration to %s/%s.*...\n", folder.string().c_str(),
                name.c_str());
    std::this_thread::sleep_for(1500ms);
    camera->stopRecording(quorvex::STREAM_TYPE::DVS_APS_STREAM);
    camera->stop(quorvex::STREAM_TYPE::DVS_APS_STREAM);
    std::printf("Stopped: %" PRIu64 " events, %" PRIu64 " frames and %" PRIu64
                " sync signals reached the callbacks\n",
                events.load(), frames.load(), syncs.load());

    // The MP4 file is finished on the camera's own thread; dropping the camera waits for it.
    camera.reset();
    // The manager holds a shared pointer to the camera too, so the reset above gives up just one
    // owner. Replacing the manager releases the other, and only then is the MP4 file complete for
    // reading.
    manager = quorvex::DvsCameraManager();
    return readBackFusion(folder.string(), name);
}

}  // namespace

// Exit code 0 means both camera parts and their read-backs succeeded; the first failure ends the
// run with 1.
int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    // An existing folder is no error. It must exist before the recordings and the cache are placed
    // below it.
    std::filesystem::create_directories(folder);
    const std::string recording = (folder / "sample.raw").string();
    const std::string cache_dir = (folder / "cache").string();
    // Keeps log lines below warning level out of the printed progress.
    quorvex::Logger::Instance().setLevel(quorvex::LogLevelType::Warning);
    std::printf("quorvex %s\n", quorvex::libraryVersion());

    plugSimulatedCamera();

    quorvex::DvsCameraManager manager;
    const auto descs = manager.getCameraDescs();
    std::printf("Found %zu camera(s):\n", descs.size());
    for (const auto& d : descs)
        std::printf("  %s  USB %04x:%04x  %s\n", d.serial_number.c_str(), d.vendor_id, d.product_id,
                    d.interface_type == quorvex::INTERFACE_TYPE::USB ? "USB" : "Ethernet");

    auto camera = manager.openCamera(kSerial);
    if (!camera) {
        std::printf("Could not open camera %s\n", kSerial);
        return 1;
    }
    std::printf("Opened %s: %ux%u\n", kSerial, camera->getWidth(), camera->getHeight());

    std::atomic<uint64_t> events{0}, triggers{0};
    // The range is half-open, so the pointer difference is the number of events in it.
    camera->addEventsStreamHandleCallback([&](Event2D* begin, Event2D* end) { events += end - begin; });
    camera->addTriggerInCallback([&](quorvex::EventTriggerIn) { ++triggers; });
    // Called about once a second from the camera's statistics thread, so these lines appear in
    // between main's own output.
    camera->setStatisticInfoCallback([&](quorvex::QxStatisticInfo info) {
        std::printf("  statistics: %" PRIu64 " events decoded, %" PRIu64 " words skipped\n", info.statisticA,
                    info.statisticB);
    });
    // Set before start, so that the three seconds of streaming that follow are enough to fill the
    // two-second cache.
    camera->setFileCacheTime(kCacheSeconds, cache_dir);

    if (camera->start() != 0) {
        std::printf("Could not start the camera\n");
        return 1;
    }
    std::printf("Streaming (caching the last %u s)...\n", kCacheSeconds);
    std::this_thread::sleep_for(3s);

    if (camera->startRecording(recording) != 0) {
        std::printf("Could not start recording to %s\n", recording.c_str());
        return 1;
    }
    std::printf("Recording to %s...\n", recording.c_str());
    // With the cached seconds merged in front, the file should span about four seconds, roughly 16
    // million events at the simulated rate.
    std::this_thread::sleep_for(2s);
    camera->stopRecording();
    camera->stop();
    std::printf("Stopped: %" PRIu64 " events and %" PRIu64 " trigger edges reached the callbacks\n",
                events.load(), triggers.load());

    // The merge of the cache runs in the background; dropping the camera waits for it.
    camera.reset();
    // As the manager shares ownership of the camera, it has to let go as well before the camera is
    // destroyed and the merged file can be read.
    manager = quorvex::DvsCameraManager();
    if (!readBack(recording)) return 1;

    // Reached only when the event camera part succeeded.
    return runFusionCamera(folder) ? 0 : 1;
}
