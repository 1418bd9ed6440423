/*
 * Pairs the common data of a tool parameter (name, description, declared type) with a
 * type-specific record, and maps between the two notions of type. The constructor overload picks
 * the record's alternative, while the declared type is passed separately, so the two can disagree;
 * consistent() detects that by deriving the type from the record.
 */
#include "quorvex/hal/tools/ParameterInfo.h"

#include <utility>

namespace quorvex {

FullParamteterInfo::FullParamteterInfo(std::string name, std::string description, ToolParameterType type,
                                       StringParameterInfo info)
    : basic_{std::move(name), std::move(description), type}, record_(std::move(info)) {}

FullParamteterInfo::FullParamteterInfo(std::string name, std::string description, ToolParameterType type,
                                       EnumParameterInfo info)
    : basic_{std::move(name), std::move(description), type}, record_(std::move(info)) {}

FullParamteterInfo::FullParamteterInfo(std::string name, std::string description, ToolParameterType type,
                                       BoolParameterInfo info)
    : basic_{std::move(name), std::move(description), type}, record_(std::move(info)) {}

FullParamteterInfo::FullParamteterInfo(std::string name, std::string description, ToolParameterType type,
                                       FloatParameterInfo info)
    : basic_{std::move(name), std::move(description), type}, record_(std::move(info)) {}

FullParamteterInfo::FullParamteterInfo(std::string name, std::string description, ToolParameterType type,
                                       IntParameterInfo info)
    : basic_{std::move(name), std::move(description), type}, record_(std::move(info)) {}

// For example, a StringParameterInfo passed along with ToolParameterType::Int is accepted by the
// constructor but gives false here.
bool FullParamteterInfo::consistent() const { return parameterTypeOf(record_) == basic_.type; }

ToolParameterType parameterTypeOf(const FullParamteterInfo::Record& record) {
    // The case numbers are positions in Record's list of alternatives, so reordering that list
    // means changing them too. Any index above 3 is reported as Int, including that of an
    // alternative added later.
    switch (record.index()) {
        case 0:
            return ToolParameterType::String;
        case 1:
            return ToolParameterType::Enum;
        case 2:
            return ToolParameterType::Bool;
        case 3:
            return ToolParameterType::Float;
        default:
            return ToolParameterType::Int;
    }
}

const char* parameterTypeName(ToolParameterType type) {
    switch (type) {
        case ToolParameterType::Int:
            return "Int";
        case ToolParameterType::Float:
            return "Float";
        case ToolParameterType::Bool:
            return "Bool";
        case ToolParameterType::Enum:
            return "Enum";
        case ToolParameterType::String:
            return "String";
    }
    // Reached only when the value is none of the enumerators, such as one cast from an arbitrary
    // integer.
    return "unknown";
}

}  // namespace quorvex
