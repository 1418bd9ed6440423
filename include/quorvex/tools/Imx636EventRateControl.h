#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "quorvex/Export.h"
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

namespace quorvex {

class RegisterController;

/// The event rate controller of the IMX636 sensor ("erc/" registers): drops events so that
/// no more than "max_event_rate" (Int, MEv/s) leave the sensor while "enable" (Bool) is set.
/// "enable" is "erc_enable"/"erc_en"; the rate is written to "td_target_event_rate" as events
/// per reference period of 200 µs. The first enable also sets up the reference period, the
/// delay FIFO and the time-based dropping.
///
/// setMaxLimitEventRate lowers (or raises) the largest rate that setMaxEventRate accepts,
/// below the registered range of 0 to 320; it changes neither the records nor the device.
class QUORVEX_EXPORT Imx636EventRateControl : public CameraToolRegisterWithCallback {
public:
    explicit Imx636EventRateControl(std::shared_ptr<RegisterController> controller);
    ~Imx636EventRateControl() override;

    ToolInfo getToolInfo() const override;

    bool getEnable(bool& enable);
    bool setEnable(bool enable);
    /// The rate the device is set to, in MEv/s.
    bool getMaxEventRate(int& rate);
    /// Refuses a rate below 0 or above the upper limit.
    bool setMaxEventRate(int rate);

    void setMaxLimitEventRate(uint32_t limit);

private:
    bool configure();  // the one-time set-up of the first enable; mutex_ held

    std::mutex mutex_;
    bool configured_;                ///< the reference period and dropping mode have been written
    bool enabled_;                   ///< the last state set through this tool
    int max_event_rate_;             ///< MEv/s, written on every enable
    uint32_t max_limit_event_rate_;  ///< MEv/s, the largest rate accepted
    std::vector<FullParamteterInfo> param_list_;  ///< the records registered by the constructor
};

}  // namespace quorvex
