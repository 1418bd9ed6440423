#pragma once

// The event rate controller shared by the ERC tools of both sensors. The sensors differ only
// in their register names and in the writes that switch the controller: a tool describes
// those in an ErcLayout and holds one EventRateControl.
//
// The rate is written as events per reference period of 200 µs. The first enable applies the
// one-time set-up writes; every enable writes the target, then the switch-on writes.

#include <cstdint>
#include <mutex>
#include <vector>

#include "device/tools/FieldIo.h"
#include "quorvex/hal/tools/ParameterInfo.h"

namespace quorvex::tools {

/// The reference period of the target event count, in µs.
constexpr uint32_t kErcReferencePeriodUs = 200;

struct ErcFieldWrite {
    const char* reg;
    const char* field;
    uint32_t value;
};

struct ErcLayout {
    const char* log_source;
    ErcFieldWrite enable;  ///< register and field read back as "enable" (the value is unused)
    ErcFieldWrite target;  ///< register and field of the target event count (the value is unused)
    std::vector<ErcFieldWrite> configure;   ///< one-time set-up, in order
    std::vector<ErcFieldWrite> switch_on;   ///< after the target, in order
    std::vector<ErcFieldWrite> switch_off;  ///< in order
};

class EventRateControl {
public:
    EventRateControl(FieldIo io, ErcLayout layout);

    /// The records of "enable" and "max_event_rate", bound to this object.
    std::vector<FullParamteterInfo> parameters();

    bool getEnable(bool& enable);
    bool setEnable(bool enable);
    bool getMaxEventRate(int& rate);
    bool setMaxEventRate(int rate);
    void setMaxLimitEventRate(uint32_t limit);

private:
    bool configure();  // mutex_ held
    bool apply(const std::vector<ErcFieldWrite>& writes) const;

    FieldIo io_;
    ErcLayout layout_;
    std::mutex mutex_;
    bool configured_ = false;              ///< the set-up writes have been made
    bool enabled_ = false;                 ///< the last state set through this tool
    int max_event_rate_ = 320;             ///< MEv/s, written on every enable
    uint32_t max_limit_event_rate_ = 320;  ///< MEv/s, the largest rate accepted
};

}  // namespace quorvex::tools
