/*
 * Offers the GenX320's event trail filter as a camera tool whose parameters come from a builder
 * shared with the IMX636 tool and act on this object's register fields.
 */
#include "quorvex/tools/Genx320EventTrailFilter.h"

#include <utility>

#include "device/tools/EventTrailFilterParams.h"

namespace quorvex {

Genx320EventTrailFilter::Genx320EventTrailFilter(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "stc/") {
    const tools::FieldIo io =
        tools::bindFieldIo(this, &Genx320EventTrailFilter::readField, &Genx320EventTrailFilter::writeField);
    for (const auto& param : tools::eventTrailFilterParameters(io, "Genx320EventTrailFilter"))
        addRegister2Map(param);
}

Genx320EventTrailFilter::~Genx320EventTrailFilter() = default;

ToolInfo Genx320EventTrailFilter::getToolInfo() const {
    // The names are written out by hand, so a parameter added to the builder does not appear in
    // this list by itself.
    return ToolInfo{ToolType::EventTrailFilter,
                    "EventTrailFilter",
                    {"enable", "threshold", "type"},
                    "Event Trail Filter of DVS cameras with GenX320 sensor"};
}

}  // namespace quorvex
