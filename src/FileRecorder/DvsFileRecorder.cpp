/*
 * Appends camera data to memory through a spooler and runs the control side of a recording. In
 * direct mode startRecording writes the header, then a writer thread runs writeLoop until
 * stopRecording closes the spooler and joins it. In cached mode the cache thread does the disk
 * writes; stopRecording joins it and leaves the listed cache files to a merge thread. Start, stop
 * and merge waits hold control_mutex_, while mutex_ guards the file info and the cache list that
 * the threads share.
 */
#include "FileRecorder/DvsFileRecorder.h"

#include <utility>

#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "DvsFileRecorder";

RecordSpooler::Settings spoolSettings() {
    RecordSpooler::Settings settings;
    settings.hand_over_size = DvsFileRecorder::kBufferSize;
    settings.fill_capacity = DvsFileRecorder::kFillCapacity;
    settings.prebuilt_buffers = DvsFileRecorder::kPoolBuffers;
    settings.queue_limit = DvsFileRecorder::kDefaultQueueLimit;
    settings.drop_level = LogLevelType::Error;
    settings.log_source = kSource;
    return settings;
}

}  // namespace

DvsFileRecorder::DvsFileRecorder() : spooler_(spoolSettings()) {}

// The order matters: a cached stop only starts the merge, and a merge ends by starting the ring
// again, so the ring can be stopped and its files deleted only after the merge has ended.
DvsFileRecorder::~DvsFileRecorder() {
    if (is_recording_) stopRecording();
    waitForMerge();
    stopCaching();
    deleteCacheFiles();
    if (write_thread_.joinable()) write_thread_.join();
}

void DvsFileRecorder::setTimestampGetter(TimestampGetter getter) { spooler_.setClock(std::move(getter)); }

void DvsFileRecorder::setFileInfo(const DvsFileInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_info_ = info;
}

bool DvsFileRecorder::isActive() const { return is_recording_ || is_caching_; }

void DvsFileRecorder::writeData(const std::vector<uint8_t>& data) {
    spooler_.append(data.data(), data.size());
}

void DvsFileRecorder::writeData(const uint8_t* data, std::size_t size) { spooler_.append(data, size); }

bool DvsFileRecorder::startRecording(const std::string& path, const DvsFileInfo& info) {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (is_merging_) {
        QX_LOG(Warning, kSource, "Cannot start recording %s: cache files are still being merged",
               path.c_str());
        return false;
    }
    if (is_recording_) return false;
    joinFinishedMerge();

    if (!output_file_.open(path)) {
        QX_LOG(Error, kSource, "Failed to open recording file %s", path.c_str());
        return false;
    }
    file_path_ = path;
    DvsFileInfo header_info = info;
    header_info.date = std::chrono::system_clock::now();

    if (cache_mode_ == 0) {
        QX_LOG(Info, kSource, "Start recording file ts: %llu",
               static_cast<unsigned long long>(info.dvs_start_timestamp));
        // The header is written before the spooler opens and the writer thread starts, so no data
        // can come ahead of it.
        if (!output_file_.write(generateDvsFileHeader(header_info)) || !output_file_.flush()) {
            QX_LOG(Error, kSource, "Failed to write the header of %s", path.c_str());
            output_file_.close();
            return false;
        }
        // Assigning to a std::thread that is still joinable ends the program, so an earlier writer
        // is joined first.
        if (write_thread_.joinable()) write_thread_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            file_info_ = header_info;
        }
        spooler_.open(true);
        is_recording_ = true;
        write_thread_ = std::thread(&DvsFileRecorder::writeLoop, this);
    } else {
        {
            // Kept for the merge, which writes the header later with the start time and date of
            // the oldest cache file.
            std::lock_guard<std::mutex> lock(mutex_);
            file_info_ = header_info;
        }
        spooler_.setRecording(true);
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

    is_recording_ = false;
    // In cached mode this also ends the ring; mergeCacheFiles starts a new one when it is done.
    is_caching_ = false;
    const RecordSpooler::Closing closing = spooler_.close();

    if (cache_mode_ == 0) {
        if (closing.have_clock)
            QX_LOG(Info, kSource, "Stop recording file ts: %llu",
                   static_cast<unsigned long long>(closing.now));
        if (write_thread_.joinable()) write_thread_.join();
        if (closing.dropped > 0 || output_file_.failed()) {
            QX_LOG(Error, kSource, "Recording %s is incomplete: %llu buffers dropped%s", file_path_.c_str(),
                   static_cast<unsigned long long>(closing.dropped),
                   output_file_.failed() ? ", a write to the file failed" : "");
            return false;
        }
        return true;
    }

    // Cached: the cache thread writes what is queued and closes its file; then merge.
    if (cache_thread_.joinable()) cache_thread_.join();
    // A gap after the last queued buffer has no later buffer to carry its mark, so the newest
    // cache file takes it.
    bool lossy = closing.gap_at_end;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing.gap_at_end && !cache_files_.empty()) cache_files_.back().lossy = true;
        for (const auto& file : cache_files_) lossy = lossy || file.lossy;
        // Set before the thread exists, so a control call that follows this one already finds the
        // merge running.
        is_merging_ = true;
    }
    if (merge_thread_.joinable()) merge_thread_.join();
    merge_thread_ = std::thread(&DvsFileRecorder::mergeCacheFiles, this);
    // The merge still runs and keeps what was cached; the result only reports the loss.
    if (lossy) {
        QX_LOG(Error, kSource, "Recording %s is incomplete: cached data was lost", file_path_.c_str());
        return false;
    }
    return true;
}

void DvsFileRecorder::writeLoop() {
    // After a failed write the remaining buffers are still taken from the queue, but discarded.
    spooler_.drain([this](const Chunk& chunk) {
        if (output_file_.failed()) return;  // reported once, where it failed
        if (!output_file_.write(chunk.data->data(), chunk.data->size()) || !output_file_.flush()) {
            QX_LOG(Error, kSource, "Failed to write to recording file %s", file_path_.c_str());
        }
    });
    // Remembered before closing, so a file whose write failed does not log a second error for the
    // close.
    const bool written = !output_file_.failed();
    if (!output_file_.close() && written) {
        QX_LOG(Error, kSource, "Failed to close recording file %s", file_path_.c_str());
    }
}

// Holds control_mutex_ for the whole wait, so other control calls block until the merge ends or
// the timeout passes. The merge thread does not take that mutex, so it can finish meanwhile.
bool DvsFileRecorder::waitForMerge(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> control(control_mutex_);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!merge_cv_.wait_for(lock, timeout, [this] { return !is_merging_; })) return false;
    }
    if (merge_thread_.joinable()) merge_thread_.join();
    return true;
}

// The caller holds control_mutex_. Clearing is_merging_ is nearly the last thing the merge thread
// does, so this join is short.
void DvsFileRecorder::joinFinishedMerge() {
    if (!is_merging_ && merge_thread_.joinable()) merge_thread_.join();
}

bool DvsFileRecorder::lastMergeSucceeded() const { return merge_ok_; }

void DvsFileRecorder::setQueueLimit(std::size_t bytes) { spooler_.setQueueLimit(bytes); }

uint64_t DvsFileRecorder::droppedBuffers() const { return spooler_.droppedBuffers(); }

uint64_t DvsFileRecorder::droppedBytes() const { return spooler_.droppedBytes(); }

std::vector<std::string> DvsFileRecorder::listedCacheFiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.reserve(cache_files_.size());
    for (const auto& file : cache_files_) out.push_back(file.path);
    return out;
}

void DvsFileRecorder::setWriteHook(WriteHook hook) { spooler_.setWriteHook(std::move(hook)); }

}  // namespace quorvex
