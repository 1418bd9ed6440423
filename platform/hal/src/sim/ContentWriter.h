#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

struct FrameRun;

/// Writes the words of one event source into raw buffers, continuing where the last buffer ended.
class ContentWriter {
public:
    virtual ~ContentWriter() = default;
    /// Writes at most `capacity_words` words into `out` holding at most `max_events` events
    /// (Payload content may pass it by one word) and adds the events written to `events`.
    /// Returns the number of words written.
    virtual size_t fill(uint8_t* out, size_t capacity_words, uint64_t max_events, uint64_t& events) = 0;
    /// True once the configured number of events was written.
    virtual bool finished() const = 0;
    /// At most how many words fill() needs for `events` events (so a small paced buffer does
    /// not have to be made as large as a full one).
    virtual size_t wordsFor(uint64_t events) const = 0;

    /// Whether the content's words carry device time that the device clock can follow (and
    /// that skipTo can move on), and so exposure edges.
    virtual bool timed() const { return false; }
    /// Device time of the next word (timed content).
    virtual uint64_t time() const { return 0; }
    /// Device time passed without words up to `t` (the event output was off): the content goes
    /// on from there, its sequence unbroken, and the edges before it are not sent.
    virtual void skipTo(uint64_t t) { (void)t; }
    /// The frame sensor's run for the words from now on (none: no exposure edges); `faults`
    /// may leave some out.
    virtual void setRun(const FrameRun* run, Faults* faults) {
        (void)run;
        (void)faults;
    }
    /// The run the exposure edges written belong to, and how many were written since the last
    /// call.
    virtual uint64_t runGeneration() const { return 0; }
    virtual uint64_t takeExposureEdgesSent() { return 0; }
};

/// The writer for `events` on a device of `device`'s geometry; empty when the configuration
/// yields nothing to send (logged).
std::unique_ptr<ContentWriter> makeContentWriter(const EventSourceConfig& events,
                                                 const SimCameraConfig& device);

/// One little-endian 16-bit word.
inline void putWord(uint8_t* p, uint16_t word) {
#if defined(__BYTE_ORDER__) && (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    word = static_cast<uint16_t>((word >> 8) | (word << 8));
#endif
    std::memcpy(p, &word, sizeof word);
}

/// Two words at once: the low half first.
inline void putPair(uint8_t* p, uint32_t pair) {
#if defined(__BYTE_ORDER__) && (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    pair = ((pair & 0x00FF00FFu) << 8) | ((pair >> 8) & 0x00FF00FFu);
#endif
    std::memcpy(p, &pair, sizeof pair);
}

/// Four words at once: the low 16 bits first.
inline void putQuad(uint8_t* p, uint64_t quad) {
    putPair(p, static_cast<uint32_t>(quad));
    putPair(p + 4, static_cast<uint32_t>(quad >> 32));
}

inline uint16_t getWord(const uint8_t* p) {
    uint16_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    word = static_cast<uint16_t>((word >> 8) | (word << 8));
#endif
    return word;
}

}  // namespace quorvex::sim
