#pragma once

// Parameters that are one register field each, value for value.

#include <cstdint>
#include <functional>
#include <string>

#include "quorvex/hal/tools/ParameterInfo.h"

namespace quorvex::tools {

using FieldRead = std::function<bool(uint32_t&)>;
using FieldWrite = std::function<bool(uint32_t)>;

struct FieldSpec {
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
inline FullParamteterInfo fieldParameter(const FieldSpec& spec, FieldRead read, FieldWrite write) {
    if (spec.type == ToolParameterType::Bool) {
        BoolParameterInfo info;
        info.default_value = spec.default_value != 0;
        info.getter = [read](bool& value) {
            uint32_t raw = 0;
            if (!read(raw)) return false;
            value = raw != 0;
            return true;
        };
        info.setter = [write](bool value) { return write(value ? 1u : 0u); };
        return FullParamteterInfo(spec.name, spec.description, ToolParameterType::Bool, info);
    }
    IntParameterInfo info;
    info.min = spec.min;
    info.max = spec.max;
    info.default_value = spec.default_value;
    info.unit = spec.unit;
    info.getter = [read](int& value) {
        uint32_t raw = 0;
        if (!read(raw)) return false;
        value = static_cast<int>(raw);
        return true;
    };
    // The record's range has been checked by the caller: the value is not negative.
    info.setter = [write](int value) { return write(static_cast<uint32_t>(value)); };
    return FullParamteterInfo(spec.name, spec.description, ToolParameterType::Int, info);
}

}  // namespace quorvex::tools
