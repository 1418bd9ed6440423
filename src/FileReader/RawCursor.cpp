/*
 * Reads a recording's payload in blocks and feeds whole words to the decoder, whose events come
 * back through `onEvents` during the decode call. There `route_` and `limit_` decide which go to
 * the caller's output, which are held for a later request and which are dropped, so both must be
 * set before a piece is decoded. A position change through `restoreAt` empties the block and the
 * held events. Counting then moves `next_` over words without producing events, and reading goes
 * on from the same `position()`.
 */
#include "FileReader/RawCursor.h"

#include <algorithm>
#include <stdexcept>

#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/hal/Evt3Restart.h"

namespace quorvex {
namespace {

using raw_reader::saturatingAdd;

/// Bytes decoded at a time while reading by time; reading by count sizes each piece to the events
/// it still needs, within these bounds, so that few events are decoded beyond a request.
constexpr size_t kPieceBytes = 8192;
constexpr size_t kMinPieceBytes = 512;
constexpr size_t kMaxPieceBytes = 65536;
/// Bytes read first after a position change.
constexpr uint64_t kFirstReadBytes = 16384;
/// Bytes copied per read and write of an extraction.
constexpr uint64_t kCopyChunk = 0x100000;

}  // namespace

// `evt3_` is a second, non-owning view of the decoder and stays null for another decoder type. It
// is taken from `decoder_`, which is declared before it, because the parameter is already moved
// from by then.
RawCursor::RawCursor(std::unique_ptr<Decoder> decoder, uint64_t block_size)
    : decoder_(std::move(decoder)),
      evt3_(dynamic_cast<EVT3Decoder*>(decoder_.get())),
      block_size_(block_size),
      block_(static_cast<size_t>(block_size)),
      read_size_(kFirstReadBytes) {
    // The callback keeps `this`, so the cursor must stay at one address as long as the decoder
    // lives; this is why copying is deleted.
    if (decoder_)
        decoder_->setEventsStreamHandleCallback(
            [this](Event2D* begin, Event2D* end) { onEvents(begin, end); });
}

RawCursor::~RawCursor() {
    if (stream_.is_open()) stream_.close();
}

bool RawCursor::open(const std::string& path) {
    stream_.open(path, std::ios::in | std::ios::binary);
    if (!stream_.is_open()) return false;
    stream_.seekg(0, std::ios::end);
    const std::streamoff size = stream_.tellg();
    // A failed `tellg` gives -1, which counts as an empty file.
    file_size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    stream_.clear();
    stream_.seekg(0, std::ios::beg);
    return true;
}

uint64_t RawCursor::wordSize() const {
    const size_t w = decoder_ ? decoder_->getBytesPerWord() : 0;
    // Never 0, since callers divide by it.
    return w == 0 ? 1 : w;
}

void RawCursor::setDataStart(uint64_t pos, uint64_t seed) {
    data_start_ = pos;
    seed_ = seed;
}

void RawCursor::setFlipX(bool flip) {
    if (decoder_) decoder_->setFlipX(flip);
}

// Moves the shared stream but not the read position: `loadBlock` seeks to `position()` before each
// read. The flags are cleared before, as a failed stream would refuse the seek, and after, as a
// short read at the end of the file sets them.
size_t RawCursor::readAt(uint64_t pos, uint8_t* out, size_t n) {
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(pos), std::ios::beg);
    stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    const auto got = static_cast<size_t>(stream_.gcount());
    stream_.clear();
    return got;
}

std::unique_ptr<EVT3Decoder> RawCursor::scratchDecoder() const {
    // Takes over the sensor size and none of the time or position reached so far.
    return evt3_ ? std::make_unique<EVT3Decoder>(evt3_->width(), evt3_->height()) : nullptr;
}

void RawCursor::setTriggerSink(TriggerSink sink) {
    if (decoder_) decoder_->setTriggerInCallback(std::move(sink));
}

uint64_t RawCursor::decoderTime() const { return decoder_ ? decoder_->getCurrentTimestamp() : 0; }

// Needs the EVT3 decoder. The stream is positioned once and then read on, so `block` must not move
// it, and `Block::bytes` holds good only during the call, because the next read overwrites the
// buffer. Decoder state carries over from block to block, which needs a block size that is a
// multiple of the word size.
void RawCursor::countBlocks(uint64_t from, std::vector<EventTriggerIn>* edges,
                            const std::function<void(const Block&)>& block) {
    const uint64_t w = wordSize();
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(from), std::ios::beg);
    Block b;
    b.pos = from;
    b.bytes = block_.data();
    while (true) {
        stream_.read(reinterpret_cast<char*>(block_.data()), static_cast<std::streamsize>(block_size_));
        b.size = static_cast<uint64_t>(stream_.gcount());
        // A short last read sets the stream's fail flag, so the read after it yields 0 bytes and
        // ends the loop.
        if (b.size == 0) break;
        const uint64_t whole = b.size - b.size % w;
        b.events = evt3_->countEventData(block_.data(), block_.data() + whole, {}, edges).events;
        b.time = decoder_->getCurrentTimestamp();
        block(b);
        b.pos += b.size;
    }
    // The block buffer now holds other bytes: the next read starts afresh.
    block_pos_ = b.pos;
    next_ = size_ = 0;
}

uint64_t RawCursor::countRange(uint64_t from, uint64_t to, uint64_t timestamp, uint64_t& end_time) {
    restoreAt(from, timestamp);
    const uint64_t w = wordSize();
    uint64_t events = 0;
    // `loadBlock` may read beyond `to`; the bytes counted are cut to the range, and those after it
    // stay waiting in the block.
    while (position() < to && loadBlock()) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(size_ - next_, to - position()));
        const size_t whole = static_cast<size_t>(len - len % w);
        events = saturatingAdd(events,
                               decoder_->countEvents(block_.data() + next_, block_.data() + next_ + whole));
        next_ += whole;
        // With 2-byte words and 3 bytes left before `to`, 2 are counted and 1 remains. Going round
        // again would count 0 bytes each time and never end.
        if (whole < len) break;
    }
    end_time = decoder_->getCurrentTimestamp();
    return events;
}

// At or before the data start, `timestamp` is ignored in favour of `seed_`. The restart is given
// the stream and may move it, which does no harm as the next read seeks. An empty block at `pos`
// makes `position()` equal `pos`, and the small first read size applies again.
void RawCursor::restoreAt(uint64_t pos, uint64_t timestamp) {
    dropHeld();
    read_size_ = kFirstReadBytes;
    Evt3Restart::restart(*decoder_, stream_, data_start_, pos, pos <= data_start_ ? seed_ : timestamp);
    block_pos_ = pos;
    next_ = size_ = 0;
}

// Returns at once while bytes wait. A part word cut off at the end of the file is read again by
// the next call, which then finds no whole word and returns false.
bool RawCursor::loadBlock() {
    if (next_ < size_) return true;
    const uint64_t pos = position();
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(pos), std::ios::beg);
    // After a position change the reads grow to a block: a short request reads little.
    const uint64_t want = std::min(read_size_, block_size_);
    // With a 64 KiB block the reads are 16384, 32768, 65536 and then 65536 bytes each.
    read_size_ = std::min(2 * read_size_, block_size_);
    stream_.read(reinterpret_cast<char*>(block_.data()), static_cast<std::streamsize>(want));
    const auto n = static_cast<size_t>(stream_.gcount());
    // Only whole words are decoded: a trailing part word at the end of the file never is.
    const size_t whole = static_cast<size_t>(n - n % wordSize());
    block_pos_ = pos;
    next_ = 0;
    size_ = whole;
    return whole > 0;
}

// Adds to `events` instead of setting it, so a caller can start from a bookmark's count.
bool RawCursor::advanceToTime(uint64_t time, uint64_t& events) {
    EVT3Decoder::CountLimit limit;
    limit.time = time;
    while (loadBlock()) {
        const auto counted =
            evt3_->countEventData(block_.data() + next_, block_.data() + size_, limit, nullptr);
        events = saturatingAdd(events, counted.events);
        next_ += counted.bytes;
        // Counting that stops inside the block has met the limit; a block used up to its end means
        // the time is still to come.
        if (next_ < size_) return true;
    }
    return false;
}

bool RawCursor::advanceOverEvents(uint64_t events) {
    EVT3Decoder::CountLimit limit;
    limit.events = events;
    while (loadBlock()) {
        const auto counted =
            evt3_->countEventData(block_.data() + next_, block_.data() + size_, limit, nullptr);
        next_ += counted.bytes;
        // The limit shrinks by what each block held, so it is the number still to pass when the
        // loop goes on.
        limit.events -= counted.events;
        if (next_ < size_) {
            // The word that holds the last of them: its events after it are held.
            route_ = Route::Skip;
            limit_ = limit.events;
            const size_t w = static_cast<size_t>(wordSize());
            decoder_->decode(block_.data() + next_, block_.data() + next_ + w);
            next_ += w;
            return true;
        }
    }
    return false;
}

bool RawCursor::firstHeldTime(uint64_t& time) const {
    if (heldCount() == 0) return false;
    time = held_[held_begin_].timestamp;
    return true;
}

// With 100 elements in the vector, 90 of them written, and 25 to add, 10 are overwritten and 15
// inserted. The source must not lie in the same vector, as the insertion may move its memory.
void EventOutput::append(const Event2D* begin, const Event2D* end) {
    const auto n = static_cast<size_t>(end - begin);
    const size_t reuse = std::min(n, events_.size() - size_);
    std::copy(begin, begin + reuse, events_.begin() + static_cast<std::ptrdiff_t>(size_));
    events_.insert(events_.end(), begin + reuse, end);
    size_ += n;
}

void RawCursor::takeHeld(EventOutput& out, size_t n) {
    n = std::min(n, heldCount());
    const Event2D* first = held_.data() + held_begin_;
    out.append(first, first + n);
    held_begin_ += n;
    compactHeld();
}

// Relies on held events being in time order. For held times 5, 7, 7, 9 and `time` 7, the 5 is
// moved and the other three stay.
bool RawCursor::takeHeldBefore(EventOutput& out, uint64_t time) {
    if (heldCount() == 0) return false;
    Event2D* first = held_.data() + held_begin_;
    Event2D* split = binarySearchTimestamp(time, first, held_.data() + held_.size());
    takeHeld(out, static_cast<size_t>(split - first));
    return heldCount() > 0;
}

void RawCursor::dropHeld() {
    // Clearing keeps the vector's memory for the next held events.
    held_.clear();
    held_begin_ = 0;
}

// Events handed out stay in front of `held_begin_` until the last one is taken, so that a partial
// take shifts nothing.
void RawCursor::compactHeld() {
    if (held_begin_ == held_.size()) dropHeld();
}

uint64_t RawCursor::decodePiece(size_t bytes) {
    if (!loadBlock()) return 0;
    const uint64_t w = wordSize();
    // Rounded down to whole words, but at least one, so that each call makes progress, and at most
    // what waits in the block.
    const size_t len = std::min(std::max<size_t>(bytes - bytes % w, w), size_ - next_);
    decoder_->decode(block_.data() + next_, block_.data() + next_ + len);
    next_ += len;
    return len;
}

// New events go straight to `out`, so events already held must be taken first or the order breaks.
// With `n` already reached, one piece is still decoded and held whole.
bool RawCursor::readCount(EventOutput& out, uint64_t n) {
    route_ = Route::Count;
    out_ = &out;
    limit_ = n;
    do {
        const size_t before = out.size() + heldCount();
        const uint64_t need = n > out.size() ? n - out.size() : 0;
        // A tenth more than the estimate: a second piece costs more than a few held events.
        const uint64_t want = std::min<uint64_t>(need, kMaxPieceBytes) * bytes_per_event_16_ * 11 / 160;
        const uint64_t len = decodePiece(static_cast<size_t>(
            std::min<uint64_t>(std::max<uint64_t>(want, kMinPieceBytes), kMaxPieceBytes)));
        if (len == 0) break;
        // Bytes per event of this stretch in sixteenths, for the size of the next piece.
        const uint64_t events = out.size() + heldCount() - before;
        // 4096 bytes that gave 2048 events make 32, or 2 bytes per event. A piece without events
        // counts as 256, so the next one is large.
        bytes_per_event_16_ =
            std::max<uint64_t>(1, std::min<uint64_t>(256, events > 0 ? 16 * len / events : 256));
    } while (out.size() < n);
    out_ = nullptr;
    return !out.empty();
}

bool RawCursor::readUntil(EventOutput& out, uint64_t time) {
    route_ = Route::Until;
    out_ = &out;
    // Here `limit_` is a time; for the other two routes it is a number of events.
    limit_ = time;
    reached_ = false;
    while (!reached_ && decodePiece(kPieceBytes) > 0) {
    }
    out_ = nullptr;
    return !out.empty();
}

// May run several times for one piece, so progress is kept in members and not in locals. The Until
// route reads the last event of the batch, which must therefore not be empty.
void RawCursor::onEvents(Event2D* begin, Event2D* end) {
    switch (route_) {
        case Route::Count: {
            const uint64_t need = out_ && out_->size() < limit_ ? limit_ - out_->size() : 0;
            Event2D* split = begin + static_cast<std::ptrdiff_t>(std::min<uint64_t>(need, end - begin));
            if (out_) out_->append(begin, split);
            held_.insert(held_.end(), split, end);
            return;
        }
        case Route::Until: {
            Event2D* split = end;
            if (reached_) {
                split = begin;
            } else if ((end - 1)->timestamp >= limit_) {
                split = binarySearchTimestamp(limit_, begin, end);
                reached_ = true;
            }
            if (out_) out_->append(begin, split);
            held_.insert(held_.end(), split, end);
            return;
        }
        case Route::Skip: {
            const auto count = static_cast<uint64_t>(end - begin);
            // A limit of 5 over batches of 3 and 4 drops 3, then 2, and holds the last 2.
            const uint64_t skip = std::min(limit_, count);
            limit_ -= skip;
            held_.insert(held_.end(), begin + static_cast<std::ptrdiff_t>(skip), end);
            return;
        }
    }
}

void RawCursor::copyBytes(uint64_t from, uint64_t length, std::ostream& out) {
    std::vector<uint8_t> chunk;
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(from), std::ios::beg);
    while (length > 0) {
        const uint64_t n = std::min(length, kCopyChunk);
        chunk.resize(static_cast<size_t>(n));
        stream_.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(n));
        // A range that runs past the end of the file ends here, with the chunks before it already
        // written.
        if (static_cast<uint64_t>(stream_.gcount()) != n)
            throw std::runtime_error("Failed to read the expected number of bytes from the input file.");
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        if (!out.good())
            throw std::runtime_error("Failed to write the expected number of bytes to the output file.");
        length -= n;
    }
    stream_.clear();
}

}  // namespace quorvex
