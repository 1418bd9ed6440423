#pragma once

// The region of interest of a sensor, shared by the ROI tools of both sensors.
//
// The window is a rectangle of columns x .. x + x_width - 1 and rows y .. y + y_height - 1,
// kept by the tool (initially the whole sensor), and so is whether the tool applies it ("enable",
// initially false: the bring-up's ROI state is not a window set through the tool). Applying it
// writes the mask registers "roi/td_roi_xNN" and "roi/td_roi_yNN" (field "effective", bit k of
// register n stands for column or row 32 n + k; a set bit disables its line, so the field's
// all-ones value is the table's "disable" and 0 its "enable"): the lines of the window are
// enabled, every other line of the sensor disabled (a window that reaches past the sensor's edge
// is cut there). A shadow trigger in "roi_ctrl" then latches the masks and roi_ctrl.roi_td_en
// switches them on. "mode" chooses whether the events inside ("ROI") or outside ("RONI") the
// window are kept.
//
// Setting a parameter to the value it already has writes nothing, so loading a configuration
// that was exported from the same camera leaves the device as it is.
//
//   "enable"   Bool  the tool's own; true writes the masks and sets roi_ctrl.roi_td_en,
//                    false clears roi_ctrl.roi_td_en
//   "mode"     Enum  roi_ctrl.td_roi_roni_n_en: 1 "ROI", 0 "RONI"
//   "x", "y", "x_width", "y_height"  Int, the tool's own; written while enabled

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
    bool writeAxis(const char* format, int lines, int first, int count) const;

    FieldIo io_;
    RoiLayout layout_;
    mutable std::mutex mutex_;  // guards window_ and enabled_, and orders their writes
    int window_[4];
    bool enabled_ = false;
};

}  // namespace quorvex::tools
