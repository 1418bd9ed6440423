#pragma once

// Where a RAW reader stands in its recording: the file, the decoder, the events decoded but not
// yet handed out, and the read position in events and in time.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/EventTypes.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/hal/Decoder.h"

namespace quorvex {

/// Events handed out into a vector that is reused from one retrieval to the next: the elements it
/// already has are overwritten (a plain copy), it grows only beyond them, and `finish` cuts it to
/// what was written.
class EventOutput {
public:
    explicit EventOutput(std::vector<Event2D>& events) : events_(events) {}
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Event2D& back() const { return events_[size_ - 1]; }
    void append(const Event2D* begin, const Event2D* end);
    void finish() { events_.resize(size_); }

private:
    std::vector<Event2D>& events_;
    size_t size_ = 0;
};

/// The reading side of a RawFileReader. The payload is read in blocks; a block is decoded a
/// piece at a time, as far as a request needs, so that the words after the request wait undecoded
/// and the events of the last piece beyond it wait as held events. Trigger edges go to the sink
/// as their words are decoded while reading; positioning and counting never decode an edge.
///
/// Not thread-safe: the reader serialises its use (the position counters may be read at any time).
class RawCursor {
public:
    using TriggerSink = std::function<void(EventTriggerIn trigger)>;

    RawCursor(std::unique_ptr<Decoder> decoder, uint64_t block_size);
    ~RawCursor();
    RawCursor(const RawCursor&) = delete;
    RawCursor& operator=(const RawCursor&) = delete;

    // --- The file ---------------------------------------------------------------------------
    /// Opens the recording for binary reading; false when it does not open.
    bool open(const std::string& path);
    /// The stream, for reading the header (it then stands at the data start).
    std::ifstream& stream() { return stream_; }
    uint64_t fileSize() const { return file_size_; }
    uint64_t blockSize() const { return block_size_; }
    uint64_t wordSize() const;
    /// The payload starts at `pos`; the decoder's time there is `seed`.
    void setDataStart(uint64_t pos, uint64_t seed);
    uint64_t dataStart() const { return data_start_; }
    void setFlipX(bool flip);
    /// True when the decoder is the EVT3 decoder the reader needs.
    bool hasDecoder() const { return evt3_ != nullptr; }
    const Decoder& decoder() const { return *decoder_; }
    /// The decoder's time at the data start.
    uint64_t seed() const { return seed_; }
    /// Reads up to n bytes at file position `pos` into `out`; returns how many came.
    size_t readAt(uint64_t pos, uint8_t* out, size_t n);
    /// A decoder of the same kind, for looking ahead without moving this one.
    std::unique_ptr<EVT3Decoder> scratchDecoder() const;
    /// From now on the trigger edges decoded while reading go to `sink`.
    void setTriggerSink(TriggerSink sink);

    // --- Counting, for the index ------------------------------------------------------------
    /// One block as `countBlocks` went over it.
    struct Block {
        uint64_t pos = 0;                ///< file position of its first byte
        const uint8_t* bytes = nullptr;  ///< its bytes
        uint64_t size = 0;               ///< bytes read (a trailing part word included)
        uint64_t events = 0;             ///< events of its whole words
        uint64_t time = 0;               ///< the decoder's time after it
    };
    /// Counts the whole words of the blocks from the data start (or from `from`, after
    /// restoreAt) to the end of the file, appending their trigger edges to `edges`, and calls
    /// `block` after each.
    void countBlocks(uint64_t from, std::vector<EventTriggerIn>* edges,
                     const std::function<void(const Block&)>& block);
    /// The events of the whole words of [from, to) and the time after them, counted from the
    /// state restoreAt(from, timestamp) gives.
    uint64_t countRange(uint64_t from, uint64_t to, uint64_t timestamp, uint64_t& end_time);

    // --- Positioning ------------------------------------------------------------------------
    /// Goes to `pos` with the decoder as decoding from the data start leaves it there, its time
    /// `timestamp` (the data start's seed at the data start). Nothing is held.
    void restoreAt(uint64_t pos, uint64_t timestamp);
    /// From a restored position, moves on to the first word that brings the time to `time` or
    /// beyond, counting the events before it into `events`. False when the file ends first.
    bool advanceToTime(uint64_t time, uint64_t& events);
    /// From a restored position, moves on past the `events` events that follow; the later events
    /// of the word that holds the last of them are held. False when the file ends first.
    bool advanceOverEvents(uint64_t events);
    /// The file position of the next word to decode.
    uint64_t position() const { return block_pos_ + next_; }
    /// The decoder's time.
    uint64_t decoderTime() const;

    // --- Reading ----------------------------------------------------------------------------
    size_t heldCount() const { return held_.size() - held_begin_; }
    /// The timestamp of the first held event; false when none is held.
    bool firstHeldTime(uint64_t& time) const;
    /// Moves the first n held events to the end of `out`.
    void takeHeld(EventOutput& out, size_t n);
    /// Moves the held events before `time` to the end of `out`; true when events at or after it
    /// stay held.
    bool takeHeldBefore(EventOutput& out, uint64_t time);
    void dropHeld();
    /// Decodes on until `out` holds n events, the rest of the last piece held. Decodes at least
    /// one piece; false when the file has ended and `out` is empty.
    bool readCount(EventOutput& out, uint64_t n);
    /// Decodes on until an event at or after `time` comes: the events before it go to `out`,
    /// it and the rest of its piece are held. False when the file has ended and `out` is empty.
    bool readUntil(EventOutput& out, uint64_t time);
    /// Copies the bytes [from, from + length) of the file to `out` (exceptions as for an
    /// extraction); the read position stays.
    void copyBytes(uint64_t from, uint64_t length, std::ostream& out);

    // --- The read position in events and time (readable from any thread) ----------------------
    std::atomic<uint64_t> event_num{0};
    std::atomic<uint64_t> timestamp{0};

private:
    enum class Route : uint8_t { Count, Until, Skip };

    /// Reads the block at the read position; false at the end of the file.
    bool loadBlock();
    /// Decodes about `bytes` more of the block (at least a word); returns how many, 0 at the end of
    /// the file.
    uint64_t decodePiece(size_t bytes);
    void onEvents(Event2D* begin, Event2D* end);
    void compactHeld();

    std::unique_ptr<Decoder> decoder_;
    EVT3Decoder* evt3_ = nullptr;
    std::ifstream stream_;
    uint64_t file_size_ = 0;
    uint64_t block_size_;
    uint64_t data_start_ = 0;
    uint64_t seed_ = 0;

    // The block: bytes [next_, size_) of block_ wait to be decoded; block_[0] is at block_pos_.
    std::vector<uint8_t> block_;
    uint64_t block_pos_ = 0;
    size_t next_ = 0;
    size_t size_ = 0;
    uint64_t read_size_;  ///< bytes the next read asks for (grows to a block)

    std::vector<Event2D> held_;
    size_t held_begin_ = 0;  ///< held_ before this index is already handed out

    // Where the decoder's events go.
    Route route_ = Route::Count;
    EventOutput* out_ = nullptr;
    uint64_t limit_ = 0;
    bool reached_ = false;              ///< an event at or after the Until limit came
    uint64_t bytes_per_event_16_ = 48;  ///< sixteenths of a byte per event lately, for sizing pieces
};

}  // namespace quorvex
