/*
 * Gives access to device registers by register and field name, over a shared Interface. The
 * constructor turns a flat table into a register map; after that, calls look a name up there, take
 * its address and hand the access to the Interface. Named calls resolve names first, so an unknown
 * register name throws even when no Interface is set, whereas a missing Interface or a failed
 * access gives -1. Each device register access is made under the Interface's register mutex, which
 * copies of a controller share because they share the Interface.
 */
#include "quorvex/hal/RegisterController.h"

#include <stdexcept>

#include "DeviceBackend.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Interface.h"

namespace quorvex {

namespace {

// Bits of the value that do not fit the field are cut off by the mask: with start 4 and mask 0xF0,
// 0x1F becomes 0x1F0 and then 0xF0. The test on the start is needed because shifting a 32-bit
// value by 32 or more is undefined in C++.
uint32_t shiftIntoField(uint32_t value, const Register::Field& field) {
    return field.get_start() < 32 ? (value << field.get_start()) & field.get_mask() : 0;
}

// Inverse of shiftIntoField: with start 4 and mask 0xF0, a register holding 0xAB3D gives 3.
uint32_t fieldOf(uint32_t reg, const Register::Field& field) {
    return field.get_start() < 32 ? (reg & field.get_mask()) >> field.get_start() : 0;
}

/// The value of a register after reset: its fields' defaults.
uint32_t resetValue(const Register& reg) {
    // Bits that belong to no field stay 0. Defaults of 4 at bit 0 and 1 at bit 8 combine to 0x104.
    uint32_t value = 0;
    for (const auto& [name, field] : reg.get_fields())
        value |= shiftIntoField(field.get_default_value(), field);
    return value;
}

}  // namespace

// The table is read in order, and its records depend on their position: a field belongs to the
// last register before it, an alias to the last field before it. Records that cannot be placed are
// logged and skipped, so a bad one does not stop the load. A null table gives an empty map.
RegisterController::RegisterController(std::shared_ptr<Interface> interface, const RegisterInfo* table,
                                       uint32_t count, std::string prefix)
    : interface_(std::move(interface)), prefix_(std::move(prefix)) {
    Register* reg = nullptr;
    Register::Field* field = nullptr;
    for (uint32_t i = 0; table != nullptr && i < count; ++i) {
        const RegisterInfo& info = table[i];
        if (info.name == nullptr) {
            QX_LOG(Warning, "RegisterController", "Register table record %u has no name; skipped", i);
            continue;
        }
        switch (info.kind) {
            case RegisterInfo::Register:
                reg = &register_map_.add_register(Register(info.name, info.first));
                // Forgets the previous register's field, so that an alias placed directly after
                // this register is skipped instead of being attached to the wrong field.
                field = nullptr;
                break;
            case RegisterInfo::Field:
                if (reg == nullptr) {
                    QX_LOG(Warning, "RegisterController", "Field %s comes before any register; skipped",
                           info.name);
                    // Inside the switch, continue moves on to the next table record.
                    continue;
                }
                field = &reg->add_field(Register::Field(info.name, static_cast<uint8_t>(info.first),
                                                        static_cast<uint8_t>(info.second), info.third, {}));
                break;
            case RegisterInfo::Alias:
                if (field == nullptr) {
                    QX_LOG(Warning, "RegisterController", "Alias %s comes before any field; skipped",
                           info.name);
                    continue;
                }
                field->add_alias(info.name, info.first);
                break;
            default:
                QX_LOG(Warning, "RegisterController",
                       "Register table record %u (%s) has unknown kind %u; skipped", i, info.name, info.kind);
                break;
        }
    }
    if (interface_) {
        DeviceConnection& connection = *interface_->connection();
        for (const auto& [name, r] : register_map_.get_registers()) {
            // A register without fields has no defaults to build a value from, so none is declared
            // for it.
            if (!r.get_fields().empty()) connection.declareResetValue(r.get_address(), resetValue(r));
        }
    }
}

// The register map is copied but the Interface is shared, so both controllers drive the same
// device. Reset values are not declared again.
RegisterController::RegisterController(const RegisterController& other)
    : interface_(other.interface_), register_map_(other.register_map_), prefix_(other.prefix_) {}

RegisterController::RegisterController(RegisterController&& other) noexcept
    : interface_(std::move(other.interface_)),
      register_map_(std::move(other.register_map_)),
      prefix_(std::move(other.prefix_)) {}

RegisterController& RegisterController::operator=(const RegisterController& other) {
    if (this != &other) {
        interface_ = other.interface_;
        register_map_ = other.register_map_;
        prefix_ = other.prefix_;
    }
    return *this;
}

RegisterController& RegisterController::operator=(RegisterController&& other) noexcept {
    // Moving the members onto themselves could empty them, hence the self-check.
    if (this != &other) {
        interface_ = std::move(other.interface_);
        register_map_ = std::move(other.register_map_);
        prefix_ = std::move(other.prefix_);
    }
    return *this;
}

RegisterController::~RegisterController() = default;

std::shared_ptr<Interface> RegisterController::getInterface() const { return interface_; }

// An exact match wins; only then is the prefix removed and the rest tried. With the prefix "a/",
// the name "a/ctrl" finds "ctrl" unless "a/ctrl" itself is in the map. The reference points into
// register_map_, so it must not outlive a change to the map.
const Register& RegisterController::resolve(const std::string& register_name) const {
    if (!register_map_.has_register(register_name) && !prefix_.empty() &&
        register_name.compare(0, prefix_.size(), prefix_) == 0) {
        const std::string bare = register_name.substr(prefix_.size());
        if (register_map_.has_register(bare)) return register_map_[bare];
    }
    return register_map_[register_name];  // throws for an unknown name
}

int RegisterController::writeRegisterField(const std::string& register_name, const std::string& field_name,
                                           uint32_t value) {
    const Register& reg = resolve(register_name);
    const Register::Field& field = reg[field_name];
    if (!interface_) return -1;
    // One lock spans both the read and the write. If it were released between them, another caller
    // could change a neighbouring field and this write would put the old bits back.
    std::lock_guard<std::mutex> lock(interface_->registerMutex());
    uint32_t old = 0;
    if (interface_->readRegister(reg.get_address(), old) != 0) return -1;
    // Clears the field, then inserts the new bits: 0xABCD with mask 0xF0, start 4 and value 3
    // becomes 0xAB0D, then 0xAB3D.
    const uint32_t updated = (old & ~field.get_mask()) | shiftIntoField(value, field);
    return interface_->writeRegister(reg.get_address(), updated) == 0 ? 0 : -1;
}

int RegisterController::writeRegisterFieldAlias(const std::string& register_name,
                                                const std::string& field_name, const std::string& alias) {
    const Register& reg = resolve(register_name);
    const Register::Field& field = reg[field_name];
    const auto it = field.get_aliases().find(alias);
    if (it == field.get_aliases().end()) throw std::runtime_error("Register: Alias not found");
    // No lock may be held here, since writeRegisterField takes the register mutex itself and a
    // std::mutex cannot be locked twice by one thread.
    return writeRegisterField(register_name, field_name, it->second);
}

int RegisterController::readRegisterField(const std::string& register_name, const std::string& field_name,
                                          uint32_t& value) {
    const Register& reg = resolve(register_name);
    const Register::Field& field = reg[field_name];
    if (!interface_) return -1;
    // Reading into a local leaves the caller's value untouched when the access fails.
    uint32_t whole = 0;
    {
        std::lock_guard<std::mutex> lock(interface_->registerMutex());
        if (interface_->readRegister(reg.get_address(), whole) != 0) return -1;
    }
    value = fieldOf(whole, field);
    return 0;
}

// Replaces the whole register without reading it first, so bits of all its fields must be present
// in the value.
int RegisterController::writeRegister(const std::string& register_name, uint32_t value) {
    const Register& reg = resolve(register_name);
    if (!interface_) return -1;
    std::lock_guard<std::mutex> lock(interface_->registerMutex());
    return interface_->writeRegister(reg.get_address(), value) == 0 ? 0 : -1;
}

int RegisterController::readRegister(const std::string& register_name, uint32_t& value) {
    const Register& reg = resolve(register_name);
    if (!interface_) return -1;
    std::lock_guard<std::mutex> lock(interface_->registerMutex());
    return interface_->readRegister(reg.get_address(), value) == 0 ? 0 : -1;
}

// Runs the steps in order on raw addresses, without the register map. The first failed access ends
// the sequence with -1, and the steps already done are not undone. An empty sequence succeeds if
// an Interface is set.
int RegisterController::applyRegisterOperationSequence(std::vector<RegisterOperation> sequence) {
    if (!interface_) return -1;
    for (size_t i = 0; i < sequence.size(); ++i) {
        const RegisterOperation& op = sequence[i];
        int result = 0;
        switch (static_cast<RegisterOperationType>(op.type)) {
            case RegisterOperationType::Write: {
                // The lock is taken per step, not for the whole sequence, so a delay does not hold
                // up other threads; their accesses may therefore fall between two steps.
                std::lock_guard<std::mutex> lock(interface_->registerMutex());
                result = interface_->writeRegister(op.address, op.value);
                break;
            }
            case RegisterOperationType::MaskedWrite: {
                std::lock_guard<std::mutex> lock(interface_->registerMutex());
                result = interface_->writeRegisterMasked(op.address, op.value, op.mask);
                break;
            }
            case RegisterOperationType::Delay:
                interface_->delayMicroseconds(op.delay);
                break;
            default:
                // Result stays 0 here, so an unknown step is passed over and the sequence goes on.
                // Logged steps count from 1.
                QX_LOG(Warning, "RegisterController",
                       "Register sequence step %zu has unknown type %u; skipped", i + 1, op.type);
                break;
        }
        if (result != 0) {
            QX_LOG(Warning, "RegisterController",
                   "Register sequence stopped at step %zu of %zu: device access failed", i + 1,
                   sequence.size());
            return -1;
        }
    }
    return 0;
}

int RegisterController::writeRegisterWithControlTransfer(const std::string& register_name, uint32_t value) {
    const Register& reg = resolve(register_name);
    if (!interface_) return -1;
    // Lowest byte first, whatever the host's byte order: 0x12345678 is sent as 78 56 34 12.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::lock_guard<std::mutex> lock(interface_->registerMutex());
    return interface_->writeRegisterData(reg.get_address(), bytes, 4) == 0 ? 0 : -1;
}

// The length is passed on as given and is not tied to the 4 bytes of one register, so the buffer
// must have room for all of it.
int RegisterController::readRegisterWithControlTransfer(const std::string& register_name, uint8_t* data,
                                                        uint16_t length) {
    const Register& reg = resolve(register_name);
    if (!interface_) return -1;
    std::lock_guard<std::mutex> lock(interface_->registerMutex());
    return interface_->readRegisterData(reg.get_address(), data, length) == 0 ? 0 : -1;
}

int RegisterController::writeRegisterDataWithControlTransfer(const std::string& register_name,
                                                             const uint8_t* data, uint16_t length) {
    const Register& reg = resolve(register_name);
    if (!interface_) return -1;
    std::lock_guard<std::mutex> lock(interface_->registerMutex());
    return interface_->writeRegisterData(reg.get_address(), data, length) == 0 ? 0 : -1;
}

}  // namespace quorvex
