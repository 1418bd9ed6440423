#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/Export.h"
#include "quorvex/Register.h"
#include "quorvex/RegisterInfo.h"
#include "quorvex/RegisterOperation.h"

namespace quorvex {

class Interface;

/// Register access by name over a register description table. Names are the table's bare
/// names; the prefix ("PSEE/IMX636/") is kept for display. Unknown names throw
/// std::runtime_error ("RegisterController: Register not found", "Register: Field not found").
/// Device operations answer 0 on success and -1 on failure (no connection, device gone); they
/// may be called from any thread, and a field write is one whole read-modify-write cycle.
/// Over a simulated device the controller declares the table's field defaults as the reset
/// values of the registers, as the real sensor has them after power-up.
class QX_HAL_EXPORT RegisterController {
public:
    RegisterController(std::shared_ptr<Interface> interface, const RegisterInfo* table, uint32_t count,
                       std::string prefix);
    RegisterController(const RegisterController& other);
    RegisterController(RegisterController&& other) noexcept;
    RegisterController& operator=(const RegisterController& other);
    RegisterController& operator=(RegisterController&& other) noexcept;
    ~RegisterController();

    std::shared_ptr<Interface> getInterface() const;
    const RegisterMap& getRegisterMap() const { return register_map_; }
    const std::string& getPrefix() const { return prefix_; }

    /// Read-modify-write of one field; `value` is cut to the field's width.
    int writeRegisterField(const std::string& register_name, const std::string& field_name, uint32_t value);
    /// Writes a named value of a field ("enable"); an unknown alias throws std::runtime_error
    /// ("Register: Alias not found").
    int writeRegisterFieldAlias(const std::string& register_name, const std::string& field_name,
                                const std::string& alias);
    int readRegisterField(const std::string& register_name, const std::string& field_name, uint32_t& value);
    int writeRegister(const std::string& register_name, uint32_t value);
    int readRegister(const std::string& register_name, uint32_t& value);

    /// Carries out the steps in order: write, masked write = (old & ~mask) | (value & mask),
    /// delay in microseconds. Stops at the first failing step and answers -1.
    int applyRegisterOperationSequence(std::vector<RegisterOperation> sequence);

    int writeRegisterWithControlTransfer(const std::string& register_name, uint32_t value);
    int readRegisterWithControlTransfer(const std::string& register_name, uint8_t* data, uint16_t length);
    int writeRegisterDataWithControlTransfer(const std::string& register_name, const uint8_t* data,
                                             uint16_t length);

private:
    /// The register of a bare name (or of the prefix followed by it); throws when unknown.
    const Register& resolve(const std::string& register_name) const;

    // Read-modify-write cycles hold Interface::registerMutex(), shared by every controller
    // over the connection.
    std::shared_ptr<Interface> interface_;
    RegisterMap register_map_;
    std::string prefix_;
};

}  // namespace quorvex
