// The bookmark index of a RAW recording and its side file.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <limits>

#include "FileReader/BookmarkFile.h"
#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/Logger.h"

namespace quorvex {
namespace {

using raw_reader::kSource;
using raw_reader::saturatingAdd;

/// Words per step while looking for the first time of a recording whose header gives none.
constexpr uint64_t kFirstTimeChunkWords = 256;

// The counter separates two calls of one owner within the same clock tick; the address and the
// clock make a clash with another process unlikely. As only a suffix is added, the file lies in
// the directory of `path`, and the later rename stays on one file system.
std::string temporaryPathFor(const std::string& path, const void* owner) {
    static std::atomic<uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return path + ".part-" + std::to_string(reinterpret_cast<uintptr_t>(owner)) + "-" +
           std::to_string(static_cast<uint64_t>(now)) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

// Builds the index in two passes over the payload. The first follows the time and collects trigger
// edges, closing a bookmark at the end of a block once `bookmark_period_us` has gone by. The
// second decodes each segment between neighbouring bookmarks to count its events, which needs the
// finished map. Afterwards trigger delivery is off and the route is Discard, so a caller that
// wants to read must set both and position the decoder again.
void RawFileReader::initBookmark() {
    read_buffer_.resize(read_block_size_);
    {
        std::lock_guard<std::mutex> list_lock(trigger_list_mutex_);
        trigger_list_.clear();
    }
    bookmark_map_.clear();
    count_map_.clear();

    // Edges are collected with the EVT3 decoder alone; with another one the first pass just
    // follows the time and the trigger lists stay empty.
    auto* evt3 = dynamic_cast<EVT3Decoder*>(decoder_.get());
    const uint64_t w = wordSize();
    std::vector<EventTriggerIn> segment_edges;
    // Decoder state carries over between calls, so a segment can be fed in pieces of whole words.
    // The edges gather in `segment_edges` until its bookmark is closed.
    auto advance = [&](const uint8_t* begin, const uint8_t* end) {
        if (begin == end) return;
        if (evt3)
            evt3->preprocessEventData(begin, end, segment_edges);
        else
            decoder_->decodeTimeOnly(begin, end);
    };

    // The first bookmark always opens at the data start, so no event precedes the index.
    Bookmark open;
    open.file_pos = dataStart();
    open.timestamp = file_info_.dvs_start_timestamp;
    decoder_->setCurrentTimestamp(open.timestamp);
    current_event_num_ = 0;
    bool first_open = true;

    file_stream_.clear();
    file_stream_.seekg(static_cast<std::streamoff>(open.file_pos), std::ios::beg);
    uint64_t pos = open.file_pos;
    while (true) {
        file_stream_.read(reinterpret_cast<char*>(read_buffer_.data()),
                          static_cast<std::streamsize>(read_block_size_));
        const uint64_t n = static_cast<uint64_t>(file_stream_.gcount());
        if (n == 0) break;
        // Counts a trailing part word too, so that `pos` ends at the end of the file and not at
        // the last whole word.
        pos += n;
        const uint64_t whole = n - n % w;
        const uint8_t* data = read_buffer_.data();
        uint64_t off = 0;
        if (first_open && open.timestamp == 0) {
            // No start time in the header: the first bookmark takes the first time that the words
            // give, so that the recording's start is no later than its first event.
            while (off < whole && decoder_->getCurrentTimestamp() == 0) {
                const uint64_t len = std::min(whole - off, kFirstTimeChunkWords * w);
                const size_t edges_before = segment_edges.size();
                advance(data + off, data + off + len);
                if (decoder_->getCurrentTimestamp() != 0) {
                    // Replay the chunk word by word to find the word that set the time.
                    decoder_->setCurrentTimestamp(0);
                    segment_edges.resize(edges_before);
                    uint64_t i = off;
                    while (i < off + len) {
                        advance(data + i, data + i + w);
                        i += w;
                        if (decoder_->getCurrentTimestamp() != 0) break;
                    }
                    // A time is written as TIME_HIGH then TIME_LOW: take the word after too.
                    if (decoder_->getCurrentTimestamp() != 0 && i < whole) {
                        advance(data + i, data + i + w);
                        i += w;
                    }
                    // The rest of the block is taken from where the replay stopped, not from the
                    // end of the chunk, so no word is skipped or taken twice.
                    off = i;
                    open.timestamp = decoder_->getCurrentTimestamp();
                    break;
                }
                off += len;
            }
        }
        advance(data + off, data + whole);
        const uint64_t last = decoder_->getCurrentTimestamp();
        // Goes on with the same segment while there is no time yet to serve as a key, or the
        // period is not over. With a period of 2000 and a bookmark opened at 10000, a block ending
        // at 11500 extends the segment; one ending at 12100 closes it, and the next opens at
        // 12100. The saturating sum keeps a start near the largest time from wrapping to a small
        // one.
        if (open.timestamp == 0 || last == 0 || last < saturatingAdd(open.timestamp, bookmark_period_us))
            continue;

        open.trigger_list = std::move(segment_edges);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly.
        segment_edges.clear();
        const uint64_t key = open.timestamp;
        bookmark_map_.emplace(key, std::move(open));
        // The next segment starts at the first byte after this block, with the time reached there.
        // Its event count stays unset until the second pass.
        open = Bookmark();
        open.file_pos = pos;
        open.timestamp = last;
        first_open = false;
    }

    // The end-of-file bookmark, keyed by the time at the end of the payload.
    const uint64_t end_time = decoder_->getCurrentTimestamp();
    open.trigger_list = std::move(segment_edges);
    // Nothing follows the open bookmark, either because the last block has just closed one or
    // because the payload is empty. It then serves as the end-of-file bookmark itself.
    if (open.file_pos == pos) {
        const uint64_t key = open.timestamp;
        bookmark_map_.emplace(key, std::move(open));
    } else {
        Bookmark eof;
        eof.file_pos = pos;
        // The key must differ from the open bookmark's, since `emplace` drops a second entry with
        // the same key. If the time has not moved on from 12100, the end is keyed 12101.
        eof.timestamp = end_time > open.timestamp ? end_time : saturatingAdd(open.timestamp, 1);
        // Equal only when the open time is already the largest value and the sum saturates.
        if (eof.timestamp == open.timestamp) {
            // No key is left after the open one: its segment ends at the end of the file.
            open.file_pos = pos;
            eof = std::move(open);
        } else {
            const uint64_t key = open.timestamp;
            bookmark_map_.emplace(key, std::move(open));
        }
        const uint64_t key = eof.timestamp;
        bookmark_map_.emplace(key, std::move(eof));
    }

    // Second pass: count the events of every segment.
    deliver_triggers_ = false;
    setRoute(Route::Discard);
    decoder_->setDecodeStatus(DecoderStatus{});
    // The first pass left the decoder at the end of the payload; the count has to begin with its
    // state at the data start.
    primeDecoderAt(dataStart());
    uint64_t running = 0;
    // Each count is the number of events before that bookmark, so the first stays 0. Segments of
    // 100, 0 and 50 events give 0, 100, 100 and 150, the last being the total.
    for (auto it = bookmark_map_.begin(); it != bookmark_map_.end(); ++it) {
        const auto next = std::next(it);
        if (next == bookmark_map_.end()) break;
        running = saturatingAdd(running, decodeRange(it->second.file_pos, next->second.file_pos));
        next->second.event_count = running;
    }
    std::vector<EventTriggerIn> all_edges;
    for (const auto& [key, mark] : bookmark_map_) {
        // Keys come in ascending order, so a later one overwrites: for the count 100 in that
        // example the third bookmark is kept, behind the segment without events.
        count_map_[mark.event_count] = key;  // the latest bookmark with that count
        all_edges.insert(all_edges.end(), mark.trigger_list.begin(), mark.trigger_list.end());
    }
    {
        // The list is put together before the lock is taken, so that other users of it wait only
        // for the move.
        std::lock_guard<std::mutex> list_lock(trigger_list_mutex_);
        trigger_list_ = std::move(all_edges);
    }

    if (bookmark_path_.empty()) return;
    // Counts never fall from one bookmark to the next, so testing the total covers each of them.
    if (running > std::numeric_limits<uint32_t>::max()) {
        QX_LOG(Info, kSource, "The recording holds more than 2^32 events; its bookmarks stay in memory.");
        return;
    }
    serializeBookmarkMap(bookmark_map_, bookmark_path_);
}

// Lays out the text part, the records and one last byte, the CRC of everything before it.
// `checkBookmarksFromFile` computes that CRC over all but the last byte, so nothing may be
// appended after it. A failure is logged and not returned; the index in memory is unaffected.
void RawFileReader::serializeBookmarkMap(const BookmarkMap& map, const std::string& path) {
    const std::string text =
        bookmark_file::encodeText(BOOKMARK_VERSION, file_size_, file_info_.width, file_info_.height);
    std::vector<uint8_t> file_content(text.begin(), text.end());
    bookmark_file::appendRecords(file_content, map);
    file_content.push_back(crc8(file_content));

    // Written beside the final name and renamed, so that no half-written side file can exist.
    const std::string temporary = temporaryPathFor(path, this);
    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            QX_LOG(Error, kSource, "Failed to open file for writing");
            return;
        }
        out.write(reinterpret_cast<const char*>(file_content.data()),
                  static_cast<std::streamsize>(file_content.size()));
        // Closed before the test, because closing writes out what is still buffered and an error
        // such as a full disk may show up only then.
        out.close();
        if (!out) {
            QX_LOG(Error, kSource, "Failed to write bookmark file %s", temporary.c_str());
            std::filesystem::remove(temporary, ec);
            return;
        }
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        // Logged first, as the removal below overwrites `ec`. The side file that was there before
        // stays in place.
        QX_LOG(Error, kSource, "Failed to replace bookmark file %s: %s", path.c_str(), ec.message().c_str());
        std::filesystem::remove(temporary, ec);
    }
}

uint8_t RawFileReader::crc8(const std::vector<uint8_t>& data) {
    return bookmark_file::crc8(data.data(), data.size());
}

// Decides whether a side file may be used, without storing anything in the reader. It first runs
// over the whole file for the CRC, then opens it again to compare the version, the recording's
// length and the sensor size, and at last goes through the records. The first test that fails logs
// its reason and returns false.
bool RawFileReader::checkBookmarksFromFile(const std::string& path) {
    uint64_t size = 0;
    {
        std::ifstream in(path, std::ios::in | std::ios::binary);
        if (!in.is_open()) {
            QX_LOG(Error, kSource, "Error opening file for reading!");
            return false;
        }
        in.seekg(0, std::ios::end);
        const std::streamoff end = in.tellg();
        if (end < 0) {
            QX_LOG(Error, kSource, "Error opening file for reading!");
            return false;
        }
        size = static_cast<uint64_t>(end);
        if (size > bookmark_file::kMaxFileSize) {
            QX_LOG(Warning, kSource, "The tmp file is too large!");
            return false;
        }
        if (size < 1) {
            QX_LOG(Warning, kSource, "The file content is insufficient to perform CRC validation!");
            return false;
        }
        in.seekg(0, std::ios::beg);
        std::vector<uint8_t> chunk(64 * 1024);
        uint8_t crc = 0;
        // The last byte is the stored CRC and is not part of the sum.
        uint64_t remaining = size - 1;
        while (remaining > 0) {
            const uint64_t len = std::min<uint64_t>(remaining, chunk.size());
            in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(len));
            if (static_cast<uint64_t>(in.gcount()) != len) break;
            // The CRC so far is passed back in, so the chunks give the same value as one run over
            // the whole. A file of 150001 bytes goes through as 65536, 65536 and 18928 bytes.
            crc = bookmark_file::crc8(chunk.data(), len, crc);
            remaining -= len;
        }
        char stored = 0;
        // The stored byte is read only if the loop got through the rest, so a file cut short
        // meanwhile fails here. The cast matters where `char` is signed: 0xF0 would otherwise
        // compare as -16.
        if (remaining != 0 || !in.read(&stored, 1) || static_cast<uint8_t>(stored) != crc) {
            QX_LOG(Warning, kSource, "The file has changed");
            return false;
        }
    }

    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        QX_LOG(Warning, kSource, "Error opening file for mark file reading!!");
        std::cerr << std::endl;
        return false;
    }
    // Bounded, so that a file without a zero byte is not read into memory whole just to look for
    // its text part.
    std::string head(static_cast<size_t>(std::min<uint64_t>(size, bookmark_file::kMaxTextSize)), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    const size_t separator = head.find('\0');
    // Without a zero byte `separator` is `npos` and the whole head is parsed as text; the missing
    // records are reported further down.
    const auto fields = bookmark_file::parseText(head.substr(0, separator));

    const auto version = fields.text.find("version");
    if (version == fields.text.end()) {
        QX_LOG(Warning, kSource, "Bookmark file has no version information, need to regenerate");
        return false;
    }
    if (version->second != BOOKMARK_VERSION) {
        QX_LOG(Warning, kSource, "Bookmark file version mismatch: expected %s, got %s", BOOKMARK_VERSION,
               version->second.c_str());
        return false;
    }
    // Bookmarks hold file positions and an end-of-file entry, so they do not fit a recording that
    // has grown or shrunk.
    if (fields.numberOr0("max_byte") != file_size_) {
        QX_LOG(Warning, kSource, "The file has changed");
        return false;
    }
    if (fields.numberOr0("sensor_width") != file_info_.width ||
        fields.numberOr0("sensor_height") != file_info_.height) {
        QX_LOG(Warning, kSource, "The sensor resolution has been changed ");
        return false;
    }

    // The records are trusted only as far as their own bytes and the RAW file allow.
    std::string why;
    // After the text there must be at least the zero byte and the CRC byte. This also keeps the
    // unsigned length of the records from wrapping below 0.
    if (separator == std::string::npos || separator + 2 > size) {
        why = "the records are missing";
    } else {
        // A flag left by a short read of the head would make the seek fail.
        in.clear();
        in.seekg(static_cast<std::streamoff>(separator + 1), std::ios::beg);
        const bookmark_file::Limits limits{dataStart(), file_size_, wordSize(), read_block_size_};
        // With a size of 500 and the zero byte at 99, the records are the 399 bytes from 100 to
        // 498, and byte 499 is the CRC. The null outputs mean that the records are checked but not
        // kept.
        why = bookmark_file::readRecords(in, size - separator - 2, limits, nullptr, nullptr);
    }
    if (!why.empty()) {
        QX_LOG(Warning, kSource, "Bookmark file does not fit the recording: %s", why.c_str());
        return false;
    }
    return true;
}

// Meant to follow a successful `checkBookmarksFromFile`: the CRC, the version and the sizes are
// tested there, while the records are checked again here as they are read. The map and the edges
// are filled as locals and moved into the reader once everything has been read, so a failure
// leaves the previous index untouched.
bool RawFileReader::loadBookmarksFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        QX_LOG(Error, kSource, "Error opening file for reading!");
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // Two bytes, the zero byte and the CRC, are the least a side file can have; a failed `tellg`
    // of -1 ends here too.
    if (end < 2 || static_cast<uint64_t>(end) > bookmark_file::kMaxFileSize) return false;
    const uint64_t size = static_cast<uint64_t>(end);
    in.seekg(0, std::ios::beg);
    std::string head(static_cast<size_t>(std::min<uint64_t>(size, bookmark_file::kMaxTextSize)), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    const size_t separator = head.find('\0');
    if (separator == std::string::npos || separator + 2 > size) return false;

    in.clear();
    in.seekg(static_cast<std::streamoff>(separator + 1), std::ios::beg);
    BookmarkMap map;
    std::vector<EventTriggerIn> edges;
    const bookmark_file::Limits limits{dataStart(), file_size_, wordSize(), read_block_size_};
    const std::string why = bookmark_file::readRecords(in, size - separator - 2, limits, &map, &edges);
    if (!why.empty()) {
        QX_LOG(Warning, kSource, "Bookmark file does not fit the recording: %s", why.c_str());
        return false;
    }
    count_map_.clear();
    // As in `initBookmark`, the latest bookmark wins for a count that occurs more than once. This
    // must run before `map` is moved from.
    for (const auto& [key, mark] : map) count_map_[mark.event_count] = key;
    bookmark_map_ = std::move(map);
    // The lock guards the trigger list alone; the two maps are replaced outside it, so a load must
    // not run while another thread uses them.
    std::lock_guard<std::mutex> list_lock(trigger_list_mutex_);
    trigger_list_ = std::move(edges);
    return true;
}

}  // namespace quorvex
