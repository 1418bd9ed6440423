#include "FileRecorder/DvsFileRecorder.h"

#include <utility>

#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "DvsFileRecorder";
}

DvsFileRecorder::DvsFileRecorder() : buffer_pool_(std::make_unique<BufferPool>(kPoolBuffers, kBufferSize)) {
    takeFillBufferLocked();
}

DvsFileRecorder::~DvsFileRecorder() {
    if (is_recording_) stopRecording();
    waitForMerge();
    stopCaching();
    deleteCacheFiles();
    if (write_thread_.joinable()) write_thread_.join();
}

void DvsFileRecorder::setTimestampGetter(TimestampGetter getter) {
    std::lock_guard<std::mutex> fill(fill_mutex_);
    timestamp_getter_ = std::move(getter);
}

void DvsFileRecorder::setFileInfo(const DvsFileInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_info_ = info;
}

bool DvsFileRecorder::isActive() const { return is_recording_ || is_caching_; }

void DvsFileRecorder::writeData(const std::vector<uint8_t>& data) { writeData(data.data(), data.size()); }

void DvsFileRecorder::writeData(const uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // Only the fill lock: the writer and cache threads take queued buffers meanwhile.
    std::lock_guard<std::mutex> fill(fill_mutex_);
    if (!is_recording_ && !is_caching_) return;
    if (buffer_->empty()) buffer_first_ts_ = nowLocked();
    buffer_->insert(buffer_->end(), data, data + size);
    if (buffer_->size() > kBufferSize) handOverLocked(nowLocked());
}

uint64_t DvsFileRecorder::nowLocked() const { return timestamp_getter_ ? timestamp_getter_() : 0; }

void DvsFileRecorder::handOverLocked(uint64_t now) {
    Chunk chunk;
    chunk.data = std::move(buffer_);
    chunk.first_ts = buffer_first_ts_;
    chunk.last_ts = now;
    chunk.recording = is_recording_;
    const std::size_t bytes = chunk.data->size();
    bool log_drop = false;
    std::size_t pending = 0;
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending = pending_bytes_;
        if (pending_bytes_ + bytes > queue_limit_) {
            ++dropped_buffers_;
            dropped_bytes_ += bytes;
            gap_pending_ = true;
            // The first drop is logged at once, later ones once a second at most.
            const auto wall = std::chrono::steady_clock::now();
            log_drop = last_drop_log_ == std::chrono::steady_clock::time_point{} ||
                       wall - last_drop_log_ >= std::chrono::seconds(1);
            if (log_drop) last_drop_log_ = wall;
            dropped = dropped_buffers_;
        } else {
            chunk.after_gap = gap_pending_;
            gap_pending_ = false;
            pending_bytes_ += bytes;
            buffer_queue_.push_back(std::move(chunk));
            cv_.notify_one();
        }
    }
    if (log_drop)
        QX_LOG(Error, kSource,
               "Recorder queue full (%zu bytes waiting for the disk): dropped a buffer of %zu bytes, "
               "%llu so far",
               pending, bytes, static_cast<unsigned long long>(dropped));
    chunk.data.reset();  // a dropped buffer goes back to the pool
    takeFillBufferLocked();
}

void DvsFileRecorder::takeFillBufferLocked() {
    buffer_ = buffer_pool_->acquire();
    buffer_->clear();
    // Once per pooled buffer: an empty vector reallocates without copying or touching memory.
    if (buffer_->capacity() < kFillCapacity) buffer_->reserve(kFillCapacity);
}

void DvsFileRecorder::resetBuffersLocked() {
    takeFillBufferLocked();
    for (const auto& chunk : buffer_queue_) pending_bytes_ -= chunk.data->size();
    buffer_queue_.clear();
    gap_pending_ = false;
    last_drop_log_ = {};
}

bool DvsFileRecorder::takeChunk(Chunk& chunk, std::shared_ptr<const WriteHook>& hook, std::string* serial) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !buffer_queue_.empty() || (!is_recording_ && !is_caching_); });
    if (buffer_queue_.empty()) return false;
    chunk = std::move(buffer_queue_.front());
    buffer_queue_.pop_front();
    hook = write_hook_;
    if (serial) *serial = file_info_.serial_number;
    return true;
}

void DvsFileRecorder::chunkDone(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_bytes_ -= bytes;
}

bool DvsFileRecorder::startRecording(const std::string& path, const DvsFileInfo& info) {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (is_merging_) {
        QX_LOG(Warning, kSource, "Cannot start recording %s: cache files are still being merged",
               path.c_str());
        return false;
    }
    if (is_recording_) return false;
    joinFinishedMerge();

    output_file_.clear();
    output_file_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!output_file_.is_open()) {
        QX_LOG(Error, kSource, "Failed to open recording file %s", path.c_str());
        return false;
    }
    file_path_ = path;
    DvsFileInfo header_info = info;
    header_info.date = std::chrono::system_clock::now();

    if (cache_mode_ == 0) {
        QX_LOG(Info, kSource, "Start recording file ts: %llu",
               static_cast<unsigned long long>(info.dvs_start_timestamp));
        const std::string header = generateDvsFileHeader(header_info);
        output_file_.write(header.data(), static_cast<std::streamsize>(header.size()));
        output_file_.flush();
        if (!output_file_) {
            QX_LOG(Error, kSource, "Failed to write the header of %s", path.c_str());
            output_file_.close();
            return false;
        }
        if (write_thread_.joinable()) write_thread_.join();
        write_failed_ = false;
        {
            std::lock_guard<std::mutex> fill(fill_mutex_);
            std::lock_guard<std::mutex> lock(mutex_);
            file_info_ = header_info;
            resetBuffersLocked();
            drops_at_start_ = dropped_buffers_;
            is_recording_ = true;
        }
        write_thread_ = std::thread(&DvsFileRecorder::writeLoop, this);
    } else {
        std::lock_guard<std::mutex> fill(fill_mutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        file_info_ = header_info;
        is_recording_ = true;
    }
    return true;
}

bool DvsFileRecorder::stopRecording() {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (is_merging_) {
        QX_LOG(Warning, kSource, "Cannot stop recording: cache files are still being merged");
        return false;
    }
    if (!is_recording_) return false;

    bool have_clock = false;
    uint64_t now = 0;
    bool gap_at_end = false;
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> fill(fill_mutex_);
        have_clock = static_cast<bool>(timestamp_getter_);
        now = nowLocked();
        if (!buffer_->empty()) handOverLocked(now);
        std::lock_guard<std::mutex> lock(mutex_);
        gap_at_end = gap_pending_;
        dropped = dropped_buffers_ - drops_at_start_;
        is_recording_ = false;
        is_caching_ = false;
        cv_.notify_all();
    }

    if (cache_mode_ == 0) {
        if (have_clock)
            QX_LOG(Info, kSource, "Stop recording file ts: %llu", static_cast<unsigned long long>(now));
        if (write_thread_.joinable()) write_thread_.join();
        if (dropped > 0 || write_failed_) {
            QX_LOG(Error, kSource, "Recording %s is incomplete: %llu buffers dropped%s", file_path_.c_str(),
                   static_cast<unsigned long long>(dropped),
                   write_failed_ ? ", a write to the file failed" : "");
            return false;
        }
        return true;
    }

    // Cached: the cache thread writes what is queued and closes its file; then merge.
    if (cache_thread_.joinable()) cache_thread_.join();
    bool lossy = gap_at_end;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gap_at_end && !cache_files_.empty()) cache_files_.back().lossy = true;
        for (const auto& file : cache_files_) lossy = lossy || file.lossy;
        is_merging_ = true;
    }
    if (merge_thread_.joinable()) merge_thread_.join();
    merge_thread_ = std::thread(&DvsFileRecorder::mergeCacheFiles, this);
    if (lossy) {
        QX_LOG(Error, kSource, "Recording %s is incomplete: cached data was lost", file_path_.c_str());
        return false;
    }
    return true;
}

void DvsFileRecorder::writeLoop() {
    Chunk chunk;
    std::shared_ptr<const WriteHook> hook;
    while (takeChunk(chunk, hook, nullptr)) {
        const std::size_t bytes = chunk.data->size();
        if (hook) (*hook)(bytes);
        if (!write_failed_) {
            output_file_.write(reinterpret_cast<const char*>(chunk.data->data()),
                               static_cast<std::streamsize>(bytes));
            output_file_.flush();
            if (!output_file_) {
                write_failed_ = true;
                QX_LOG(Error, kSource, "Failed to write to recording file %s", file_path_.c_str());
            }
        }
        chunk.data.reset();
        chunkDone(bytes);
    }
    output_file_.close();
    if (!output_file_ && !write_failed_) {
        write_failed_ = true;
        QX_LOG(Error, kSource, "Failed to close recording file %s", file_path_.c_str());
    }
}

bool DvsFileRecorder::waitForMerge(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> control(control_mutex_);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!merge_cv_.wait_for(lock, timeout, [this] { return !is_merging_; })) return false;
    }
    if (merge_thread_.joinable()) merge_thread_.join();
    return true;
}

void DvsFileRecorder::joinFinishedMerge() {
    if (!is_merging_ && merge_thread_.joinable()) merge_thread_.join();
}

bool DvsFileRecorder::lastMergeSucceeded() const { return merge_ok_; }

void DvsFileRecorder::setQueueLimit(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_limit_ = bytes;
}

uint64_t DvsFileRecorder::droppedBuffers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_buffers_;
}

uint64_t DvsFileRecorder::droppedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_bytes_;
}

std::vector<std::string> DvsFileRecorder::listedCacheFiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.reserve(cache_files_.size());
    for (const auto& file : cache_files_) out.push_back(file.path);
    return out;
}

void DvsFileRecorder::setWriteHook(WriteHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_hook_ = hook ? std::make_shared<const WriteHook>(std::move(hook)) : nullptr;
}

}  // namespace quorvex
