// The cache ring of DvsFileRecorder: one-second cache files written by the cache thread, and the
// merge that turns them into a recording.

#include <filesystem>
#include <optional>
#include <system_error>

#include "FileRecorder/CacheFileName.h"
#include "FileRecorder/DvsFileRecorder.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSource = "DvsFileRecorder";

// An entry whose name was refused has an empty path and no file. A file that is already gone is
// not an error for fs::remove and is not logged.
void removeCacheFile(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) QX_LOG(Error, kSource, "Error deleting file: %s", path.c_str());
}

}  // namespace

void DvsFileRecorder::setFileCacheTime(uint16_t seconds, const std::string& directory) {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (is_recording_) {
        QX_LOG(Warning, kSource, "Cache time not changed: a recording is running");
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A merge ends by calling startCaching, so the cache fields may be changed here only once
        // it is over.
        merge_cv_.wait(lock, [this] { return !is_merging_; });
    }
    if (merge_thread_.joinable()) merge_thread_.join();

    if (seconds == 0) {
        cache_mode_ = 0;
        stopCaching();
        cache_dir_ = directory;
        return;
    }
    if (!is_caching_) {
        cache_mode_ = 1;
        cache_time_ = seconds;
        cache_dir_ = directory;
        startCaching();
        return;
    }
    if (directory != cache_dir_) {
        // The old ring goes; a new one of the same length starts in the new directory.
        stopCaching();
        deleteCacheFiles();
        cache_dir_ = directory;
        startCaching();
    }
}

void DvsFileRecorder::startCaching() {
    if (cache_thread_.joinable()) cache_thread_.join();
    if (!cache_dir_.empty()) {
        std::error_code ec;
        fs::create_directories(cache_dir_, ec);
        if (ec) QX_LOG(Error, kSource, "Failed to create cache directory %s", cache_dir_.c_str());
    }
    // Reset before the thread starts, since from then on the cache thread alone uses these four
    // fields.
    cache_index_ = 0;
    cache_start_ts_ = 0;
    cache_file_open_ = false;
    ring_started_ = false;
    spooler_.open(false);
    is_caching_ = true;
    cache_thread_ = std::thread(&DvsFileRecorder::cacheLoop, this);
}

void DvsFileRecorder::stopCaching() {
    if (!cache_thread_.joinable()) {
        is_caching_ = false;
        return;
    }
    is_caching_ = false;
    spooler_.close();
    cache_thread_.join();
}

void DvsFileRecorder::cacheLoop() {
    // The previous ring's files are removed before the first buffer is stored, because the new
    // ring takes names from index 0 again.
    deleteCacheFiles();
    QX_LOG(Info, kSource, "Start cache loop");
    spooler_.drain([this](const Chunk& chunk) { storeInCache(chunk); });
    if (cache_file_open_) {
        cache_file_.close();
        if (!cache_file_) markLastCacheFileLossy();
        cache_file_open_ = false;
    }
    QX_LOG(Info, kSource, "End cache loop");
}

void DvsFileRecorder::storeInCache(const Chunk& chunk) {
    // cache_file_open_ means that a second is in progress, even if its file failed to open or was
    // closed after an error; later buffers of that second are then discarded and its entry stays
    // lossy.
    if (!cache_file_open_) openCacheFile(chunk);
    bool written = false;
    if (cache_file_.is_open()) {
        cache_file_.write(reinterpret_cast<const char*>(chunk.data->data()),
                          static_cast<std::streamsize>(chunk.data->size()));
        written = static_cast<bool>(cache_file_);
        if (!written) {
            QX_LOG(Error, kSource, "Failed to write cache file of index %d", cache_index_);
            cache_file_.close();  // the rest of this second is lost; the next file starts afresh
        }
    }
    if (!written || chunk.after_gap) markLastCacheFileLossy();

    // The buffer that crosses the second still belongs to the file it ends.
    if (chunk.last_ts - cache_start_ts_ >= kCacheFileSpanUs) {
        // A file started at 5,000,000 us ends with the buffer whose last_ts reaches 6,000,000. A
        // clock that falls back below the start ends it too, since the unsigned difference wraps
        // to a huge value.
        if (cache_file_.is_open()) {
            cache_file_.close();
            if (!cache_file_) markLastCacheFileLossy();
        }
        cache_file_open_ = false;
    }
}

void DvsFileRecorder::openCacheFile(const Chunk& chunk) {
    const bool first = !ring_started_;
    int32_t index = 0;
    std::optional<CacheFile> dropped;
    std::string serial;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        serial = file_info_.serial_number;
        // Outside a recording the list holds at most cache_time_ entries, so the oldest makes
        // room; buffers of a recording drop nothing and the list grows.
        if (!first && !chunk.recording && cache_files_.size() >= cache_time_) {
            dropped = std::move(cache_files_.front());
            cache_files_.pop_front();
        }
    }
    if (first) {
        ring_started_ = true;
    } else {
        index = cache_index_ + 1;
        if (dropped) QX_LOG(Info, kSource, "Delete unused buffer: %s", dropped->path.c_str());
        // With cache_time_ 3 the ring uses indices 0, 1, 2, 0 and so on. If a recording begins
        // after index 1, the next is 2 + 3 = 5, then 6 and 7, so no listed ring file is
        // overwritten; after index 2 it is 3, without a shift.
        if (chunk.recording && index < static_cast<int32_t>(cache_time_)) {
            index += static_cast<int32_t>(cache_time_);
            QX_LOG(Info, kSource, "Save cache file num: %d", index);
        }
        if (!chunk.recording && index >= static_cast<int32_t>(cache_time_)) index = 0;
    }
    cache_index_ = index;

    CacheFile entry;
    entry.path = cacheFileName(cache_dir_, serial, index);
    entry.start_ts = chunk.first_ts;
    entry.date = std::chrono::system_clock::now();
    // A dropped second under another name (the serial changed) is not reused: remove it.
    if (dropped && dropped->path != entry.path) removeCacheFile(dropped->path);

    cache_start_ts_ = chunk.first_ts;
    cache_file_open_ = true;
    cache_file_.clear();
    if (entry.path.empty()) {
        QX_LOG(Error, kSource, "Cache file name for serial number %s leaves the cache directory %s",
               serial.c_str(), cache_dir_.c_str());
        entry.lossy = true;
    } else {
        cache_file_.open(entry.path, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!cache_file_.is_open()) {
            QX_LOG(Error, kSource, "Failed to open cache file %s", entry.path.c_str());
            entry.lossy = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_files_.push_back(entry);
    }
    if (first)
        QX_LOG(Info, kSource, "Start save cache file: %s", entry.path.c_str());
    else
        QX_LOG(Info, kSource, "A frame of cache file was saved: %s", entry.path.c_str());
}

// The newest entry is the one the cache thread is writing, as openCacheFile lists it before
// storeInCache goes on.
void DvsFileRecorder::markLastCacheFileLossy() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cache_files_.empty()) cache_files_.back().lossy = true;
}

// Runs on the merge thread after stopRecording has joined the cache thread, so no entries are
// added while the list is emptied from the front.
void DvsFileRecorder::mergeCacheFiles() {
    bool ok = true;
    std::optional<CacheFile> oldest;
    DvsFileInfo info;
    const std::shared_ptr<const WriteHook> hook = spooler_.writeHook();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info = file_info_;
        if (!cache_files_.empty()) oldest = cache_files_.front();
    }
    if (oldest) {
        info.dvs_start_timestamp = oldest->start_ts;
        info.date = oldest->date;
        output_file_.write(generateDvsFileHeader(info));
    }

    std::vector<char> copy(kBufferSize);
    for (;;) {
        CacheFile file;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cache_files_.empty()) break;
            file = cache_files_.front();
        }
        // A lossy file is still appended; it only turns the result to false.
        if (file.lossy) ok = false;
        if (!file.path.empty()) {
            if (hook) {
                std::error_code ec;
                const auto size = fs::file_size(file.path, ec);
                (*hook)(ec ? 0 : static_cast<std::size_t>(size));
            }
            std::ifstream in(file.path, std::ios::binary);
            if (!in.is_open()) {
                QX_LOG(Error, kSource, "Failed to read cache file %s", file.path.c_str());
                ok = false;
            }
            // A file of 2.5 MiB arrives as 1, 1 and 0.5 MiB: the short last read sets the fail bit
            // and ends the loop, yet gcount still gives the bytes to write. A file that did not
            // open skips the loop.
            while (in) {
                in.read(copy.data(), static_cast<std::streamsize>(copy.size()));
                if (in.gcount() > 0) output_file_.write(copy.data(), static_cast<std::size_t>(in.gcount()));
            }
            if (in.bad()) {
                QX_LOG(Error, kSource, "Failed to read cache file %s", file.path.c_str());
                ok = false;
            }
            in.close();
            removeCacheFile(file.path);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cache_files_.pop_front();
        }
        QX_LOG(Info, kSource, "app file: %s", file.path.c_str());
    }
    if (!output_file_.close()) {
        QX_LOG(Error, kSource, "Failed to write recording file %s", file_path_.c_str());
        ok = false;
    }
    if (!ok) QX_LOG(Error, kSource, "Merged recording %s is incomplete", file_path_.c_str());
    // Stored before is_merging_ is cleared, so whoever waited for the merge reads the result of
    // this one.
    merge_ok_ = ok;

    // Done while is_merging_ is still true: this thread does not hold control_mutex_, and the flag
    // is what keeps start, stop and cache time calls away from the ring.
    startCaching();
    {
        // Changing the flag under mutex_ keeps a waiter from missing the notification between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        is_merging_ = false;
    }
    merge_cv_.notify_all();
}

void DvsFileRecorder::deleteCacheFiles() {
    std::deque<CacheFile> files;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out under the lock and deleted after it, so readers of the list do not wait for
        // the disk.
        files.swap(cache_files_);
    }
    for (const auto& file : files) removeCacheFile(file.path);
}

}  // namespace quorvex
