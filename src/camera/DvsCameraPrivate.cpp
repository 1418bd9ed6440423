// Construction and teardown of the engine, and its life cycle: start, stop, the steps of the
// camera loop and the statistics loop, and the recording hooks.

#include "quorvex/DvsCameraPrivate.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "camera/DvsCameraEngine.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

constexpr const char* kSource = kEngineLogSource;
constexpr uint16_t kDefaultFileWidth = 1280;
constexpr uint16_t kDefaultFileHeight = 720;

}  // namespace

DvsCameraPrivate::Engine::Engine(const std::string& serial_number)
    : file_info(0, 0, 0, 0, kDefaultFileWidth, kDefaultFileHeight, serial_number,
                std::chrono::system_clock::time_point{}),
      file_recorder(std::make_unique<DvsFileRecorder>()) {}

DvsCameraPrivate::DvsCameraPrivate(CameraDescription description)
    : DvsCamera(std::move(description)), engine_(std::make_unique<Engine>(description_.serial_number)) {}

// The engine's members then go in their order: the loops (joined by now, or detached when the
// last owner let go on one of them), the recorder, the device.
DvsCameraPrivate::~DvsCameraPrivate() { DvsCameraPrivate::stop(); }

bool DvsCameraPrivate::adoptDevice(Device device) {
    if (!device.decoder || !device.sensor) return false;
    Engine& e = *engine_;
    e.device = std::move(device);
    e.delivery.bind(*e.device.decoder);
    e.file_info.width = e.device.width;
    e.file_info.height = e.device.height;
    return true;
}

bool DvsCameraPrivate::inited() const { return engine_->device.decoder != nullptr; }

const std::shared_ptr<Interface>& DvsCameraPrivate::interface() const { return engine_->device.interface; }

Sensor& DvsCameraPrivate::sensor() { return *engine_->device.sensor; }

EventDelivery& DvsCameraPrivate::delivery() { return engine_->delivery; }

DvsFileRecorder& DvsCameraPrivate::fileRecorder() { return *engine_->file_recorder; }

const DvsFileInfo& DvsCameraPrivate::fileInfo() const { return engine_->file_info; }

int DvsCameraPrivate::start() {
    return startStreaming([this] {
        sensor().start();
        return true;
    });
}

int DvsCameraPrivate::startStreaming(const std::function<bool()>& startDevice) {
    Engine& e = *engine_;
    // Waits for a stop that one of the loops is making of its own (a lost connection).
    const auto lock = e.run.lock();
    if (!inited()) throw std::runtime_error("Camera is not inited");
    if (e.run.running()) return 0;

    // Loops that ended on their own are joined before the device starts.
    e.camera_loop.join();
    e.statistics.join();

    DvsFileRecorder& recorder = *e.file_recorder;
    Decoder& decoder = *e.device.decoder;
    recorder.setTimestampGetter([&decoder] { return decoder.getCurrentTimestamp(); });
    recorder.setFileInfo(e.file_info);
    if (!startDevice()) return -1;

    e.run.setRunning();
    EventLoop::Steps steps;
    steps.next_buffer = [&sensor = *e.device.sensor] { return sensor.getNextBuffer(); };
    steps.process = [&recorder, &decoder](std::vector<uint8_t>& bytes) {
        if (recorder.isActive()) recorder.writeData(bytes);
        decoder.decode(bytes);
    };
    steps.connected = [this] { return isConnected(); };
    steps.connection_lost = [this] {
        stop();
        QX_LOG(Info, kSource, "%s", "Loss connection to the camera, camera loop thread exited.");
    };
    steps.failed = [this] { stop(); };
    e.camera_loop.start(std::move(steps));
    e.statistics.start([&decoder] { return StatisticsLoop::countersOf(decoder); });
    // A callback on the camera loop may stop the camera before the statistics loop has started:
    // that stop asked a loop that was not there yet. Ask again; the next start, stop or the
    // destructor joins it.
    if (!e.run.running()) {
        e.camera_loop.requestStop();
        e.statistics.requestStop();
    }
    return 0;
}

bool DvsCameraPrivate::onOwnThread() const {
    return engine_->camera_loop.onThisThread() || engine_->statistics.onThisThread();
}

int DvsCameraPrivate::stop() {
    Engine& e = *engine_;
    wakeBatchWaiters();
    if (!inited()) return 0;
    // Stopped already: join the loops that ended on their own.
    const auto join_ended = [&e] {
        try {
            e.camera_loop.join();
            e.statistics.join();
        } catch (const std::exception& ex) {
            QX_LOG(Error, kSource, "Stop camera failed: %s", ex.what());
            return -1;
        }
        return 0;
    };
    // A callback or the loop itself stops the camera on one of its own threads.
    return e.run.fullStop(
        onOwnThread(), [this] { return finishStop(); }, join_ended);
}

int DvsCameraPrivate::finishStop() {
    Engine& e = *engine_;
    // Whatever the sensor or a join throws ends here: stop runs in destructors too.
    try {
        e.camera_loop.requestStop();
        e.statistics.requestStop();
        // Neither join waits for the calling thread.
        e.camera_loop.join();
        e.statistics.join();
        wakeBatchWaiters();
        e.device.sensor->stop();
        streamStopped();
        QX_LOG(Info, kSource, "%s", "Stop camera successfully.");
        return 0;
    } catch (const std::exception& ex) {
        QX_LOG(Error, kSource, "Stop camera failed: %s", ex.what());
    } catch (...) {
        QX_LOG(Error, kSource, "%s", "Stop camera failed: unknown error");
    }
    return -1;
}

int DvsCameraPrivate::startRecording(std::string path) {
    Engine& e = *engine_;
    if (!inited()) throw std::runtime_error("Camera is not inited");
    e.file_info.dvs_start_timestamp = e.device.decoder->getCurrentTimestamp();
    return e.file_recorder->startRecording(path, e.file_info) ? 0 : -1;
}

void DvsCameraPrivate::setFileCacheTime(uint16_t seconds, std::string directory) {
    engine_->file_recorder->setFileCacheTime(seconds, directory);
}

int DvsCameraPrivate::stopRecording() {
    DvsFileRecorder& recorder = *engine_->file_recorder;
    // No recording to stop is no failure; one that lost buffers or a write is (the recorder has
    // logged why).
    if (!recorder.isRecording()) return 0;
    return recorder.stopRecording() ? 0 : -1;
}

void DvsCameraPrivate::setStatisticInfoCallback(StatisticInfoCallback callback) {
    engine_->statistics.setCallback(std::move(callback));
}

}  // namespace quorvex
