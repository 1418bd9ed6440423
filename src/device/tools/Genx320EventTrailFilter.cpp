#include "quorvex/tools/Genx320EventTrailFilter.h"

#include <utility>

#include "device/tools/EventTrailFilterParams.h"

namespace quorvex {

Genx320EventTrailFilter::Genx320EventTrailFilter(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "stc/") {
    tools::FieldIo io;
    io.read = [this](const std::string& reg, const std::string& field, uint32_t& value) {
        return readField(reg, field, value);
    };
    io.write = [this](const std::string& reg, const std::string& field, uint32_t value) {
        return writeField(reg, field, value);
    };
    for (const auto& param : tools::eventTrailFilterParameters(io, "Genx320EventTrailFilter"))
        addRegister2Map(param);
}

Genx320EventTrailFilter::~Genx320EventTrailFilter() = default;

ToolInfo Genx320EventTrailFilter::getToolInfo() const {
    return ToolInfo{ToolType::EventTrailFilter,
                    "EventTrailFilter",
                    {"enable", "threshold", "type"},
                    "Event Trail Filter of DVS cameras with GenX320 sensor"};
}

}  // namespace quorvex
