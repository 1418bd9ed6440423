#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileRecorder/RecordFile.h"
#include "FileRecorder/RecordSpooler.h"
#include "quorvex/base/DvsFileInfo.h"

namespace quorvex {

/// The fusion camera's event recording: a RAW file of the event words as the camera hands them
/// over (after their byte-order conversion).
///
/// The file holds, in this order: with a frame recording on, the line "% aps_start_timestamp N"
/// (N the MP4 offset: the exposure end of the first recorded frame); the line "% flip_x 1" (the
/// words carry the device's mirrored x); the header of generateDvsFileHeader, whose
/// dvs_start_timestamp is the clock when the recording begins taking buffers, whose
/// aps_start_timestamp is the offset (0 without frames) and whose date is the wall clock when
/// the header is written; then every buffer handed over while the recording takes buffers, in
/// order, back to back.
///
/// start() opens the file at once. Without frames the recording takes buffers from then on; with
/// frames it waits until setMp4Offset() hands it the offset (0 is a valid offset), and a stop
/// before that leaves the file without a header. The camera's event loop calls writeData only
/// while isActive() is true; that only appends into memory, and a writing thread puts the full
/// buffers and the header into the file. The queue is bounded: what does not fit is dropped,
/// counted and logged as a Warning at most once a second, and the stop then reports the loss.
/// The buffers come from a pool that starts empty and grows on demand to at most kMaxBuffers
/// buffers of about kBufferSize bytes; it is given back when the recording stops.
///
/// start, stop and the destructor are serialised among themselves; setMp4Offset may come from
/// another thread (the fusion loop), and writeData and isActive from a third (the event loop).
/// None of them does disk work while holding a lock that writeData or setMp4Offset takes.
class FusionRawRecorder {
public:
    using TimestampGetter = RecordSpooler::Clock;
    /// Called on the writing thread just before each buffer is written, with its size.
    using WriteHook = RecordSpooler::WriteHook;

    /// Full buffers are handed over once they hold more than this (ten times the 1280 x 720
    /// event sensor's pixel count).
    static constexpr std::size_t kBufferSize = 9216000;
    /// Room reserved in an empty fill buffer: the threshold and two of the sensor's transfers.
    static constexpr std::size_t kFillCapacity = kBufferSize + 0x40000;
    /// The most buffers the pool ever holds: the fill buffer and the queued ones together.
    static constexpr std::size_t kMaxBuffers = 64;
    /// Every queued buffer holds more than kBufferSize bytes, so this keeps at most
    /// kMaxBuffers - 1 of them queued.
    static constexpr std::size_t kDefaultQueueLimit = kMaxBuffers * kBufferSize;

    /// `log_source` names the source of the recorder's own log lines (the camera's).
    explicit FusionRawRecorder(std::string log_source);
    /// Stops a running recording first.
    ~FusionRawRecorder();
    FusionRawRecorder(const FusionRawRecorder&) = delete;
    FusionRawRecorder& operator=(const FusionRawRecorder&) = delete;

    /// The event clock in microseconds (the decoder's current timestamp).
    void setTimestampGetter(TimestampGetter getter);

    /// Opens (truncates) `path` for binary writing. `info` gives the header's size and serial
    /// number; `frames_recorded` says whether the header waits for the MP4 offset. False, with
    /// nothing changed and nothing logged, while a recording is open or when the file cannot be
    /// opened.
    bool start(const std::string& path, const DvsFileInfo& info, bool frames_recorded);
    /// Hands over the MP4 offset; from now on the recording takes buffers. Only the first call
    /// of a recording started with frames counts: true when this call started it.
    bool setMp4Offset(uint64_t offset);

    /// From a successful start() until the stop() that ends it.
    bool isOpen() const;
    /// True while the recording takes buffers.
    bool isActive() const { return active_; }

    /// Appends the bytes of one raw buffer; ignored while the recording takes none.
    void writeData(const std::vector<uint8_t>& data);
    void writeData(const uint8_t* data, std::size_t size);

    /// Ends the recording: everything handed over before the call is in the file, which is closed
    /// when it returns. False when the recording lost buffers or a write failed (logged); true
    /// otherwise, also when no recording was open.
    bool stop();

    /// The bytes that may wait for the disk (default kDefaultQueueLimit).
    void setQueueLimit(std::size_t bytes);
    /// Buffers and bytes dropped because the queue was full, since construction.
    uint64_t droppedBuffers() const;
    uint64_t droppedBytes() const;
    /// A hook for diagnostics and tests (a slow disk); set while no recording is open.
    void setWriteHook(WriteHook hook);

private:
    enum class State { Closed, WaitingForOffset, Taking, Stopping };

    /// Begins taking buffers; `offset` is the MP4 offset of a recording with frames.
    void beginTakingLocked(uint64_t offset);
    void writeLoop();
    void writeHeader(DvsFileInfo info, bool frames);

    const std::string log_source_;
    RecordSpooler spooler_;
    RecordFile file_;
    std::string path_;
    std::mutex control_mutex_;  ///< serialises start, stop and the destructor

    /// Guards the members below it; never held during disk work.
    mutable std::mutex state_mutex_;
    std::condition_variable state_cv_;  ///< wakes the writing thread when it may begin or must end
    State state_ = State::Closed;
    bool taking_began_ = false;  ///< the recording took buffers: its header is due
    bool frames_ = false;
    DvsFileInfo info_;  ///< the header's values; its frame start is the MP4 offset once known
    std::atomic<bool> active_{false};

    std::thread writer_;
};

}  // namespace quorvex
