// Seeking in a RAW recording by time and by event number.

#include <algorithm>

#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/RawFileReader.h"

namespace quorvex {
namespace {

using raw_reader::saturatingAdd;
using raw_reader::saturatingSub;

/// Words per step of the seek scans; the step that reaches the target is decoded again.
constexpr uint64_t kScanChunkWords = 512;
/// How far back the decoder state before a position is looked for: a short look first, then
/// a longer one for streams that rarely repeat a row or vector base.
constexpr uint64_t kPrimeShortLook = 4096;
constexpr uint64_t kPrimeLongLook = 256 * 1024;

constexpr uint64_t kNotFound = ~uint64_t{0};

}  // namespace

const RawFileReader::Bookmark* RawFileReader::findBookmarkByTime(uint64_t timestamp) const {
    auto find_pos = bookmark_map_.lower_bound(timestamp);
    if (find_pos == bookmark_map_.end()) return nullptr;
    if (find_pos->first == timestamp) return &find_pos->second;
    if (find_pos == bookmark_map_.begin()) return nullptr;
    return &std::prev(find_pos)->second;
}

const RawFileReader::Bookmark* RawFileReader::findBookmarkByCount(uint64_t event_num) const {
    auto found = count_map_.lower_bound(event_num);
    if (found == count_map_.end()) return nullptr;
    if (event_num == 0) return bookmark_map_.empty() ? nullptr : &bookmark_map_.begin()->second;
    if (found == count_map_.begin()) return nullptr;
    const auto mark = bookmark_map_.find(std::prev(found)->second);
    return mark == bookmark_map_.end() ? nullptr : &mark->second;
}

bool RawFileReader::getRawFileBookmark(uint64_t timestamp, Bookmark& out) {
    const Bookmark* mark = findBookmarkByTime(timestamp);
    if (!mark) return false;
    out = *mark;
    return true;
}

bool RawFileReader::getRawFileBookmarkByNEvents(uint64_t event_num, Bookmark& out) {
    const Bookmark* mark = findBookmarkByCount(event_num);
    if (!mark) return false;
    out = *mark;
    return true;
}

void RawFileReader::primeDecoderAt(uint64_t pos) {
    // The row and the vector base live in the decoder across words: a position in the middle
    // of the payload needs the last EVT_ADDR_Y and VECT_BASE_X words before it (and the vector
    // words after the latter) decoded again, with their output dropped.
    if (!dynamic_cast<EVT3Decoder*>(decoder_.get()) || decoder_->getBytesPerWord() != 2) return;
    const Route saved = route_;
    setRoute(Route::Prime);
    static const uint8_t kResetWords[] = {0x00, 0x00, 0x00, 0x30};  // EVT_ADDR_Y 0, VECT_BASE_X 0
    decoder_->decode(kResetWords, kResetWords + sizeof(kResetWords));

    const uint64_t start = dataStart();
    if (pos > start) {
        pos = start + (pos - start) / 2 * 2;
        uint64_t found_row = kNotFound;
        uint64_t found_base = kNotFound;
        uint64_t lo = pos;
        for (const uint64_t look : {kPrimeShortLook, kPrimeLongLook}) {
            const uint64_t new_lo = pos - std::min(look, pos - start);
            if (new_lo >= lo) break;
            read_buffer_.resize(static_cast<size_t>(pos - new_lo));
            file_stream_.clear();
            file_stream_.seekg(static_cast<std::streamoff>(new_lo), std::ios::beg);
            file_stream_.read(reinterpret_cast<char*>(read_buffer_.data()),
                              static_cast<std::streamsize>(pos - new_lo));
            if (static_cast<uint64_t>(file_stream_.gcount()) != pos - new_lo) break;
            for (uint64_t p = lo; p > new_lo && (found_row == kNotFound || found_base == kNotFound);) {
                p -= 2;
                const unsigned type = read_buffer_[static_cast<size_t>(p - new_lo + 1)] >> 4;
                if (type == 0x0 && found_row == kNotFound) found_row = p;
                if (type == 0x3 && found_base == kNotFound) found_base = p;
            }
            lo = new_lo;
            if ((found_row != kNotFound && found_base != kNotFound) || lo == start) break;
        }
        const uint64_t from = std::min(found_row, found_base);
        if (from != kNotFound && from >= lo) {
            const uint8_t* data = read_buffer_.data() + (pos - lo);
            decoder_->decode(data - (pos - from), data);
        }
    }
    setRoute(saved);
}

void RawFileReader::restoreDecoderAt(uint64_t pos, uint64_t timestamp) {
    decoder_->setDecodeStatus(DecoderStatus{});
    primeDecoderAt(pos);
    // At the data start the decoder begins as the index build began it, from the header's start
    // time: the first bookmark's key may be a later time (the first one the words give), and
    // seeding with it would lift the events stamped before it.
    decoder_->setCurrentTimestamp(pos <= dataStart() ? file_info_.dvs_start_timestamp : timestamp);
    file_stream_.clear();
    file_stream_.seekg(static_cast<std::streamoff>(pos), std::ios::beg);
}

uint64_t RawFileReader::decodeRange(uint64_t from, uint64_t to) {
    const uint64_t w = wordSize();
    read_buffer_.resize(static_cast<size_t>(read_block_size_));
    file_stream_.clear();
    file_stream_.seekg(static_cast<std::streamoff>(from), std::ios::beg);
    uint64_t events = 0;
    uint64_t remaining = saturatingSub(to, from);
    while (remaining > 0) {
        const uint64_t len = std::min(remaining, read_block_size_);
        file_stream_.read(reinterpret_cast<char*>(read_buffer_.data()), static_cast<std::streamsize>(len));
        const uint64_t n = static_cast<uint64_t>(file_stream_.gcount());
        const uint64_t whole = n - n % w;
        if (whole == 0) break;
        events = saturatingAdd(events, decoder_->decode(read_buffer_.data(), read_buffer_.data() + whole));
        if (n < len) break;
        remaining -= n;
    }
    return events;
}

bool RawFileReader::scanUntil(uint64_t from, const std::function<bool(uint64_t)>& done, ScanHit& hit) {
    const uint64_t w = wordSize();
    const uint64_t chunk = kScanChunkWords * w;
    file_stream_.clear();
    file_stream_.seekg(static_cast<std::streamoff>(from), std::ios::beg);
    read_buffer_.resize(static_cast<size_t>(read_block_size_));
    uint64_t block_start = from;
    uint64_t count = 0;
    while (true) {
        file_stream_.read(reinterpret_cast<char*>(read_buffer_.data()),
                          static_cast<std::streamsize>(read_block_size_));
        const uint64_t n = static_cast<uint64_t>(file_stream_.gcount());
        const uint64_t whole = n - n % w;
        if (whole == 0) return false;
        const uint8_t* data = read_buffer_.data();
        for (uint64_t off = 0; off < whole; off += chunk) {
            const uint64_t len = std::min(chunk, whole - off);
            const uint64_t before = decoder_->getCurrentTimestamp();
            const uint64_t events = decoder_->decode(data + off, data + off + len);
            if (done(saturatingAdd(count, events))) {
                hit.pos = block_start + off;
                hit.count_before = count;
                hit.time_before = before;
                hit.bytes.assign(data + off, data + off + len);
                return true;
            }
            count = saturatingAdd(count, events);
        }
        block_start += n;
    }
}

bool RawFileReader::seekTime(uint64_t timestamp) {
    if (timestamp > end_timestamp_) {
        current_timestamp_ = saturatingAdd(end_timestamp_, 1);
        return false;
    }
    if (timestamp < start_timestamp_) {
        current_timestamp_ = start_timestamp_ - 1;
        return false;
    }
    const Bookmark* get_bookmark = findBookmarkByTime(timestamp);
    if (!get_bookmark) return false;
    // Events stamped with an inner bookmark's key can lie just before it (the block ended in
    // the middle of their time): such a time is scanned for from the bookmark before.
    if (const auto it = bookmark_map_.find(timestamp);
        it != bookmark_map_.end() && it != bookmark_map_.begin() && std::next(it) != bookmark_map_.end())
        get_bookmark = &std::prev(it)->second;

    std::lock_guard<std::mutex> lock(stream_mutex_);
    uint64_t event_count = get_bookmark->event_count;
    if (timestamp == get_bookmark->timestamp) {
        restoreDecoderAt(get_bookmark->file_pos, get_bookmark->timestamp);
    } else {
        // Count from the bookmark up to the chunk of words in which the time reaches the target.
        restoreDecoderAt(get_bookmark->file_pos, get_bookmark->timestamp);
        setRoute(Route::Discard);
        ScanHit hit;
        if (!scanUntil(
                get_bookmark->file_pos,
                [&](uint64_t) { return decoder_->getCurrentTimestamp() >= timestamp; }, hit))
            return false;
        // The target is the word of that chunk after which the time is reached.
        const uint64_t w = wordSize();
        decoder_->setCurrentTimestamp(hit.time_before);
        uint64_t offset = 0;
        while (offset < hit.bytes.size()) {
            decoder_->decodeTimeOnly(hit.bytes.data() + offset, hit.bytes.data() + offset + w);
            if (decoder_->getCurrentTimestamp() >= timestamp) break;
            offset += w;
        }
        const uint64_t target_time = decoder_->getCurrentTimestamp();
        // Count the chunk's events before the target again, from the state at the chunk's start.
        primeDecoderAt(hit.pos);
        decoder_->setCurrentTimestamp(hit.time_before);
        setRoute(Route::Prime);
        const uint64_t in_chunk = decoder_->decode(hit.bytes.data(), hit.bytes.data() + offset);
        setRoute(Route::Discard);
        event_count = saturatingAdd(event_count, saturatingAdd(hit.count_before, in_chunk));
        decoder_->setCurrentTimestamp(target_time);
        file_stream_.clear();
        file_stream_.seekg(static_cast<std::streamoff>(hit.pos + offset), std::ios::beg);
    }
    current_timestamp_ = timestamp;
    current_event_num_ = event_count;
    resetReadState();
    return true;
}

bool RawFileReader::seekNEvents(uint64_t event_num) {
    if (event_num > max_events_) {
        current_event_num_ = saturatingAdd(max_events_, 1);
        current_timestamp_ = saturatingAdd(end_timestamp_, 1);
        return false;
    }
    // A bookmark with exactly that count is a position whose next event is event_num.
    const Bookmark* get_bookmark = nullptr;
    if (const auto exact = count_map_.find(event_num); exact != count_map_.end()) {
        const auto mark = bookmark_map_.find(exact->second);
        if (mark != bookmark_map_.end()) get_bookmark = &mark->second;
    }
    if (!get_bookmark) get_bookmark = findBookmarkByCount(event_num);
    if (!get_bookmark) return false;

    std::lock_guard<std::mutex> lock(stream_mutex_);
    restoreDecoderAt(get_bookmark->file_pos, get_bookmark->timestamp);
    resetReadState();
    if (event_num <= get_bookmark->event_count) {
        current_timestamp_ = get_bookmark->timestamp;
        current_event_num_ = get_bookmark->event_count;
        return true;
    }
    // Count from the bookmark up to the chunk of words that holds event_num, then decode that
    // chunk again, dropping the events before event_num and keeping the rest.
    const uint64_t wanted = event_num - get_bookmark->event_count;
    setRoute(Route::Discard);
    ScanHit hit;
    const bool found = scanUntil(
        get_bookmark->file_pos, [wanted](uint64_t events) { return events >= wanted; }, hit);
    if (!found) {
        resetReadState();
        return false;
    }
    primeDecoderAt(hit.pos);
    decoder_->setCurrentTimestamp(hit.time_before);
    setRoute(Route::Skip, false);  // the scan has reported the chunk's trigger edges
    route_limit_ = wanted - hit.count_before;
    route_done_ = false;
    decoder_->decode(hit.bytes.data(), hit.bytes.data() + hit.bytes.size());
    setRoute(Route::Discard);
    file_stream_.clear();
    file_stream_.seekg(static_cast<std::streamoff>(hit.pos + hit.bytes.size()), std::ios::beg);
    current_event_num_ = event_num;
    current_timestamp_ = leftover_begin_ < leftover_events_->size()
                             ? (*leftover_events_)[leftover_begin_].timestamp
                             : decoder_->getCurrentTimestamp();
    return true;
}

}  // namespace quorvex
