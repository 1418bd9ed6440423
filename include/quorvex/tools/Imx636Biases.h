#pragma once

#include <memory>
#include <string>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegister.h"

namespace quorvex {

class RegisterController;

/// The biases of the IMX636 sensor: "bias_fo", "bias_hpf", "bias_diff_on", "bias_diff",
/// "bias_diff_off" and "bias_refr", each the "idac_ctl" field (0 to 255) of the bias register
/// of that name ("bias/bias_fo"...). Read and set through the int forms.
class QUORVEX_EXPORT Imx636Biases : public CameraToolRegister {
public:
    explicit Imx636Biases(std::shared_ptr<RegisterController> controller);
    ~Imx636Biases() override;

    ToolInfo getToolInfo() const override;

    using CameraToolBasePrivate::getParam;
    using CameraToolBasePrivate::setParam;
    bool getParam(std::string name, int& value) override;
    bool setParam(std::string name, const int& value) override;
};

}  // namespace quorvex
