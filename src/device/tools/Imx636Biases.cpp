/*
 * Serves the IMX636 biases by name from the table kBiases. A get or set first finds the row for
 * the name, then passes it with freshly bound field access to the shared bias helpers, which do
 * the register work. The same rows feed the registry and the name list, so the three cannot drift
 * apart.
 */
#include "quorvex/tools/Imx636Biases.h"

#include <utility>

#include "device/tools/BiasTable.h"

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
    // The record gets the row alone and no field access; values travel through getParam() and
    // setParam().
    for (const auto& bias : kBiases) addRegister2Map(tools::biasParameter(bias));
}

Imx636Biases::~Imx636Biases() = default;

ToolInfo Imx636Biases::getToolInfo() const {
    return ToolInfo{ToolType::Biases, "Biases", tools::biasNames(kBiases),
                    "Biases of DVS cameras with IMX636 sensor"};
}

bool Imx636Biases::getParam(std::string name, int& value) {
    const tools::BiasRegister* bias = tools::findBias(kBiases, name);
    // An unknown name stops here, before bias is dereferenced.
    if (!bias) return rejectAccess(name, "int");
    return tools::readBias(tools::bindFieldIo(this, &Imx636Biases::readField, &Imx636Biases::writeField),
                           *bias, value);
}

bool Imx636Biases::setParam(std::string name, const int& value) {
    const tools::BiasRegister* bias = tools::findBias(kBiases, name);
    if (!bias) return rejectAccess(name, "int");
    // The row brings its register, "idac_ctl", and its maximum, 255, so nothing here depends on
    // which bias was asked for.
    return tools::writeBias(tools::bindFieldIo(this, &Imx636Biases::readField, &Imx636Biases::writeField),
                            *bias, value, "Imx636Biases");
}

}  // namespace quorvex
