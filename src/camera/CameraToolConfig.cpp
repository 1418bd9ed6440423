/*
 * Saves the tools' parameter values as JSON and sets them again from such a file.
 * exportToolConfig() builds an object of tool name to parameter name to value, leaving out what
 * readParameter() returns as null, and writes it in one go. loadToolConfig() parses the whole text
 * before it touches a tool, then passes each value of a known parameter to applyParameter(), where
 * the JSON type chooses the setter. One MessageBudget per import bounds the per-value log lines,
 * and a bad value does not stop the import.
 */
#include "camera/CameraToolConfig.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "quorvex/base/Logger.h"
#include "quorvex/hal/CameraTool.h"

namespace quorvex::detail {

using nlohmann::json;

std::vector<ToolInfo> allToolsInfo(const ToolMap& tools) {
    std::vector<ToolInfo> infos;
    infos.reserve(tools.size());
    for (const auto& entry : tools) infos.push_back(entry.second->getToolInfo());
    return infos;
}

// Throws after logging, unlike the findTool() overload below that logs and returns null, so
// callers here need a catch and callers there a null check.
ToolInfo toolInfo(const ToolMap& tools, ToolType type, const char* source) {
    const auto it = tools.find(type);
    if (it == tools.end()) {
        QX_LOG(Error, source, "Tool not found");
        throw std::runtime_error("Tool not found");
    }
    return it->second->getToolInfo();
}

std::shared_ptr<CameraTool> findTool(const ToolMap& tools, ToolType type, const char* source) {
    const auto it = tools.find(type);
    if (it == tools.end()) {
        QX_LOG(Error, source, "Tool not found");
        return nullptr;
    }
    return it->second;
}

// Compares names exactly and returns the first match in map order. It logs nothing, which lets the
// import count a missing tool against its message budget.
std::shared_ptr<CameraTool> findTool(const ToolMap& tools, const std::string& name) {
    for (const auto& entry : tools)
        if (entry.second->getToolInfo().name == name) return entry.second;
    return nullptr;
}

// ---- export ----

namespace {

// The file at path opened in `mode`; not open when it cannot be, or when path is a folder (which
// some systems would open).
template <typename Stream>
Stream openFile(const std::string& path, std::ios::openmode mode) {
    std::error_code ec;
    Stream file;
    // With the error_code argument is_directory() returns false instead of throwing when the path
    // cannot be examined, and the open then decides.
    if (!std::filesystem::is_directory(path, ec)) file.open(path, mode);
    return file;
}

// True when the text can stand in a JSON file (valid UTF-8).
bool writableAsJson(const std::string& text) {
    // dump() throws type_error on invalid UTF-8. Tested per string here, one bad value is left
    // out; otherwise the final dump in exportToolConfig() would throw after the target file had
    // already been truncated.
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// The JSON value of one parameter, or null when it cannot be read or written.
json readParameter(CameraTool& tool, const std::string& tool_name, const std::string& name,
                   ToolParameterType type, const char* source) {
    // ok and value go together: a failed read leaves value null, which the caller takes as the
    // sign to omit the parameter.
    bool ok = false;
    json value;
    switch (type) {
        case ToolParameterType::Int: {
            int v = 0;
            ok = tool.getParam(name, v);
            if (ok) value = v;
            break;
        }
        case ToolParameterType::Float: {
            float v = 0.0f;
            ok = tool.getParam(name, v);
            // JSON has no NaN or infinity; the library would write null, which the import skips as
            // an unsupported type.
            if (ok && !std::isfinite(v)) {
                QX_LOG(Warning, source, "%s.%s is not a finite number (%g), left out", tool_name.c_str(),
                       name.c_str(), static_cast<double>(v));
                return json();
            }
            // Widening is exact, so casting back on import gives the same float: 0.1f is written
            // as 0.10000000149011612. A whole number such as 2.0f is written as 2.0 and so reaches
            // the float setter again.
            if (ok) value = static_cast<double>(v);
            break;
        }
        case ToolParameterType::Bool: {
            bool v = false;
            ok = tool.getParam(name, v);
            if (ok) value = v;
            break;
        }
        case ToolParameterType::String: {
            std::string v;
            ok = tool.getParam(name, v);
            if (ok && !writableAsJson(v)) {
                QX_LOG(Warning, source, "%s.%s is not valid UTF-8 text, left out", tool_name.c_str(),
                       name.c_str());
                return json();
            }
            if (ok) value = std::move(v);
            break;
        }
        // Enum parameters are left out without a log line.
        case ToolParameterType::Enum:
            return json();
    }
    if (!ok) QX_LOG(Warning, source, "Failed to read %s.%s, left out", tool_name.c_str(), name.c_str());
    return value;
}

}  // namespace

bool exportToolConfig(const ToolMap& tools, const std::string& path, const char* source) {
    json dvs_config_params;  // null: a camera without tools is written as null
    for (const ToolInfo& tool_info : allToolsInfo(tools)) {
        const std::shared_ptr<CameraTool> tool = findTool(tools, tool_info.type, source);
        if (!tool) continue;
        const auto infos = tool->getAllParamInfo();
        json& params = dvs_config_params[tool_info.name];
        // A tool without readable parameters is written as {} and not as null, which the import
        // would warn about as not an object.
        params = json::object();
        for (const auto& [name, info] : infos) {
            json value = readParameter(*tool, tool_info.name, name, info.type, source);
            if (!value.is_null()) params[name] = std::move(value);
        }
    }

    // Opened only after the parameters were read, so an exception from a getter leaves an existing
    // file untouched.
    std::ofstream file = openFile<std::ofstream>(path, std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        QX_LOG(Error, source, "Failed to open %s file for writing.", path.c_str());
        return false;
    }
    file << dvs_config_params.dump(4);
    // Closing flushes the stream, so a full disk may show only now; the fail() test has to follow
    // it.
    file.close();
    if (file.fail()) {
        QX_LOG(Error, source, "Failed to write %s.", path.c_str());
        return false;
    }
    QX_LOG(Info, source, "Parameters saved to %s", path.c_str());
    return true;
}

// ---- import ----

namespace {

/// The per-value messages of one import, each kind logged at most kMaxConfigMessagesPerKind
/// times; what was left out is summed up by summarise().
class MessageBudget {
public:
    // The values index logged_, dropped_ and the table in summarise(), so a new kind goes before
    // kKinds and gets a table row at the same position.
    enum Kind { ToolNotFound, Unsupported, OutOfRange, Set, Rejected, Failed, kKinds };

    explicit MessageBudget(const char* source) : source_(source) {}

    /// True when a message of this kind may still be logged; counts it otherwise.
    bool allow(Kind kind) {
        if (logged_[kind] < kMaxConfigMessagesPerKind) {
            ++logged_[kind];
            return true;
        }
        ++dropped_[kind];
        return false;
    }

    /// One line per kind that was cut short.
    void summarise(const std::string& path) const {
        static const struct {
            LogLevelType level;
            const char* what;
        } kinds[kKinds] = {{LogLevelType::Warning, "Tool not found"},
                           {LogLevelType::Warning, "Unsupported parameter type"},
                           {LogLevelType::Warning, "Value out of range"},
                           {LogLevelType::Info, "Set"},
                           {LogLevelType::Warning, "Value rejected"},
                           {LogLevelType::Error, "Failed to set"}};
        for (int k = 0; k < kKinds; ++k) {
            if (dropped_[k] == 0) continue;
            Logger::Instance().log_(kinds[k].level, source_, __LINE__,
                                    "%s: %zu more \"%s\" messages were not logged.", path.c_str(),
                                    dropped_[k], kinds[k].what);
        }
    }

private:
    const char* source_;
    size_t logged_[kKinds] = {};
    size_t dropped_[kKinds] = {};
};

// No makes loadToolConfig() return false; Skipped does not, so a parameter given as null, array or
// object leaves the result as it was.
enum class Applied { Yes, No, Skipped };

// Hands one JSON value to the setter its JSON type chooses.
Applied applyParameter(CameraTool& tool, const std::string& tool_name, const std::string& param_name,
                       const json& param_value, MessageBudget& budget, const char* source) {
    // The tool's declared type is not consulted: 5 goes to the int setter and 5.0 to the float
    // setter, and the setter's answer decides whether the value counts as applied.
    bool accepted = false;
    if (param_value.is_boolean()) {
        accepted = tool.setParam(param_name, param_value.get<bool>());
    } else if (param_value.is_number_float()) {
        const double d = param_value.get<double>();
        // Casting a double beyond float's range is undefined, so 1e39 is refused here while 3.4e38
        // passes. Values within the range may still lose precision in the cast.
        if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
            if (budget.allow(MessageBudget::OutOfRange))
                QX_LOG(Warning, source, "Value out of range for %s.%s: %s, skipped.", tool_name.c_str(),
                       param_name.c_str(), param_value.dump().c_str());
            return Applied::No;
        }
        accepted = tool.setParam(param_name, static_cast<float>(d));
    } else if (param_value.is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so each signedness is compared in
        // its own type: read as int64_t, 18446744073709551615 would become -1 and pass. 2147483647
        // and -2147483648 fit, 2147483648 does not.
        const bool fits =
            param_value.is_number_unsigned()
                ? param_value.get<uint64_t>() <= static_cast<uint64_t>(INT_MAX)
                : param_value.get<int64_t>() >= INT_MIN && param_value.get<int64_t>() <= INT_MAX;
        if (!fits) {
            if (budget.allow(MessageBudget::OutOfRange))
                QX_LOG(Warning, source, "Value out of range for %s.%s: %s, skipped.", tool_name.c_str(),
                       param_name.c_str(), param_value.dump().c_str());
            return Applied::No;
        }
        const int val = static_cast<int>(param_value.get<int64_t>());
        accepted = tool.setParam(param_name, val);
    } else if (param_value.is_string()) {
        accepted = tool.setParam(param_name, param_value.get_ref<const std::string&>());
    } else {
        if (budget.allow(MessageBudget::Unsupported))
            QX_LOG(Warning, source, "Unsupported parameter type for %s.%s, skipped.", tool_name.c_str(),
                   param_name.c_str());
        return Applied::Skipped;
    }
    const std::string text = param_value.dump();
    if (budget.allow(MessageBudget::Set))
        QX_LOG(Info, source, "Set %s.%s = %s", tool_name.c_str(), param_name.c_str(), text.c_str());
    if (!accepted) {
        if (budget.allow(MessageBudget::Rejected))
            QX_LOG(Warning, source, "Value rejected by %s.%s: %s", tool_name.c_str(), param_name.c_str(),
                   text.c_str());
        return Applied::No;
    }
    return Applied::Yes;
}

// Reads the whole file, refusing one larger than kMaxConfigFileBytes before anything is parsed.
bool readConfigText(const std::string& path, std::string& text, const char* source) {
    std::ifstream file = openFile<std::ifstream>(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        QX_LOG(Error, source, "Failed to open config file: %s", path.c_str());
        return false;
    }
    // Read one byte past the bound: a larger file (or an endless stream) stops there.
    text.assign(kMaxConfigFileBytes + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    // gcount() is what really arrived: a 10-byte file leaves 10 bytes, and one of exactly
    // kMaxConfigFileBytes still passes the test below.
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > kMaxConfigFileBytes) {
        QX_LOG(Error, source, "Config file %s is too large: more than %zu bytes; nothing was set.",
               path.c_str(), kMaxConfigFileBytes);
        return false;
    }
    // A file shorter than the request sets the eof and fail bits, which is the normal case here;
    // bad() alone tells a real read error.
    if (file.bad()) {
        QX_LOG(Error, source, "Failed to read config file: %s", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool loadToolConfig(const ToolMap& tools, const std::string& path, const char* source) {
    json config;
    {
        std::string text;
        if (!readConfigText(path, text, source)) return false;
        std::istringstream in(std::move(text));
        try {
            in >> config;  // one value; text after it is ignored, comments are not accepted
        } catch (const json::exception& e) {
            QX_LOG(Error, source, "Config file %s is not valid JSON: %s", path.c_str(), e.what());
            return false;
        }
    }

    // Only a warning: a null root, as exported without tools, has no items, so the load returns
    // true. An array root is walked with its indices 0, 1 and so on as tool names.
    if (!config.is_object())
        QX_LOG(Warning, source, "Config file %s: the root is %s, not an object", path.c_str(),
               config.type_name());

    MessageBudget budget(source);
    bool all_applied = true;
    for (const auto& tool_entry : config.items()) {
        const std::string tool_name = tool_entry.key();
        const json& tool_params = tool_entry.value();
        const std::shared_ptr<CameraTool> tool = findTool(tools, tool_name);
        // all_applied is left alone, so a file that also covers tools this camera lacks can still
        // load with true.
        if (!tool) {
            if (budget.allow(MessageBudget::ToolNotFound))
                QX_LOG(Warning, source, "Tool not found: %s, skipping...", tool_name.c_str());
            continue;
        }
        if (!tool_params.is_object())
            QX_LOG(Warning, source, "Config file %s: the parameters of %s are %s, not an object",
                   path.c_str(), tool_name.c_str(), tool_params.type_name());
        const auto registered = tool->getAllParamInfo();
        for (const auto& param_entry : tool_params.items()) {
            const std::string param_name = param_entry.key();
            if (registered.count(param_name) == 0) {
                // Not a parameter of the tool: its setters would only refuse it (each with a
                // message of its own).
                if (budget.allow(MessageBudget::Rejected))
                    QX_LOG(Warning, source, "Value rejected by %s.%s: %s", tool_name.c_str(),
                           param_name.c_str(), param_entry.value().dump().c_str());
                all_applied = false;
                continue;
            }
            // Caught per parameter, so a setter that throws costs only its own value and the rest
            // of the file is still applied.
            try {
                if (applyParameter(*tool, tool_name, param_name, param_entry.value(), budget, source) ==
                    Applied::No)
                    all_applied = false;
            } catch (const std::exception& e) {
                if (budget.allow(MessageBudget::Failed))
                    QX_LOG(Error, source, "Failed to set %s.%s: %s", tool_name.c_str(), param_name.c_str(),
                           e.what());
                all_applied = false;
            }
        }
    }
    budget.summarise(path);
    QX_LOG(Info, source, "Configuration applied from %s", path.c_str());
    if (!all_applied) QX_LOG(Warning, source, "Some values of %s were not applied", path.c_str());
    // False does not mean that nothing was set: the values that were accepted are not taken back.
    return all_applied;
}

}  // namespace quorvex::detail
