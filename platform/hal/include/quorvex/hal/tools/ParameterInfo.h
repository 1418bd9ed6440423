#pragma once

// Descriptions of the parameters of a camera tool. A tool registers one FullParamteterInfo per
// parameter; callers read the descriptions back through CameraTool::getAllParamInfo and
// CameraTool::getParamInfo.

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "quorvex/Export.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

/// What every parameter has: its name, what it does and the type of its value.
struct QX_HAL_EXPORT BasicParameterInfo {
    std::string name;
    std::string description;
    ToolParameterType type = ToolParameterType::Int;
};

/// A free text value.
struct QX_HAL_EXPORT StringParameterInfo {
    std::string default_value;
    std::function<bool(std::string&)> getter;
    std::function<bool(const std::string&)> setter;
};

/// One of a fixed set of names ("ROI", "RONI"); read and set through the string forms.
struct QX_HAL_EXPORT EnumParameterInfo {
    std::vector<std::string> values;
    std::string default_value;
    std::function<bool(std::string&)> getter;
    std::function<bool(const std::string&)> setter;
};

struct QX_HAL_EXPORT BoolParameterInfo {
    bool default_value = false;
    std::function<bool(bool&)> getter;
    std::function<bool(bool)> setter;
};

/// A number between min and max (both included).
struct QX_HAL_EXPORT FloatParameterInfo {
    float min = 0.0f;
    float max = 0.0f;
    float default_value = 0.0f;
    std::string unit;
    std::function<bool(float&)> getter;
    std::function<bool(float)> setter;
};

/// A whole number between min and max (both included).
struct QX_HAL_EXPORT IntParameterInfo {
    int min = 0;
    int max = 0;
    int default_value = 0;
    std::string unit;
    std::function<bool(int&)> getter;
    std::function<bool(int)> setter;
};

/// One registered tool parameter: its basic description and the record of its type.
/// The getter and setter of a record registered by a tool call into that tool: they are valid
/// only while the tool lives.
class QX_HAL_EXPORT FullParamteterInfo {
public:
    using Record = std::variant<StringParameterInfo, EnumParameterInfo, BoolParameterInfo, FloatParameterInfo,
                                IntParameterInfo>;

    FullParamteterInfo(std::string name, std::string description, ToolParameterType type,
                       StringParameterInfo info);
    FullParamteterInfo(std::string name, std::string description, ToolParameterType type,
                       EnumParameterInfo info);
    FullParamteterInfo(std::string name, std::string description, ToolParameterType type,
                       BoolParameterInfo info);
    FullParamteterInfo(std::string name, std::string description, ToolParameterType type,
                       FloatParameterInfo info);
    FullParamteterInfo(std::string name, std::string description, ToolParameterType type,
                       IntParameterInfo info);

    const BasicParameterInfo& basic() const { return basic_; }
    const std::string& name() const { return basic_.name; }
    ToolParameterType type() const { return basic_.type; }
    const Record& record() const { return record_; }

    /// True when the declared type is the type of the record (Int with an IntParameterInfo...).
    bool consistent() const;

    /// The record of type T, or null when the parameter has another type.
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&record_);
    }

private:
    BasicParameterInfo basic_;
    Record record_;
};

/// The parameter type a record stands for.
QX_HAL_EXPORT ToolParameterType parameterTypeOf(const FullParamteterInfo::Record& record);
/// "Int", "Float", "Bool", "Enum", "String".
QX_HAL_EXPORT const char* parameterTypeName(ToolParameterType type);

}  // namespace quorvex
