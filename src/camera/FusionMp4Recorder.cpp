/*
 * Copies NV12 frames from a capture loop into a bounded queue and has one background thread write
 * them to an MP4 file, timed from the first frame's exposure end. Under mutex_, start() and stop()
 * flip the flags that addFrame() and run() read, while encoder_mutex_ covers the encoder itself;
 * neither lock is taken while the other is held. A recording ends in two steps: stop() marks it as
 * finishing, and run() closes the file once the queue is empty. A start() in between waits for
 * that. launch() has to succeed before a recording can start.
 */
#include "camera/FusionMp4Recorder.h"

#include <cinttypes>
#include <utility>

#include "camera/ExposureWindow.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

FusionMp4Recorder::FusionMp4Recorder(const char* log_source) : log_source_(log_source), thread_(log_source) {}

FusionMp4Recorder::~FusionMp4Recorder() { shutdown(); }

void FusionMp4Recorder::setOffsetListener(OffsetListener listener) { offset_listener_ = std::move(listener); }

bool FusionMp4Recorder::launch(int width, int height) {
    bool have_encoder = false;
    {
        std::lock_guard<std::mutex> encoder(encoder_mutex_);
        have_encoder = encoder_ != nullptr;
    }
    // The null passed when an encoder exists is never looked at, as the other overload tests
    // encoder_ first.
    return launch(have_encoder ? nullptr : makeMp4FrameEncoder(width, height), nv12FrameBytes(width, height));
}

bool FusionMp4Recorder::launch(std::unique_ptr<FrameEncoder> encoder, std::size_t frame_bytes) {
    {
        std::lock_guard<std::mutex> lock(encoder_mutex_);
        if (!encoder_) {
            if (!encoder) return false;
            encoder_ = std::move(encoder);
            frame_bytes_ = frame_bytes;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the thread starts: set afterwards, it could overwrite the false of a thread
        // that had already failed, and start() would accept a recording nobody encodes.
        thread_alive_ = true;
    }
    // A thread still running stays.
    thread_.start([this] { run(); }, [this] { wake(); }, [this] { threadFailed(); });
    return true;
}

void FusionMp4Recorder::shutdown() {
    // run() returns only with the queue empty and no file left to close, so the join lasts as long
    // as the encoding still due.
    thread_.requestStop();
    thread_.join();
}

// recording_ is left as it is, so addFrame() keeps counting frames as let go until stop() answers
// Failed. Clearing finishing_ and waking idle_cv_ frees a start() that waits for a file this
// thread will no longer close.
void FusionMp4Recorder::threadFailed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread_alive_ = false;
        failed_ = true;  // a recording under way lost its file
        finishing_ = false;
        queue_.clear();
    }
    idle_cv_.notify_all();
}

// The empty locked block ensures that run() is either before its test of keepRunning() or already
// asleep. A notify falling between the two would be lost, and the join would hang.
void FusionMp4Recorder::wake() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
}

FusionMp4Recorder::Start FusionMp4Recorder::start(const std::string& path) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (recording_) return Start::AlreadyRecording;
        // The previous file is closed before a new one is opened with the same encoder.
        idle_cv_.wait(lock, [this] { return !finishing_ || !thread_alive_; });
        if (!thread_alive_) return Start::NoEncoder;
    }
    {
        // recording_ is still false while the file opens, so frames arriving meanwhile are ignored
        // and a failed open leaves nothing to undo.
        std::lock_guard<std::mutex> encoder(encoder_mutex_);
        if (!encoder_) return Start::NoEncoder;
        if (!encoder_->open(path)) return Start::OutputFailed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    pool_ = std::make_shared<BufferPool>(0);  // grows on demand, up to the queue's bound
    ++session_;
    path_ = path;
    failed_ = false;
    offset_set_ = false;
    offset_ = 0;
    last_end_ = 0;
    recording_ = true;
    return Start::Started;
}

void FusionMp4Recorder::addFrame(const std::vector<uint8_t>& nv12, const DvsFusionData& window) {
    // A cheap exit without the lock; the answer can change at once, so it is asked again under
    // mutex_ below.
    if (!recording_) return;
    if (nv12.size() != frame_bytes_) return;  // the capture lets no frame of another size through
    if (ExposureWindow::unknown(window)) {
        if (const auto total = untimed_.add())
            QX_LOG(Warning, log_source_,
                   "A frame without its exposure time was left out of the MP4 recording, %" PRIu64 " so far",
                   *total);
        return;
    }
    std::shared_ptr<BufferPool> pool;
    uint64_t session = 0;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!recording_) return;
        // Sharing ownership keeps the pool alive for the copy even if stop() resets pool_
        // meanwhile.
        pool = pool_;
        session = session_;
        failed = failed_;
    }
    if (failed) {
        letGo();  // not even copied
        return;
    }
    // The copy is made outside the lock.
    BufferPool::Pointer frame = pool->acquire();
    frame->assign(nv12.begin(), nv12.end());

    const uint64_t end = window.exposure_end;
    Entry dropped;
    bool first = false;
    bool kept = false;
    uint64_t offset = 0;
    uint64_t previous = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A stop() and a new start() may have run during the copy. Without the session test, an
        // old frame could become the new recording's first one and set its offset.
        if (!recording_ || session != session_) return;
        previous = last_end_;
        // The first frame passes whatever its end; later ones must end strictly later. Ends of
        // 1000000, 1033333 and 1033333 give times 0 and 33333, and the third is left out.
        if (!offset_set_ || end > last_end_) {
            if (!offset_set_) {
                offset_ = end;
                offset_set_ = true;
                first = true;
            }
            last_end_ = end;
            queue_.push_back(Entry{std::move(frame), static_cast<int64_t>(end - offset_)});
            // The 65th entry pushes out the front one. The offset stays, so the remaining frames
            // keep their times even if the frame at 0 is the one dropped.
            if (queue_.size() > kMaxQueuedFrames) {
                dropped = std::move(queue_.front());
                queue_.pop_front();
            }
            cv_.notify_one();
            kept = true;
        }
        offset = offset_;
    }
    if (!kept) {
        if (const auto total = out_of_order_.add())
            QX_LOG(Warning, log_source_,
                   "A frame ending at %" PRIu64
                   " us was left out of the MP4 recording: the frame before it "
                   "ended at %" PRIu64 " us, %" PRIu64 " left out so far",
                   end, previous, *total);
        return;
    }
    if (first) {
        QX_LOG(Info, log_source_, "Mp4 offset: %" PRIu64, offset);
        // Called with mutex_ free, so a listener may call offset() without deadlocking.
        if (offset_listener_) offset_listener_(offset);
    }
    if (dropped.frame) {
        if (const auto total = dropped_.add())
            QX_LOG(Warning, log_source_,
                   "Frames waiting for the MP4 encoder: more than %zu, dropped the oldest, %" PRIu64
                   " so far",
                   kMaxQueuedFrames, *total);
    }
}

std::optional<uint64_t> FusionMp4Recorder::offset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recording_ || !offset_set_) return std::nullopt;
    return offset_;
}

FusionMp4Recorder::Stop FusionMp4Recorder::stop() {
    bool failed = false;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!recording_) return Stop::NotRecording;
        // Both flags change under one lock, so start() finds no gap in which the old file is
        // neither recording nor finishing.
        recording_ = false;
        finishing_ = true;
        pool_.reset();  // queued frames keep their buffers until they are encoded
        // Only failures up to now count; one among the frames still queued shows up just in the
        // log of encode().
        failed = failed_;
        path = path_;
    }
    cv_.notify_all();
    if (!failed) return Stop::Stopped;
    QX_LOG(Error, log_source_, "Recording %s is incomplete: a frame could not be written", path.c_str());
    return Stop::Failed;
}

void FusionMp4Recorder::letGo() {
    if (const auto total = let_go_.add())
        QX_LOG(Warning, log_source_,
               "A frame was not encoded: its MP4 recording had failed, %" PRIu64 " so far", *total);
}

void FusionMp4Recorder::encode(const Entry& entry) {
    {
        std::lock_guard<std::mutex> encoder(encoder_mutex_);
        if (encoder_->encode(entry.frame->data(), entry.time)) return;
    }
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;  // the frames still queued and those to come are let go
        path = path_;
    }
    QX_LOG(Error, log_source_, "The MP4 recording %s failed: none of its later frames is encoded.",
           path.c_str());
}

void FusionMp4Recorder::run() {
    for (;;) {
        Entry entry;
        bool finish = false;
        bool failed = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return !queue_.empty() || finishing_ || !thread_.keepRunning(); });
            // Queued frames go before finishing_, so frames accepted before the stop are handled
            // before the file is closed.
            if (!queue_.empty()) {
                entry = std::move(queue_.front());
                queue_.pop_front();
                failed = failed_;
            } else if (finishing_) {
                finish = true;
            } else if (recording_) {
                // Asked to end while a recording runs: it is finished first.
                recording_ = false;
                finishing_ = true;
                pool_.reset();
                finish = true;
            } else {
                thread_alive_ = false;
                lock.unlock();
                idle_cv_.notify_all();
                return;
            }
        }
        if (finish) {
            {
                std::lock_guard<std::mutex> encoder(encoder_mutex_);
                encoder_->finish();  // a failure is the encoder's to log
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Cleared only after finish() has returned, as start() takes it as leave to open
                // the next file.
                finishing_ = false;
            }
            idle_cv_.notify_all();
            continue;
        }
        if (failed)
            letGo();
        else
            encode(entry);
    }
}

}  // namespace quorvex
