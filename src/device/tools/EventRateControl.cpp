/*
 * Drives the event rate controller through the writes listed in its layout, converting between
 * MEv/s and events per reference period. A rate is remembered once its write succeeds, and
 * enabling sends it again before the switch-on writes. The setters share one mutex, which keeps
 * the set-up, the target and the switch writes of one call together; the getters read the device
 * without it.
 */
#include "device/tools/EventRateControl.h"

#include <algorithm>
#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex::tools {

namespace {
// One MEv/s is one event per µs, so a rate times this period is the event count: 320 MEv/s becomes
// 64000.
constexpr uint32_t kReferencePeriodUs = kErcReferencePeriodUs;
// The largest rate whose event count per period fits the 22-bit target field.
constexpr uint32_t kFieldLimit = ((1u << 22) - 1) / kReferencePeriodUs;
}  // namespace

EventRateControl::EventRateControl(FieldIo io, ErcLayout layout)
    : io_(std::move(io)), layout_(std::move(layout)) {}

// The closures capture this object itself, so it must outlive the records and stay at its address.
std::vector<FullParamteterInfo> EventRateControl::parameters() {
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

    std::vector<FullParamteterInfo> params;
    params.emplace_back("enable", "Set whether the Event Rate Control function is enabled",
                        ToolParameterType::Bool, enable);
    params.emplace_back("max_event_rate", "Set threshold", ToolParameterType::Int, rate);
    return params;
}

// Stops at the first failed write; the writes before it stay in the device.
bool EventRateControl::apply(const std::vector<ErcFieldWrite>& writes) const {
    for (const ErcFieldWrite& w : writes)
        if (!io_.write(w.reg, w.field, w.value)) return false;
    return true;
}

bool EventRateControl::getEnable(bool& enable) {
    return io_.readFlag(layout_.enable.reg, layout_.enable.field, enable);
}

// The flag is set only when the whole list went through, so after a failure the next enable
// repeats the set-up from its first write.
bool EventRateControl::configure() {
    if (configured_) return true;
    configured_ = apply(layout_.configure);
    return configured_;
}

bool EventRateControl::setEnable(bool enable) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool ok;
    if (enable) {
        // The chain stops at the first failure, so the controller is not switched on without its
        // set-up and target.
        ok = configure() &&
             io_.write(layout_.target.reg, layout_.target.field,
                       static_cast<uint32_t>(max_event_rate_) * kReferencePeriodUs) &&
             apply(layout_.switch_on);
    } else {
        ok = apply(layout_.switch_off);
    }
    if (ok) enabled_ = enable;
    return ok;
}

bool EventRateControl::getMaxEventRate(int& rate) {
    uint32_t count = 0;
    if (!io_.read(layout_.target.reg, layout_.target.field, count)) return false;
    // The division drops any remainder: a count of 64100 reads as 320.
    rate = static_cast<int>(count / kReferencePeriodUs);
    return true;
}

bool EventRateControl::setMaxEventRate(int rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The negative test comes first because the cast would turn -1 into a huge rate. The field
    // limit is 4194303 / 200 = 20971, which keeps the product below within 22 bits even if the
    // configured limit is higher.
    if (rate < 0 || static_cast<uint32_t>(rate) > std::min(max_limit_event_rate_, kFieldLimit)) {
        QX_LOG(Warning, layout_.log_source, "EventRateControl: %d MEv/s is beyond the limit of %u MEv/s",
               rate, max_limit_event_rate_);
        return false;
    }
    if (!io_.write(layout_.target.reg, layout_.target.field,
                   static_cast<uint32_t>(rate) * kReferencePeriodUs))
        return false;
    max_event_rate_ = rate;
    return true;
}

// Nothing is written to the device here; the new limit is checked by later calls of
// setMaxEventRate.
void EventRateControl::setMaxLimitEventRate(uint32_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_limit_event_rate_ = limit;
}

}  // namespace quorvex::tools
