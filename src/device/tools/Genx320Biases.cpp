/*
 * One table, kBiases, drives the GenX320 bias tool. The constructor registers a record for each
 * row, getToolInfo() lists the rows' names, and getParam() and setParam() look a name up in it
 * before they reach the register field. The records are made without field access, so values are
 * read and written through these two methods.
 */
#include "quorvex/tools/Genx320Biases.h"

#include <utility>

#include "device/tools/BiasTable.h"

namespace quorvex {

namespace {

// "bias_ctl" is 7 bits wide; the defaults are its reset values.
constexpr tools::BiasRegister kBiases[] = {
    {"bias_pr_hv0", "bias_ctl", 127, 61, "Photoreceptor: the pixel's response speed"},
    {"bias_fo_hv0", "bias_ctl", 127, 39, "Low-pass filter: the pixel's cut-off frequency"},
    {"bias_hpf_lv0", "bias_ctl", 127, 0, "High-pass filter: removes slow changes of light"},
    {"bias_diff_on_lv0", "bias_ctl", 127, 24, "Contrast threshold of ON events"},
    {"bias_diff_lv0", "bias_ctl", 127, 51, "Reference level of the contrast thresholds"},
    {"bias_diff_off_lv0", "bias_ctl", 127, 19, "Contrast threshold of OFF events"},
    {"bias_refr_lv0", "bias_ctl", 127, 82, "Refractory period: dead time after an event"},
};

}  // namespace

Genx320Biases::Genx320Biases(std::shared_ptr<RegisterController> controller)
    : CameraToolRegister(std::move(controller), "bias/") {
    for (const auto& bias : kBiases) addRegister2Map(tools::biasParameter(bias));
}

Genx320Biases::~Genx320Biases() = default;

ToolInfo Genx320Biases::getToolInfo() const {
    return ToolInfo{ToolType::Biases, "Biases", tools::biasNames(kBiases),
                    "Biases of DVS cameras with GenX320 sensor"};
}

// findBias() gives null for a name outside the table, and the request then ends in rejectAccess()
// without a register read.
bool Genx320Biases::getParam(std::string name, int& value) {
    const tools::BiasRegister* bias = tools::findBias(kBiases, name);
    if (!bias) return rejectAccess(name, "int");
    return tools::readBias(tools::bindFieldIo(this, &Genx320Biases::readField, &Genx320Biases::writeField),
                           *bias, value);
}

// The row found carries the maximum along with the register name, so writeBias() has the bias's
// limit, 127 here, at hand.
bool Genx320Biases::setParam(std::string name, const int& value) {
    const tools::BiasRegister* bias = tools::findBias(kBiases, name);
    if (!bias) return rejectAccess(name, "int");
    return tools::writeBias(tools::bindFieldIo(this, &Genx320Biases::readField, &Genx320Biases::writeField),
                            *bias, value, "Genx320Biases");
}

}  // namespace quorvex
