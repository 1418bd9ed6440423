/*
 * Publishes the IMX415's exposure, gain, white balance and black level controls as a camera tool.
 * Each row of kParams names one register field, and the constructor turns it into a record that
 * reads and writes that field without scaling. A further control of this kind is added as a new
 * row.
 */
#include "quorvex/tools/Imx415ApsCtrl.h"

#include <string>
#include <utility>

#include "device/tools/FieldParameter.h"

namespace quorvex {

namespace {

using tools::FieldBinding;
constexpr ToolParameterType kBool = ToolParameterType::Bool;
constexpr ToolParameterType kInt = ToolParameterType::Int;

// Defaults are the fields' reset values.
constexpr FieldBinding kParams[] = {
    {"auto_exposure", "aps_exposure", "aps_auto_exposure_en", kBool, 0, 1, 1, "",
     "Set whether the sensor chooses the exposure time itself"},
    {"auto_gain", "aps_auto_gain", "aps_auto_gain_en", kBool, 0, 1, 1, "",
     "Set whether the sensor chooses the gain itself"},
    {"auto_white_balance", "aps_white_balance", "aps_auto_white_balance_en", kBool, 0, 1, 1, "",
     "Set whether the sensor balances the colours itself"},
    {"black_level", "aps_blk_level", "aps_blk_level_offset", kInt, 0, 1023, 50, "",
     "Set the black level offset"},
    {"exposure_time", "aps_shutter", "aps_shutter_sweep_time", kInt, 0, 1048575, 102, "us",
     "Set the exposure time"},
    {"gain", "aps_gain_control", "aps_gain_pgc", kInt, 0, 255, 0, "", "Set the analogue gain"},
};

}  // namespace

Imx415ApsCtrl::Imx415ApsCtrl(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "") {
    const tools::FieldIo io = tools::bindFieldIo(this, &Imx415ApsCtrl::readField, &Imx415ApsCtrl::writeField);
    // fieldParameter() copies io into each record's callbacks, so the local io may go out of
    // scope. Int rows must keep a minimum of 0 or more, because the setter casts the value to
    // uint32_t: -1 would be written as 0xFFFFFFFF.
    for (const FieldBinding& binding : kParams) addRegister2Map(tools::fieldParameter(binding, io));
}

Imx415ApsCtrl::~Imx415ApsCtrl() = default;

ToolInfo Imx415ApsCtrl::getToolInfo() const {
    return ToolInfo{ToolType::ApsCtrl, "ApsCtrl", registeredNames(),
                    "Ctrl of APS cameras with IMX415 sonsors"};
}

}  // namespace quorvex
