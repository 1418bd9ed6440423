/*
 * Gives tools access to registers and their fields by name through a shared controller. The
 * short-name methods put the tool's prefix in front and forward to the variants that take a full
 * name. Those run the controller call inside one helper, which turns a missing controller, an
 * error code or an exception into a logged false.
 */
#include "quorvex/hal/tools/CameraToolRegister.h"

#include <exception>
#include <utility>

#include "quorvex/base/Logger.h"
#include "quorvex/hal/RegisterController.h"

namespace quorvex {

namespace {

// Runs one controller operation; unknown names (which the controller throws for) and failed
// device accesses become false with a logged reason.
template <typename Op>
bool access(const std::shared_ptr<RegisterController>& controller, const char* what, const std::string& reg,
            const std::string& field, Op&& op) {
    // The constructor accepts a null controller, so it is checked on each access.
    if (!controller) {
        QX_LOG(Error, "CameraToolRegister", "No register controller to %s %s", what, reg.c_str());
        return false;
    }
    try {
        // The controller reports success as 0; any other code falls through to the warning.
        if (op(*controller) == 0) return true;
        QX_LOG(Warning, "CameraToolRegister", "Failed to %s %s%s%s", what, reg.c_str(),
               field.empty() ? "" : ".", field.c_str());
    } catch (const std::exception& e) {
        QX_LOG(Error, "CameraToolRegister", "Cannot %s %s%s%s: %s", what, reg.c_str(),
               field.empty() ? "" : ".", field.c_str(), e.what());
    }
    return false;
}

}  // namespace

CameraToolRegister::CameraToolRegister(std::shared_ptr<RegisterController> controller, std::string prefix)
    : controller_(std::move(controller)), prefix_(std::move(prefix)) {}

CameraToolRegister::~CameraToolRegister() = default;

// The prefix is joined without a separator: "P_" and "CTRL" address "P_CTRL". Callers that already
// hold a full name must use the At variant, or the prefix would be added twice.
bool CameraToolRegister::readField(const std::string& reg, const std::string& field, uint32_t& value) const {
    return readFieldAt(prefix_ + reg, field, value);
}

bool CameraToolRegister::writeField(const std::string& reg, const std::string& field, uint32_t value) const {
    return writeFieldAt(prefix_ + reg, field, value);
}

bool CameraToolRegister::readRegister(const std::string& reg, uint32_t& value) const {
    return readRegisterAt(prefix_ + reg, value);
}

bool CameraToolRegister::writeRegister(const std::string& reg, uint32_t value) const {
    return writeRegisterAt(prefix_ + reg, value);
}

bool CameraToolRegister::readFieldAt(const std::string& full_reg, const std::string& field,
                                     uint32_t& value) const {
    // Reading into a local keeps the caller's value unchanged when the access fails.
    uint32_t v = 0;
    if (!access(controller_, "read", full_reg, field,
                [&](RegisterController& c) { return c.readRegisterField(full_reg, field, v); }))
        return false;
    value = v;
    return true;
}

bool CameraToolRegister::writeFieldAt(const std::string& full_reg, const std::string& field,
                                      uint32_t value) const {
    return access(controller_, "write", full_reg, field,
                  [&](RegisterController& c) { return c.writeRegisterField(full_reg, field, value); });
}

bool CameraToolRegister::readRegisterAt(const std::string& full_reg, uint32_t& value) const {
    uint32_t v = 0;
    // The empty field name makes the log show the register alone, without a dot.
    if (!access(controller_, "read", full_reg, std::string(),
                [&](RegisterController& c) { return c.readRegister(full_reg, v); }))
        return false;
    value = v;
    return true;
}

bool CameraToolRegister::writeRegisterAt(const std::string& full_reg, uint32_t value) const {
    return access(controller_, "write", full_reg, std::string(),
                  [&](RegisterController& c) { return c.writeRegister(full_reg, value); });
}

// Expects the full name, prefix included, and consults only the register map. An empty field asks
// just whether the register exists. Unlike the access methods it logs nothing when the answer is
// no.
bool CameraToolRegister::hasField(const std::string& full_reg, const std::string& field) const {
    if (!controller_) return false;
    const RegisterMap& map = controller_->getRegisterMap();
    // Has to come before map[full_reg], which is used only for a register known to exist.
    if (!map.has_register(full_reg)) return false;
    return field.empty() || map[full_reg].has_field(field);
}

}  // namespace quorvex
