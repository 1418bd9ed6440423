#include "quorvex/RawFileReader.h"

#include <filesystem>

#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/base/Logger.h"

namespace quorvex {
namespace {

using raw_reader::kSource;
constexpr const char* kDecoderFormat = "EVT3;height=720;width=1280";

/// The side file's path: the last ".raw" replaced by ".qxmark.tmp"; empty when there is none
/// (the index then lives in memory only).
std::string sideFilePath(const std::string& raw_path) {
    const size_t pos = raw_path.rfind(".raw");
    if (pos == std::string::npos) return {};
    std::string path = raw_path;
    path.replace(pos, 4, ".qxmark.tmp");
    return path;
}

DvsFileInfo defaultFileInfo() {
    DvsFileInfo info;
    info.width = 1280;
    info.height = 720;
    return info;
}

}  // namespace

std::unique_ptr<DvsFileReader> DvsFileReader::createFileReader(std::string path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return nullptr;
    if (path.compare(dot, std::string::npos, ".raw") != 0) return nullptr;
    return std::make_unique<RawFileReader>(std::move(path));
}

RawFileReader::RawFileReader(std::string path)
    : decoder_(DecoderFactory::createUniqueDecoder(RawEventStreamFormat(kDecoderFormat))),
      file_path_(std::move(path)),
      decoded_events_(std::make_shared<std::vector<Event2D>>()),
      leftover_events_(std::make_shared<std::vector<Event2D>>()),
      output_events_(std::make_shared<std::vector<Event2D>>()),
      file_info_(defaultFileInfo()) {}

RawFileReader::~RawFileReader() {
    if (file_stream_.is_open()) file_stream_.close();
}

uint64_t RawFileReader::wordSize() const {
    const size_t w = decoder_ ? decoder_->getBytesPerWord() : 0;
    return w == 0 ? 1 : w;
}

void RawFileReader::resetForLoad() {
    if (file_stream_.is_open()) file_stream_.close();
    file_stream_.clear();
    bookmark_path_.clear();
    read_buffer_.clear();
    data_start_pos_ = 0;
    decoded_events_->clear();
    leftover_events_->clear();
    output_events_->clear();
    leftover_begin_ = 0;
    current_event_num_ = 0;
    current_timestamp_ = 0;
    start_timestamp_ = 0;
    end_timestamp_ = 0;
    max_events_ = 0;
    file_info_ = defaultFileInfo();
    file_size_ = 0;
    {
        std::lock_guard<std::mutex> list_lock(trigger_list_mutex_);
        trigger_list_.clear();
    }
    bookmark_map_.clear();
    count_map_.clear();
    route_limit_ = 0;
    route_done_ = false;
    deliver_triggers_ = false;
    setRoute(Route::Discard);
}

bool RawFileReader::loadFile() {
    if (loaded_) {
        QX_LOG(Warning, kSource, "Raw file is already loaded: %s", file_path_.c_str());
        return true;
    }
    resetForLoad();

    file_stream_.open(file_path_, std::ios::in | std::ios::binary);
    bookmark_path_ = sideFilePath(file_path_);
    if (!file_stream_.is_open()) return false;
    if (!decoder_) {
        QX_LOG(Error, kSource, "No EVT3 decoder is available.");
        return false;
    }

    file_stream_.seekg(0, std::ios::end);
    const std::streamoff size = file_stream_.tellg();
    file_size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    file_stream_.clear();
    file_stream_.seekg(0, std::ios::beg);

    if (!readFileHeader(file_stream_, file_info_)) return false;
    // readFileHeader leaves the stream at the data start (its end-of-file flag set when the
    // file ends inside the header).
    if (file_stream_.eof() || !file_stream_.good()) {
        data_start_pos_ = static_cast<int64_t>(file_size_);
    } else {
        const std::streamoff pos = file_stream_.tellg();
        data_start_pos_ = pos < 0 ? static_cast<int64_t>(file_size_) : static_cast<int64_t>(pos);
    }
    file_stream_.clear();
    file_stream_.seekg(data_start_pos_, std::ios::beg);

    QX_LOG(Info, kSource, "Loading raw file...");
    if (bookmark_path_.empty() || !std::filesystem::exists(bookmark_path_)) {
        initBookmark();
        QX_LOG(Debug, kSource, "Bookmark index built: %zu bookmarks.", bookmark_map_.size());
    } else if (checkBookmarksFromFile(bookmark_path_) && loadBookmarksFromFile(bookmark_path_)) {
        QX_LOG(Debug, kSource, "Bookmark index taken from %s: %zu bookmarks.", bookmark_path_.c_str(),
               bookmark_map_.size());
    } else {
        QX_LOG(Warning, kSource, "Bookmark file check failed, re-initialize bookmarks.");
        initBookmark();
        QX_LOG(Debug, kSource, "Bookmark index built: %zu bookmarks.", bookmark_map_.size());
    }

    if (bookmark_map_.empty()) {
        QX_LOG(Error, kSource, "Loading raw file failed. There is no data in the file.");
        return false;
    }
    start_timestamp_ = bookmark_map_.begin()->first;
    end_timestamp_ = bookmark_map_.rbegin()->first;
    max_events_ = bookmark_map_.rbegin()->second.event_count;

    seekTime(start_timestamp_);
    QX_LOG(Info, kSource, "Loading raw file succeeded.");

    // From now on decoding reports trigger edges to the callbacks.
    deliver_triggers_ = true;
    setRoute(Route::Discard);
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

bool RawFileReader::reachedEndOfEvents() { return current_timestamp_ > end_timestamp_; }

uint64_t RawFileReader::getCurrentPosTimeStamp() { return current_timestamp_; }

uint64_t RawFileReader::getCurrentPosEventNum() { return current_event_num_; }

uint16_t RawFileReader::getWidth() const { return file_info_.width; }

uint16_t RawFileReader::getHeight() const { return file_info_.height; }

bool RawFileReader::getFileInfo(DvsFileInfo& info) {
    info = file_info_;
    return true;
}

const RawFileReader::BookmarkMap& RawFileReader::getAllBookmarks() const { return bookmark_map_; }

std::vector<EventTriggerIn> RawFileReader::getTriggerListForBookmark(uint64_t key) {
    const auto it = bookmark_map_.find(key);
    return it == bookmark_map_.end() ? std::vector<EventTriggerIn>{} : it->second.trigger_list;
}

}  // namespace quorvex
