/*
 * Runs the IMX636's event rate control through a shared controller object. The constructor feeds
 * it the register layout and this object's field access, then registers the parameters it returns.
 * The enable and rate methods are plain forwards to that object.
 */
#include "quorvex/tools/Imx636EventRateControl.h"

#include <utility>

#include "device/tools/EventRateControl.h"

namespace quorvex {

namespace {
// Register and field names of the IMX636 ERC; the write order of each step is the table's.
tools::ErcLayout layout() {
    // Unlike the GenX320 table, this one has no bypass bit: the on and off steps each write the
    // one field "erc_en". Three other writes, the reference period first and two enables after it,
    // form a separate list.
    return {
        "Imx636EventRateControl",
        {"erc_enable", "erc_en", 0},
        {"td_target_event_rate", "target_event_rate", 0},
        {{"reference_period", "erc_reference_period", tools::kErcReferencePeriodUs},
         {"in_drop_rate_control", "cfg_event_delay_fifo_en", 1},
         {"t_dropping_control", "t_dropping_en", 1}},
        {{"erc_enable", "erc_en", 1}},
        {{"erc_enable", "erc_en", 0}},
    };
}
}  // namespace

Imx636EventRateControl::Imx636EventRateControl(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "erc/"),
      erc_(std::make_unique<tools::EventRateControl>(
          tools::bindFieldIo(this, &Imx636EventRateControl::readField, &Imx636EventRateControl::writeField),
          layout())) {
    for (const auto& param : erc_->parameters()) addRegister2Map(param);
}

Imx636EventRateControl::~Imx636EventRateControl() = default;

ToolInfo Imx636EventRateControl::getToolInfo() const {
    return ToolInfo{ToolType::EventRateControl,
                    "EventRateControl",
                    {"enable", "max_event_rate"},
                    "ERC of DVS cameras with IMX636 sensor"};
}

bool Imx636EventRateControl::getEnable(bool& enable) { return erc_->getEnable(enable); }
bool Imx636EventRateControl::setEnable(bool enable) { return erc_->setEnable(enable); }
bool Imx636EventRateControl::getMaxEventRate(int& rate) { return erc_->getMaxEventRate(rate); }
bool Imx636EventRateControl::setMaxEventRate(int rate) { return erc_->setMaxEventRate(rate); }
// No result is returned, so a caller cannot learn from this call whether the limit took effect.
void Imx636EventRateControl::setMaxLimitEventRate(uint32_t limit) { erc_->setMaxLimitEventRate(limit); }

}  // namespace quorvex
