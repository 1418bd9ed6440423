/*
 * Switches the camera's event output by sending two USB control frames; any standard exception on
 * the way is logged and goes no further, so the caller gets no result.
 */
#include "camera/KessarCameraEventOutput.h"

#include <exception>
#include <stdexcept>

#include "quorvex/base/Logger.h"
#include "quorvex/hal/CtrlFrame.h"
#include "quorvex/hal/Interface.h"

namespace quorvex {

void switchKessarEventOutput(Interface& interface, bool on, const char* log_source) {
    const uint32_t flag = on ? 1 : 0;
    try {
        auto* usb = dynamic_cast<UsbInterface*>(&interface);
        if (usb == nullptr) throw std::runtime_error("the connection is not a USB connection");
        // Enable goes before start, for on and off alike. If the first transfer throws, the second
        // is not sent.
        for (const uint32_t property : {kKessarEventEnableProperty, kKessarEventStartProperty}) {
            CtrlFrame frame(property);
            frame.push_back32(0);
            frame.push_back32(flag);
            usb->transferFrame(frame);
        }
    } catch (const std::exception& e) {
        QX_LOG(Error, log_source, "%s", "Camera is running or no this command.");
        QX_LOG(Error, log_source, "%s", e.what());
    }
}

}  // namespace quorvex
