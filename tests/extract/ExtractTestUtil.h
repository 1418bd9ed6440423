#pragma once

// Recordings for the extraction and export tests: a dense random recording whose every time step
// starts a new row (so that a cut anywhere decodes without the rows before it), and reference
// positions and pictures computed without the reader.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../reader/ReaderTestUtil.h"
#include "quorvex/EventTypes.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/DvsFileInfo.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex::test {

/// `per_step` events every `step_us` from the shape's start for `duration_us`, in short runs of
/// neighbouring pixels; each step's first run is on another row than the step before ended on.
inline Recording denseRecording(const Shape& shape, uint64_t duration_us, uint32_t step_us, uint32_t per_step,
                                uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::vector<Event2D> events;
    events.reserve(static_cast<size_t>(duration_us / step_us * per_step));
    uint16_t row = 0;
    for (uint64_t t = shape.start_us; t < shape.start_us + duration_us; t += step_us) {
        row = static_cast<uint16_t>((row + 1 + rng() % (shape.height - 1)) % shape.height);
        for (uint32_t n = 0; n < per_step;) {
            if (n > 0 && rng() % 3 == 0) row = static_cast<uint16_t>(rng() % shape.height);
            const uint32_t run = std::min<uint32_t>(1 + rng() % 16, per_step - n);
            const uint16_t x0 = static_cast<uint16_t>(rng() % (shape.width - run));
            const uint8_t pol = static_cast<uint8_t>(rng() % 2);
            for (uint32_t i = 0; i < run; ++i, ++n)
                events.emplace_back(static_cast<uint16_t>(x0 + i), row, pol, t);
        }
    }
    return encodeRecording(shape, std::move(events));
}

/// Payload offset of the first word after which a fresh decoder, started at `start_us`, has
/// reached `t` (the payload size when none does).
inline uint64_t positionOfTime(const std::vector<uint8_t>& payload, uint64_t start_us, uint64_t t) {
    auto decoder = DecoderFactory::createUniqueDecoder(RawEventStreamFormat("EVT3;height=720;width=1280"));
    decoder->setCurrentTimestamp(start_us);
    if (start_us >= t) return 0;
    for (uint64_t off = 0; off + 2 <= payload.size(); off += 2) {
        decoder->decodeTimeOnly(payload.data() + off, payload.data() + off + 2);
        if (decoder->getCurrentTimestamp() >= t) return off;
    }
    return payload.size();
}

inline std::vector<Event2D> eventsIn(const std::vector<Event2D>& events, uint64_t from, uint64_t to) {
    std::vector<Event2D> out;
    for (const auto& e : events)
        if (e.timestamp >= from && e.timestamp < to) out.push_back(e);
    return out;
}

/// The picture of one slice: grey ground, white dots for events with polarity, black without.
inline std::vector<uint8_t> expectedPicture(uint16_t width, uint16_t height,
                                            const std::vector<Event2D>& events) {
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3, 112);
    for (const auto& e : events) {
        if (e.x >= width || e.y >= height) continue;
        const uint8_t v = e.polarity ? 255 : 0;
        uint8_t* p = &bgr[(static_cast<size_t>(e.y) * width + e.x) * 3];
        p[0] = p[1] = p[2] = v;
    }
    return bgr;
}

inline bool sameEvent(const Event2D& a, const Event2D& b) {
    return a.x == b.x && a.y == b.y && (a.polarity != 0) == (b.polarity != 0) && a.timestamp == b.timestamp;
}

inline size_t firstMismatch(const std::vector<Event2D>& a, const std::vector<Event2D>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (!sameEvent(a[i], b[i])) return i;
    return a.size() == b.size() ? SIZE_MAX : n;
}

}  // namespace quorvex::test
