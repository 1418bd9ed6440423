#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera/FrameEncoder.h"
#include "camera/LoopThread.h"
#include "device/DropCounter.h"
#include "quorvex/FusionCameraPrivate.h"
#include "quorvex/ObjectPool.h"

namespace quorvex {

/// The fusion camera's frame recording: the paired NV12 frames into an H.264 MP4 file, each at
/// its exposure end minus the exposure end of the recording's first frame (the MP4 offset), so
/// the first frame is at 0.
///
/// - launch() makes the encoder (once per recorder; the H.264 / MP4 one unless one is handed in)
///   and starts the recording thread, which lives until shutdown(). Without an encoder no
///   recording starts.
/// - start() opens the MP4 output on the caller's thread; a recording whose output does not open
///   does not start. A stop that the thread is still finishing (the previous file's last frames
///   and its trailer) is waited for first; that wait also ends when the thread is gone.
/// - addFrame() (the fusion loop) copies the frame into a pooled buffer and queues it. A frame
///   whose window is {0, 0} (no exposure time) or whose exposure end does not come after the
///   previous recorded frame's is left out, with a Warning. The first frame kept sets the offset
///   (the offset listener hears of it, outside every lock). At most kMaxQueuedFrames frames wait
///   for the encoder; beyond that the oldest goes. Losses are logged as Warnings at most once a
///   second per kind.
/// - A frame the encoder fails on (a full disk) fails the recording: its Error is logged once,
///   and none of the recording's later frames is encoded; they are let go, counted with the
///   frames dropped and logged as a Warning at most once a second.
/// - stop() returns at once: the thread encodes what was queued, then flushes and closes the
///   file (a failure there is the encoder's to log). It tells whether the recording had failed
///   by then. shutdown() lets the thread finish a recording under way the same way before it
///   ends.
/// - An encoder that throws ends the thread (logged as an Error): the recording under way has
///   failed, and starts are refused until the next launch.
///
/// No encoding, disk or copy work happens while holding the lock that addFrame takes. start,
/// stop, launch and shutdown come from one thread at a time; addFrame, isRecording and offset
/// may come from another.
class FusionMp4Recorder {
public:
    enum class Start { Started, AlreadyRecording, NoEncoder, OutputFailed };
    enum class Stop { NotRecording, Stopped, Failed };
    using OffsetListener = std::function<void(uint64_t offset)>;

    static constexpr std::size_t kMaxQueuedFrames = 64;

    /// `log_source` names the camera class in the messages; it must outlive the recorder.
    explicit FusionMp4Recorder(const char* log_source);
    /// shutdown().
    ~FusionMp4Recorder();
    FusionMp4Recorder(const FusionMp4Recorder&) = delete;
    FusionMp4Recorder& operator=(const FusionMp4Recorder&) = delete;

    /// Who hears the offset of each recording (set before launch).
    void setOffsetListener(OffsetListener listener);
    /// Makes the MP4 encoder for NV12 frames of width x height, unless there is one, and starts
    /// the thread. False, with nothing started, when the encoder cannot be made.
    bool launch(int width, int height);
    /// The same with `encoder` for frames of `frame_bytes` (taken only when there is none yet).
    bool launch(std::unique_ptr<FrameEncoder> encoder, std::size_t frame_bytes);
    /// Finishes a recording under way, then ends the thread.
    void shutdown();

    Start start(const std::string& path);
    /// A recording takes frames.
    bool isRecording() const { return recording_.load(); }
    void addFrame(const std::vector<uint8_t>& nv12, const DvsFusionData& window);
    /// The offset of the current recording, once its first frame was kept.
    std::optional<uint64_t> offset() const;
    /// Ends the current recording (its file is finished on the thread): Failed when encoding one
    /// of its frames had failed before the call, NotRecording when none ran.
    Stop stop();

    /// Frames lost because the queue was full or their recording had failed, and frames left
    /// out, since construction.
    uint64_t droppedFrames() const { return dropped_.total() + let_go_.total(); }
    uint64_t leftOutFrames() const { return untimed_.total() + out_of_order_.total(); }

private:
    struct Entry {
        BufferPool::Pointer frame;
        int64_t time = 0;  ///< in the MP4, µs
    };

    void run();
    void wake();
    /// The thread ended by an exception (logged by the thread): a recording under way has
    /// failed, and no recording starts until the next launch.
    void threadFailed();
    void encode(const Entry& entry);
    /// Counts a frame of a failed recording that is not encoded, and logs it when due.
    void letGo();

    const char* log_source_;
    OffsetListener offset_listener_;
    std::size_t frame_bytes_ = 0;

    /// The encoder: used by the thread and, to open an output, by start; never under mutex_.
    std::mutex encoder_mutex_;
    std::unique_ptr<FrameEncoder> encoder_;

    mutable std::mutex mutex_;         // guards the members below
    std::condition_variable cv_;       ///< wakes the thread
    std::condition_variable idle_cv_;  ///< a stop was finished, or the thread ended
    std::atomic<bool> recording_{false};
    bool finishing_ = false;  ///< a stopped recording's file is still to be closed
    bool thread_alive_ = false;
    uint64_t session_ = 0;  ///< counts the recordings
    std::string path_;      ///< of the current recording, or the last one
    bool failed_ = false;   ///< encoding one of the current recording's frames failed
    bool offset_set_ = false;
    uint64_t offset_ = 0;
    uint64_t last_end_ = 0;  ///< exposure end of the last frame kept (offset_set_ says whether any)
    std::shared_ptr<BufferPool> pool_;
    std::deque<Entry> queue_;

    DropCounter dropped_;
    DropCounter untimed_;       ///< left out: no exposure time
    DropCounter out_of_order_;  ///< left out: not after the frame before
    DropCounter let_go_;        ///< not encoded: their recording had failed

    LoopThread thread_;  // last: it ends before the members it uses go
};

}  // namespace quorvex
