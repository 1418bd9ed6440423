// A soak of the fusion camera: a simulated camera streams events and frames and records both for
// a minute or more, with a frame callback that takes 100 ms (three times the frame period), so
// the camera must drop frames, and say so, rather than grow or hold the events up.
//
//   fusion_soak [seconds (default 65)] [folder (default <build>/test-tmp/fusion-soak)] [--keep]
//
// Every second it prints the events and frames so far and the resident memory. At the end it
// checks, and exits with 1 when one fails:
// - every event the device delivered reached the events callback once, in order, none lost;
// - the RAW recording is complete (stopRecording answered 0) and reads back as one gap-free
//   run of the device's event sequence;
// - the MP4 file reads back with its frames in time order;
// - the frames the device offered but the callback did not get were dropped with a Warning;
// - the resident memory after the first ten seconds stays within 64 MiB of what it was then.
// The recording is deleted afterwards unless --keep is given.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ResidentMemory.h"
#include "quorvex/ApsFileReader.h"
#include "quorvex/DvsCameraManager.h"
#include "quorvex/DvsFileReader.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/sim/Simulator.h"

namespace {

using namespace quorvex;
using namespace std::chrono_literals;

constexpr const char* kSerial = "SOAK";
constexpr auto kCallbackTime = 100ms;
constexpr int kSettleSeconds = 10;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kAllowedGrowth = 64 * kMiB;

uint64_t residentMiB() { return test::residentBytes().value_or(0) / kMiB; }

/// Reads a RAW recording back in chunks; checks that it is one run of the Counter sequence.
struct RawCheck {
    uint64_t events = 0;
    uint64_t first_error = ~uint64_t{0};
};

RawCheck checkRaw(const std::string& path) {
    RawCheck check;
    auto reader = DvsFileReader::createFileReader(path);
    if (!reader || !reader->loadFile()) {
        check.first_error = 0;
        return check;
    }
    reader->seekNEvents(0);
    uint64_t first = 0;
    for (;;) {
        auto chunk = reader->getNEvents(1'000'000);
        if (!chunk || chunk->empty()) break;
        if (check.events == 0) first = chunk->front().timestamp;
        for (const Event2D& event : *chunk) {
            if (event != sim::CounterPattern::event(first + check.events, 1280, 720, 1) &&
                check.first_error == ~uint64_t{0})
                check.first_error = check.events;
            ++check.events;
        }
    }
    return check;
}

bool report(bool ok, const char* what) {
    std::printf("  %-72s %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 65;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path(QUORVEX_TEST_TMP) / "fusion-soak";
    const bool keep = argc > 3 && std::string(argv[3]) == "--keep";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Logger::Instance().setLevel(LogLevelType::Warning);
    LogCapture log;

    auto device = sim::Simulator::instance().plug(sim::SimCameraConfig::kessar(kSerial));
    DvsCameraManager manager;
    manager.getCameraDescs();
    auto camera = manager.openFusionCamera(kSerial);
    if (!camera) {
        std::printf("The simulated fusion camera did not open\n");
        return 1;
    }
    CalibratorParameters calibration;
    camera->readCalibrationParam(calibration);

    std::mutex events_mutex;
    sim::CounterChecker checker(1280, 720, 1);
    camera->addEventsStreamHandleCallback([&](Event2D* begin, Event2D* end) {
        std::lock_guard<std::mutex> lock(events_mutex);
        checker.feed(begin, end);
    });
    std::atomic<uint64_t> frames{0};
    camera->addApsFrameCallback([&](ApsFrame) {
        std::this_thread::sleep_for(kCallbackTime);
        ++frames;
    });

    std::printf("Soak of %d s: events and frames with a frame callback of %lld ms, recording to %s\n",
                seconds, static_cast<long long>(kCallbackTime.count()), folder.string().c_str());
    const uint64_t resident_start = residentMiB();
    camera->start(STREAM_TYPE::DVS_APS_STREAM);
    if (camera->startRecording(folder.string(), "soak", STREAM_TYPE::DVS_APS_STREAM) != 0) {
        std::printf("The recording did not start\n");
        return 1;
    }
    uint64_t resident_settled = 0, resident_max = 0;
    for (int s = 1; s <= seconds; ++s) {
        std::this_thread::sleep_for(1s);
        const uint64_t resident = residentMiB();
        if (s == kSettleSeconds) resident_settled = resident;
        if (s >= kSettleSeconds) resident_max = std::max(resident_max, resident);
        uint64_t events = 0;
        {
            std::lock_guard<std::mutex> lock(events_mutex);
            events = checker.count();
        }
        std::printf("%4d s  events %11" PRIu64 "  frames offered %5" PRIu64 " delivered %5" PRIu64
                    "  resident %5" PRIu64 " MiB\n",
                    s, events, device->framesProduced(), frames.load(), resident);
    }
    const bool raw_complete = camera->stopRecording(STREAM_TYPE::DVS_APS_STREAM) == 0;
    camera->stop(STREAM_TYPE::DVS_APS_STREAM);
    const uint64_t offered = device->framesProduced();
    camera.reset();
    manager = DvsCameraManager();  // the MP4 file is finished when the camera goes

    size_t frame_drop_warnings = 0, other_warnings = 0, errors = 0;
    for (const LogRecord& record : log.records()) {
        if (record.level == LogLevelType::Error) ++errors;
        if (record.level != LogLevelType::Warning) continue;
        if (record.text.find("Frames waiting for the fusion") != std::string::npos)
            ++frame_drop_warnings;
        else
            ++other_warnings;
    }
    const RawCheck raw = checkRaw((folder / "soak.raw").string());
    std::vector<uint64_t> times;
    auto mp4 = ApsFileReader::createFileReader((folder / "soak.mp4").string());
    const bool mp4_read = mp4 && mp4->loadFile() && mp4->getTimeStamps(times) && !times.empty();

    std::printf("\nResults\n");
    std::printf("  events delivered by the device %" PRIu64 ", at the callback %" PRIu64 ", lost %" PRIu64
                "\n",
                device->eventsDelivered(), checker.count(), device->eventsLost());
    std::printf("  frames offered %" PRIu64 ", delivered %" PRIu64 ", dropped %" PRIu64
                " (%zu Warnings about them; %zu other Warnings, %zu Errors)\n",
                offered, frames.load(), offered - std::min(offered, frames.load()), frame_drop_warnings,
                other_warnings, errors);
    std::printf("  RAW recording: %" PRIu64 " events; MP4 recording: %zu frames over %.1f s\n", raw.events,
                times.size(), times.empty() ? 0.0 : static_cast<double>(times.back()) / 1e6);
    std::printf("  resident memory: %" PRIu64 " MiB before the start, %" PRIu64
                " MiB after %d s, at most %" PRIu64 " MiB after that\n",
                resident_start, resident_settled, kSettleSeconds, resident_max);

    bool ok = true;
    ok &= report(checker.ok() && checker.count() == device->eventsDelivered() && device->eventsLost() == 0,
                 "every event reached the callback once, in order, none lost");
    ok &= report(raw_complete, "the RAW recording is complete (stopRecording answered 0)");
    ok &= report(raw.events > 0 && raw.first_error == ~uint64_t{0},
                 "the RAW recording reads back as one gap-free run of the events");
    ok &= report(mp4_read && std::is_sorted(times.begin(), times.end()),
                 "the MP4 recording reads back, its frames in time order");
    ok &= report(offered <= frames.load() + 1 || frame_drop_warnings > 0,
                 "the frames the callback could not take were dropped with a Warning");
    ok &=
        report(resident_max <= resident_settled + kAllowedGrowth / kMiB, "the resident memory stays bounded");
    if (!keep) std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
