#pragma once

// Parameters that are one register field each, value for value.

#include <cstdint>
#include <functional>
#include <string>

#include "device/tools/FieldIo.h"
#include "quorvex/hal/tools/ParameterInfo.h"

namespace quorvex::tools {

using FieldRead = std::function<bool(uint32_t&)>;
using FieldWrite = std::function<bool(uint32_t)>;

struct FieldBinding {
    const char* name;  ///< parameter name
    const char* reg;   ///< register name as the tool's helpers take it
    const char* field;
    ToolParameterType type;  ///< Bool or Int
    int min;
    int max;
    int default_value;
    const char* unit;
    const char* description;
};

/// The registry record of a field parameter, reading and writing through `read` / `write`.
inline FullParamteterInfo fieldParameter(const FieldBinding& binding, FieldRead read, FieldWrite write) {
    if (binding.type == ToolParameterType::Bool) {
        BoolParameterInfo info;
        info.default_value = binding.default_value != 0;
        info.getter = [read](bool& value) {
            uint32_t raw = 0;
            if (!read(raw)) return false;
            value = raw != 0;
            return true;
        };
        info.setter = [write](bool value) { return write(value ? 1u : 0u); };
        return FullParamteterInfo(binding.name, binding.description, ToolParameterType::Bool, info);
    }
    IntParameterInfo info;
    info.min = binding.min;
    info.max = binding.max;
    info.default_value = binding.default_value;
    info.unit = binding.unit;
    info.getter = [read](int& value) {
        uint32_t raw = 0;
        if (!read(raw)) return false;
        value = static_cast<int>(raw);
        return true;
    };
    // The record's range has been checked by the caller: the value is not negative.
    info.setter = [write](int value) { return write(static_cast<uint32_t>(value)); };
    return FullParamteterInfo(binding.name, binding.description, ToolParameterType::Int, info);
}

/// The same, reading and writing the binding's register field through `io`.
inline FullParamteterInfo fieldParameter(const FieldBinding& binding, const FieldIo& io) {
    const std::string reg = binding.reg;
    const std::string field = binding.field;
    return fieldParameter(
        binding, [io, reg, field](uint32_t& value) { return io.read(reg, field, value); },
        [io, reg, field](uint32_t value) { return io.write(reg, field, value); });
}

}  // namespace quorvex::tools
