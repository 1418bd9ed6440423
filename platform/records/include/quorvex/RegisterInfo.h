#pragma once

#include <cstdint>

namespace quorvex {

/// One record of a register description table: a register, one of its fields, or a
/// named value (alias) of the field above it.
struct RegisterInfo {
    enum Kind : uint32_t { Register = 0, Field = 1, Alias = 2 };

    uint32_t kind;
    const char* name;
    uint32_t first;   ///< register: address; field: lowest bit; alias: value
    uint32_t second;  ///< field: number of bits; otherwise 0
    uint32_t third;   ///< field: value after reset; otherwise 0
};

}  // namespace quorvex
