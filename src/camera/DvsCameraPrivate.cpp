// Construction and teardown of the engine, and its life-cycle operations.

#include "quorvex/DvsCameraPrivate.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "FileRecorder/DvsFileRecorder.h"
#include "quorvex/Sensor.h"
#include "quorvex/hal/Interface.h"
#include "quorvex/hal/RegisterController.h"

namespace quorvex {

namespace {

constexpr uint16_t kDefaultFileWidth = 1280;
constexpr uint16_t kDefaultFileHeight = 720;

void joinUnlessCurrent(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // The last owner let go from inside this very thread: it cannot wait for itself.
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace

DvsCameraPrivate::DvsCameraPrivate(CameraDescription description)
    : DvsCamera(std::move(description)),
      file_info_(0, 0, 0, 0, kDefaultFileWidth, kDefaultFileHeight, description_.serial_number,
                 std::chrono::system_clock::time_point{}),
      file_recorder_(std::make_unique<DvsFileRecorder>()) {}

DvsCameraPrivate::~DvsCameraPrivate() {
    DvsCameraPrivate::stop();
    joinUnlessCurrent(camera_loop_thread_);
    joinUnlessCurrent(statistic_thread_);
}

int DvsCameraPrivate::start() {
    if (!inited_) throw std::runtime_error("Camera is not inited");
    if (running_.load() == 1) return 0;
    // The engine itself has no camera loop to run; a streaming camera class provides start().
    return -1;
}

int DvsCameraPrivate::stop() {
    // Waiters are released whatever the camera's state.
    wakeBatchWaiters();
    return 0;
}

int DvsCameraPrivate::startRecording(std::string /*path*/) {
    if (!inited_) throw std::runtime_error("Camera is not inited");
    return -1;
}

void DvsCameraPrivate::setFileCacheTime(uint16_t /*seconds*/, std::string /*directory*/) {}

int DvsCameraPrivate::stopRecording() { return 0; }

void DvsCameraPrivate::setStatisticInfoCallback(StatisticInfoCallback callback) {
    statistic_info_callback_ = std::move(callback);
}

void DvsCameraPrivate::cameraLoop() {}

void DvsCameraPrivate::statisticLoop() {}

}  // namespace quorvex
