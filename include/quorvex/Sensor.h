#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvex/Export.h"
#include "quorvex/RegisterOperation.h"
#include "quorvex/hal/EventStream.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

class Interface;

/// The driver of one image sensor: brings it up, starts and stops its data output and hands out
/// its raw buffers. It changes registers only through the callbacks its camera binds to a
/// RegisterController before `init`; it owns the raw data stream over the camera's connection.
///
/// No lock and no thread of its own: `init`, `start` and `stop` run on the caller's thread,
/// `getNextBuffer` on the camera's loop thread.
class QUORVEX_EXPORT Sensor {
public:
    using WriteRegisterCallback = std::function<void(const std::string& reg, uint32_t value)>;
    using WriteRegisterFieldCallback =
        std::function<void(const std::string& reg, const std::string& field, uint32_t value)>;
    using ApplyRegisterOperationSequenceCallback = std::function<void(const std::vector<RegisterOperation>&)>;

    Sensor();
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    /// Creates the raw data stream over `interface` and programs the sensor. 0 or -1.
    virtual int init(std::shared_ptr<Interface> interface) = 0;
    /// Starts the data output. 0 or -1.
    virtual int start() = 0;
    /// Stops the data output. 0 or -1.
    virtual int stop() = 0;
    virtual ~Sensor();

    void setApplyRegisterOperationSequenceCallback(ApplyRegisterOperationSequenceCallback callback);
    void setWriteRegisterCallback(WriteRegisterCallback callback);
    void setWriteRegisterFieldCallback(WriteRegisterFieldCallback callback);

    /// The next raw buffer of the stream; empty when none came within the stream's wait, when the
    /// stream is stopped, or before `init` made a stream.
    std::optional<std::shared_ptr<std::vector<uint8_t>>> getNextBuffer();
    /// Raw buffers the stream could not keep since it was made (0 before `init` made a stream).
    uint64_t overrunCount() const;

protected:
    /// Stops and releases any earlier stream, then makes a new one over `interface` (a data
    /// transfer of `buffer_size` bytes, `queue_depth` buffers deep, from `endpoint`). Logs under
    /// `source` and answers -1 when there is no interface or no such transfer.
    int createStream(const char* source, std::shared_ptr<Interface> interface, uint32_t buffer_size,
                     uint8_t queue_depth, UsbDataTransferEndpoint endpoint);

    std::unique_ptr<EventStream> stream;
    WriteRegisterCallback writeRegisterCallback;
    WriteRegisterFieldCallback writeRegisterFieldCallback;
    ApplyRegisterOperationSequenceCallback applyRegisterOperationSequenceCallback;
    bool initialized = false;
};

}  // namespace quorvex
