#include "FileReader/BookmarkIndex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <limits>

#include "FileReader/BookmarkFile.h"
#include "FileReader/RawCursor.h"
#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Evt3Restart.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using raw_reader::kSource;
using raw_reader::saturatingAdd;

constexpr const char* kRebuild = "Bookmark file check failed, re-initialize bookmarks.";

std::string temporaryPathFor(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return path + ".part-" + std::to_string(static_cast<uint64_t>(now)) + "-" +
           std::to_string(counter.fetch_add(1));
}

/// The first time the words of a payload give, read from time 0 block by block: the time after
/// the first word that sets one, and the word after it (a time is written as EVT_TIME_HIGH then
/// EVT_TIME_LOW).
class FirstTime {
public:
    explicit FirstTime(std::unique_ptr<EVT3Decoder> decoder, uint64_t word_size)
        : decoder_(std::move(decoder)), w_(word_size) {}

    /// The first time, once a block holds one; 0 before.
    uint64_t in(const uint8_t* data, uint64_t size) {
        if (!decoder_) return 0;
        const uint64_t whole = size - size % w_;
        EVT3Decoder::CountLimit any_time;
        any_time.time = 1;  // stops before the first word that sets a time
        const size_t at = decoder_->countEventData(data, data + whole, any_time, nullptr).bytes;
        if (at >= whole) return 0;
        decoder_->decodeTimeOnly(data + at, data + std::min<uint64_t>(whole, at + 2 * w_));
        return decoder_->getCurrentTimestamp();
    }

private:
    std::unique_ptr<EVT3Decoder> decoder_;
    uint64_t w_;
};

}  // namespace

uint64_t BookmarkIndex::checkedStartTime(RawCursor& cursor, uint64_t header_start) {
    if (header_start == 0 || !cursor.hasDecoder()) return header_start;
    std::vector<uint8_t> block(static_cast<size_t>(cursor.blockSize()));
    const size_t n = cursor.readAt(cursor.dataStart(), block.data(), block.size());
    const size_t whole = static_cast<size_t>(n - n % cursor.wordSize());
    // The first events lie at most at the latest time the words before them give.
    uint64_t first = 0;
    if (!Evt3Restart::timeBeforeFirstEvent(cursor.decoder(), block.data(), block.data() + whole, header_start,
                                           first) ||
        saturatingAdd(first, kPeriodUs) >= header_start)
        return header_start;
    QX_LOG(Warning, kSource,
           "The header's start time %" PRIu64
           " lies after the first events; the first time of the events is used.",
           header_start);
    return 0;
}

void BookmarkIndex::loadOrBuild(const std::string& path, RawCursor& cursor, const Recording& recording) {
    bool rebuild = false;
    if (!path.empty()) {
        // Only a regular file is opened: a pipe or a device would block or never end.
        const fs::file_status status = fs::status(path);
        if (status.type() == fs::file_type::regular) {
            if (load(path, cursor, recording)) {
                QX_LOG(Debug, kSource, "Bookmark index taken from %s: %zu bookmarks.", path.c_str(),
                       marks_.size());
                return;
            }
            rebuild = true;
        } else if (status.type() != fs::file_type::not_found) {
            QX_LOG(Warning, kSource, "The bookmark file %s is not a regular file.", path.c_str());
            rebuild = true;
        }
    }
    if (rebuild) QX_LOG(Warning, kSource, "%s", kRebuild);
    build(cursor);
    QX_LOG(Debug, kSource, "Bookmark index built: %zu bookmarks.", marks_.size());
    if (path.empty()) return;
    if (marks_.rbegin()->second.event_count > std::numeric_limits<uint32_t>::max()) {
        QX_LOG(Info, kSource, "The recording holds more than 2^32 events; its bookmarks stay in memory.");
        return;
    }
    save(path, recording);
}

void BookmarkIndex::build(RawCursor& cursor) {
    const uint64_t data_start = cursor.dataStart();
    cursor.restoreAt(data_start, 0);
    // The first bookmark always opens at the data start, so no event precedes the index.
    Bookmark open;
    open.file_pos = data_start;
    open.timestamp = cursor.decoderTime();
    FirstTime first_time(open.timestamp == 0 ? cursor.scratchDecoder() : nullptr, cursor.wordSize());
    bool first_open = true;

    BookmarkMap marks;
    std::vector<EventTriggerIn> segment_edges;
    uint64_t total = 0;
    uint64_t end_pos = data_start;
    cursor.countBlocks(data_start, &segment_edges, [&](const RawCursor::Block& block) {
        total = saturatingAdd(total, block.events);
        end_pos = block.pos + block.size;
        // No start time in the header: the first bookmark takes the first time that the words
        // give, so that the recording's start is no later than its first event.
        if (first_open && open.timestamp == 0) open.timestamp = first_time.in(block.bytes, block.size);
        const uint64_t last = block.time;
        if (open.timestamp == 0 || last == 0 || last < saturatingAdd(open.timestamp, kPeriodUs)) return;
        open.trigger_list = std::move(segment_edges);
        segment_edges.clear();
        const uint64_t key = open.timestamp;
        marks.emplace(key, std::move(open));
        open = Bookmark();
        open.file_pos = end_pos;
        open.timestamp = last;
        open.event_count = total;
        first_open = false;
    });

    // The end-of-file bookmark, keyed by the time at the end of the payload.
    open.trigger_list = std::move(segment_edges);
    if (open.file_pos == end_pos) {
        const uint64_t key = open.timestamp;
        marks.emplace(key, std::move(open));
    } else {
        Bookmark eof;
        eof.file_pos = end_pos;
        eof.event_count = total;
        const uint64_t end_time = cursor.decoderTime();
        eof.timestamp = end_time > open.timestamp ? end_time : saturatingAdd(open.timestamp, 1);
        if (eof.timestamp == open.timestamp) {
            // No key is left after the open one: its segment ends at the end of the file.
            open.file_pos = end_pos;
            open.event_count = total;
            eof = std::move(open);
        } else {
            const uint64_t key = open.timestamp;
            marks.emplace(key, std::move(open));
        }
        const uint64_t key = eof.timestamp;
        marks.emplace(key, std::move(eof));
    }
    setMarks(std::move(marks));
}

bool BookmarkIndex::load(const std::string& path, RawCursor& cursor, const Recording& recording) {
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
    const auto size = static_cast<uint64_t>(end);
    if (size > bookmark_file::kMaxFileSize) {
        QX_LOG(Warning, kSource, "The tmp file is too large!");
        return false;
    }
    if (size < 1) {
        QX_LOG(Warning, kSource, "The file content is insufficient to perform CRC validation!");
        return false;
    }
    in.seekg(0, std::ios::beg);
    const bookmark_file::Limits limits{cursor.dataStart(), recording.file_size, cursor.wordSize(),
                                       cursor.blockSize()};
    bookmark_file::Contents contents = bookmark_file::read(in, size, limits);
    in.close();

    if (!contents.crc_ok) {
        QX_LOG(Warning, kSource, "The file has changed");
        return false;
    }
    const auto& fields = contents.fields;
    const auto version = fields.text.find("version");
    if (version == fields.text.end()) {
        QX_LOG(Warning, kSource, "Bookmark file has no version information, need to regenerate");
        return false;
    }
    if (version->second != kVersion) {
        QX_LOG(Warning, kSource, "Bookmark file version mismatch: expected %s, got %s", kVersion,
               version->second.c_str());
        return false;
    }
    if (fields.numberOr0("max_byte") != recording.file_size) {
        QX_LOG(Warning, kSource, "The file has changed");
        return false;
    }
    if (fields.numberOr0("sensor_width") != recording.width ||
        fields.numberOr0("sensor_height") != recording.height) {
        QX_LOG(Warning, kSource, "The sensor resolution has been changed ");
        return false;
    }
    // The records are trusted only as far as their own bytes and the recording allow.
    std::string why = contents.records_error;
    if (why.empty() && !endAgrees(cursor, contents.map))
        why = "its last bookmark is not the time and count at the end of the recording";
    if (!why.empty()) {
        QX_LOG(Warning, kSource, "Bookmark file does not fit the recording: %s", why.c_str());
        return false;
    }
    setMarks(std::move(contents.map));
    return true;
}

bool BookmarkIndex::endAgrees(RawCursor& cursor, const BookmarkMap& marks) const {
    const Bookmark& last = marks.rbegin()->second;
    if (marks.size() == 1) return last.event_count == 0 && last.timestamp == cursor.seed();  // no payload
    const Bookmark& before = std::prev(marks.end(), 2)->second;
    uint64_t end_time = 0;
    const uint64_t events = cursor.countRange(before.file_pos, cursor.fileSize(), before.timestamp, end_time);
    const uint64_t key = end_time > before.timestamp ? end_time : saturatingAdd(before.timestamp, 1);
    return last.timestamp == key && last.event_count == saturatingAdd(before.event_count, events);
}

void BookmarkIndex::save(const std::string& path, const Recording& recording) const {
    const std::vector<uint8_t> content =
        bookmark_file::encode(kVersion, recording.file_size, recording.width, recording.height, marks_);
    // Written beside the final name and renamed, so that no half-written side file can exist.
    const std::string temporary = temporaryPathFor(path);
    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            QX_LOG(Error, kSource, "Failed to open file for writing");
            return;
        }
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            QX_LOG(Error, kSource, "Failed to write bookmark file %s", temporary.c_str());
            fs::remove(temporary, ec);
            return;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        QX_LOG(Error, kSource, "Failed to replace bookmark file %s: %s", path.c_str(), ec.message().c_str());
        fs::remove(temporary, ec);
    }
}

void BookmarkIndex::setMarks(BookmarkMap marks) {
    marks_ = std::move(marks);
    counts_.clear();
    for (const auto& [key, mark] : marks_) counts_[mark.event_count] = key;
}

std::vector<EventTriggerIn> BookmarkIndex::edges() const {
    std::vector<EventTriggerIn> all;
    for (const auto& [key, mark] : marks_)
        all.insert(all.end(), mark.trigger_list.begin(), mark.trigger_list.end());
    return all;
}

const BookmarkIndex::Bookmark* BookmarkIndex::startForTime(uint64_t timestamp) const {
    auto found = marks_.lower_bound(timestamp);
    if (found == marks_.end()) return nullptr;
    if (found->first == timestamp) {
        // Events stamped with an inner bookmark's key can lie just before it (the block ended in
        // the middle of their time): such a time is scanned for from the bookmark before.
        if (found != marks_.begin() && std::next(found) != marks_.end()) --found;
        return &found->second;
    }
    if (found == marks_.begin()) return nullptr;
    return &std::prev(found)->second;
}

const BookmarkIndex::Bookmark* BookmarkIndex::startForEvent(uint64_t event_num) const {
    if (marks_.empty()) return nullptr;
    if (event_num == 0) return &marks_.begin()->second;
    const auto found = counts_.lower_bound(event_num);
    if (found == counts_.end() || found == counts_.begin()) return nullptr;
    const auto mark = marks_.find(std::prev(found)->second);
    return mark == marks_.end() ? nullptr : &mark->second;
}

}  // namespace quorvex
