/*
 * Narrows a double to float for the float overload, refusing finite values beyond float's range,
 * such as 1e39.
 */
#include "quorvex/hal/CameraTool.h"

#include <cfloat>
#include <cmath>

#include "quorvex/base/Logger.h"

namespace quorvex {

CameraTool::~CameraTool() = default;

bool CameraTool::setParam(std::string name, const double value) {
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
        QX_LOG(Warning, "CameraTool", "%s: value %g for %s is beyond the range of float, refused",
               getToolInfo().name.c_str(), value, name.c_str());
        return false;
    }
    // Without the cast this overload would call itself; NaN and infinities get here too.
    return setParam(std::move(name), static_cast<float>(value));
}

}  // namespace quorvex
