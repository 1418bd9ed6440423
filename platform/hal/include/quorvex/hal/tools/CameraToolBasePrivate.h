#pragma once

#include <map>
#include <string>

#include "quorvex/Export.h"
#include "quorvex/hal/CameraTool.h"

namespace quorvex {

/// The registry part of every tool: the registered parameters, ordered by name, and their
/// descriptions. Reading and writing values is left to the derived classes; here every
/// getParam / setParam answers false.
class QX_HAL_EXPORT CameraToolBasePrivate : public CameraTool {
public:
    ~CameraToolBasePrivate() override;

    std::map<std::string, BasicParameterInfo> getAllParamInfo() const override;

    bool getParamInfo(std::string name, StringParameterInfo& info) const override;
    bool getParamInfo(std::string name, EnumParameterInfo& info) const override;
    bool getParamInfo(std::string name, BoolParameterInfo& info) const override;
    bool getParamInfo(std::string name, FloatParameterInfo& info) const override;
    bool getParamInfo(std::string name, IntParameterInfo& info) const override;

    using CameraTool::setParam;
    bool getParam(std::string name, std::string& value) override;
    bool getParam(std::string name, bool& value) override;
    bool getParam(std::string name, float& value) override;
    bool getParam(std::string name, int& value) override;
    bool setParam(std::string name, const std::string& value) override;
    bool setParam(std::string name, const char* value) override;
    bool setParam(std::string name, const bool value) override;
    bool setParam(std::string name, const float value) override;
    bool setParam(std::string name, const int& value) override;

protected:
    CameraToolBasePrivate() = default;

    /// Adds a parameter to the registry. False (with a warning) for an empty name, a name
    /// already registered, or a declared type that is not the type of the record.
    /// Tools register their parameters in their constructor; the registry is not changed
    /// afterwards, so it may be read from any thread.
    bool addRegister2Map(const FullParamteterInfo& info);

    /// The registered parameter of that name, or null.
    const FullParamteterInfo* findParam(const std::string& name) const;
    /// Names of the registered parameters in ascending order.
    std::vector<std::string> registeredNames() const;

    /// Logs "<tool>: no <type> parameter <name>" at Warning level and answers false.
    bool rejectAccess(const std::string& name, const char* what) const;

private:
    template <typename T>
    bool typedInfo(const std::string& name, T& info) const;

    std::map<std::string, FullParamteterInfo> params_;
};

}  // namespace quorvex
