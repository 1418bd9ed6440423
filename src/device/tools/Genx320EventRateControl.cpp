/*
 * Ties the shared event rate controller to the GenX320's registers. layout() supplies the names
 * and write sequences, the constructor builds erc_ from it and registers the parameters erc_ hands
 * out. The public getters and setters forward to the same erc_ object, so there is one controller
 * per tool.
 */
#include "quorvex/tools/Genx320EventRateControl.h"

#include <utility>

#include "device/tools/EventRateControl.h"

namespace quorvex {

namespace {
// Register and field names of the GenX320 ERC; the write order of each step is the table's.
tools::ErcLayout layout() {
    // The last two lists mirror each other: switching on clears "bypass" before it sets "enable",
    // switching off clears "enable" before it sets "bypass". Neither sequence sets one bit while
    // the other is still set.
    return {
        "Genx320EventRateControl",
        {"pipeline_control", "enable", 0},
        {"td_target_event_count", "target_event_count", 0},
        {{"ref_period_flavor", "reference_period", tools::kErcReferencePeriodUs},
         {"ahvt_dropping_control", "t_dropping_en", 1}},
        {{"pipeline_control", "bypass", 0}, {"pipeline_control", "enable", 1}},
        {{"pipeline_control", "enable", 0}, {"pipeline_control", "bypass", 1}},
    };
}
}  // namespace

Genx320EventRateControl::Genx320EventRateControl(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "erc/"),
      erc_(std::make_unique<tools::EventRateControl>(
          tools::bindFieldIo(this, &Genx320EventRateControl::readField, &Genx320EventRateControl::writeField),
          layout())) {
    // erc_ is built in the initialiser list, so it exists by the time its parameters are asked
    // for.
    for (const auto& param : erc_->parameters()) addRegister2Map(param);
}

Genx320EventRateControl::~Genx320EventRateControl() = default;

ToolInfo Genx320EventRateControl::getToolInfo() const {
    return ToolInfo{ToolType::EventRateControl,
                    "EventRateControl",
                    {"enable", "max_event_rate"},
                    "ERC of DVS cameras with GenX320 sensor"};
}

bool Genx320EventRateControl::getEnable(bool& enable) { return erc_->getEnable(enable); }
bool Genx320EventRateControl::setEnable(bool enable) { return erc_->setEnable(enable); }
bool Genx320EventRateControl::getMaxEventRate(int& rate) { return erc_->getMaxEventRate(rate); }
bool Genx320EventRateControl::setMaxEventRate(int rate) { return erc_->setMaxEventRate(rate); }
void Genx320EventRateControl::setMaxLimitEventRate(uint32_t limit) { erc_->setMaxLimitEventRate(limit); }

}  // namespace quorvex
