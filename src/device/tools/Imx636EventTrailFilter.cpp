/*
 * Makes the IMX636's event trail filter settable as a camera tool, with the parameter records
 * built by a shared helper and registered in the constructor.
 */
#include "quorvex/tools/Imx636EventTrailFilter.h"

#include <utility>

#include "device/tools/EventTrailFilterParams.h"

namespace quorvex {

Imx636EventTrailFilter::Imx636EventTrailFilter(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "stc/") {
    const tools::FieldIo io =
        tools::bindFieldIo(this, &Imx636EventTrailFilter::readField, &Imx636EventTrailFilter::writeField);
    // The string is this tool's own name; apart from it and io, the call is the same as the
    // GenX320's.
    for (const auto& param : tools::eventTrailFilterParameters(io, "Imx636EventTrailFilter"))
        addRegister2Map(param);
}

Imx636EventTrailFilter::~Imx636EventTrailFilter() = default;

ToolInfo Imx636EventTrailFilter::getToolInfo() const {
    return ToolInfo{ToolType::EventTrailFilter,
                    "EventTrailFilter",
                    {"enable", "threshold", "type"},
                    "Event Trail Filter of DVS cameras with IMX636 sensor"};
}

}  // namespace quorvex
