// DvsCamera: tool look-up and the configuration file.

#include <utility>

#include "camera/CameraToolConfig.h"
#include "quorvex/DvsCamera.h"
#include "quorvex/hal/CameraTool.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "DvsCamera";
}

std::vector<ToolInfo> DvsCamera::getAllToolsInfo() const { return detail::allToolsInfo(tools_); }

// Throws for a tool the camera lacks, whereas getTool answers empty.
ToolInfo DvsCamera::getToolInfo(ToolType type) const { return detail::toolInfo(tools_, type, kSource); }

std::shared_ptr<CameraTool> DvsCamera::getTool(ToolType type) const {
    return detail::findTool(tools_, type, kSource);
}

// Takes no source name because a failed search by name is not logged, unlike one by type.
std::shared_ptr<CameraTool> DvsCamera::getTool(std::string name) const {
    return detail::findTool(tools_, name);
}

bool DvsCamera::exportCameraConfigParams(std::string path) {
    return detail::exportToolConfig(tools_, path, kSource);
}

// A false result does not mean unchanged tools: accepted values stay set when another one is
// refused.
bool DvsCamera::loadCameraConfigParams(std::string path) {
    return detail::loadToolConfig(tools_, path, kSource);
}

}  // namespace quorvex
