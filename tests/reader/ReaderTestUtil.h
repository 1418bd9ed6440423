#pragma once

// Recordings for the reader tests: generated events and trigger edges, or given ones, encoded to
// EVT3 behind a header from generateDvsFileHeader, and a reference decode of any payload.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "quorvex/EventTypes.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/DvsFileInfo.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex::test {

/// The reader tests provoke warnings on purpose: standard error shows errors only (captured
/// lines keep every level).
inline const bool kQuietReaderLogs = (Logger::Instance().setLevel(LogLevelType::Error), true);

struct Recording {
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    std::string header;
    std::vector<uint8_t> payload;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> all(header.begin(), header.end());
        all.insert(all.end(), payload.begin(), payload.end());
        return all;
    }
};

struct RecordingShape {
    uint64_t start_us = 5'000'000;  ///< header start time and time of the first event
    uint64_t duration_us = 40'000;
    uint32_t events_per_step = 24;  ///< events at each time step
    uint32_t step_us = 1;
    uint64_t trigger_period_us = 1'500;  ///< 0: no edges
    uint32_t seed = 1;
};

/// Events at every step: short runs of neighbouring pixels on random rows (so the encoder uses
/// vector words, and rows and vector bases carry over time words), with trigger edges between.
inline Recording makeRecording(const RecordingShape& shape, const std::string& serial = "QX-TEST") {
    std::mt19937 rng(shape.seed);
    Recording rec;
    Evt3Encoder enc;
    std::vector<Event2D> step;
    uint64_t next_trigger =
        shape.trigger_period_us ? shape.start_us + shape.trigger_period_us / 2 : ~uint64_t{0};
    int16_t edge_value = 1;
    uint16_t row = 0;
    for (uint64_t t = shape.start_us; t < shape.start_us + shape.duration_us; t += shape.step_us) {
        while (next_trigger <= t) {
            const int16_t channel = static_cast<int16_t>((next_trigger / shape.trigger_period_us) % 2);
            enc.addTrigger(next_trigger, channel, edge_value);
            rec.triggers.emplace_back(channel, edge_value, next_trigger);
            edge_value = static_cast<int16_t>(1 - edge_value);
            next_trigger += shape.trigger_period_us;
        }
        step.clear();
        while (step.size() < shape.events_per_step) {
            // Most steps stay on the last row, so rows carry across time words.
            if (rng() % 4 == 0) row = static_cast<uint16_t>(rng() % 720);
            const uint16_t x0 = static_cast<uint16_t>(rng() % 1250);
            const uint8_t pol = static_cast<uint8_t>(rng() % 2);
            const uint32_t run = 1 + rng() % 20;
            for (uint32_t i = 0; i < run && step.size() < shape.events_per_step; ++i)
                step.emplace_back(static_cast<uint16_t>(x0 + i), row, pol, t);
        }
        enc.addEvents(step.data(), step.data() + step.size());
        rec.events.insert(rec.events.end(), step.begin(), step.end());
    }
    rec.payload = enc.take();

    DvsFileInfo info;
    info.width = 1280;
    info.height = 720;
    info.dvs_start_timestamp = shape.start_us;
    info.serial_number = serial;
    info.date = std::chrono::system_clock::now();
    rec.header = generateDvsFileHeader(info);
    return rec;
}

struct Shape {
    uint16_t width = 320;
    uint16_t height = 240;
    uint64_t start_us = 5'000'000;  ///< header start time
};

/// `events` (in time order) and trigger edges encoded behind a header for `shape`.
inline Recording encodeRecording(const Shape& shape, std::vector<Event2D> events,
                                 const std::vector<EventTriggerIn>& triggers = {}) {
    Recording rec;
    Evt3Encoder enc;
    size_t next_trigger = 0;
    for (size_t i = 0; i < events.size();) {
        size_t j = i;
        while (j < events.size() && events[j].timestamp == events[i].timestamp) ++j;
        while (next_trigger < triggers.size() && triggers[next_trigger].timestamp <= events[i].timestamp) {
            const auto& t = triggers[next_trigger++];
            enc.addTrigger(t.timestamp, t.id, t.polarity);
        }
        enc.addEvents(events.data() + i, events.data() + j);
        i = j;
    }
    for (; next_trigger < triggers.size(); ++next_trigger) {
        const auto& t = triggers[next_trigger];
        enc.addTrigger(t.timestamp, t.id, t.polarity);
    }
    rec.payload = enc.take();
    rec.events = std::move(events);
    rec.triggers = triggers;

    DvsFileInfo info;
    info.width = shape.width;
    info.height = shape.height;
    info.dvs_start_timestamp = shape.start_us;
    info.serial_number = "QX-EXTRACT";
    info.date = std::chrono::system_clock::now();
    rec.header = generateDvsFileHeader(info);
    return rec;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeFile(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// What a fresh decoder makes of a payload decoded from its start (whole words only).
struct Decoded {
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    uint64_t end_time = 0;
};

inline Decoded referenceDecode(const std::vector<uint8_t>& payload, uint64_t start_us) {
    Decoded out;
    auto decoder = DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"));
    decoder->setEventsStreamHandleCallback(
        [&](Event2D* b, Event2D* e) { out.events.insert(out.events.end(), b, e); });
    decoder->setTriggerInCallback([&](EventTriggerIn t) { out.triggers.push_back(t); });
    decoder->setCurrentTimestamp(start_us);
    const size_t whole = payload.size() & ~size_t(1);
    decoder->decode(payload.data(), payload.data() + whole);
    out.end_time = decoder->getCurrentTimestamp();
    return out;
}

/// Reads everything left by count, `chunk` events per call.
inline std::vector<Event2D> readAllByCount(DvsFileReader& reader, uint64_t chunk) {
    std::vector<Event2D> all;
    for (int guard = 0; guard < 100'000'000; ++guard) {
        auto got = reader.getNEvents(chunk);
        if (!got || got->empty()) break;
        all.insert(all.end(), got->begin(), got->end());
    }
    return all;
}

/// Reads everything left by time slices of `dt` microseconds until the end is passed.
inline std::vector<Event2D> readAllByTime(DvsFileReader& reader, uint64_t dt) {
    std::vector<Event2D> all;
    for (int guard = 0; guard < 100'000'000 && !reader.reachedEndOfEvents(); ++guard) {
        auto got = reader.getNTimeEvents(dt);
        if (got) all.insert(all.end(), got->begin(), got->end());
    }
    return all;
}

/// The number of events before the first one at or after `t`.
inline uint64_t eventsBefore(const std::vector<Event2D>& events, uint64_t t) {
    return static_cast<uint64_t>(
        std::lower_bound(events.begin(), events.end(), t,
                         [](const Event2D& e, uint64_t v) { return e.timestamp < v; }) -
        events.begin());
}

}  // namespace quorvex::test
