#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "quorvex/base/Calibration.h"

namespace quorvex {

class Interface;

/// The fusion camera's calibration: what the device stores (untrusted text), the copy kept for
/// later recordings, and the check a file passes before it is sent to the device.
///
/// - read() takes the device's text only up to kMaxBytes and parses it without letting an
///   exception out; a success replaces the kept calibration, a failure leaves it in force.
/// - kept() and read() may be called from different threads.
class KessarCalibration {
public:
    /// Largest calibration text taken from the device or sent to it.
    static constexpr size_t kMaxBytes = kMaxCalibrationJsonBytes;

    /// Reads and parses the device's calibration; on success keeps it and copies it into `out`.
    /// False, with `out` and the kept calibration unchanged, when the device has none, when it is
    /// larger than kMaxBytes or does not parse (both logged as a Warning under `log_source`).
    bool read(Interface& interface, CalibratorParameters& out, const char* log_source);
    /// The calibration of the last successful read; false, with `out` unchanged, before one.
    bool kept(CalibratorParameters& out) const;

    /// True when `path` names a regular file of at most kMaxBytes that holds a calibration
    /// jsonDataToParam accepts; otherwise false, with the reason logged as an Error under
    /// `log_source`.
    static bool acceptableFile(const std::string& path, const char* log_source);

private:
    mutable std::mutex mutex_;  // guards the two members below
    CalibratorParameters calibration_;
    bool has_calibration_ = false;
};

}  // namespace quorvex
