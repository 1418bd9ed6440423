#pragma once

#include <memory>
#include <string>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegister.h"

namespace quorvex {

class RegisterController;

/// The biases of the GenX320 sensor: "bias_pr_hv0", "bias_fo_hv0", "bias_hpf_lv0",
/// "bias_diff_on_lv0", "bias_diff_lv0", "bias_diff_off_lv0" and "bias_refr_lv0", each the
/// "bias_ctl" field (0 to 127) of the bias register of that name. Read and set through the int
/// forms.
class QUORVEX_EXPORT Genx320Biases : public CameraToolRegister {
public:
    explicit Genx320Biases(std::shared_ptr<RegisterController> controller);
    ~Genx320Biases() override;

    ToolInfo getToolInfo() const override;

    using CameraToolBasePrivate::getParam;
    using CameraToolBasePrivate::setParam;
    bool getParam(std::string name, int& value) override;
    bool setParam(std::string name, const int& value) override;
};

}  // namespace quorvex
