/*
 * Keeps a table of parameter descriptions keyed by name and answers description queries from it.
 * Entries come in through a registration step that checks them, and later queries find them by
 * name and expected type. The value getters and setters here refuse each request through one
 * shared logging helper, so a derived class has to override those it supports.
 */
#include "quorvex/hal/tools/CameraToolBasePrivate.h"

#include "quorvex/base/Logger.h"

namespace quorvex {

CameraToolBasePrivate::~CameraToolBasePrivate() = default;

std::map<std::string, BasicParameterInfo> CameraToolBasePrivate::getAllParamInfo() const {
    std::map<std::string, BasicParameterInfo> out;
    for (const auto& [name, param] : params_) out.emplace(name, param.basic());
    return out;
}

// Copies the stored record only when the parameter exists and its record is of type T. In both
// failing cases info keeps its old content and nothing is logged.
template <typename T>
bool CameraToolBasePrivate::typedInfo(const std::string& name, T& info) const {
    const FullParamteterInfo* param = findParam(name);
    if (!param) return false;
    const T* record = param->as<T>();
    if (!record) return false;
    info = *record;
    return true;
}

bool CameraToolBasePrivate::getParamInfo(std::string name, StringParameterInfo& info) const {
    // Works on a local copy, so the registered record keeps its accessors and info changes only on
    // success.
    StringParameterInfo record;
    if (!typedInfo(name, record)) return false;
    // The accessors call into this tool; they are not handed out.
    record.getter = nullptr;
    record.setter = nullptr;
    info = std::move(record);
    return true;
}

bool CameraToolBasePrivate::getParamInfo(std::string name, EnumParameterInfo& info) const {
    return typedInfo(name, info);
}

bool CameraToolBasePrivate::getParamInfo(std::string name, BoolParameterInfo& info) const {
    return typedInfo(name, info);
}

bool CameraToolBasePrivate::getParamInfo(std::string name, FloatParameterInfo& info) const {
    return typedInfo(name, info);
}

bool CameraToolBasePrivate::getParamInfo(std::string name, IntParameterInfo& info) const {
    return typedInfo(name, info);
}

// The defaults leave the output argument untouched and return the false that rejectAccess
// produces.
bool CameraToolBasePrivate::getParam(std::string name, std::string&) { return rejectAccess(name, "string"); }
bool CameraToolBasePrivate::getParam(std::string name, bool&) { return rejectAccess(name, "bool"); }
bool CameraToolBasePrivate::getParam(std::string name, float&) { return rejectAccess(name, "float"); }
bool CameraToolBasePrivate::getParam(std::string name, int&) { return rejectAccess(name, "int"); }
bool CameraToolBasePrivate::setParam(std::string name, const std::string&) {
    return rejectAccess(name, "string");
}
// Without this overload a string literal would convert to bool rather than std::string, because
// C++ prefers the built-in pointer conversion.
bool CameraToolBasePrivate::setParam(std::string name, const char*) { return rejectAccess(name, "string"); }
bool CameraToolBasePrivate::setParam(std::string name, const bool) { return rejectAccess(name, "bool"); }
bool CameraToolBasePrivate::setParam(std::string name, const float) { return rejectAccess(name, "float"); }
bool CameraToolBasePrivate::setParam(std::string name, const int&) { return rejectAccess(name, "int"); }

bool CameraToolBasePrivate::addRegister2Map(const FullParamteterInfo& info) {
    if (info.name().empty()) {
        QX_LOG(Warning, "CameraToolBasePrivate", "A parameter without a name was not registered");
        return false;
    }
    // The declared type has to match the kind of record held, since typed lookups go by the record
    // while listings show the basic data.
    if (!info.consistent()) {
        QX_LOG(Warning, "CameraToolBasePrivate",
               "Parameter %s is declared %s but described as %s; not registered", info.name().c_str(),
               parameterTypeName(info.type()), parameterTypeName(parameterTypeOf(info.record())));
        return false;
    }
    // emplace leaves an existing entry alone, so the first registration of a name wins and a
    // second one returns false.
    if (!params_.emplace(info.name(), info).second) {
        QX_LOG(Warning, "CameraToolBasePrivate", "Parameter %s is registered already", info.name().c_str());
        return false;
    }
    return true;
}

// The result points into params_ and stays owned by it; null means the name is unknown.
const FullParamteterInfo* CameraToolBasePrivate::findParam(const std::string& name) const {
    const auto it = params_.find(name);
    return it == params_.end() ? nullptr : &it->second;
}

std::vector<std::string> CameraToolBasePrivate::registeredNames() const {
    std::vector<std::string> names;
    names.reserve(params_.size());
    for (const auto& entry : params_) names.push_back(entry.first);
    return names;
}

// Returns false in both cases so that accessors can return its result directly. The log tells an
// unknown name from a known parameter that does not support the requested kind of access.
bool CameraToolBasePrivate::rejectAccess(const std::string& name, const char* what) const {
    const std::string tool = getToolInfo().name;
    if (!findParam(name)) {
        QX_LOG(Warning, "CameraToolBasePrivate", "%s has no parameter %s", tool.c_str(), name.c_str());
    } else {
        QX_LOG(Warning, "CameraToolBasePrivate", "%s.%s cannot be accessed as a %s", tool.c_str(),
               name.c_str(), what);
    }
    return false;
}

}  // namespace quorvex
