/*
 * Exposes the IPv4 address, subnet mask and gateway of a network camera as three string
 * parameters. Construction seeds the settings, taking the address from the interface description,
 * then registers a getter and a setter for each parameter. Reads return the stored settings as
 * text and do not query the camera. A write parses the text, sends all three values to the camera
 * together and stores the new one only once that call has succeeded; a mutex guards the stored
 * values in both directions.
 */
#include "quorvex/hal/tools/EthConfig.h"

#include <cstdio>
#include <utility>

#include "quorvex/base/Logger.h"
#include "quorvex/hal/Interface.h"
#include "quorvex/hal/RegisterController.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "EthConfig";
constexpr uint32_t kDefaultMask = 0xFFFFFF00u;  // 255.255.255.0
constexpr uint32_t kNoGateway = 0;
// Indexed by Setting, so the order must match that of settings_ and of the array built in set().
const char* const kNames[] = {"ip_address", "subnet_mask", "gateway"};

std::shared_ptr<Interface> interfaceOf(const std::shared_ptr<RegisterController>& controller) {
    return controller ? controller->getInterface() : nullptr;
}

}  // namespace

EthConfig::EthConfig(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), ""), settings_{0, kDefaultMask, kNoGateway} {
    // The controller parameter has been moved into the base class by now, so it must be fetched
    // back through registerController().
    const std::shared_ptr<Interface> interface = interfaceOf(registerController());
    // An address that does not parse leaves 0.
    if (interface) parseAddress(interface->description().ip_address, settings_[Ip]);

    const char* const descriptions[] = {"Set the IPv4 address of the camera",
                                        "Set the subnet mask of the camera's network",
                                        "Set the IPv4 address of the network's gateway (0.0.0.0: none)"};
    // Runs after the address was parsed, so that the defaults show the camera's own address. The
    // callbacks capture this and must not be called once the object is gone.
    for (const Setting which : {Ip, Mask, Gateway}) {
        StringParameterInfo info;
        info.default_value = formatAddress(settings_[which]);
        info.getter = [this, which](std::string& text) { return get(which, text); };
        info.setter = [this, which](const std::string& text) { return set(which, text); };
        addRegister2Map(
            FullParamteterInfo(kNames[which], descriptions[which], ToolParameterType::String, info));
    }
}

EthConfig::~EthConfig() = default;

ToolInfo EthConfig::getToolInfo() const {
    return ToolInfo{ToolType::EthConfig,
                    "EthConfig",
                    {kNames[Ip], kNames[Mask], kNames[Gateway]},
                    "Ethernet configuration of network DVS cameras"};
}

bool EthConfig::parseAddress(const std::string& text, uint32_t& address) {
    uint32_t value = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        const size_t start = pos;
        uint32_t number = 0;
        // Stops after three digits, so a fourth one fails the check for the dot or for the end of
        // the text.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            number = number * 10 + static_cast<uint32_t>(text[pos++] - '0');
        if (pos == start || number > 255) return false;
        value = value << 8 | number;
    }
    if (pos != text.size()) return false;
    address = value;
    return true;
}

std::string EthConfig::formatAddress(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

bool EthConfig::get(Setting which, std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    text = formatAddress(settings_[which]);
    return true;
}

bool EthConfig::set(Setting which, const std::string& text) {
    uint32_t address = 0;
    if (!parseAddress(text, address)) {
        QX_LOG(Warning, kSource, "EthConfig.%s: \"%s\" is not an IPv4 address", kNames[which], text.c_str());
        return false;
    }
    const std::shared_ptr<Interface> interface = interfaceOf(registerController());
    if (!std::dynamic_pointer_cast<EthInterface>(interface)) {
        QX_LOG(Warning, kSource, "EthConfig.%s: the camera is not connected over Ethernet", kNames[which]);
        return false;
    }
    // Held across the call to the camera, so that two concurrent writes cannot each send the
    // other's outdated value.
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t wanted[3] = {settings_[Ip], settings_[Mask], settings_[Gateway]};
    wanted[which] = address;
    if (!EthInterface::ethCameraForceIP(interface->description(), wanted[Ip], wanted[Mask],
                                        wanted[Gateway])) {
        QX_LOG(Warning, kSource, "EthConfig.%s: the camera %s did not take %s", kNames[which],
               interface->description().serial_number.c_str(), text.c_str());
        return false;
    }
    settings_[which] = address;
    return true;
}

}  // namespace quorvex
