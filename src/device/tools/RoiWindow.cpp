/*
 * Keeps a region of interest window in memory and turns it into per-line disable masks for the
 * sensor. Parameter callbacks change one coordinate at a time under mutex_; while the window is
 * enabled, a change rewrites both axes' masks and triggers their latch, and while it is disabled
 * the change is only stored until setEnable(true) writes it. A failed write leaves the earlier
 * enabled flag or coordinate in place. The mode is not part of this state and lives in the
 * register alone.
 */
#include "device/tools/RoiWindow.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex::tools {

namespace {
constexpr const char* kCtrl = "roi_ctrl";
constexpr const char* kMaskX = "roi/td_roi_x%02d";
constexpr const char* kMaskY = "roi/td_roi_y%02d";

// Bits [first, first + count) of the 32-bit word that holds bits [32 n, 32 n + 32).
uint32_t wordBits(int n, int first, int count) {
    // Example: columns 100 to 149 in word 3 (96 to 127) give lo 100, hi 128 and 28 bits shifted by
    // 4, so 0xFFFFFFF0.
    const int lo = std::max(first, 32 * n);
    const int hi = std::min(first + count, 32 * n + 32);
    if (lo >= hi) return 0;
    const int len = hi - lo;
    // A full word is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t bits = len >= 32 ? 0xFFFFFFFFu : ((1u << len) - 1u);
    return bits << (lo - 32 * n);
}
}  // namespace

// The order of the four values is that of Coordinate, which indexes window_.
RoiWindow::RoiWindow(FieldIo io, RoiLayout layout)
    : io_(std::move(io)), layout_(layout), window_{0, 0, layout.width, layout.height} {}

std::vector<FullParamteterInfo> RoiWindow::parameters() {
    std::vector<FullParamteterInfo> params;

    BoolParameterInfo enable;
    enable.default_value = false;
    enable.getter = [this](bool& value) { return getEnable(value); };
    enable.setter = [this](bool value) { return setEnable(value); };
    params.emplace_back("enable", "Set whether the region of interest is applied", ToolParameterType::Bool,
                        enable);

    EnumParameterInfo mode;
    mode.values = {"ROI", "RONI"};
    mode.default_value = "ROI";
    mode.getter = [this](std::string& value) { return getMode(value); };
    mode.setter = [this](const std::string& value) { return setMode(value); };
    params.emplace_back("mode", "Set whether the events inside (ROI) or outside (RONI) the window are kept",
                        ToolParameterType::Enum, mode);

    // The callbacks hold this and c by value, so the records must not be used after this object is
    // gone.
    const auto coordinate = [this](Coordinate c, int min, int max, int default_value) {
        IntParameterInfo info;
        info.min = min;
        info.max = max;
        info.default_value = default_value;
        info.unit = "pixels";
        info.getter = [this, c](int& value) {
            value = get(c);
            return true;
        };
        info.setter = [this, c](int value) { return set(c, value); };
        return info;
    };
    const int w = layout_.width, h = layout_.height;
    params.emplace_back("x", "Set the first column of the window", ToolParameterType::Int,
                        coordinate(X, 0, w - 1, 0));
    params.emplace_back("y", "Set the first row of the window", ToolParameterType::Int,
                        coordinate(Y, 0, h - 1, 0));
    params.emplace_back("x_width", "Set the width of the window", ToolParameterType::Int,
                        coordinate(Width, 1, w, w));
    params.emplace_back("y_height", "Set the height of the window", ToolParameterType::Int,
                        coordinate(Height, 1, h, h));
    return params;
}

bool RoiWindow::getEnable(bool& enable) const {
    std::lock_guard<std::mutex> lock(mutex_);
    enable = enabled_;
    return true;
}

bool RoiWindow::setEnable(bool enable) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (enable == enabled_) return true;
    // The masks go first, so the sensor does not start with an old window; if they fail, && skips
    // the enable bit.
    const bool written =
        enable ? writeMasks() && io_.write(kCtrl, "roi_td_en", 1) : io_.write(kCtrl, "roi_td_en", 0);
    if (written) enabled_ = enable;
    return written;
}

bool RoiWindow::getMode(std::string& mode) const {
    uint32_t raw = 0;
    if (!io_.read(kCtrl, "td_roi_roni_n_en", raw)) return false;
    mode = raw ? "ROI" : "RONI";
    return true;
}

bool RoiWindow::setMode(const std::string& mode) {
    if (mode != "ROI" && mode != "RONI") return false;
    return io_.write(kCtrl, "td_roi_roni_n_en", mode == "ROI" ? 1u : 0u);
}

int RoiWindow::get(Coordinate c) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return window_[c];
}

bool RoiWindow::set(Coordinate c, int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_[c] == value) return true;
    const int previous = window_[c];
    window_[c] = value;
    if (!enabled_ || writeMasks()) return true;
    window_[c] = previous;  // the device keeps the window it had
    return false;
}

bool RoiWindow::writeMasks() const {
    const int x = window_[X], y = window_[Y];
    // The width is cut only for the write: with x 1200 and a stored width of 200 on 1280 columns,
    // 80 are enabled, and moving x back to 0 brings all 200 back.
    const int w = std::min(window_[Width], layout_.width - x);
    const int h = std::min(window_[Height], layout_.height - y);
    // The trigger comes last and only after both axes succeeded, so a half-written set of masks is
    // not latched.
    return writeAxis(kMaskX, layout_.width, x, w) && writeAxis(kMaskY, layout_.height, y, h) &&
           io_.write(kCtrl, "roi_td_shadow_trigger", 1);
}

bool RoiWindow::writeAxis(const char* format, int lines, int first, int count) const {
    char name[32];
    // Rounds up to whole registers: 720 rows need 23, and in the last one the 16 bits past row 719
    // are written as 0.
    for (int n = 0; n < (lines + 31) / 32; ++n) {
        std::snprintf(name, sizeof name, format, n);
        // Every line of the sensor outside the window is disabled.
        const uint32_t disabled = wordBits(n, 0, lines) & ~wordBits(n, first, count);
        if (!io_.write(name, "effective", disabled)) return false;
    }
    return true;
}

}  // namespace quorvex::tools
