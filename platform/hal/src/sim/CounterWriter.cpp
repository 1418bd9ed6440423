#include "CounterWriter.h"

#include <algorithm>

#include "VectorGroups.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex::sim {

namespace {

using E = Evt3Encoder;

constexpr uint16_t timeHigh(uint64_t t) {
    return E::word(E::EVT_TIME_HIGH, static_cast<uint16_t>((t >> 12) & 0xFFF));
}
constexpr uint16_t timeLow(uint64_t t) { return E::word(E::EVT_TIME_LOW, static_cast<uint16_t>(t & 0xFFF)); }

}  // namespace

CounterWriter::CounterWriter(const Params& params)
    : width_(std::max<uint32_t>(params.width, 1)),
      height_(std::max<uint32_t>(params.height, 1)),
      per_us_(std::max<uint32_t>(params.events_per_microsecond, 1)),
      total_(params.total_events),
      mirror_(params.mirror_x),
      edges_(params.start_timestamp, params.trigger_period_us) {
    next_.t = params.start_timestamp;
    if (!mirror_ && per_us_ >= kVectorMinEvents && per_us_ <= 12) runs_.emplace(per_us_);
}

void CounterWriter::skipTo(uint64_t t) {
    // The sequence goes on with its next event, at the new time and at the start of its
    // microsecond.
    if (t <= next_.t) return;
    next_.t = t;
    next_.sub = 0;
    edges_.skipTo(t);
}

size_t CounterWriter::fill(uint8_t* out, size_t capacity_words, uint64_t max_events, uint64_t& events) {
    const uint32_t width = width_, height = height_, per_us = per_us_;
    const uint64_t total = total_;
    const bool mirror = mirror_;
    Position s = next_;
    // The time of the next trigger edge, kept here for the tight loops.
    uint64_t next_edge = edges_.nextTime();

    uint8_t* p = out;
    uint8_t* const end = out + 2 * capacity_words;
    auto emit = [&p](uint16_t w) {
        putWord(p, w);
        p += 2;
    };
    auto column = [&](uint32_t x) { return mirror ? width - 1 - x : x; };
    // A run never crosses the end of a row; the microsecond ends with the run when it is full.
    auto nextRow = [&](uint32_t n) {
        s.k += n;
        s.x += n;
        if (s.x == width) {
            s.x = 0;
            if (++s.y == height) {
                s.y = 0;
                s.polarity ^= 1;
            }
        }
    };

    // What the words of this buffer have set so far.
    bool time_set = false;
    uint64_t time = 0;
    bool row_set = false;
    uint32_t row = 0;
    uint64_t done = 0;

    while (done < max_events && !(total != 0 && s.k >= total)) {
        uint64_t limit = max_events - done;
        if (total != 0) limit = std::min(limit, total - s.k);
        const size_t room = static_cast<size_t>(end - p) / 2;

        // One event per microsecond on a row and in an epoch already written: a plain loop of
        // EVT_TIME_LOW / EVT_ADDR_X pairs up to the row's end, the epoch's end or the next edge.
        if (per_us == 1 && time_set && row_set && row == s.y && (time >> 12) == (s.t >> 12) &&
            next_edge > s.t) {
            uint64_t m = std::min<uint64_t>(width - s.x, 4096 - (s.t & 0xFFF));
            m = std::min<uint64_t>(m, limit);
            m = std::min<uint64_t>(m, room / 2);
            m = std::min<uint64_t>(m, next_edge - s.t);
            if (m == 0) break;  // the buffer is full
            // Each pair is one 32-bit little-endian value: the time low word, then the column
            // word; from one event to the next the time rises by one and the column moves by one.
            const uint32_t col0 =
                E::word(E::EVT_ADDR_X, static_cast<uint16_t>((s.polarity << 11) | column(s.x)));
            const uint32_t pair0 = timeLow(s.t) | (col0 << 16);
            const uint32_t step = mirror ? 0xFFFF0001u : 0x00010001u;
            const auto n = static_cast<uint32_t>(m);
            for (uint32_t i = 0; i < n; ++i) putPair(p + 4 * size_t{i}, pair0 + i * step);
            p += 4 * size_t{n};
            time = s.t + n - 1;
            s.t += n;
            nextRow(n);
            done += n;
            continue;
        }

        // Whole microseconds on a row and in an epoch already written: each microsecond is
        // EVT_TIME_LOW and its events (single events, or vector groups where enough of them
        // share a group).
        if (s.sub == 0 && time_set && row_set && row == s.y && (time >> 12) == (s.t >> 12) &&
            next_edge > s.t) {
            const bool singles = mirror || per_us < kVectorMinEvents;
            const size_t words_per_us = singles ? 1 + per_us
                                        : runs_ ? MicrosecondRuns::kWordsAtMost
                                                : 1 + runWordsAtMost(per_us);
            uint64_t m = std::min<uint64_t>((width - s.x) / per_us, 4096 - (s.t & 0xFFF));
            m = std::min<uint64_t>(m, limit / per_us);
            m = std::min<uint64_t>(m, room / words_per_us);
            m = std::min<uint64_t>(m, next_edge - s.t);
            if (m > 0) {
                const auto pol = static_cast<uint16_t>(s.polarity << 11);
                const auto low0 = timeLow(s.t);
                const auto n = static_cast<uint32_t>(m);
                if (per_us == 2) {
                    // Column words run down when mirrored, up otherwise.
                    const uint16_t col0 = E::word(E::EVT_ADDR_X, static_cast<uint16_t>(pol | column(s.x)));
                    const int dir = mirror ? -1 : 1;
                    for (uint32_t j = 0; j < n; ++j) {
                        const int col = col0 + dir * static_cast<int>(2 * j);
                        emit(static_cast<uint16_t>(low0 + j));
                        emit(static_cast<uint16_t>(col));
                        emit(static_cast<uint16_t>(col + dir));
                    }
                } else if (singles) {
                    for (uint32_t j = 0; j < n; ++j) {
                        emit(static_cast<uint16_t>(low0 + j));
                        for (uint32_t i = 0; i < per_us; ++i) {
                            emit(E::word(E::EVT_ADDR_X,
                                         static_cast<uint16_t>(pol | column(s.x + j * per_us + i))));
                        }
                    }
                } else if (runs_) {
                    p = runs_->put(p, s.x, pol, static_cast<uint32_t>(s.t & 0xFFF), n);
                } else {
                    for (uint32_t j = 0; j < n; ++j) {
                        emit(static_cast<uint16_t>(low0 + j));
                        uint32_t run = per_us;
                        p = putRun(p, pol, s.x + j * per_us, run, words_per_us - 1);
                    }
                }
                time = s.t + n - 1;
                s.t += n;
                nextRow(n * per_us);
                done += uint64_t{n} * per_us;
                continue;
            }
        }

        // The general step: one run of events at one time on one row.
        uint64_t n = std::min<uint64_t>(width - s.x, per_us - s.sub);
        n = std::min(n, limit);
        const bool new_time = !time_set || time != s.t;
        const bool new_high = !time_set || (time >> 12) != (s.t >> 12);
        const size_t edges = new_time && next_edge <= s.t ? edges_.countDue(s.t) : 0;
        const bool new_row = !row_set || row != s.y;
        const size_t head = size_t{new_high} + size_t{new_time} + edges + size_t{new_row};
        if (room <= head) break;
        const size_t avail = room - head;
        if (mirror) n = std::min<uint64_t>(n, avail);

        if (new_high) emit(timeHigh(s.t));
        if (new_time) emit(timeLow(s.t));
        time_set = true;
        time = s.t;
        if (edges != 0) {
            uint16_t words[EdgeSchedule::kMaxDue];
            const size_t n = edges_.take(s.t, words);
            for (size_t i = 0; i < n; ++i) emit(words[i]);
            next_edge = edges_.nextTime();
        }
        if (new_row) emit(E::word(E::EVT_ADDR_Y, static_cast<uint16_t>(s.y & 0x7FF)));
        row_set = true;
        row = s.y;

        const auto pol = static_cast<uint16_t>(s.polarity << 11);
        auto count = static_cast<uint32_t>(n);
        if (mirror) {
            // Mirrored columns fall along the run, so they go out as single events.
            for (uint32_t i = 0; i < count; ++i) {
                emit(E::word(E::EVT_ADDR_X, static_cast<uint16_t>(pol | column(s.x + i))));
            }
        } else {
            p = putRun(p, pol, s.x, count, avail);
        }
        nextRow(count);
        s.sub += count;
        if (s.sub == per_us) {
            s.sub = 0;
            ++s.t;
        }
        done += count;
    }
    next_ = s;
    events += done;
    return static_cast<size_t>(p - out) / 2;
}

}  // namespace quorvex::sim
