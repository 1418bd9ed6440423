/*
 * Loads a `.raw` recording and answers position requests on it. Loading opens the file through a
 * `RawCursor`, reads the header, obtains the bookmark index and takes the start time, end time and
 * event total from its first and last bookmarks. A seek picks a bookmark from that index, restores
 * the cursor there and moves on over the words up to the target, under `stream_mutex_`. The
 * reported time and event number are kept in the cursor as atomics, so the getters read them
 * without that lock.
 */
#include "quorvex/RawFileReader.h"

#include "FileReader/BookmarkIndex.h"
#include "FileReader/RawCursor.h"
#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/DataToVideoConverter.h"
#include "quorvex/base/Logger.h"

namespace quorvex {
namespace {

using raw_reader::kSource;
using raw_reader::saturatingAdd;
using raw_reader::sideFilePath;
constexpr const char* kDecoderFormat = "EVT3;height=720;width=1280";
/// Events the result vector holds room for after a load (1 MiB).
constexpr uint64_t kPreparedEvents = 65536;

// The same size as in the decoder format; it stands until a header is read into the info.
DvsFileInfo defaultFileInfo() {
    DvsFileInfo info;
    info.width = 1280;
    info.height = 720;
    return info;
}

std::unique_ptr<RawCursor> makeCursor(uint64_t block_size) {
    return std::make_unique<RawCursor>(
        DecoderFactory::createUniqueDecoder(RawEventStreamFormat(kDecoderFormat)), block_size);
}

}  // namespace

// Compares the text from the last dot, case included: `a.b.raw` gets a reader, `a.RAW` and a name
// without a dot get null. The file itself is not touched until `loadFile`.
std::unique_ptr<DvsFileReader> DvsFileReader::createFileReader(std::string path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return nullptr;
    if (path.compare(dot, std::string::npos, ".raw") != 0) return nullptr;
    return std::make_unique<RawFileReader>(std::move(path));
}

RawFileReader::RawFileReader(std::string path)
    : file_path_(std::move(path)),
      cursor_(makeCursor(read_block_size_)),
      index_(std::make_unique<BookmarkIndex>()),
      output_events_(std::make_shared<std::vector<Event2D>>()),
      file_info_(defaultFileInfo()) {}

// Defined here, where `RawCursor` and `BookmarkIndex` are complete types, as their deletion needs.
RawFileReader::~RawFileReader() = default;

// Gives each load attempt a new stream, decoder and index, so nothing of a failed attempt remains.
// The output vector is cleared and not replaced, so whoever shares it keeps the same object.
void RawFileReader::resetForLoad() {
    cursor_ = makeCursor(read_block_size_);
    index_ = std::make_unique<BookmarkIndex>();
    bookmark_path_.clear();
    output_events_->clear();
    start_timestamp_ = 0;
    end_timestamp_ = 0;
    max_events_ = 0;
    file_info_ = defaultFileInfo();
    flip_x_ = false;
    std::lock_guard<std::mutex> list_lock(trigger_list_mutex_);
    trigger_list_.clear();
}

// A loaded reader returns true without reading again. `loaded_` is set as the last step, so after
// a failure the next call starts over from `resetForLoad`.
bool RawFileReader::loadFile() {
    if (loaded_) {
        QX_LOG(Warning, kSource, "Raw file is already loaded: %s", file_path_.c_str());
        return true;
    }
    resetForLoad();
    RawCursor& cursor = *cursor_;
    const bool opened = cursor.open(file_path_);
    bookmark_path_ = sideFilePath(file_path_);
    if (!opened) return false;
    if (!cursor.hasDecoder()) {
        QX_LOG(Error, kSource, "No EVT3 decoder is available.");
        return false;
    }

    std::ifstream& stream = cursor.stream();
    if (!readFileHeader(stream, file_info_)) return false;
    // readFileHeader leaves the stream at the data start (its end-of-file flag set when the file
    // ends inside the header).
    uint64_t data_start = cursor.fileSize();
    if (!stream.eof() && stream.good()) {
        const std::streamoff pos = stream.tellg();
        if (pos >= 0) data_start = static_cast<uint64_t>(pos);
    }
    stream.clear();

    cursor.setFlipX(flip_x_);
    QX_LOG(Info, kSource, "Loading raw file...");
    // Set twice because `checkedStartTime` is given the cursor and needs the data start in it. The
    // header's start time goes through that check before it becomes the seed.
    cursor.setDataStart(data_start, 0);
    cursor.setDataStart(data_start, BookmarkIndex::checkedStartTime(cursor, file_info_.dvs_start_timestamp));
    index_->loadOrBuild(bookmark_path_, cursor, {cursor.fileSize(), file_info_.width, file_info_.height});

    if (index_->empty()) {
        QX_LOG(Error, kSource, "Loading raw file failed. There is no data in the file.");
        return false;
    }
    const auto& marks = index_->map();
    // The map is ordered by time, and a bookmark's count is the number of events before it, so the
    // last bookmark carries both the end time and the total.
    start_timestamp_ = marks.begin()->first;
    end_timestamp_ = marks.rbegin()->first;
    max_events_ = marks.rbegin()->second.event_count;
    {
        std::lock_guard<std::mutex> list_lock(trigger_list_mutex_);
        trigger_list_ = index_->edges();
    }

    // `seekTime` tests against the start and end times, so these must be set before.
    seekTime(start_timestamp_);
    // The first retrievals write into memory that is there already (a first touch of new pages
    // costs more than decoding into them).
    output_events_->resize(static_cast<size_t>(std::min<uint64_t>(max_events_, kPreparedEvents)));
    output_events_->clear();
    QX_LOG(Info, kSource, "Loading raw file succeeded.");

    // From now on the edges decoded while reading reach the callbacks.
    cursor.setTriggerSink([this](EventTriggerIn trigger) { onTriggerIn(trigger); });
    loaded_ = true;
    return true;
}

bool RawFileReader::getStartTimeStamp(uint64_t& timestamp) {
    timestamp = start_timestamp_;
    return true;
}

bool RawFileReader::getEndTimeStamp(uint64_t& timestamp) {
    timestamp = end_timestamp_;
    return true;
}

bool RawFileReader::getMaxEvents(uint64_t& events) {
    events = max_events_;
    return true;
}

// True only beyond the end time: a position exactly at it still counts as inside. The seeks report
// a target past the end as end time plus 1, which makes this true.
bool RawFileReader::reachedEndOfEvents() { return cursor_->timestamp > end_timestamp_; }

uint64_t RawFileReader::getCurrentPosTimeStamp() { return cursor_->timestamp; }

uint64_t RawFileReader::getCurrentPosEventNum() { return cursor_->event_num; }

uint16_t RawFileReader::getWidth() const { return file_info_.width; }

uint16_t RawFileReader::getHeight() const { return file_info_.height; }

bool RawFileReader::getFileInfo(DvsFileInfo& info) {
    info = file_info_;
    return true;
}

// The reference points into `index_`, which `resetForLoad` replaces.
const RawFileReader::BookmarkMap& RawFileReader::getAllBookmarks() const { return index_->map(); }

// The key must be a bookmark's exact time; another time gives an empty list, not the nearest
// bookmark's.
std::vector<EventTriggerIn> RawFileReader::getTriggerListForBookmark(uint64_t key) {
    const auto& marks = index_->map();
    const auto it = marks.find(key);
    return it == marks.end() ? std::vector<EventTriggerIn>{} : it->second.trigger_list;
}

// Outside the recording just the reported time changes, and the cursor stays where it reads. For a
// recording from 1000 to 5000, a seek to 6000 reports 5001 and one to 10 reports 999.
bool RawFileReader::seekTime(uint64_t timestamp) {
    RawCursor& cursor = *cursor_;
    if (timestamp > end_timestamp_) {
        cursor.timestamp = saturatingAdd(end_timestamp_, 1);
        return false;
    }
    if (timestamp < start_timestamp_) {
        // Cannot wrap: a smaller `timestamp` exists only if the start is at least 1.
        cursor.timestamp = start_timestamp_ - 1;
        return false;
    }
    const Bookmark* from = index_->startForTime(timestamp);
    if (!from) return false;

    std::lock_guard<std::mutex> lock(stream_mutex_);
    cursor.restoreAt(from->file_pos, from->timestamp);
    // `advanceToTime` adds to this: a bookmark with 1200 events before it and 300 more up to the
    // target word give event number 1500.
    uint64_t events = from->event_count;
    // The target is the word that brings the time to the requested one.
    if (timestamp != from->timestamp && !cursor.advanceToTime(timestamp, events)) return false;
    // The requested time is reported, even if the target word brings the decoder to a later one.
    cursor.timestamp = timestamp;
    cursor.event_num = events;
    return true;
}

// `event_num` equal to the total is allowed and stands after the last event. Beyond it, time and
// number are reported one past their ends, saturated so that the largest value does not wrap to 0.
bool RawFileReader::seekNEvents(uint64_t event_num) {
    RawCursor& cursor = *cursor_;
    if (event_num > max_events_) {
        cursor.event_num = saturatingAdd(max_events_, 1);
        cursor.timestamp = saturatingAdd(end_timestamp_, 1);
        return false;
    }
    const Bookmark* from = index_->startForEvent(event_num);
    if (!from) return false;

    std::lock_guard<std::mutex> lock(stream_mutex_);
    cursor.restoreAt(from->file_pos, from->timestamp);
    // The target is just after the word that holds the last event before event_num: events of
    // that word from event_num on are held, and what follows is read as it comes.
    if (event_num > from->event_count && !cursor.advanceOverEvents(event_num - from->event_count))
        return false;
    uint64_t next_time = 0;
    cursor.event_num = event_num;
    // On the bookmark its own time holds. Otherwise it is the time of the next event if that one
    // is held already, else the decoder's time after the last word, as the next event is not
    // decoded yet.
    cursor.timestamp = event_num == from->event_count    ? from->timestamp
                       : cursor.firstHeldTime(next_time) ? next_time
                                                         : cursor.decoderTime();
    return true;
}

}  // namespace quorvex
