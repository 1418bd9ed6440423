#pragma once

// The bias registers of a sensor as the Biases tools see them: one Int parameter per
// register, the value of one field of it.

#include <cstddef>
#include <string>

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

}  // namespace quorvex::tools
