#pragma once

// The bias registers of a sensor as the Biases tools see them: one Int parameter per
// register, the value of one field of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/tools/FieldIo.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/tools/ParameterInfo.h"

namespace quorvex::tools {

struct BiasRegister {
    const char* name;   ///< the parameter name: the register name without "bias/"
    const char* field;  ///< the field that holds the bias value
    int max;            ///< largest value the field holds
    int default_value;  ///< the field's value after reset
    const char* description;
};

template <size_t N>
const BiasRegister* findBias(const BiasRegister (&table)[N], const std::string& name) {
    for (const BiasRegister& bias : table)
        if (name == bias.name) return &bias;
    return nullptr;
}

/// The registry record of one bias: read and written through the Biases tool's int forms.
inline FullParamteterInfo biasParameter(const BiasRegister& bias) {
    IntParameterInfo info;
    info.min = 0;
    info.max = bias.max;
    info.default_value = bias.default_value;
    return FullParamteterInfo(bias.name, bias.description, ToolParameterType::Int, info);
}

/// The parameter names, in the table's order.
template <size_t N>
std::vector<std::string> biasNames(const BiasRegister (&table)[N]) {
    std::vector<std::string> names;
    for (const BiasRegister& bias : table) names.emplace_back(bias.name);
    return names;
}

/// Reads the bias from its register (named as the parameter).
inline bool readBias(const FieldIo& io, const BiasRegister& bias, int& value) {
    uint32_t raw = 0;
    if (!io.read(bias.name, bias.field, raw)) return false;
    value = static_cast<int>(raw);
    return true;
}

/// Writes the bias; a value outside 0 to its maximum is refused with a warning under
/// `log_source`.
inline bool writeBias(const FieldIo& io, const BiasRegister& bias, int value, const char* log_source) {
    if (value < 0 || value > bias.max) {
        QX_LOG(Warning, log_source, "Biases.%s: %d is out of range [0, %d]", bias.name, value, bias.max);
        return false;
    }
    return io.write(bias.name, bias.field, static_cast<uint32_t>(value));
}

}  // namespace quorvex::tools
