// Construction and teardown of the engine, and its life cycle: start, stop, the camera loop,
// the statistics loop and the recording hooks.

#include "quorvex/DvsCameraPrivate.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "FileRecorder/DvsFileRecorder.h"
#include "quorvex/Sensor.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "DvsCameraPrivate";
constexpr uint16_t kDefaultFileWidth = 1280;
constexpr uint16_t kDefaultFileHeight = 720;
constexpr auto kStatisticPeriod = std::chrono::milliseconds(1000);

void joinOrDetach(std::thread& thread) {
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
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    joinOrDetach(camera_loop_thread_);
    joinOrDetach(statistic_thread_);
    // The recorder goes before the decoder that its clock reads.
    file_recorder_.reset();
}

int DvsCameraPrivate::start() {
    return startStreaming([this] {
        sensor_->start();
        return true;
    });
}

int DvsCameraPrivate::startStreaming(const std::function<bool()>& startDevice) {
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    if (!inited_) throw std::runtime_error("Camera is not inited");
    if (running_.load() == 1) return 0;

    // Threads that ended on their own (a lost connection, a stop from a callback) are joined
    // before their members are reused, and before the device starts: such a thread may still be
    // stopping the sensor.
    joinThreads();

    file_recorder_->setTimestampGetter([this] { return decoder_->getCurrentTimestamp(); });
    file_recorder_->setFileInfo(file_info_);
    if (!startDevice()) return -1;

    running_.store(1);
    camera_loop_thread_ = std::thread(&DvsCameraPrivate::cameraLoop, this);
    statistic_thread_ = std::thread(&DvsCameraPrivate::statisticLoop, this);
    return 0;
}

bool DvsCameraPrivate::onOwnThread() const {
    const auto self = std::this_thread::get_id();
    return self == camera_loop_id_.load() || self == statistic_id_.load();
}

int DvsCameraPrivate::stop() {
    wakeBatchWaiters();
    if (!inited_) return 0;
    if (onOwnThread()) {
        // From a callback or from the loop itself: the threads end on their own and are joined
        // by the next start, stop or the destructor. No lock: a stop on another thread may be
        // holding it while it waits for this very thread.
        return running_.exchange(0) == 1 ? finishStop(false) : 0;
    }
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    if (running_.exchange(0) == 1) return finishStop(true);
    try {
        joinThreads();
    } catch (const std::system_error& e) {
        QX_LOG(Error, kSource, "Stop camera failed: %s", e.what());
        return -1;
    }
    return 0;
}

int DvsCameraPrivate::finishStop(bool join_threads) {
    // Whatever the sensor or a join throws ends here: stop runs in destructors too.
    try {
        { std::lock_guard<std::mutex> lock(statistic_mutex_); }
        statistic_cv_.notify_all();
        if (join_threads) joinThreads();
        wakeBatchWaiters();
        sensor_->stop();
        streamStopped();
        QX_LOG(Info, kSource, "%s", "Stop camera successfully.");
        return 0;
    } catch (const std::exception& e) {
        QX_LOG(Error, kSource, "Stop camera failed: %s", e.what());
    } catch (...) {
        QX_LOG(Error, kSource, "%s", "Stop camera failed: unknown error");
    }
    return -1;
}

void DvsCameraPrivate::joinThreads() {
    if (camera_loop_thread_.joinable()) camera_loop_thread_.join();
    if (statistic_thread_.joinable()) statistic_thread_.join();
}

void DvsCameraPrivate::cameraLoop() {
    camera_loop_id_.store(std::this_thread::get_id());
    try {
        while (running_.load() == 1) {
            const auto buffer = sensor_->getNextBuffer();
            if (buffer && *buffer) {
                const std::vector<uint8_t>& bytes = **buffer;
                if (file_recorder_->isActive()) file_recorder_->writeData(bytes);
                decoder_->decode(bytes);
                continue;
            }
            if (!isConnected()) {
                stop();
                QX_LOG(Info, kSource, "%s", "Loss connection to the camera, camera loop thread exited.");
                break;
            }
        }
    } catch (const std::exception& e) {
        QX_LOG(Error, kSource, "Camera loop stopped by an error: %s", e.what());
        stop();
    } catch (...) {
        QX_LOG(Error, kSource, "%s", "Camera loop stopped by an unknown error");
        stop();
    }
    camera_loop_id_.store(std::thread::id{});
}

void DvsCameraPrivate::statisticLoop() {
    statistic_id_.store(std::this_thread::get_id());
    std::unique_lock<std::mutex> lock(statistic_mutex_);
    while (running_.load() == 1) {
        if (statistic_cv_.wait_for(lock, kStatisticPeriod, [this] { return running_.load() != 1; })) break;
        lock.unlock();
        {
            // Held while the callback runs, so a replacement waits for a report under way.
            std::lock_guard<std::mutex> guard(statistic_callback_mutex_);
            if (statistic_info_callback_) {
                const uint64_t b = decoder_->getStatisticB();
                const uint64_t a = decoder_->getStatisticA();
                try {
                    statistic_info_callback_(QxStatisticInfo(a, b));
                } catch (const std::exception& e) {
                    QX_LOG(Error, kSource, "Statistics callback failed: %s", e.what());
                }
            }
        }
        lock.lock();
    }
    statistic_id_.store(std::thread::id{});
}

int DvsCameraPrivate::startRecording(std::string path) {
    if (!inited_) throw std::runtime_error("Camera is not inited");
    file_info_.dvs_start_timestamp = decoder_->getCurrentTimestamp();
    return file_recorder_->startRecording(path, file_info_) ? 0 : -1;
}

void DvsCameraPrivate::setFileCacheTime(uint16_t seconds, std::string directory) {
    file_recorder_->setFileCacheTime(seconds, directory);
}

int DvsCameraPrivate::stopRecording() {
    // No recording to stop is no failure; one that lost buffers or a write is (the recorder has
    // logged why).
    if (!file_recorder_->isRecording()) return 0;
    return file_recorder_->stopRecording() ? 0 : -1;
}

void DvsCameraPrivate::setStatisticInfoCallback(StatisticInfoCallback callback) {
    std::lock_guard<std::mutex> guard(statistic_callback_mutex_);
    statistic_info_callback_ = std::move(callback);
}

}  // namespace quorvex
