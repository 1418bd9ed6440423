/*
 * Builds the parameter records of the event trail filter, whose type is not stored as one value
 * but as the enable flags of two registers. The getters and setters keep no state: they read those
 * flags again whenever the type matters. One small table translates between type names and flag
 * pairs in both directions.
 */
#include "device/tools/EventTrailFilterParams.h"

#include <string>

#include "quorvex/base/Logger.h"

namespace quorvex::tools {

namespace {

constexpr const char* kPipeline = "pipeline_control";
constexpr const char* kStc = "stc_param";
constexpr const char* kTrail = "trail_param";
// The largest 19-bit value, 524287, which is a little over half a second in µs.
constexpr int kMaxThreshold = (1 << 19) - 1;  // 19-bit fields

// One filter type as the pair of enable values that selects it.
struct FilterType {
    const char* name;
    uint32_t stc;
    uint32_t trail;
};
// Each pair must stay unique, since the type getter returns the first match. The pair 0, 0 is
// absent and stands for no type.
constexpr FilterType kTypes[] = {{"STC_CUT_TRAIL", 1, 1}, {"STC_KEEP_TRAIL", 1, 0}, {"TRAIL", 0, 1}};

}  // namespace

std::vector<FullParamteterInfo> eventTrailFilterParameters(FieldIo io, const char* log_source) {
    std::vector<FullParamteterInfo> params;

    BoolParameterInfo enable;
    enable.default_value = false;
    enable.getter = [io](bool& value) { return io.readFlag(kPipeline, "enable", value); };
    enable.setter = [io](bool value) {
        if (value) {
            // A filter without a type would let everything through: start with the default one.
            uint32_t stc = 0, trail = 0;
            if (!io.read(kStc, "enable", stc) || !io.read(kTrail, "enable", trail)) return false;
            // Only the pair 0, 0 is replaced, so a type chosen earlier survives switching the
            // filter off and on. The flags are written before the pipeline is switched, and a
            // failure here leaves the pipeline as it was.
            if (!stc && !trail && !(io.write(kStc, "enable", 1) && io.write(kTrail, "enable", 1)))
                return false;
        }
        return io.switchPipeline(value);
    };
    params.emplace_back("enable", "Set whether the event trail filter is enabled", ToolParameterType::Bool,
                        enable);

    IntParameterInfo threshold;
    threshold.min = 0;
    threshold.max = kMaxThreshold;
    threshold.default_value = 10000;
    threshold.unit = "us";
    threshold.getter = [io](int& value) {
        uint32_t stc = 0, trail = 0, raw = 0;
        if (!io.read(kStc, "enable", stc) || !io.read(kTrail, "enable", trail)) return false;
        // The trail register is read only when it alone is on. With flags 1, 1 or 1, 0, and also
        // with no type set, the value comes from the stc register.
        if (!io.read(!stc && trail ? kTrail : kStc, "threshold", raw)) return false;
        value = static_cast<int>(raw);
        return true;
    };
    threshold.setter = [io](int value) {
        // Writing both registers lets the threshold carry over when the type changes later. If the
        // first write fails, the second is not tried.
        return io.write(kStc, "threshold", static_cast<uint32_t>(value)) &&
               io.write(kTrail, "threshold", static_cast<uint32_t>(value));
    };
    params.emplace_back("threshold",
                        "Set the time within which an event of a pixel counts as part of a trail",
                        ToolParameterType::Int, threshold);

    EnumParameterInfo type;
    // The offered names come from the table, so a new row there also appears in this list and in
    // both closures below.
    for (const auto& t : kTypes) type.values.push_back(t.name);
    type.default_value = "STC_CUT_TRAIL";
    type.getter = [io, log_source](std::string& value) {
        uint32_t stc = 0, trail = 0;
        if (!io.read(kStc, "enable", stc) || !io.read(kTrail, "enable", trail)) return false;
        for (const auto& t : kTypes) {
            // Both flags must match exactly: stc 1 with trail 0 gives STC_KEEP_TRAIL. A pair
            // outside the table ends in the warning, and value is left untouched.
            if (t.stc == stc && t.trail == trail) {
                value = t.name;
                return true;
            }
        }
        QX_LOG(Warning, log_source, "EventTrailFilter: no filter type is set");
        return false;
    };
    type.setter = [io](const std::string& value) {
        // The name is looked up before any write, so an unknown one returns false and leaves both
        // registers as they were.
        for (const auto& t : kTypes)
            if (value == t.name)
                return io.write(kStc, "enable", t.stc) && io.write(kTrail, "enable", t.trail);
        return false;
    };
    params.emplace_back("type", "Set the filter: STC_CUT_TRAIL, STC_KEEP_TRAIL or TRAIL",
                        ToolParameterType::Enum, type);
    return params;
}

}  // namespace quorvex::tools
