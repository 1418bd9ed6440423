#include "quorvex/tools/Imx636Biases.h"

#include <utility>

#include "device/tools/BiasTable.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

// "idac_ctl" is 8 bits wide; the defaults are its reset values.
constexpr tools::BiasRegister kBiases[] = {
    {"bias_fo", "idac_ctl", 255, 0, "Low-pass filter: the pixel's cut-off frequency"},
    {"bias_hpf", "idac_ctl", 255, 0, "High-pass filter: removes slow changes of light"},
    {"bias_diff_on", "idac_ctl", 255, 0, "Contrast threshold of ON events"},
    {"bias_diff", "idac_ctl", 255, 77, "Reference level of the contrast thresholds"},
    {"bias_diff_off", "idac_ctl", 255, 0, "Contrast threshold of OFF events"},
    {"bias_refr", "idac_ctl", 255, 20, "Refractory period: dead time after an event"},
};

}  // namespace

Imx636Biases::Imx636Biases(std::shared_ptr<RegisterController> controller)
    : CameraToolRegister(std::move(controller), "bias/") {
    for (const auto& bias : kBiases) addRegister2Map(tools::biasParameter(bias));
}

Imx636Biases::~Imx636Biases() = default;

ToolInfo Imx636Biases::getToolInfo() const {
    return ToolInfo{ToolType::Biases,
                    "Biases",
                    {"bias_fo", "bias_hpf", "bias_diff_on", "bias_diff", "bias_diff_off", "bias_refr"},
                    "Biases of DVS cameras with IMX636 sensor"};
}

bool Imx636Biases::getParam(std::string name, int& value) {
    const tools::BiasRegister* bias = tools::findBias(kBiases, name);
    if (!bias) return rejectAccess(name, "int");
    uint32_t raw = 0;
    if (!readField(name, bias->field, raw)) return false;
    value = static_cast<int>(raw);
    return true;
}

bool Imx636Biases::setParam(std::string name, const int& value) {
    const tools::BiasRegister* bias = tools::findBias(kBiases, name);
    if (!bias) return rejectAccess(name, "int");
    if (value < 0 || value > bias->max) {
        QX_LOG(Warning, "Imx636Biases", "Biases.%s: %d is out of range [0, %d]", name.c_str(), value,
               bias->max);
        return false;
    }
    return writeField(name, bias->field, static_cast<uint32_t>(value));
}

}  // namespace quorvex
