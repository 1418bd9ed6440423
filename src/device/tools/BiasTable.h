#pragma once

// The bias registers of a sensor as the Biases tools see them: one Int parameter per
// register, the value of one field of it.

#include <cstddef>
#include <string>

#include "quorvex/hal/tools/ParameterInfo.h"

namespace quorvex::tools {

struct BiasSpec {
    const char* name;   ///< the parameter name: the register name without "bias/"
    const char* field;  ///< the field that holds the bias value
    int max;            ///< largest value the field holds
    int default_value;  ///< the field's value after reset
    const char* description;
};

template <size_t N>
const BiasSpec* findBias(const BiasSpec (&table)[N], const std::string& name) {
    for (const BiasSpec& spec : table)
        if (name == spec.name) return &spec;
    return nullptr;
}

/// The registry record of one bias: read and written through the Biases tool's int forms.
inline FullParamteterInfo biasParameter(const BiasSpec& spec) {
    IntParameterInfo info;
    info.min = 0;
    info.max = spec.max;
    info.default_value = spec.default_value;
    return FullParamteterInfo(spec.name, spec.description, ToolParameterType::Int, info);
}

}  // namespace quorvex::tools
