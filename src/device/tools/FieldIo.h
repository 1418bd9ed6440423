#pragma once

// Field access handed from a tool to the shared parameter machinery of the twin tools: the
// tool binds its own (prefixed, checked, logged) register helpers.

#include <cstdint>
#include <functional>
#include <string>

namespace quorvex::tools {

struct FieldIo {
    std::function<bool(const std::string& reg, const std::string& field, uint32_t& value)> read;
    std::function<bool(const std::string& reg, const std::string& field, uint32_t value)> write;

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

}  // namespace quorvex::tools
