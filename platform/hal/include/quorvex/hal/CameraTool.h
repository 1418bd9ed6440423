#pragma once

#include <map>
#include <string>

#include "quorvex/Export.h"
#include "quorvex/hal/HalTypes.h"
#include "quorvex/hal/tools/ParameterInfo.h"

namespace quorvex {

/// One tunable feature of a camera (biases, trigger input, rate control...), bound to the
/// camera's register controller. Its parameters are read and written by name; every operation
/// answers false for a name the tool does not have, a value of the wrong type or out of range,
/// or a failed device access, and logs why.
///
/// Tools are shared between a camera and its callers; all operations may be called from any
/// thread (the device accesses are serialised by the register controller).
class QX_HAL_EXPORT CameraTool {
public:
    CameraTool(const CameraTool&) = delete;
    CameraTool& operator=(const CameraTool&) = delete;

    virtual ~CameraTool();

    /// The tool's type, name (the key in configuration files), parameter names and description.
    virtual ToolInfo getToolInfo() const = 0;

    /// Every registered parameter, by name.
    virtual std::map<std::string, BasicParameterInfo> getAllParamInfo() const = 0;

    /// The typed description of one parameter; false when the tool has no parameter of that
    /// name and type.
    virtual bool getParamInfo(std::string name, StringParameterInfo& info) const = 0;
    virtual bool getParamInfo(std::string name, EnumParameterInfo& info) const = 0;
    virtual bool getParamInfo(std::string name, BoolParameterInfo& info) const = 0;
    virtual bool getParamInfo(std::string name, FloatParameterInfo& info) const = 0;
    virtual bool getParamInfo(std::string name, IntParameterInfo& info) const = 0;

    /// Reads a parameter's current value (from the device). `value` is left alone on failure.
    /// The string form reads String and Enum parameters.
    virtual bool getParam(std::string name, std::string& value) = 0;
    virtual bool getParam(std::string name, bool& value) = 0;
    virtual bool getParam(std::string name, float& value) = 0;
    virtual bool getParam(std::string name, int& value) = 0;

    /// Sets a parameter. The string forms set String and Enum parameters; a whole number sets
    /// an Int or Float parameter, a float a Float parameter or an Int one when it is whole.
    virtual bool setParam(std::string name, const std::string& value) = 0;
    virtual bool setParam(std::string name, const char* value) = 0;
    virtual bool setParam(std::string name, const bool value) = 0;
    /// Sets through the float form; a value beyond the range of float is refused.
    virtual bool setParam(std::string name, const double value);
    virtual bool setParam(std::string name, const float value) = 0;
    virtual bool setParam(std::string name, const int& value) = 0;

protected:
    CameraTool() = default;
};

}  // namespace quorvex
