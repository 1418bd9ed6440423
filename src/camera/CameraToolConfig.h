#pragma once

// Tool look-up and the camera configuration file, shared by the camera families: each camera
// calls these on its own tool map, logging under its own source name.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/hal/HalTypes.h"

namespace quorvex {

class CameraTool;

namespace detail {

using ToolMap = std::map<ToolType, std::shared_ptr<CameraTool>>;

/// One ToolInfo per tool, in ToolType order.
std::vector<ToolInfo> allToolsInfo(const ToolMap& tools);
/// Logs "Tool not found" and throws std::runtime_error("Tool not found") when absent.
ToolInfo toolInfo(const ToolMap& tools, ToolType type, const char* source);
/// Logs "Tool not found" and answers empty when absent.
std::shared_ptr<CameraTool> findTool(const ToolMap& tools, ToolType type, const char* source);
/// The first tool, in ToolType order, whose name is exactly `name`; empty, silently, if none.
std::shared_ptr<CameraTool> findTool(const ToolMap& tools, const std::string& name);

/// Writes every Int, Float, Bool and String parameter of every tool as JSON: tool names as
/// keys of the root object, parameter names below, keys sorted, indented by 4, no final line
/// break. A parameter that cannot be read (or not written as JSON) is left out with a warning.
bool exportToolConfig(const ToolMap& tools, const std::string& path, const char* source);
/// Largest configuration file loadToolConfig reads: far above any real one (a few KB).
constexpr size_t kMaxConfigFileBytes = size_t{1} << 20;
/// Messages of one kind (one per value: "Set ...", "Tool not found: ..."...) that one import
/// logs; the rest are counted and summed up in one line at the end.
constexpr size_t kMaxConfigMessagesPerKind = 48;

/// Applies a file written by exportToolConfig. False when the file cannot be read, is larger
/// than kMaxConfigFileBytes or is not JSON (nothing is set then), and when any value was refused
/// or rejected (the others are still applied). Tools the camera lacks are skipped with a
/// warning; names a tool does not register are rejected without calling its setters.
bool loadToolConfig(const ToolMap& tools, const std::string& path, const char* source);

}  // namespace detail
}  // namespace quorvex
