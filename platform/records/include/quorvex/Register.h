/*
 * Describes registers by name: a RegisterMap holds Registers, and each Register holds its address
 * and its bit fields with their masks, defaults and aliases. Adding stores a copy under the
 * object's own name and returns a reference to that copy, through which it can still be changed.
 * Lookups by [] throw for an unknown name instead of inserting one, so callers that are unsure ask
 * has_register() or has_field() first.
 */
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvex {

/// One addressable 32-bit register, described by name; it holds no value.
class Register {
public:
    /// A bit field of a register.
    class Field {
    public:
        Field() = default;
        Field(std::string name, uint8_t start, uint8_t len, uint32_t default_value,
              const std::map<std::string, uint32_t>& aliases)
            : name_(std::move(name)),
              start_(start),
              len_(len),
              mask_(0),
              default_value_(default_value),
              aliases_(aliases) {
            init_mask();
        }

        const std::string& get_name() const { return name_; }
        uint8_t get_start() const { return start_; }
        uint8_t get_len() const { return len_; }
        uint32_t get_mask() const { return mask_; }
        uint32_t get_default_value() const { return default_value_; }
        const std::map<std::string, uint32_t>& get_aliases() const { return aliases_; }

        // The mask is derived from start and length, so both setters must recompute it.
        void set_start(uint8_t start) {
            start_ = start;
            init_mask();
        }
        void set_len(uint8_t len) {
            len_ = len;
            init_mask();
        }
        void add_alias(const std::string& name, uint32_t value) { aliases_[name] = value; }

        /// The bits [start, start + len) of a 32-bit register; bits past 31 are dropped.
        void init_mask() {
            // Handles the empty field and keeps the shift by start_ below at 31 or less.
            if (len_ == 0 || start_ >= 32) {
                mask_ = 0;
                return;
            }
            // Working in 64 bits lets a length of 32 or more be shifted without undefined
            // behaviour; 64 and up needs its own case. Start 4 and length 3 give 7 << 4 = 0x70;
            // start 30 and length 4 give 0xC0000000, the two upper bits being cut off.
            const uint64_t bits = len_ >= 64 ? ~uint64_t{0} : ((uint64_t{1} << len_) - 1);
            mask_ = static_cast<uint32_t>((bits << start_) & 0xFFFFFFFFu);
        }

    private:
        std::string name_;
        uint8_t start_ = 0;
        uint8_t len_ = 0;
        uint32_t mask_ = 0;
        uint32_t default_value_ = 0;
        std::map<std::string, uint32_t> aliases_;
    };

    Register() = default;
    Register(std::string name, uint32_t address) : name_(std::move(name)), address_(address) {}

    const std::string& get_name() const { return name_; }
    uint32_t get_address() const { return address_; }
    /// The model holds no values: always 0.
    uint32_t get_value() const { return 0; }

    const Field& operator[](const std::string& field_name) const {
        const auto it = fields_.find(field_name);
        if (it == fields_.end()) throw std::runtime_error("Register: Field not found");
        return it->second;
    }
    bool has_field(const std::string& field_name) const { return fields_.count(field_name) != 0; }
    const std::map<std::string, Field>& get_fields() const { return fields_; }
    // A field of the same name is replaced. The reference points into the map and stays valid when
    // further fields are added.
    Field& add_field(const Field& field) { return fields_[field.get_name()] = field; }

private:
    std::string name_;
    uint32_t address_ = 0;
    std::map<std::string, Field> fields_;
};

/// All registers of one description table, by name.
class RegisterMap {
public:
    const Register& operator[](const std::string& register_name) const {
        const auto it = registers_.find(register_name);
        if (it == registers_.end()) throw std::runtime_error("RegisterController: Register not found");
        return it->second;
    }
    bool has_register(const std::string& register_name) const { return registers_.count(register_name) != 0; }
    const std::map<std::string, Register>& get_registers() const { return registers_; }
    // Copies the register with the fields it has at this moment; fields added to the argument
    // afterwards do not reach the map.
    Register& add_register(const Register& reg) { return registers_[reg.get_name()] = reg; }

private:
    std::map<std::string, Register> registers_;
};

}  // namespace quorvex
