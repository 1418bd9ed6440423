/*
 * Serves parameter reads and writes through the getter and setter callbacks stored with each
 * registered parameter. A request looks the parameter up by name, picks the record type that fits
 * the overload, and ends in rejectAccess if there is no such record or callback. Writes to enum,
 * int and float parameters are checked against the allowed values or range before the setter runs.
 * Reads hand a value to the caller only after the getter has succeeded. Descriptions are given out
 * as copies with the callbacks removed.
 */
#include "quorvex/hal/tools/CameraToolRegisterWithCallback.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "CameraToolRegisterWithCallback";

// Takes the record by value, so clearing the callbacks affects the copy and the registered entry
// stays usable.
template <typename T>
T withoutAccessors(T info) {
    info.getter = nullptr;
    info.setter = nullptr;
    return info;
}

}  // namespace

CameraToolRegisterWithCallback::CameraToolRegisterWithCallback(std::shared_ptr<RegisterController> controller,
                                                               std::string prefix)
    : CameraToolRegister(std::move(controller), std::move(prefix)) {}

CameraToolRegisterWithCallback::~CameraToolRegisterWithCallback() = default;

// An unknown name or a parameter of another type gives false without a log entry, and info stays
// as it was.
bool CameraToolRegisterWithCallback::getParamInfo(std::string name, EnumParameterInfo& info) const {
    const FullParamteterInfo* param = findParam(name);
    const auto* record = param ? param->as<EnumParameterInfo>() : nullptr;
    if (!record) return false;
    info = withoutAccessors(*record);
    return true;
}

bool CameraToolRegisterWithCallback::getParamInfo(std::string name, BoolParameterInfo& info) const {
    const FullParamteterInfo* param = findParam(name);
    const auto* record = param ? param->as<BoolParameterInfo>() : nullptr;
    if (!record) return false;
    info = withoutAccessors(*record);
    return true;
}

bool CameraToolRegisterWithCallback::getParamInfo(std::string name, FloatParameterInfo& info) const {
    const FullParamteterInfo* param = findParam(name);
    const auto* record = param ? param->as<FloatParameterInfo>() : nullptr;
    if (!record) return false;
    info = withoutAccessors(*record);
    return true;
}

bool CameraToolRegisterWithCallback::getParamInfo(std::string name, IntParameterInfo& info) const {
    const FullParamteterInfo* param = findParam(name);
    const auto* record = param ? param->as<IntParameterInfo>() : nullptr;
    if (!record) return false;
    info = withoutAccessors(*record);
    return true;
}

// ---- reading ----

bool CameraToolRegisterWithCallback::getParam(std::string name, std::string& value) {
    const FullParamteterInfo* param = findParam(name);
    if (param) {
        std::string v;
        bool ok = false;
        // Text access covers both string and enum parameters; an enum's getter delivers the name
        // of its current value. A record without a getter is rejected like one of the wrong type.
        if (const auto* s = param->as<StringParameterInfo>()) {
            if (!s->getter) return rejectAccess(name, "string");
            ok = s->getter(v);
        } else if (const auto* e = param->as<EnumParameterInfo>()) {
            if (!e->getter) return rejectAccess(name, "string");
            ok = e->getter(v);
        } else {
            return rejectAccess(name, "string");
        }
        // A failed getter may have partly filled v, so it is passed on only when ok.
        if (ok) value = std::move(v);
        return ok;
    }
    return rejectAccess(name, "string");
}

bool CameraToolRegisterWithCallback::getParam(std::string name, bool& value) {
    const FullParamteterInfo* param = findParam(name);
    const auto* record = param ? param->as<BoolParameterInfo>() : nullptr;
    // One test covers an unknown name, another type and a parameter without a getter; rejectAccess
    // logs the reason.
    if (!record || !record->getter) return rejectAccess(name, "bool");
    bool v = false;
    // A failing getter gives false with no message from here, and value is left alone.
    if (!record->getter(v)) return false;
    value = v;
    return true;
}

bool CameraToolRegisterWithCallback::getParam(std::string name, float& value) {
    const FullParamteterInfo* param = findParam(name);
    const auto* record = param ? param->as<FloatParameterInfo>() : nullptr;
    if (!record || !record->getter) return rejectAccess(name, "float");
    float v = 0.0f;
    if (!record->getter(v)) return false;
    value = v;
    return true;
}

// Reads do not convert between number types: an Int parameter is read only as int and a Float one
// only as float, although writes accept either.
bool CameraToolRegisterWithCallback::getParam(std::string name, int& value) {
    const FullParamteterInfo* param = findParam(name);
    const auto* record = param ? param->as<IntParameterInfo>() : nullptr;
    if (!record || !record->getter) return rejectAccess(name, "int");
    int v = 0;
    if (!record->getter(v)) return false;
    value = v;
    return true;
}

// ---- writing ----

bool CameraToolRegisterWithCallback::setParam(std::string name, const std::string& value) {
    const FullParamteterInfo* param = findParam(name);
    if (param) {
        if (const auto* s = param->as<StringParameterInfo>()) {
            // String parameters have no list of values, so the text goes to the setter unchecked.
            if (!s->setter) return rejectAccess(name, "string");
            return s->setter(value);
        }
        if (const auto* e = param->as<EnumParameterInfo>()) {
            if (!e->setter) return rejectAccess(name, "string");
            // The match is exact, including case, and an empty list of values refuses every text.
            if (std::find(e->values.begin(), e->values.end(), value) == e->values.end()) {
                std::string allowed;
                // Joins the choices for the log; "off" and "auto" become "off, auto".
                for (const auto& v : e->values) allowed += (allowed.empty() ? "" : ", ") + v;
                QX_LOG(Warning, kSource, "%s.%s: \"%s\" is not one of %s", getToolInfo().name.c_str(),
                       name.c_str(), value.c_str(), allowed.c_str());
                return false;
            }
            return e->setter(value);
        }
    }
    return rejectAccess(name, "string");
}

bool CameraToolRegisterWithCallback::setParam(std::string name, const char* value) {
    // Building a std::string from a null pointer is undefined behaviour, so null is refused first.
    if (!value) {
        QX_LOG(Warning, kSource, "%s.%s: no text given", getToolInfo().name.c_str(), name.c_str());
        return false;
    }
    // The explicit std::string selects the text overload; passing the pointer on would call this
    // method again.
    return setParam(std::move(name), std::string(value));
}

bool CameraToolRegisterWithCallback::setParam(std::string name, const bool value) {
    const FullParamteterInfo* param = findParam(name);
    const auto* record = param ? param->as<BoolParameterInfo>() : nullptr;
    if (!record || !record->setter) return rejectAccess(name, "bool");
    return record->setter(value);
}

bool CameraToolRegisterWithCallback::setParam(std::string name, const float value) {
    const FullParamteterInfo* param = findParam(name);
    if (param) {
        if (const auto* f = param->as<FloatParameterInfo>()) return setFloatChecked(name, *f, value);
        // For example, 3.0 is passed on as 3, while 2.5 is refused. The limit 2147483520 is the
        // largest float below 2^31; the next float, 2147483648, no longer fits an int.
        if (const auto* i = param->as<IntParameterInfo>()) {
            // A whole float sets an Int parameter; anything else would be silently cut.
            if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= 2147483520.0f)
                return setIntChecked(name, *i, static_cast<long long>(value));
            // Fractions, NaN, infinities and magnitudes above the limit all end here, before any
            // range check.
            QX_LOG(Warning, kSource, "%s.%s takes whole numbers, %g refused", getToolInfo().name.c_str(),
                   name.c_str(), static_cast<double>(value));
            return false;
        }
    }
    return rejectAccess(name, "float");
}

bool CameraToolRegisterWithCallback::setParam(std::string name, const int& value) {
    const FullParamteterInfo* param = findParam(name);
    if (param) {
        if (const auto* i = param->as<IntParameterInfo>()) return setIntChecked(name, *i, value);
        // The conversion comes before the range check, so the check sees the rounded float. Above
        // 2^24 not every int has an exact float: 16777217 becomes 16777216.
        if (const auto* f = param->as<FloatParameterInfo>())
            return setFloatChecked(name, *f, static_cast<float>(value));
    }
    return rejectAccess(name, "int");
}

// Shared by the int and float overloads. Both bounds are inclusive: with a range of [0, 10], 10 is
// set and 11 is refused without calling the setter.
bool CameraToolRegisterWithCallback::setIntChecked(const std::string& name, const IntParameterInfo& info,
                                                   long long value) {
    if (!info.setter) return rejectAccess(name, "int");
    if (value < info.min || value > info.max) {
        QX_LOG(Warning, kSource, "%s.%s: %lld is out of range [%d, %d]", getToolInfo().name.c_str(),
               name.c_str(), value, info.min, info.max);
        return false;
    }
    // The value lies between min and max here, so narrowing it to int loses nothing.
    return info.setter(static_cast<int>(value));
}

// Counterpart of setIntChecked for Float parameters, also with inclusive bounds. NaN and
// infinities get past the double overload in CameraTool, so this is where NaN is stopped, as is an
// infinity outside the bounds.
bool CameraToolRegisterWithCallback::setFloatChecked(const std::string& name, const FloatParameterInfo& info,
                                                     float value) {
    if (!info.setter) return rejectAccess(name, "float");
    // Written as a negated "inside" test because each comparison with NaN is false; testing value
    // < min || value > max would let NaN through to the setter.
    if (!(value >= info.min && value <= info.max)) {  // NaN fails too
        QX_LOG(Warning, kSource, "%s.%s: %g is out of range [%g, %g]", getToolInfo().name.c_str(),
               name.c_str(), static_cast<double>(value), static_cast<double>(info.min),
               static_cast<double>(info.max));
        return false;
    }
    return info.setter(value);
}

}  // namespace quorvex
