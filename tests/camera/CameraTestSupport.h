#pragma once

// Helpers for the end-to-end camera tests: a fixture that starts and ends with
// nothing plugged, opening a simulated camera through the manager, a thread-safe view of what an
// events callback saw, bounded waits, and readers for recordings.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "TestSupport.h"
#include "quorvex/DvsCameraManager.h"
#include "quorvex/DvsFileReader.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::test {

/// Every test starts and ends with nothing plugged.
using CameraFixture = UnpluggedFixture;

/// An unpaced, lossless Counter stream of `total` events (0 = endless).
inline sim::EventSourceConfig unpacedCounter(uint64_t total) {
    sim::EventSourceConfig events;
    events.content = sim::EventContent::Counter;
    events.events_per_second = 0;
    events.total_events = total;
    return events;
}

/// Plugs `config`, lists the cameras and opens the one with its serial (empty on failure).
inline std::shared_ptr<DvsCamera> plugAndOpen(DvsCameraManager& manager, const sim::SimCameraConfig& config,
                                              std::shared_ptr<sim::SimDevice>* device = nullptr) {
    auto plugged = sim::Simulator::instance().plug(config);
    if (device) *device = plugged;
    manager.getCameraDescs();
    return manager.openCamera(config.description.serial_number);
}

/// Checks what an events callback receives against the Counter sequence. The callback side runs
/// on the camera loop; count() may be read from any thread, the checker once the camera stopped.
class CounterSink {
public:
    CounterSink(uint16_t width, uint16_t height, uint32_t events_per_microsecond = 1)
        : checker_(width, height, events_per_microsecond) {}

    DvsCamera::EventsCallback callback() {
        return [this](Event2D* begin, Event2D* end) {
            checker_.feed(begin, end);
            count_.store(checker_.count(), std::memory_order_release);
        };
    }
    uint64_t count() const { return count_.load(std::memory_order_acquire); }
    const sim::CounterChecker& checker() const { return checker_; }

private:
    sim::CounterChecker checker_;
    std::atomic<uint64_t> count_{0};
};

/// Keeps a copy of every event an events callback receives.
class EventCollector {
public:
    DvsCamera::EventsCallback callback() {
        return [this](Event2D* begin, Event2D* end) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.insert(events_.end(), begin, end);
            count_.store(events_.size(), std::memory_order_release);
        };
    }
    uint64_t count() const { return count_.load(std::memory_order_acquire); }
    std::vector<Event2D> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event2D> events_;
    std::atomic<uint64_t> count_{0};
};

/// Index of the first record holding `text`, or -1.
inline long indexOf(const LogCapture& capture, const std::string& text) {
    const auto records = capture.records();
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].text.find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
}

/// The EVT3 payload of a RAW recording: everything after the header line "% end".
inline std::vector<uint8_t> recordingPayload(const std::string& path, std::string* header = nullptr) {
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "% end\n";
    const size_t at = all.find(marker);
    if (at == std::string::npos) return {};
    if (header) *header = all.substr(0, at + marker.size());
    return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(at + marker.size()), all.end());
}

/// The events of an EVT3 payload, decoded for the given geometry.
inline std::vector<Event2D> decodeAll(const std::vector<uint8_t>& payload, const std::string& format) {
    std::vector<Event2D> out;
    auto decoder = DecoderFactory::createUniqueDecoder(RawEventStreamFormat(format));
    if (!decoder) return out;
    decoder->setEventsStreamHandleCallback(
        [&out](Event2D* begin, Event2D* end) { out.insert(out.end(), begin, end); });
    decoder->decode(payload);
    return out;
}

/// Every event of a RAW recording as the library's RAW reader hands them out, in pieces of
/// `chunk` events (empty when the file does not load).
inline std::vector<Event2D> readWithRawReader(const std::string& path, uint64_t chunk = 65536) {
    std::vector<Event2D> out;
    auto reader = DvsFileReader::createFileReader(path);
    if (!reader || !reader->loadFile()) return out;
    while (!reader->reachedEndOfEvents()) {
        const auto events = reader->getNEvents(chunk);
        if (!events || events->empty()) break;
        out.insert(out.end(), events->begin(), events->end());
    }
    return out;
}

}  // namespace quorvex::test
