#pragma once

// The region of interest of a sensor, shared by the ROI tools of both sensors.
//
// The window is a rectangle of columns x .. x + x_width - 1 and rows y .. y + y_height - 1,
// kept by the tool (initially the whole sensor). While ROI is enabled it is written to the mask
// registers "roi/td_roi_xNN" and "roi/td_roi_yNN" (field "effective", bit k of register n stands
// for column or row 32 n + k, set inside the window; a window that reaches past the sensor's
// edge is cut there), followed by a shadow trigger in "roi_ctrl". "mode" chooses whether the
// events inside ("ROI") or outside ("RONI") the window are kept.
//
//   "enable"   Bool  roi_ctrl.roi_td_en
//   "mode"     Enum  roi_ctrl.td_roi_roni_n_en: 1 "ROI", 0 "RONI"
//   "x", "y", "x_width", "y_height"  Int

#include <cstdint>
#include <mutex>
#include <vector>

#include "device/tools/FieldIo.h"
#include "quorvex/hal/tools/ParameterInfo.h"

namespace quorvex::tools {

struct RoiLayout {
    int width;
    int height;
    const char* log_source;
};

class RoiWindow {
public:
    RoiWindow(FieldIo io, RoiLayout layout);

    /// The records of the six parameters, bound to this object.
    std::vector<FullParamteterInfo> parameters();

    bool getEnable(bool& enable) const;
    bool setEnable(bool enable);
    bool getMode(std::string& mode) const;
    bool setMode(const std::string& mode);

private:
    enum Coordinate { X, Y, Width, Height };
    int get(Coordinate c) const;
    bool set(Coordinate c, int value);
    bool writeMasks() const;  // mutex_ held
    bool writeAxis(const char* format, int registers, int first, int count) const;

    FieldIo io_;
    RoiLayout layout_;
    mutable std::mutex mutex_;
    int window_[4];
};

}  // namespace quorvex::tools
