#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;

/// The address settings of a network camera, sent over its Ethernet connection (the interface of
/// the register controller the tool is made with). Three String parameters in dotted-quad form
/// ("192.168.1.20"):
///
///   "ip_address"   the camera's address; at first the address discovery reported
///   "subnet_mask"  at first "255.255.255.0"
///   "gateway"      at first "0.0.0.0" (none)
///
/// Setting one sends all three to the camera at once (EthInterface::ethCameraForceIP, each
/// address as the number a.b.c.d = a << 24 | b << 16 | c << 8 | d); the tool keeps a value only
/// when the camera took it. The camera's own settings cannot be read back, so the getters answer
/// what the tool sent last. Text that is not an IPv4 address, and a camera that is not connected
/// over Ethernet, are refused with a warning and nothing is sent.
///
/// No camera creates this tool: applications make it over a network camera's controller.
class QX_HAL_EXPORT EthConfig : public CameraToolRegisterWithCallback {
public:
    explicit EthConfig(std::shared_ptr<RegisterController> controller);
    ~EthConfig() override;

    ToolInfo getToolInfo() const override;

    /// The number of a dotted-quad IPv4 address; false for any other text.
    static bool parseAddress(const std::string& text, uint32_t& address);
    static std::string formatAddress(uint32_t address);

private:
    enum Setting { Ip, Mask, Gateway };
    bool get(Setting which, std::string& text) const;
    bool set(Setting which, const std::string& text);

    mutable std::mutex mutex_;  // guards settings_ and orders the sends
    uint32_t settings_[3];
};

}  // namespace quorvex
