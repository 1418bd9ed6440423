// The library end to end against a simulated camera: discover, open, stream with statistics,
// record a RAW file with a cache of the seconds before the recording, read it back, export it
// to an MP4 video.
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

#include "quorvex/DvsCameraManager.h"
#include "quorvex/DvsFileReader.h"
#include "quorvex/Version.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/sim/Simulator.h"

namespace {

using namespace std::chrono_literals;
using quorvex::Event2D;

constexpr const char* kSerial = "QXSIM0001";
constexpr uint16_t kCacheSeconds = 2;

void plugSimulatedCamera() {
    auto config = quorvex::sim::SimCameraConfig::evk4(kSerial);
    config.events.content = quorvex::sim::EventContent::Counter;
    config.events.events_per_second = 4'000'000;  // paced like a real sensor
    config.events.events_per_microsecond = 4;
    config.events.trigger_period_us = 100'000;
    quorvex::sim::Simulator::instance().plug(config);
    std::printf("Plugged a simulated EVK4, serial %s\n", kSerial);
}

bool readBack(const std::string& path) {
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

    const std::string video = std::filesystem::path(path).replace_extension(".mp4").string();
    const uint64_t end = std::min(last, first + 1'000'000);  // the first second
    if (!reader->exportEventDataToVideo(first, end, video)) {
        std::printf("Video export of %s failed\n", path.c_str());
        return false;
    }
    std::printf("Exported %" PRIu64 " us of the recording to %s\n", end - first, video.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    const std::string recording = (folder / "sample.raw").string();
    const std::string cache_dir = (folder / "cache").string();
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
    camera->addEventsStreamHandleCallback([&](Event2D* begin, Event2D* end) { events += end - begin; });
    camera->addTriggerInCallback([&](quorvex::EventTriggerIn) { ++triggers; });
    camera->setStatisticInfoCallback([&](quorvex::QxStatisticInfo info) {
        std::printf("  statistics: %" PRIu64 " events decoded, %" PRIu64 " words skipped\n", info.statisticA,
                    info.statisticB);
    });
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
    std::this_thread::sleep_for(2s);
    camera->stopRecording();
    camera->stop();
    std::printf("Stopped: %" PRIu64 " events and %" PRIu64 " trigger edges reached the callbacks\n",
                events.load(), triggers.load());

    // The merge of the cache runs in the background; dropping the camera waits for it.
    camera.reset();
    manager = quorvex::DvsCameraManager();
    return readBack(recording) ? 0 : 1;
}
