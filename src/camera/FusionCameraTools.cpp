// FusionCamera: tool look-up and the configuration file.

#include <utility>

#include "camera/CameraToolConfig.h"
#include "quorvex/FusionCamera.h"
#include "quorvex/hal/CameraTool.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "FusionCamera";
}

std::vector<ToolInfo> FusionCamera::getAllToolsInfo() const { return detail::allToolsInfo(tools_); }

ToolInfo FusionCamera::getToolInfo(ToolType type) const { return detail::toolInfo(tools_, type, kSource); }

// The caller shares ownership: the tool object stays alive even after tools_ is cleared, as
// KessarCamera does when it releases its device.
std::shared_ptr<CameraTool> FusionCamera::getTool(ToolType type) const {
    return detail::findTool(tools_, type, kSource);
}

std::shared_ptr<CameraTool> FusionCamera::getTool(std::string name) const {
    return detail::findTool(tools_, name);
}

// Works on whatever tools_ holds at the time of the call, so a camera that fills the map during
// set-up has to be set up first.
bool FusionCamera::exportCameraConfigParams(std::string path) {
    return detail::exportToolConfig(tools_, path, kSource);
}

bool FusionCamera::loadCameraConfigParams(std::string path) {
    return detail::loadToolConfig(tools_, path, kSource);
}

}  // namespace quorvex
