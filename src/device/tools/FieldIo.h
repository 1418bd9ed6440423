#pragma once

// Field access handed from a tool to the shared parameter machinery of the twin tools: the
// tool binds its own (prefixed, checked, logged) register helpers.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "quorvex/hal/tools/CameraToolRegister.h"

namespace quorvex::tools {

struct FieldIo {
    std::function<bool(const std::string& reg, const std::string& field, uint32_t& value)> read;
    std::function<bool(const std::string& reg, const std::string& field, uint32_t value)> write;
    /// As `write`, on a register outside the tool's group (the full name); may be left empty.
    std::function<bool(const std::string& full_reg, const std::string& field, uint32_t value)> writeAt;

    /// Reads a field as a flag: true for any value but 0.
    bool readFlag(const std::string& reg, const std::string& field, bool& value) const {
        uint32_t raw = 0;
        if (!read(reg, field, raw)) return false;
        value = raw != 0;
        return true;
    }
    /// Switches a filter block's "pipeline_control" on (bypass 0, then enable 1) or off
    /// (bypass 1, then enable 0).
    bool switchPipeline(bool on) const {
        return writeAll("pipeline_control", {{"bypass", on ? 0u : 1u}, {"enable", on ? 1u : 0u}});
    }
    /// Reads several fields; false at the first failure.
    bool readAll(const std::string& reg,
                 std::initializer_list<std::pair<const char*, uint32_t*>> fields) const {
        for (const auto& [field, out] : fields)
            if (!read(reg, field, *out)) return false;
        return true;
    }
    /// Writes several fields in order; false at the first failure.
    bool writeAll(const std::string& reg,
                  std::initializer_list<std::pair<const char*, uint32_t>> fields) const {
        for (const auto& [field, value] : fields)
            if (!write(reg, field, value)) return false;
        return true;
    }
};

using ToolFieldRead = bool (CameraToolRegister::*)(const std::string&, const std::string&, uint32_t&) const;
using ToolFieldWrite = bool (CameraToolRegister::*)(const std::string&, const std::string&, uint32_t) const;

/// The field access of `tool` through its own helpers. The helpers are protected: the tool
/// hands them over, e.g. `bindFieldIo(this, &Imx636ROI::readField, &Imx636ROI::writeField,
/// &Imx636ROI::writeFieldAt)`. The tool must outlive the FieldIo.
inline FieldIo bindFieldIo(const CameraToolRegister* tool, ToolFieldRead read, ToolFieldWrite write,
                           ToolFieldWrite write_at = nullptr) {
    FieldIo io;
    io.read = [tool, read](const std::string& reg, const std::string& field, uint32_t& value) {
        return (tool->*read)(reg, field, value);
    };
    io.write = [tool, write](const std::string& reg, const std::string& field, uint32_t value) {
        return (tool->*write)(reg, field, value);
    };
    if (write_at)
        io.writeAt = [tool, write_at](const std::string& reg, const std::string& field, uint32_t value) {
            return (tool->*write_at)(reg, field, value);
        };
    return io;
}

}  // namespace quorvex::tools
