/*
 * Writes and reads the side file that stores a recording's bookmarks. encode() builds the whole
 * file in memory and appends the CRC last. read() passes the stream through a CrcReader, which
 * checksums bytes as they are taken, first for the text part, then for the records, then for
 * whatever is left. Record errors and the checksum are reported separately, so a bad record does
 * not stop the CRC check.
 */
#include "FileReader/BookmarkFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace quorvex::bookmark_file {
namespace {

// Each entry is the CRC of a single byte, made by eight shifts with 0x07 XORed in whenever the top
// bit falls out. For i = 1, seven shifts reach 0x80 and the eighth leaves 0x07.
constexpr std::array<uint8_t, 256> makeCrcTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80) ? ((reg << 1) ^ 0x07) & 0xFF : (reg << 1) & 0xFF;
        table[i] = static_cast<uint8_t>(reg);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kCrcTable = makeCrcTable();

// Appends sizeof(T) bytes, lowest first, whatever the host's byte order: 0x1234 as uint16_t
// becomes 34 12. The template argument thus fixes the width in the file, which is why callers
// spell it out.
template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

// The inverse of put(); the caller must have sizeof(T) bytes at p.
template <typename T>
T get(const uint8_t* p) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<T>(v);
}

/// The bytes of a stream up to a budget, read through a buffer, with the CRC-8 of all that was
/// taken.
class CrcReader {
public:
    CrcReader(std::istream& in, uint64_t size) : in_(in), unread_(size), buffer_(64 * 1024) {}

    // Counts both the bytes not yet fetched from the stream and those waiting in the buffer.
    uint64_t remaining() const { return unread_ + (end_ - pos_); }
    uint8_t crc() const { return crc_; }

    /// Takes n bytes; false when fewer remain or the stream ends early.
    bool read(uint8_t* out, uint64_t n) {
        // Refuses before taking anything, so a request that is too large leaves position and CRC
        // unchanged.
        if (n > remaining()) return false;
        while (n > 0) {
            if (pos_ == end_ && !refill()) return false;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
            std::memcpy(out, buffer_.data() + pos_, take);
            consume(take);
            out += take;
            n -= take;
        }
        return true;
    }
    /// The bytes up to, not including, the first 0x00 among the next `max`; the 0x00 is taken
    /// too. False when there is none.
    bool readText(std::string& text, size_t max) {
        text.clear();
        // The terminator must lie within the first max bytes, so the text can have at most max - 1
        // characters. On failure the text keeps what was read up to then, and read() still parses
        // it.
        while (text.size() < max) {
            if (pos_ == end_ && !refill()) return false;
            const uint8_t* begin = buffer_.data() + pos_;
            const size_t look = std::min(end_ - pos_, max - text.size());
            const auto* zero = static_cast<const uint8_t*>(std::memchr(begin, 0, look));
            const size_t take = zero ? static_cast<size_t>(zero - begin) : look;
            text.append(reinterpret_cast<const char*>(begin), take);
            consume(zero ? take + 1 : take);
            if (zero) return true;
        }
        return false;
    }
    /// Takes everything left; false when the stream ends early.
    bool drain() {
        while (remaining() > 0) {
            if (pos_ == end_ && !refill()) return false;
            consume(end_ - pos_);
        }
        return true;
    }

private:
    // Overwrites the buffer from its start, so it may be called only when pos_ has reached end_.
    // It never asks for more than the budget, which leaves the trailing CRC byte in the stream for
    // read().
    bool refill() {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(unread_, buffer_.size()));
        if (want == 0) return false;
        in_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(want));
        const auto got = static_cast<size_t>(in_.gcount());
        pos_ = 0;
        end_ = got;
        unread_ -= got;
        if (got < want) unread_ = 0;  // the stream ended early: nothing more to come
        return got > 0;
    }
    // Every byte taken goes through here, the 0x00 after the text included; moving pos_ in any
    // other way would leave bytes out of the CRC.
    void consume(size_t n) {
        crc_ = crc8(buffer_.data() + pos_, n, crc_);
        pos_ += n;
    }

    std::istream& in_;
    uint64_t unread_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    uint8_t crc_ = 0;
};

/// The records after the separator; an empty string when they are sound, else why not.
std::string readRecords(CrcReader& reader, const Limits& limits, RawFileReader::BookmarkMap& map) {
    if (limits.data_start > limits.file_size || limits.word_size == 0 || limits.block_size == 0)
        return "the raw file has no valid payload";
    const uint64_t payload = limits.file_size - limits.data_start;
    const uint64_t max_words = payload / limits.word_size;
    // At most one bookmark per block, plus the first and the end-of-file bookmark.
    const uint64_t max_records = payload / limits.block_size + 2;
    // An EVT3 word yields at most 12 events; an edge takes a word of its own.
    const uint64_t max_events = max_words * 12;

    uint8_t head[8];
    if (!reader.read(head, 8)) return "the record count is missing";
    const uint64_t count = get<uint64_t>(head);
    if (count == 0) return "the side file holds no bookmark";
    // Dividing the remaining bytes avoids the overflow that multiplying an arbitrary 64-bit count
    // by the record size could cause.
    if (count > reader.remaining() / kRecordSize || count > max_records)
        return "the record count exceeds what the files can hold";

    RawFileReader::BookmarkMap records;
    uint64_t total_edges = 0;
    uint64_t prev_pos = 0;
    uint64_t prev_key = 0;
    uint64_t prev_count = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t rec[kRecordSize];
        if (!reader.read(rec, kRecordSize)) return "a record is cut short";
        RawFileReader::Bookmark mark;
        // Offsets follow the packed layout: key 0, position 8, status 16, timestamp 17, count 25,
        // edge count 29, end 37. The status byte is not looked at.
        const uint64_t key = get<uint64_t>(rec);
        mark.file_pos = get<uint64_t>(rec + 8);
        mark.timestamp = get<uint64_t>(rec + 17);
        mark.event_count = get<uint32_t>(rec + 25);
        const uint64_t n_edges = get<uint64_t>(rec + 29);

        if (key != mark.timestamp) return "a record's key differs from its timestamp";
        if (mark.file_pos < limits.data_start || mark.file_pos > limits.file_size)
            return "a position lies outside the raw file's payload";
        // Measured from the data start, because the header before it need not be a multiple of the
        // word size.
        if ((mark.file_pos - limits.data_start) % limits.word_size != 0) return "a position is not on a word";
        if (i == 0) {
            if (mark.file_pos != limits.data_start) return "the first bookmark is not at the data start";
            if (mark.event_count != 0) return "the first bookmark's count is not 0";
        } else {
            if (key <= prev_key) return "the keys do not ascend";
            if (mark.file_pos <= prev_pos) return "the positions do not ascend";
            if (mark.event_count < prev_count) return "the counts decrease";
        }
        if (mark.event_count > max_events) return "a count exceeds what the payload can hold";
        // Checked before reserve(), so a corrupt count cannot trigger a huge allocation. Edges are
        // limited across all records together: with 100 words and 90 edges so far, at most 10 more
        // pass. The min() keeps the subtraction from wrapping.
        if (n_edges > reader.remaining() / kTriggerSize ||
            n_edges > max_words - std::min(max_words, total_edges))
            return "an edge count exceeds what the files can hold";
        total_edges += n_edges;

        mark.trigger_list.reserve(static_cast<size_t>(n_edges));
        for (uint64_t e = 0; e < n_edges; ++e) {
            uint8_t t[kTriggerSize];
            if (!reader.read(t, kTriggerSize)) return "an edge is cut short";
            mark.trigger_list.emplace_back(static_cast<int16_t>(get<uint16_t>(t)),
                                           static_cast<int16_t>(get<uint16_t>(t + 2)), get<uint64_t>(t + 4));
        }
        prev_key = key;
        prev_pos = mark.file_pos;
        prev_count = mark.event_count;
        // The keys were checked to ascend strictly, so the end is always the right hint and no
        // record replaces another.
        records.emplace_hint(records.end(), key, std::move(mark));
    }
    // A non-empty payload therefore needs at least two records, one at its start and one at its
    // end.
    if (prev_pos != limits.file_size) return "the last bookmark is not at the end of the raw file";
    if (reader.remaining() != 0) return "bytes follow the last record";
    // The caller's map is assigned only after all checks have passed.
    map = std::move(records);
    return {};
}

}  // namespace

uint8_t crc8(const uint8_t* data, size_t size, uint8_t crc) {
    for (size_t i = 0; i < size; ++i) crc = kCrcTable[crc ^ data[i]];
    return crc;
}

std::vector<uint8_t> encode(const std::string& version, uint64_t max_byte, uint16_t width, uint16_t height,
                            const RawFileReader::BookmarkMap& map) {
    std::string text;
    text += "version:" + version + "\n";
    text += "max_byte:" + std::to_string(max_byte) + "\n";
    text += "sensor_width:" + std::to_string(width) + "\n";
    text += "sensor_height:" + std::to_string(height) + "\n";
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0x00);
    put<uint64_t>(out, map.size());
    for (const auto& [key, mark] : map) {
        put<uint64_t>(out, key);
        put<uint64_t>(out, mark.file_pos);
        out.push_back(0x00);  // decoder status: carries no data
        put<uint64_t>(out, mark.timestamp);
        put<uint32_t>(out, static_cast<uint32_t>(mark.event_count));
        put<uint64_t>(out, mark.trigger_list.size());
        for (const auto& edge : mark.trigger_list) {
            // Id before polarity, the order in which readRecords() hands them to the
            // EventTriggerIn constructor. The cast to unsigned keeps the bit pattern of negative
            // values.
            put<uint16_t>(out, static_cast<uint16_t>(edge.id));
            put<uint16_t>(out, static_cast<uint16_t>(edge.polarity));
            put<uint64_t>(out, edge.timestamp);
        }
    }
    // Must stay the last step, as the checksum covers everything already in the buffer.
    out.push_back(crc8(out.data(), out.size()));
    return out;
}

uint64_t TextFields::numberOr0(const std::string& key) const {
    const auto it = number.find(key);
    return it == number.end() ? 0 : it->second;
}

// The line "max_byte:120" yields the text "120" and the number 120, while "version:1.0.0" yields
// the text "1.0.0" and the number 1. An empty line has no colon and so ends the parsing.
TextFields parseText(const std::string& text) {
    TextFields fields;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 1);
        fields.text[key] = value;
        // Leading decimal digits, as the standard conversion reads them; too large is no number.
        uint64_t number = 0;
        size_t digits = 0;
        bool overflow = false;
        while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
            const uint64_t d = static_cast<uint64_t>(value[digits] - '0');
            // Tests before multiplying, since the product would wrap silently. With
            // 1844674407370955161 read so far, a next digit of 5 just reaches the 64-bit maximum
            // and a 6 overflows.
            if (number > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
            number = number * 10 + d;
            ++digits;
        }
        if (digits > 0 && !overflow) fields.number[key] = number;
        begin = end + 1;
    }
    return fields;
}

Contents read(std::istream& in, uint64_t size, const Limits& limits) {
    Contents contents;
    // With a size of 0 the subtraction would wrap to a huge budget, hence the minimum of 1.
    CrcReader reader(in, size - 1);  // the last byte is the CRC
    std::string text;
    const bool separated = reader.readText(text, kMaxTextSize);
    contents.fields = parseText(text);
    if (!separated) {
        contents.records_error = "the records are missing";
    } else {
        contents.records_error = readRecords(reader, limits, contents.map);
    }
    if (!contents.records_error.empty()) {
        contents.map.clear();
    }
    char stored = 0;
    // The order matters: drain() takes the bytes the record parser left, so that the CRC is
    // complete and the stream stands at the stored byte, which is read directly to stay out of the
    // sum.
    contents.crc_ok = reader.drain() && in.read(&stored, 1) && static_cast<uint8_t>(stored) == reader.crc();
    return contents;
}

}  // namespace quorvex::bookmark_file
