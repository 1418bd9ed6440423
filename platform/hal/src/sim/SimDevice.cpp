/*
 * Holds the state of one simulated camera that its streams and its users share, and creates those
 * streams. Settings, records and the lists of attached transfers are guarded by mutex_, while
 * frame runs and device time come from the DeviceClock, which has its own lock. A transfer owns a
 * shared pointer to the device; the device keeps only raw pointers to attached transfers, to wake
 * them on disconnect and to add up their state.
 */
#include <algorithm>

#include "DeviceClock.h"
#include "SimEventSource.h"
#include "SimFrameSource.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

// The clock, events_, frames_ and calibration_ are built from config_, not from the moved-from
// parameter, so config_ has to be declared before them in the class.
SimDevice::SimDevice(SimCameraConfig config)
    : config_(std::move(config)),
      device_clock_(std::make_unique<DeviceClock>(config_.events.start_timestamp,
                                                  deviceTimeRate(config_.events, config_.width))),
      events_(config_.events),
      frames_(config_.frames),
      calibration_(calibrationText(config_.calibration)) {
    if (config_.fusion) {
        setBlockText(board::kFirmwareVersionAddress, config_.firmware_version);
        setBlockText(board::kSerialNumberAddress, config_.description.serial_number);
        // An exposure time of 0 writes nothing, so the register keeps the value it started with.
        if (config_.aps_exposure_time_us != 0)
            registers_.set(board::kApsShutterAddress, config_.aps_exposure_time_us);
    }
}

SimDevice::~SimDevice() = default;

void SimDevice::disconnect() {
    // The flag is cleared before the wake-ups, so a source that wakes finds the device gone and
    // leaves its loop. Holding mutex_ during the loop keeps detach() from removing a source while
    // it is being woken.
    connected_.store(false);
    std::lock_guard<std::mutex> lock(mutex_);
    for (SimTransfer* source : sources_) source->wake();
}

void SimDevice::setEventSource(const EventSourceConfig& events) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_ = events;
    // SimEventSource::prepare compares this number, not the settings, so setting equal settings
    // again still makes the next start build a new content writer. Without a change, a restarted
    // stream goes on with the writer it had.
    ++events_generation_;
}

EventSourceConfig SimDevice::eventSource() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::pair<EventSourceConfig, uint64_t> SimDevice::eventSourceWithGeneration() const {
    // One lock for both values: read separately, new settings could be paired with an old number.
    std::lock_guard<std::mutex> lock(mutex_);
    return {events_, events_generation_};
}

std::vector<uint8_t> SimDevice::calibration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibration_;
}

void SimDevice::setCalibration(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    calibration_ = std::move(bytes);
}

void SimDevice::setCalibration(CalibrationPreset preset) { setCalibration(calibrationText(preset)); }

std::string SimDevice::blockText(uint32_t address) const {
    const std::vector<uint8_t> block = registers_.data(address);
    // The text ends at the first zero byte; a block without one is returned whole.
    const auto end = std::find(block.begin(), block.end(), uint8_t{0});
    return std::string(block.begin(), end);
}

void SimDevice::setBlockText(uint32_t address, const std::string& text) {
    std::vector<uint8_t> block(board::kBlockBytes, 0);
    // Text longer than the block is cut to kBlockBytes and then has no closing zero, which
    // blockText copes with. Shorter text is followed by zeros, so nothing of an earlier, longer
    // text remains.
    std::copy_n(text.begin(), std::min(text.size(), block.size()), block.begin());
    registers_.setData(address, std::move(block));
}

void SimDevice::setFrameSource(const FrameSourceConfig& frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_ = frames;
}

uint64_t SimDevice::deviceTime() const { return device_clock_->now(); }

namespace {

SimDevice::FrameRun describe(const FrameRun& run) {
    SimDevice::FrameRun out;
    // A run still open reports the kOpen marker as its end slot and, as the count is set when the
    // run ends, 0 frames.
    out.active = run.open();
    out.first_slot = run.first_slot;
    out.end_slot = run.end_slot;
    out.first_frame = run.first_frame;
    out.frames = run.frames_used;
    out.first_edge_time = run.edgeTime(run.first_slot);
    out.period_us = run.frames.periodUs();
    out.edges_sent = run.edges_sent;
    return out;
}

}  // namespace

std::vector<SimDevice::FrameRun> SimDevice::frameRuns() const {
    std::vector<FrameRun> runs;
    // runs() returns a copy, so the clock's lock is not held during the conversion. The sim::
    // prefix is needed because plain FrameRun names SimDevice's own record here.
    for (const sim::FrameRun& run : device_clock_->runs()) runs.push_back(describe(run));
    return runs;
}

SimDevice::FrameRun SimDevice::lastFrameRun() const {
    const std::vector<sim::FrameRun> runs = device_clock_->runs();
    return runs.empty() ? FrameRun{} : describe(runs.back());
}

std::optional<uint64_t> SimDevice::exposureEdgeOf(uint32_t frame) const {
    return device_clock_->edgeTimeOfFrame(frame);
}

FrameSourceConfig SimDevice::frameSource() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<CtrlFrameRecord> SimDevice::ctrlFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ctrl_frames_;
}

std::vector<std::pair<std::string, uint32_t>> SimDevice::firmwareUpdates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_updates_;
}

std::vector<ForcedIp> SimDevice::forcedIps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return forced_ips_;
}

void SimDevice::recordCtrlFrame(CtrlFrameRecord frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    ctrl_frames_.push_back(std::move(frame));
}

void SimDevice::recordFirmwareUpdate(const std::string& path, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    firmware_updates_.emplace_back(path, value);
}

void SimDevice::recordForcedIp(ForcedIp ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    forced_ips_.push_back(ip);
}

std::unique_ptr<DataTransfer> SimDevice::makeDataTransfer(uint32_t buffer_bytes, uint8_t queue_depth,
                                                          UsbDataTransferEndpoint endpoint) {
    // lock() yields null when no shared_ptr owns the device. The transfer gets its own share, so
    // the device outlives it.
    std::shared_ptr<SimDevice> self = weak_from_this().lock();
    if (!self) {
        QX_LOG(Error, "SimDevice", "Device %s is not owned by the simulator; it cannot stream",
               config_.description.serial_number.c_str());
        return nullptr;
    }
    switch (endpoint) {
        case UsbDataTransferEndpoint::DvsData:
            return std::make_unique<SimEventSource>(std::move(self), buffer_bytes, queue_depth);
        case UsbDataTransferEndpoint::ApsData:
            if (!config_.fusion) return nullptr;
            return std::make_unique<SimFrameSource>(std::move(self), queue_depth);
    }
    return nullptr;
}

void SimDevice::attach(SimTransfer* source, bool frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(source);
    if (frames) frame_sources_.push_back(source);
}

void SimDevice::detach(SimTransfer* source) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lists hold raw pointers that disconnect() and endpointState() call through, so a source
    // has to be detached before it is destroyed. Detaching one that is not listed changes nothing.
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
    frame_sources_.erase(std::remove(frame_sources_.begin(), frame_sources_.end(), source),
                         frame_sources_.end());
}

SimDevice::EndpointState SimDevice::endpointState(UsbDataTransferEndpoint endpoint) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool frames = endpoint == UsbDataTransferEndpoint::ApsData;
    EndpointState state;
    for (SimTransfer* source : sources_) {
        // Event sources have no list of their own: they are the ones in sources_ that are missing
        // from frame_sources_.
        const bool of_frames =
            std::find(frame_sources_.begin(), frame_sources_.end(), source) != frame_sources_.end();
        if (of_frames != frames) continue;
        ++state.transfers;
        if (source->started()) ++state.started;
        state.overruns += source->overruns();
    }
    return state;
}

bool SimDevice::frameEndpointOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Open means that a frame transfer is attached, whether or not it has started.
    return !frame_sources_.empty();
}

}  // namespace quorvex::sim
