#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "quorvex/hal/Decoder.h"
#include "quorvex/hal/EventStream.h"
#include "quorvex/hal/Interface.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::test {

/// Every test starts and ends with nothing plugged, and opens the devices it plugs as the
/// sensor drivers do.
class SimFixture : public UnpluggedFixture {
protected:
    /// The connection to a plugged device, by its interface type.
    static std::shared_ptr<Interface> connect(const std::shared_ptr<sim::SimDevice>& device) {
        const CameraDescription& d = device->description();
        if (d.interface_type == INTERFACE_TYPE::ETHERNET) return EthInterface::createEthInterface(d);
        if (device->config().fusion) return UsbInterface::createUsbFusionInterface(d);
        return UsbInterface::createUsbInterface(d);
    }

    /// An event stream over the device's event endpoint, as the sensor drivers make it.
    static std::unique_ptr<EventStream> eventStream(const std::shared_ptr<Interface>& interface) {
        return std::make_unique<EventStream>(
            createDataTransferUniquePtr(interface, 2, 131072, 20, UsbDataTransferEndpoint::DvsData));
    }
};

/// Takes buffers until `done` says so, the stream ends (-1) or `max_empty` waits in a row
/// brought nothing. Returns the last status.
inline int drain(EventStream& stream, const std::function<void(const std::vector<uint8_t>&)>& take,
                 const std::function<bool()>& done, int max_empty = 20) {
    int empty = 0;
    int status = 0;
    while (!done()) {
        status = stream.waitNextBuffer();
        if (status < 0) return status;
        if (status == 0) {
            if (++empty >= max_empty) return status;
            continue;
        }
        empty = 0;
        auto buffer = stream.getLatestBuffer();
        if (buffer && *buffer) take(**buffer);
    }
    return status;
}

}  // namespace quorvex::test
