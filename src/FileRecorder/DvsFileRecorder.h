#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileRecorder/RecordFile.h"
#include "FileRecorder/RecordSpooler.h"
#include "quorvex/base/DvsFileInfo.h"

namespace quorvex {

/// Writes the raw event stream of one camera to a RAW recording: the header text, then the raw
/// bytes exactly as they were handed to writeData, in arrival order.
///
/// Direct mode (the default): startRecording writes the header and a writer thread appends the
/// data until stopRecording. Cached mode (setFileCacheTime with a non-zero time): a cache thread
/// keeps the last seconds of device time in a ring of one-second cache files, even while no
/// recording runs; a recording keeps every further second, and stopRecording starts a merge
/// thread that writes the header (with the oldest cached second's start time) and appends the
/// cache files, oldest first, deleting each; then the ring starts again.
///
/// The camera loop only appends into memory (writeData): a RecordSpooler queues a full buffer
/// about once per MiB and the writer thread (the direct file) or the cache thread (the cache
/// ring) empties the queue; disk work never happens under the locks that writeData takes. A
/// buffer that would take the queue past its limit is dropped, counted and logged as an Error,
/// and the recording it belonged to reports failure when it stops.
///
/// startRecording, stopRecording, setFileCacheTime and waitForMerge are serialised among
/// themselves; writeData and isActive may be called from one other thread meanwhile.
class DvsFileRecorder {
public:
    using TimestampGetter = RecordSpooler::Clock;
    /// Called on the writing thread just before each disk write: with the size of each buffer
    /// (writer and cache thread) and of each cache file that the merge appends.
    using WriteHook = RecordSpooler::WriteHook;

    /// Full buffers are handed over once they hold more than this.
    static constexpr std::size_t kBufferSize = 0x100000;
    /// Room reserved in an empty fill buffer, so that crossing kBufferSize with a block of up to
    /// another MiB never reallocates and copies a full buffer on the camera loop's thread.
    static constexpr std::size_t kFillCapacity = 2 * kBufferSize;
    static constexpr std::size_t kPoolBuffers = 10;
    static constexpr std::size_t kDefaultQueueLimit = std::size_t(512) << 20;
    /// Device time spanned by one cache file (microseconds).
    static constexpr uint64_t kCacheFileSpanUs = 1000000;

    DvsFileRecorder();
    /// Stops a running recording (a cached one is merged completely), stops caching and deletes
    /// the cache files still listed.
    ~DvsFileRecorder();
    DvsFileRecorder(const DvsFileRecorder&) = delete;
    DvsFileRecorder& operator=(const DvsFileRecorder&) = delete;

    /// The device clock in microseconds; every buffer is stamped with it when it arrives.
    void setTimestampGetter(TimestampGetter getter);
    /// What the headers are made of; its serial number also names the cache files.
    void setFileInfo(const DvsFileInfo& info);

    /// True while a recording runs or the cache ring runs.
    bool isActive() const;

    /// Appends one raw buffer. Ignored while the recorder is not active.
    void writeData(const std::vector<uint8_t>& data);
    void writeData(const uint8_t* data, std::size_t size);

    /// Opens (truncates) the recording at `path`. False while a merge or another recording runs
    /// and when the file cannot be opened or the header not written.
    bool startRecording(const std::string& path, const DvsFileInfo& info);
    /// Ends the running recording. In direct mode every byte handed over before the call is in
    /// the closed file when it returns; in cached mode the merge is started and not waited for.
    /// False when no recording runs, while a merge runs, and when the recording stopped but is
    /// incomplete (buffers dropped, a write failed); the reason is logged.
    bool stopRecording();
    /// 0 switches to direct mode and stops caching (the cache files stay until caching starts
    /// again or the recorder is destroyed); any other value starts a ring of that many seconds
    /// in `directory`, or, while the ring runs, moves it to a new directory (the old ring is
    /// deleted). Refused with a warning while a recording runs; waits for a running merge.
    void setFileCacheTime(uint16_t seconds, const std::string& directory);

    /// Waits up to `timeout` for a running merge to end. True when none runs any more.
    bool waitForMerge(std::chrono::milliseconds timeout = std::chrono::hours(24));
    /// True when the last merge wrote every listed second in full (true before any merge).
    bool lastMergeSucceeded() const;
    bool isRecording() const { return is_recording_; }
    bool isCaching() const { return is_caching_; }
    bool isMerging() const { return is_merging_; }

    /// The bytes that may wait for the disk, queued or being written (default 512 MiB).
    void setQueueLimit(std::size_t bytes);
    /// Buffers and bytes dropped because the queue was full, since construction.
    uint64_t droppedBuffers() const;
    uint64_t droppedBytes() const;
    /// The paths of the listed cache files, oldest first.
    std::vector<std::string> listedCacheFiles() const;
    /// A hook for diagnostics and tests (a slow disk); set while the recorder is idle.
    void setWriteHook(WriteHook hook);

private:
    using Chunk = RecordSpooler::Chunk;

    struct CacheFile {
        std::string path;
        uint64_t start_ts = 0;                       ///< device time of its first bytes
        std::chrono::system_clock::time_point date;  ///< wall clock when it was opened
        bool lossy = false;                          ///< a second with missing bytes
    };

    void writeLoop();

    // Cache ring and merge.
    void startCaching();
    void stopCaching();
    void cacheLoop();
    void storeInCache(const Chunk& chunk);
    void openCacheFile(const Chunk& chunk);
    void markLastCacheFileLossy();
    void mergeCacheFiles();
    void deleteCacheFiles();
    void joinFinishedMerge();

    std::string file_path_;
    RecordFile output_file_;
    std::atomic<bool> is_recording_{false};
    /// The fill buffer, its pool and the bounded queue that the writer or cache thread empties.
    RecordSpooler spooler_;
    uint8_t cache_mode_ = 0;
    mutable std::mutex mutex_;  ///< guards cache_files_, file_info_ and the end of a merge
    std::atomic<bool> is_caching_{false};
    std::atomic<bool> is_merging_{false};
    uint32_t cache_time_ = 0;
    std::string cache_dir_;
    std::deque<CacheFile> cache_files_;
    uint64_t cache_start_ts_ = 0;
    int32_t cache_index_ = 0;
    std::ofstream cache_file_;
    std::thread write_thread_;
    std::thread cache_thread_;
    std::thread merge_thread_;
    DvsFileInfo file_info_;

    // Beyond the recorder's basic state.
    std::mutex control_mutex_;          ///< serialises start, stop, cache time and merge waits
    std::condition_variable merge_cv_;  ///< signalled (under mutex_) when a merge ends
    bool cache_file_open_ = false;      ///< the cache thread has a second in progress
    bool ring_started_ = false;         ///< the cache thread opened its first file
    std::atomic<bool> merge_ok_{true};
};

}  // namespace quorvex
