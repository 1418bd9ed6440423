// What every tool class reports about itself and its registered parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "AllTools.h"

namespace quorvex::test {
namespace {

// One row per tool class. The names in params stand in the order the tool itself lists them, since
// they are compared element by element with parameter_names; the registry is compared with a
// sorted copy.
struct Expected {
    const char* cls;
    ToolType type;
    const char* name;
    std::vector<std::string> params;
    const char* description;
};

// These lists are shared by the GenX320 and IMX636 rows. They must stay above kCatalogue, which
// copies them while it is being initialised: objects in one source file are initialised from top
// to bottom.
const std::vector<std::string> kAntiFlickerParams{"enable",        "filtering_mode",  "high_frequency",
                                                  "low_frequency", "start_threshold", "stop_threshold"};
const std::vector<std::string> kApsParams{"auto_exposure", "auto_gain",     "auto_white_balance",
                                          "black_level",   "exposure_time", "gain"};
// Not in ascending order: the registry yields x, x_width, y, y_height, whereas the tool lists both
// corners before both sizes.
const std::vector<std::string> kRoiParams{"enable", "mode", "x", "y", "x_width", "y_height"};

// The order of the rows matters. It has to equal that of allToolClasses(), which is compared index
// by index, and each GenX320 row must be followed directly by its IMX636 twin. The APS row has no
// twin and comes last. Descriptions are compared character by character, including a final full
// stop where there is one.
const std::vector<Expected> kCatalogue{
    {"Genx320Biases",
     ToolType::Biases,
     "Biases",
     {"bias_pr_hv0", "bias_fo_hv0", "bias_hpf_lv0", "bias_diff_on_lv0", "bias_diff_lv0", "bias_diff_off_lv0",
      "bias_refr_lv0"},
     "Biases of DVS cameras with GenX320 sensor"},
    {"Imx636Biases",
     ToolType::Biases,
     "Biases",
     {"bias_fo", "bias_hpf", "bias_diff_on", "bias_diff", "bias_diff_off", "bias_refr"},
     "Biases of DVS cameras with IMX636 sensor"},
    {"Genx320TriggerIn",
     ToolType::TriggerIn,
     "TriggerIn",
     {"enable"},
     "Trigger in of DVS cameras with GenX320 sensor"},
    {"Imx636TriggerIn",
     ToolType::TriggerIn,
     "TriggerIn",
     {"enable"},
     "Trigger in of DVS cameras with IMX636 sensors"},
    {"Genx320Sync", ToolType::Sync, "Sync", {"mode"}, "Sync of DVS cameras with GenX320 sensors"},
    {"Imx636Sync", ToolType::Sync, "Sync", {"mode"}, "Sync of DVS cameras with IMX636 sensors"},
    {"Genx320AntiFlicker", ToolType::AntiFlicker, "AntiFlicker", kAntiFlickerParams,
     "Anti flicker of DVS cameras with GenX320 sensor."},
    {"Imx636AntiFlicker", ToolType::AntiFlicker, "AntiFlicker", kAntiFlickerParams,
     "Anti flicker of DVS cameras with IMX636 sensor."},
    {"Genx320EventTrailFilter",
     ToolType::EventTrailFilter,
     "EventTrailFilter",
     {"enable", "threshold", "type"},
     "Event Trail Filter of DVS cameras with GenX320 sensor"},
    {"Imx636EventTrailFilter",
     ToolType::EventTrailFilter,
     "EventTrailFilter",
     {"enable", "threshold", "type"},
     "Event Trail Filter of DVS cameras with IMX636 sensor"},
    {"Genx320EventRateControl",
     ToolType::EventRateControl,
     "EventRateControl",
     {"enable", "max_event_rate"},
     "ERC of DVS cameras with GenX320 sensor"},
    {"Imx636EventRateControl",
     ToolType::EventRateControl,
     "EventRateControl",
     {"enable", "max_event_rate"},
     "ERC of DVS cameras with IMX636 sensor"},
    {"Genx320ROI", ToolType::ROI, "ROI", kRoiParams, "ROI of DVS cameras with GenX320 sensor"},
    {"Imx636ROI", ToolType::ROI, "ROI", kRoiParams, "ROI of DVS cameras with IMX636 sensor"},
    {"Imx415ApsCtrl", ToolType::ApsCtrl, "ApsCtrl", kApsParams, "Ctrl of APS cameras with IMX415 sonsors"},
};

class ToolCatalogue : public ::testing::TestWithParam<Expected> {};

TEST_P(ToolCatalogue, ReportsItsInfoAndRegistersExactlyItsParameters) {
    const Expected& want = GetParam();
    const ToolClass& cls = toolClass(want.cls);
    // Declared before the tool, so the tool is destroyed first and the device is still plugged at
    // that moment.
    SimSensor sensor(cls.sensor);
    const auto tool = cls.make(sensor.controller());

    const ToolInfo info = tool->getToolInfo();
    EXPECT_EQ(info.type, want.type);
    EXPECT_EQ(info.name, want.name);
    EXPECT_EQ(info.parameter_names, want.params);
    EXPECT_EQ(info.description, want.description);

    // The registry holds the listed names, in ascending order, each with a typed record of its
    // declared type.
    const auto all = tool->getAllParamInfo();
    std::vector<std::string> registered;
    for (const auto& [name, basic] : all) {
        registered.push_back(name);
        EXPECT_EQ(basic.name, name);
        EXPECT_FALSE(basic.description.empty()) << name;
        StringParameterInfo s;
        EnumParameterInfo e;
        BoolParameterInfo b;
        FloatParameterInfo f;
        IntParameterInfo i;
        // The position in this array stands for the numeric value of ToolParameterType: Int 0,
        // Float 1, Bool 2, Enum 3, String 4. The loop below relies on that, so a reordered enum or
        // array breaks the check. For an Int parameter only typed[0] may be true; the other four
        // lookups must report that there is no such record.
        const bool typed[] = {tool->getParamInfo(name, i), tool->getParamInfo(name, f),
                              tool->getParamInfo(name, b), tool->getParamInfo(name, e),
                              tool->getParamInfo(name, s)};
        for (int t = 0; t < 5; ++t)
            EXPECT_EQ(typed[t], static_cast<int>(basic.type) == t) << name << " type " << t;
        // The lookups above have already filled i for an Int parameter, so its limits can be read
        // here. The default may lie on either limit, as with max_event_rate, whose default 320 is
        // also its maximum.
        if (basic.type == ToolParameterType::Int) {
            EXPECT_LE(i.min, i.default_value) << name;
            EXPECT_LE(i.default_value, i.max) << name;
        }
        // The default of an Enum must be one of its own listed values; otherwise a tool would
        // announce a default outside its own choices.
        if (basic.type == ToolParameterType::Enum) {
            EXPECT_NE(std::find(e.values.begin(), e.values.end(), e.default_value), e.values.end()) << name;
        }
    }
    std::vector<std::string> sorted = want.params;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(registered, sorted);

    // Asking again gives the same answer, and a lookup of an unknown name finds no record.
    EXPECT_EQ(tool->getToolInfo().parameter_names, info.parameter_names);
    IntParameterInfo none;
    EXPECT_FALSE(tool->getParamInfo("no_such_parameter", none));
}

// The class name becomes the suffix of the test name. GoogleTest accepts only letters, digits and
// underscores there and needs each suffix to be unique, so a class may have one row only.
INSTANTIATE_TEST_SUITE_P(AllClasses, ToolCatalogue, ::testing::ValuesIn(kCatalogue),
                         [](const auto& param) { return std::string(param.param.cls); });

TEST(ToolCatalogueTable, CoversEveryToolClass) {
    // ASSERT, because the loop uses one index for both lists. The names are C strings, so
    // EXPECT_STREQ compares their text and not their pointers.
    ASSERT_EQ(kCatalogue.size(), allToolClasses().size());
    for (size_t k = 0; k < kCatalogue.size(); ++k) EXPECT_STREQ(kCatalogue[k].cls, allToolClasses()[k].name);
}

TEST(ToolCatalogueTable, TwinsShareNameAndParametersExceptBiases) {
    // Steps through the twins two rows at a time. With 15 rows the last pair is 12 and 13; at k =
    // 14 the condition 15 < 15 fails, which leaves out the APS row without a twin.
    for (size_t k = 0; k + 1 < kCatalogue.size(); k += 2) {
        const Expected& genx = kCatalogue[k];
        const Expected& imx = kCatalogue[k + 1];
        EXPECT_EQ(genx.type, imx.type);
        EXPECT_STREQ(genx.name, imx.name);
        // The bias lists differ by sensor: seven names for GenX320 with an _hv0 or _lv0 ending,
        // six without it for IMX636.
        if (genx.type != ToolType::Biases) {
            EXPECT_EQ(genx.params, imx.params) << genx.name;
        }
    }
}

TEST(Genx320EventRateControlTool, ConstructorRegistersEnableAndMaxEventRate) {
    SimSensor sensor(SimSensor::Genx320);
    Genx320EventRateControl erc(sensor.controller());

    const auto all = erc.getAllParamInfo();
    // Checked first because at() throws on a missing name, which would end the test with an
    // exception instead of a readable failure.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at("enable").type, ToolParameterType::Bool);
    EXPECT_EQ(all.at("enable").description, "Set whether the Event Rate Control function is enabled");
    EXPECT_EQ(all.at("max_event_rate").type, ToolParameterType::Int);
    EXPECT_EQ(all.at("max_event_rate").description, "Set threshold");

    BoolParameterInfo enable;
    ASSERT_TRUE(erc.getParamInfo("enable", enable));
    EXPECT_FALSE(enable.default_value);
    IntParameterInfo rate;
    ASSERT_TRUE(erc.getParamInfo("max_event_rate", rate));
    EXPECT_EQ(rate.min, 0);
    EXPECT_EQ(rate.max, 320);
    EXPECT_EQ(rate.default_value, 320);
    EXPECT_EQ(rate.unit, "MEv/s");
    // A description handed out does not call back into the tool.
    EXPECT_FALSE(rate.getter);
    EXPECT_FALSE(rate.setter);
}

// Shared by both rate control classes. A failed ASSERT returns from this function only, so the
// caller still goes on to check the other class.
template <typename Erc>
void checkMaxLimit(SimSensor::Kind kind) {
    SimSensor sensor(kind);
    Erc erc(sensor.controller());
    const ToolInfo before = erc.getToolInfo();
    IntParameterInfo range_before;
    ASSERT_TRUE(erc.getParamInfo("max_event_rate", range_before));
    // Taken after the tool is built, so writes made during construction do not count against the
    // limit call.
    const auto writes_before = sensor.store().writeLog().size();

    // The new limit lies inside the registered range of 0 to 320. The tool's info and the
    // registered maximum must stay as they were, so the limit has to be kept apart from the
    // parameter record.
    erc.setMaxLimitEventRate(40);

    const ToolInfo after = erc.getToolInfo();
    EXPECT_EQ(after.type, before.type);
    EXPECT_EQ(after.name, before.name);
    EXPECT_EQ(after.parameter_names, before.parameter_names);
    EXPECT_EQ(after.description, before.description);
    IntParameterInfo range_after;
    ASSERT_TRUE(erc.getParamInfo("max_event_rate", range_after));
    EXPECT_EQ(range_after.max, range_before.max);
    EXPECT_EQ(sensor.store().writeLog().size(), writes_before) << "the limit does not touch the device";

    // 41 is inside the registered range but above the limit of 40, so the limit is what refuses
    // it. The next line shows that the limit itself is still accepted.
    EXPECT_FALSE(erc.setParam("max_event_rate", 41));
    EXPECT_TRUE(erc.setParam("max_event_rate", 40));
    int rate = 0;
    EXPECT_TRUE(erc.getParam("max_event_rate", rate));
    EXPECT_EQ(rate, 40);
    // Raising the limit again must take effect at once: 320 was above the old limit and now
    // passes.
    erc.setMaxLimitEventRate(320);
    EXPECT_TRUE(erc.setParam("max_event_rate", 320));
    EXPECT_FALSE(erc.setParam("max_event_rate", 321)) << "the registered range still holds";
}

TEST(EventRateControlTools, MaxLimitChangesOnlyWhatSetMaxEventRateAccepts) {
    checkMaxLimit<Genx320EventRateControl>(SimSensor::Genx320);
    checkMaxLimit<Imx636EventRateControl>(SimSensor::Imx636);
}

}  // namespace
}  // namespace quorvex::test
