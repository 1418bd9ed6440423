#include "quorvex/Sensor.h"

#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
// The mode argument of the raw data transfers.
constexpr uint32_t kTransferMode = 2;
}  // namespace

Sensor::Sensor() = default;

// Members go in reverse order: the three callbacks, then the stream with its transfer.
Sensor::~Sensor() = default;

void Sensor::setApplyRegisterOperationSequenceCallback(ApplyRegisterOperationSequenceCallback callback) {
    applyRegisterOperationSequenceCallback = std::move(callback);
}

void Sensor::setWriteRegisterCallback(WriteRegisterCallback callback) {
    writeRegisterCallback = std::move(callback);
}

void Sensor::setWriteRegisterFieldCallback(WriteRegisterFieldCallback callback) {
    writeRegisterFieldCallback = std::move(callback);
}

std::optional<std::shared_ptr<std::vector<uint8_t>>> Sensor::getNextBuffer() {
    if (!stream) return std::nullopt;
    if (stream->waitNextBuffer() < 1) return std::nullopt;
    return stream->getLatestBuffer();
}

uint64_t Sensor::overrunCount() const { return stream ? stream->overrunCount() : 0; }

int Sensor::createStream(const char* source, std::shared_ptr<Interface> interface, uint32_t buffer_size,
                         uint8_t queue_depth, UsbDataTransferEndpoint endpoint) {
    // A repeated init: the old stream must not run on while it is replaced.
    if (stream) {
        stream->stop();
        stream.reset();
    }
    if (!interface) {
        QX_LOG(Error, source, "%s init failed! No interface provided!", source);
        initialized = false;
        return -1;
    }
    auto transfer =
        createDataTransferUniquePtr(std::move(interface), kTransferMode, buffer_size, queue_depth, endpoint);
    if (!transfer) {
        QX_LOG(Error, source, "%s init failed! The device has no data endpoint 0x%02X!", source,
               static_cast<unsigned>(endpoint));
        initialized = false;
        return -1;
    }
    stream = std::make_unique<EventStream>(std::move(transfer));
    return 0;
}

}  // namespace quorvex
