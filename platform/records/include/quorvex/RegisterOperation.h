/*
 * Defines the steps of a register sequence as plain records, built through one factory per kind of
 * step. Each factory sets the type and the members that kind needs and leaves the others at 0.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace quorvex {

// The values are spelled out because RegisterOperation stores the type as a plain uint32_t;
// renumbering would change the meaning of stored steps.
enum class RegisterOperationType : uint32_t { None = 0, Write = 2, MaskedWrite = 3, Delay = 4 };

/// One step of a register sequence: a write, a masked write or a delay (microseconds).
struct RegisterOperation {
    uint32_t type = static_cast<uint32_t>(RegisterOperationType::None);
    uint32_t address = 0;
    uint32_t value = 0;
    uint32_t mask = 0;
    uint32_t delay = 0;

    static RegisterOperation makeWrite(uint32_t address, uint32_t value) {
        RegisterOperation op{};
        op.type = static_cast<uint32_t>(RegisterOperationType::Write);
        op.address = address;
        op.value = value;
        return op;
    }
    static RegisterOperation makeMaskedWrite(uint32_t address, uint32_t value, uint32_t mask) {
        RegisterOperation op{};
        op.type = static_cast<uint32_t>(RegisterOperationType::MaskedWrite);
        op.address = address;
        op.value = value;
        op.mask = mask;
        return op;
    }
    static RegisterOperation makeDelay(uint32_t delay) {
        RegisterOperation op{};
        op.type = static_cast<uint32_t>(RegisterOperationType::Delay);
        op.delay = delay;
        return op;
    }
};

using RegisterSequence = std::vector<RegisterOperation>;

}  // namespace quorvex
