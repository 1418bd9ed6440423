#include <algorithm>

#include "SimEventSource.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

SimDevice::SimDevice(SimCameraConfig config) : config_(std::move(config)), events_(config_.events) {}

SimDevice::~SimDevice() = default;

void SimDevice::disconnect() {
    connected_.store(false);
    std::lock_guard<std::mutex> lock(mutex_);
    for (SimEventSource* source : sources_) source->wake();
}

void SimDevice::setEventSource(const EventSourceConfig& events) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_ = events;
    ++events_generation_;
}

EventSourceConfig SimDevice::eventSource() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::pair<EventSourceConfig, uint64_t> SimDevice::eventSourceWithGeneration() const {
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

std::unique_ptr<SimEventSource> SimDevice::makeEventSource(uint32_t buffer_bytes, uint8_t queue_depth,
                                                           UsbDataTransferEndpoint endpoint) {
    std::shared_ptr<SimDevice> self = weak_from_this().lock();
    if (!self) {
        QX_LOG(Error, "SimDevice", "Device %s is not owned by the simulator; it cannot stream",
               config_.description.serial_number.c_str());
        return nullptr;
    }
    switch (endpoint) {
        case UsbDataTransferEndpoint::DvsData:
            return std::make_unique<SimEventSource>(std::move(self), buffer_bytes, queue_depth, false);
        case UsbDataTransferEndpoint::ApsData:
            if (!config_.fusion) return nullptr;
            return std::make_unique<SimEventSource>(std::move(self), buffer_bytes, queue_depth, true);
    }
    return nullptr;
}

void SimDevice::attach(SimEventSource* source) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(source);
}

void SimDevice::detach(SimEventSource* source) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

}  // namespace quorvex::sim
