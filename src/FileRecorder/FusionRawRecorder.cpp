/*
 * Records raw event bytes with two sides: callers append into memory, and one writing thread per
 * recording writes the header and the data. start() opens the file and launches that thread, which
 * sleeps on state_cv_ until beginTakingLocked() sets taking_began_ or stop() ends it. stop()
 * closes the spooler, which ends the drain, and joins the thread before closing the file. Locks
 * nest in the order control_mutex_, state_mutex_, spooler locks; path_ and file_ need none,
 * because start() and stop() change them only while no writing thread runs.
 */
#include "FileRecorder/FusionRawRecorder.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

// The settings keep only the pointer from c_str(), so the string passed in must outlive the
// spooler; log_source_ does, being a const member declared before spooler_.
RecordSpooler::Settings spoolSettings(const std::string& log_source) {
    RecordSpooler::Settings settings;
    settings.hand_over_size = FusionRawRecorder::kBufferSize;
    settings.fill_capacity = FusionRawRecorder::kFillCapacity;
    settings.prebuilt_buffers = 0;  // the pool grows on demand
    // That is 64 * 9216000 = 589824000 bytes. Full buffers hold at least 9216001 each, so 63 fit
    // and a 64th would be dropped.
    settings.queue_limit = FusionRawRecorder::kDefaultQueueLimit;
    settings.drop_level = LogLevelType::Warning;
    settings.log_source = log_source.c_str();
    return settings;
}

}  // namespace

FusionRawRecorder::FusionRawRecorder(std::string log_source)
    : log_source_(std::move(log_source)), spooler_(spoolSettings(log_source_)) {}

FusionRawRecorder::~FusionRawRecorder() { stop(); }

// The getter runs with the spooler's fill lock held, and when taking begins with state_mutex_ held
// too, so it must not call back into the recorder.
void FusionRawRecorder::setTimestampGetter(TimestampGetter getter) { spooler_.setClock(std::move(getter)); }

bool FusionRawRecorder::start(const std::string& path, const DvsFileInfo& info, bool frames_recorded) {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (isOpen()) return false;
    if (!file_.open(path)) return false;
    path_ = path;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_ = State::WaitingForOffset;
        taking_began_ = false;
        frames_ = frames_recorded;
        info_ = info;
    }
    try {
        writer_ = std::thread(&FusionRawRecorder::writeLoop, this);
    } catch (const std::system_error& e) {
        QX_LOG(Error, log_source_.c_str(), "Cannot start the recording thread of %s: %s", path.c_str(),
               e.what());
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            state_ = State::Closed;
        }
        file_.close();
        return false;
    }
    if (!frames_recorded) {
        std::lock_guard<std::mutex> lock(state_mutex_);
        beginTakingLocked(0);
    }
    return true;
}

bool FusionRawRecorder::setMp4Offset(uint64_t offset) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // The frames_ test matters between the locked blocks of start(): a recording without frames is
    // briefly in WaitingForOffset there, and an offset arriving then must not begin it.
    if (state_ != State::WaitingForOffset || !frames_) return false;
    beginTakingLocked(offset);
    return true;
}

void FusionRawRecorder::beginTakingLocked(uint64_t offset) {
    // Memory work only: the caller may be the fusion loop holding its own locks.
    info_.dvs_start_timestamp = spooler_.now();
    info_.aps_start_timestamp = frames_ ? offset : 0;
    // The spooler opens before active_ turns true, so a caller that sees isActive() finds a fill
    // buffer ready and loses no bytes.
    spooler_.open(false);
    state_ = State::Taking;
    taking_began_ = true;
    active_ = true;
    state_cv_.notify_all();
}

bool FusionRawRecorder::isOpen() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_ != State::Closed;
}

void FusionRawRecorder::writeData(const std::vector<uint8_t>& data) {
    spooler_.append(data.data(), data.size());
}

void FusionRawRecorder::writeData(const uint8_t* data, std::size_t size) { spooler_.append(data, size); }

void FusionRawRecorder::writeLoop() {
    DvsFileInfo info;
    bool frames = false;
    {
        std::unique_lock<std::mutex> lock(state_mutex_);
        state_cv_.wait(lock, [this] { return taking_began_ || state_ == State::Stopping; });
        // A stop may come before this thread wakes for a recording that already began; testing
        // taking_began_ rather than the state still gets its header and queued bytes written.
        if (!taking_began_) return;  // stopped before the offset came: no header, no data
        info = info_;
        frames = frames_;
    }
    writeHeader(std::move(info), frames);
    spooler_.drain([this](const RecordSpooler::Chunk& chunk) {
        // The drain goes on after a failure without writing, so the queue empties, the buffers
        // return to the pool and stop() can join.
        if (file_.failed()) return;  // reported once, where it failed
        if (!file_.write(chunk.data->data(), chunk.data->size())) {
            QX_LOG(Error, log_source_.c_str(), "Failed to write to recording file %s", path_.c_str());
        }
    });
}

void FusionRawRecorder::writeHeader(DvsFileInfo info, bool frames) {
    std::string text;
    if (frames) text += "% aps_start_timestamp " + std::to_string(info.aps_start_timestamp) + "\n";
    text += "% flip_x 1\n";
    info.date = std::chrono::system_clock::now();
    text += generateDvsFileHeader(info);
    if (!file_.write(text)) {
        QX_LOG(Error, log_source_.c_str(), "Failed to write the header of %s", path_.c_str());
    }
}

bool FusionRawRecorder::stop() {
    std::lock_guard<std::mutex> control(control_mutex_);
    bool took_buffers = false;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (state_ == State::Closed) return true;
        state_ = State::Stopping;
        active_ = false;
        took_buffers = taking_began_;
        state_cv_.notify_all();
    }
    // Queues the partly filled buffer; the writing thread then writes everything and ends.
    RecordSpooler::Closing closing;
    if (took_buffers) closing = spooler_.close();
    // Joined without state_mutex_, which the writing thread needs to leave its wait; holding it
    // here would deadlock.
    if (writer_.joinable()) writer_.join();
    const bool written = !file_.failed();
    if (!file_.close() && written) {
        QX_LOG(Error, log_source_.c_str(), "Failed to close recording file %s", path_.c_str());
    }
    spooler_.releaseBuffers();
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_ = State::Closed;
    }
    if (closing.dropped > 0 || file_.failed()) {
        QX_LOG(Error, log_source_.c_str(), "Recording %s is incomplete: %llu buffers dropped%s",
               path_.c_str(), static_cast<unsigned long long>(closing.dropped),
               file_.failed() ? ", a write to the file failed" : "");
        return false;
    }
    return true;
}

void FusionRawRecorder::setQueueLimit(std::size_t bytes) { spooler_.setQueueLimit(bytes); }

uint64_t FusionRawRecorder::droppedBuffers() const { return spooler_.droppedBuffers(); }

uint64_t FusionRawRecorder::droppedBytes() const { return spooler_.droppedBytes(); }

void FusionRawRecorder::setWriteHook(WriteHook hook) { spooler_.setWriteHook(std::move(hook)); }

}  // namespace quorvex
