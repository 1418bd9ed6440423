#include "quorvex/tools/Genx320EventRateControl.h"

#include <algorithm>
#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
constexpr uint32_t kReferencePeriodUs = 200;
// The largest rate whose event count per period fits the 22-bit target field.
constexpr uint32_t kFieldLimit = ((1u << 22) - 1) / kReferencePeriodUs;
}  // namespace

Genx320EventRateControl::Genx320EventRateControl(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "erc/"),
      configured_(false),
      enabled_(false),
      max_event_rate_(320),
      max_limit_event_rate_(320) {
    BoolParameterInfo enable;
    enable.default_value = false;
    enable.getter = [this](bool& value) { return getEnable(value); };
    enable.setter = [this](bool value) { return setEnable(value); };

    IntParameterInfo rate;
    rate.min = 0;
    rate.max = 320;
    rate.default_value = 320;
    rate.unit = "MEv/s";
    rate.getter = [this](int& value) { return getMaxEventRate(value); };
    rate.setter = [this](int value) { return setMaxEventRate(value); };

    param_list_.emplace_back("enable", "Set whether the Event Rate Control function is enabled",
                             ToolParameterType::Bool, enable);
    param_list_.emplace_back("max_event_rate", "Set threshold", ToolParameterType::Int, rate);
    for (const auto& param : param_list_) addRegister2Map(param);
}

Genx320EventRateControl::~Genx320EventRateControl() = default;

ToolInfo Genx320EventRateControl::getToolInfo() const {
    return ToolInfo{ToolType::EventRateControl,
                    "EventRateControl",
                    {"enable", "max_event_rate"},
                    "ERC of DVS cameras with GenX320 sensor"};
}

bool Genx320EventRateControl::getEnable(bool& enable) {
    uint32_t raw = 0;
    if (!readField("pipeline_control", "enable", raw)) return false;
    enable = raw != 0;
    return true;
}

bool Genx320EventRateControl::configure() {
    if (configured_) return true;
    configured_ = writeField("ref_period_flavor", "reference_period", kReferencePeriodUs) &&
                  writeField("ahvt_dropping_control", "t_dropping_en", 1);
    return configured_;
}

bool Genx320EventRateControl::setEnable(bool enable) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool ok;
    if (enable) {
        ok = configure() &&
             writeField("td_target_event_count", "target_event_count",
                        static_cast<uint32_t>(max_event_rate_) * kReferencePeriodUs) &&
             writeField("pipeline_control", "bypass", 0) && writeField("pipeline_control", "enable", 1);
    } else {
        ok = writeField("pipeline_control", "enable", 0) && writeField("pipeline_control", "bypass", 1);
    }
    if (ok) enabled_ = enable;
    return ok;
}

bool Genx320EventRateControl::getMaxEventRate(int& rate) {
    uint32_t count = 0;
    if (!readField("td_target_event_count", "target_event_count", count)) return false;
    rate = static_cast<int>(count / kReferencePeriodUs);
    return true;
}

bool Genx320EventRateControl::setMaxEventRate(int rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate < 0 || static_cast<uint32_t>(rate) > std::min(max_limit_event_rate_, kFieldLimit)) {
        QX_LOG(Warning, "Genx320EventRateControl",
               "EventRateControl: %d MEv/s is beyond the limit of %u MEv/s", rate, max_limit_event_rate_);
        return false;
    }
    if (!writeField("td_target_event_count", "target_event_count",
                    static_cast<uint32_t>(rate) * kReferencePeriodUs))
        return false;
    max_event_rate_ = rate;
    return true;
}

void Genx320EventRateControl::setMaxLimitEventRate(uint32_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_limit_event_rate_ = limit;
}

}  // namespace quorvex
