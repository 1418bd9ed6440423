#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolBasePrivate.h"

namespace quorvex {

class RegisterController;

/// A tool that works on the registers of one group of the sensor ("bias/", "erc/"...) through
/// the camera's register controller, which it keeps alive.
class QX_HAL_EXPORT CameraToolRegister : public CameraToolBasePrivate {
public:
    ~CameraToolRegister() override;

    const std::shared_ptr<RegisterController>& registerController() const { return controller_; }
    /// The group prefix prepended to the register names the tool uses ("erc/").
    const std::string& registerPrefix() const { return prefix_; }

protected:
    CameraToolRegister(std::shared_ptr<RegisterController> controller, std::string prefix);

    // Device access by register name, the prefix prepended unless the name is `absolute`.
    // They answer false, with a logged reason, when the controller is missing, the name is
    // not in the register table or the device access fails.
    bool readField(const std::string& reg, const std::string& field, uint32_t& value) const;
    bool writeField(const std::string& reg, const std::string& field, uint32_t value) const;
    bool readRegister(const std::string& reg, uint32_t& value) const;
    bool writeRegister(const std::string& reg, uint32_t value) const;

    /// The same on registers outside the tool's group: the name is used as it is.
    bool readFieldAt(const std::string& full_reg, const std::string& field, uint32_t& value) const;
    bool writeFieldAt(const std::string& full_reg, const std::string& field, uint32_t value) const;
    bool readRegisterAt(const std::string& full_reg, uint32_t& value) const;
    bool writeRegisterAt(const std::string& full_reg, uint32_t value) const;

    /// True when the controller's table has that register (full name) and, if given, field.
    bool hasField(const std::string& full_reg, const std::string& field = std::string()) const;

private:
    std::shared_ptr<RegisterController> controller_;
    std::string prefix_;
};

}  // namespace quorvex
