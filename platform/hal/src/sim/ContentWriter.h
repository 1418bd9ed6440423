#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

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

    /// The stream (re)starts here: with `exposure`, the words from now on carry its exposure
    /// edges (and `faults` may leave some out); without, none. False when this content cannot
    /// carry exposure edges.
    virtual bool beginRun(const FrameSourceConfig* exposure, Faults* faults) {
        (void)faults;
        return exposure == nullptr;
    }
    /// Exposure slots passed so far (edges written or left out); the first slot of the run.
    virtual uint64_t exposureSlots() const { return 0; }
    virtual uint64_t runFirstSlot() const { return 0; }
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
