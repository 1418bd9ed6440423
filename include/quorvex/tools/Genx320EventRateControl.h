#pragma once

#include <cstdint>
#include <memory>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;
namespace tools {
class EventRateControl;
}

/// The event rate controller of the GenX320 sensor ("erc/" registers): drops events so that
/// no more than "max_event_rate" (Int, MEv/s) leave the sensor while "enable" (Bool) is set.
/// "enable" switches the ERC pipeline ("pipeline_control": enable, bypass); the rate is written
/// to "td_target_event_count" as events per reference period of 200 µs. The first enable also
/// sets up the reference period and the time-based dropping.
///
/// setMaxLimitEventRate lowers (or raises) the largest rate that setMaxEventRate accepts,
/// below the registered range of 0 to 320; it changes neither the records nor the device.
class QUORVEX_EXPORT Genx320EventRateControl : public CameraToolRegisterWithCallback {
public:
    explicit Genx320EventRateControl(std::shared_ptr<RegisterController> controller);
    ~Genx320EventRateControl() override;

    ToolInfo getToolInfo() const override;

    bool getEnable(bool& enable);
    bool setEnable(bool enable);
    /// The rate the device is set to, in MEv/s.
    bool getMaxEventRate(int& rate);
    /// Refuses a rate below 0 or above the upper limit.
    bool setMaxEventRate(int rate);

    void setMaxLimitEventRate(uint32_t limit);

private:
    std::unique_ptr<tools::EventRateControl> erc_;
};

}  // namespace quorvex
