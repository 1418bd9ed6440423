#pragma once

#include <memory>
#include <string>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegister.h"

namespace quorvex {

/// A register tool whose parameters are read and written through the getter and setter bound
/// in their records. The value is checked against the record (type, range, enumeration
/// values) before the setter runs; the setter may refuse it too (a limit of its own, a failed
/// device write).
class QX_HAL_EXPORT CameraToolRegisterWithCallback : public CameraToolRegister {
public:
    ~CameraToolRegisterWithCallback() override;

    /// As registered, but without the getter and setter: a description handed out must not
    /// call into the tool, which may be gone by the time it is used.
    bool getParamInfo(std::string name, EnumParameterInfo& info) const override;
    bool getParamInfo(std::string name, BoolParameterInfo& info) const override;
    bool getParamInfo(std::string name, FloatParameterInfo& info) const override;
    bool getParamInfo(std::string name, IntParameterInfo& info) const override;
    using CameraToolBasePrivate::getParamInfo;

    bool getParam(std::string name, std::string& value) override;
    bool getParam(std::string name, bool& value) override;
    bool getParam(std::string name, float& value) override;
    bool getParam(std::string name, int& value) override;

    using CameraTool::setParam;
    bool setParam(std::string name, const std::string& value) override;
    bool setParam(std::string name, const char* value) override;
    bool setParam(std::string name, const bool value) override;
    bool setParam(std::string name, const float value) override;
    bool setParam(std::string name, const int& value) override;

protected:
    CameraToolRegisterWithCallback(std::shared_ptr<RegisterController> controller, std::string prefix);

private:
    bool setIntChecked(const std::string& name, const IntParameterInfo& info, long long value);
    bool setFloatChecked(const std::string& name, const FloatParameterInfo& info, float value);
};

}  // namespace quorvex
