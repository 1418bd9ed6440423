// What the tools write to the device, what they read back, and what they refuse.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <thread>
#include <variant>

#include "AllTools.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

using Value = std::variant<bool, int, float, std::string>;

// The alternative held by the variant selects the setParam overload, so 100 and 100.0f take
// different paths. Tables below therefore spell out the type, and write text as std::string: a
// bare literal is a pointer, which the earlier C++17 conversion rules for variant would turn into
// a bool.
bool apply(CameraTool& tool, const std::string& name, const Value& value) {
    return std::visit([&](const auto& v) { return tool.setParam(name, v); }, value);
}

// Reads a parameter in the type of `like`; false when the read fails.
bool readBack(CameraTool& tool, const std::string& name, const Value& like, Value& out) {
    return std::visit(
        [&](const auto& v) {
            // The copy serves only to give getParam a variable of the right type. out is assigned
            // after a successful read and is otherwise left as the caller passed it.
            auto read = v;
            if (!tool.getParam(name, read)) return false;
            out = read;
            return true;
        },
        like);
}

struct Step {
    std::string param;
    Value value;
};
// A field and the value the device must hold in it after the steps, already shifted down to bit 0.
struct FieldValue {
    std::string reg;
    std::string field;
    uint32_t value;
};
/// The field "effective" of the mask registers <prefix>NN, NN from `first` to `last`.
std::vector<FieldValue> masks(const std::string& prefix, int first, int last, uint32_t value) {
    std::vector<FieldValue> out;
    char number[8];
    // Both ends are included, and first greater than last gives an empty list. The number is
    // padded to two digits to match names such as roi/td_roi_x00; the buffer has ample room for
    // that.
    for (int n = first; n <= last; ++n) {
        std::snprintf(number, sizeof number, "%02d", n);
        out.push_back({prefix + number, "effective", value});
    }
    return out;
}

// Puts single fields and whole runs of mask registers into one expected list, in the order given.
std::vector<FieldValue> join(std::initializer_list<std::vector<FieldValue>> parts) {
    std::vector<FieldValue> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The label becomes the GoogleTest suffix of the case, so it must be unique and consist of
// letters, digits and underscores.
struct WriteCase {
    std::string label;
    const char* cls;
    std::vector<Step> steps;
    std::vector<FieldValue> expected;  ///< also names every register that may change
};

// Some values are derived. The rate target is the rate times the reference period: 40 * 200 = 8000
// and 100 * 200 = 20000. Filter periods are rounded to the nearest integer: 78.125 gives 78 and
// 15.625 gives 16. A mask register covers 32 lines, lowest bit first: row 700 is bit 28 of
// register 21, so bits 28 to 31 are clear and 0x0FFFFFFF remains. A height of 100 from row 700 is
// cut off at row 719. Columns 5 to 7 clear 0xE0, which leaves 0xFFFFFF1F.
const std::vector<WriteCase> kWrites{
    {"Imx636Bias",
     "Imx636Biases",
     {{"bias_fo", 100}, {"bias_refr", 0}},
     {{"bias/bias_fo", "idac_ctl", 100},
      {"bias/bias_fo", "Reserved_27_8", 0x3A1E8},
      {"bias/bias_refr", "idac_ctl", 0}}},
    {"Genx320Bias",
     "Genx320Biases",
     {{"bias_diff_on_lv0", 30}, {"bias_refr_lv0", 127}},
     {{"bias/bias_diff_on_lv0", "bias_ctl", 30}, {"bias/bias_refr_lv0", "bias_ctl", 127}}},
    {"Imx636TriggerIn", "Imx636TriggerIn", {{"enable", true}}, {{"edf/trigger_in", "trigger_in_en", 1}}},
    {"Genx320TriggerIn", "Genx320TriggerIn", {{"enable", true}}, {{"edf/control", "ext_trigger_in_en", 1}}},
    {"Imx636SyncMaster",
     "Imx636Sync",
     {{"mode", std::string("master")}},
     {{"ro/time_base_ctrl", "time_base_mode", 0},
      {"ro/time_base_ctrl", "external_mode", 1},
      {"ro/time_base_ctrl", "external_mode_enable", 1},
      {"ro/time_base_ctrl", "Reserved_10_4", 100},
      {"dig_pad2_ctrl", "pad_sync", 0xC}}},
    {"Imx636SyncSlave",
     "Imx636Sync",
     {{"mode", std::string("slave")}},
     {{"ro/time_base_ctrl", "time_base_mode", 1},
      {"ro/time_base_ctrl", "external_mode", 0},
      {"ro/time_base_ctrl", "external_mode_enable", 1},
      {"dig_pad2_ctrl", "pad_sync", 0xF}}},
    {"Genx320SyncSlave",
     "Genx320Sync",
     {{"mode", std::string("slave")}},
     {{"ro/time_base_ctrl", "time_base_mode", 1},
      {"ro/time_base_ctrl", "external_mode", 0},
      {"ro/time_base_ctrl", "external_mode_enable", 1},
      {"ro/time_base_ctrl", "us_counter_max", 50}}},
    {"Imx636AntiFlicker",
     "Imx636AntiFlicker",
     {{"enable", true},
      {"filtering_mode", std::string("BAND_PASS")},
      {"low_frequency", 100.0f},
      {"high_frequency", 500},
      {"start_threshold", 5},
      {"stop_threshold", 2}},
     {{"afk/pipeline_control", "enable", 1},
      {"afk/pipeline_control", "bypass", 0},
      {"afk/param", "invert", 1},
      {"afk/filter_period", "max_cutoff_period", 78},  // 1e6 / (128 * 100)
      {"afk/filter_period", "min_cutoff_period", 16},  // 1e6 / (128 * 500)
      {"afk/param", "counter_high", 5},
      {"afk/param", "counter_low", 2}}},
    {"Genx320AntiFlicker",
     "Genx320AntiFlicker",
     {{"enable", true}, {"filtering_mode", std::string("BAND_PASS")}, {"stop_threshold", 1}},
     {{"afk/pipeline_control", "enable", 1},
      {"afk/afk_param", "invert", 1},
      {"afk/afk_param", "counter_low", 1}}},
    {"Imx636TrailFilter",
     "Imx636EventTrailFilter",
     {{"enable", true}, {"threshold", 5000}, {"type", std::string("TRAIL")}},
     {{"stc/pipeline_control", "enable", 1},
      {"stc/pipeline_control", "bypass", 0},
      {"stc/stc_param", "threshold", 5000},
      {"stc/trail_param", "threshold", 5000},
      {"stc/stc_param", "enable", 0},
      {"stc/trail_param", "enable", 1}}},
    {"Genx320TrailFilterDefaultType",
     "Genx320EventTrailFilter",
     {{"enable", true}},
     {{"stc/pipeline_control", "enable", 1},
      {"stc/stc_param", "enable", 1},
      {"stc/trail_param", "enable", 1}}},
    {"Genx320TrailFilterKeepTrail",
     "Genx320EventTrailFilter",
     {{"type", std::string("STC_KEEP_TRAIL")}},
     {{"stc/stc_param", "enable", 1}, {"stc/trail_param", "enable", 0}}},
    {"Imx636RateControl",
     "Imx636EventRateControl",
     {{"max_event_rate", 40}, {"enable", true}},
     {{"erc/erc_enable", "erc_en", 1},
      {"erc/t_dropping_control", "t_dropping_en", 1},
      {"erc/in_drop_rate_control", "cfg_event_delay_fifo_en", 1},
      {"erc/reference_period", "erc_reference_period", 200},
      {"erc/td_target_event_rate", "target_event_rate", 8000}}},
    {"Genx320RateControl",
     "Genx320EventRateControl",
     {{"enable", true}, {"max_event_rate", 100}},
     {{"erc/pipeline_control", "enable", 1},
      {"erc/pipeline_control", "bypass", 0},
      {"erc/ahvt_dropping_control", "t_dropping_en", 1},
      {"erc/ref_period_flavor", "reference_period", 200},
      {"erc/td_target_event_count", "target_event_count", 20000}}},
    {"Genx320RateControlDisable",
     "Genx320EventRateControl",
     {{"enable", false}},
     {{"erc/pipeline_control", "enable", 0}, {"erc/pipeline_control", "bypass", 1}}},
    // A set mask bit disables its column or row: the lines outside the window are set.
    {"Imx636RoiClippedAtTheEdge",
     "Imx636ROI",
     {{"x", 32}, {"x_width", 64}, {"y", 700}, {"y_height", 100}, {"enable", true}},
     join({masks("roi/td_roi_x", 0, 0, 0xFFFFFFFF),
           masks("roi/td_roi_x", 1, 2, 0),  // columns 32 to 95
           masks("roi/td_roi_x", 3, 39, 0xFFFFFFFF),
           masks("roi/td_roi_y", 0, 20, 0xFFFFFFFF),
           {{"roi/td_roi_y21", "effective", 0x0FFFFFFF},  // rows 700 to 703 enabled
            {"roi/td_roi_y22", "effective", 0},           // rows 704 to 719
            {"roi_ctrl", "roi_td_en", 1},
            {"roi_ctrl", "roi_td_shadow_trigger", 1},
            {"roi_ctrl", "td_roi_roni_n_en", 1}}})},
    {"Imx636RoiMode", "Imx636ROI", {{"mode", std::string("RONI")}}, {{"roi_ctrl", "td_roi_roni_n_en", 0}}},
    {"Genx320RoiUnaligned",
     "Genx320ROI",
     {{"enable", true}, {"x", 5}, {"x_width", 3}},
     join({{{"roi/td_roi_x00", "effective", 0xFFFFFF1F}},  // columns 5 to 7 enabled
           masks("roi/td_roi_x", 1, 9, 0xFFFFFFFF),        // as after reset
           masks("roi/td_roi_y", 0, 9, 0),                 // every row enabled
           {{"roi_ctrl", "roi_td_en", 1}, {"roi_ctrl", "roi_td_shadow_trigger", 1}}})},
    {"ApsCtrl",
     "Imx415ApsCtrl",
     {{"exposure_time", 5000}, {"gain", 10}, {"auto_exposure", false}, {"black_level", 60}},
     {{"aps_shutter", "aps_shutter_sweep_time", 5000},
      {"aps_gain_control", "aps_gain_pgc", 10},
      {"aps_exposure", "aps_auto_exposure_en", 0},
      {"aps_blk_level", "aps_blk_level_offset", 60}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriteCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class ToolWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ToolWrites, SetsTheFieldsAndNothingElseAndReadsBack) {
    const WriteCase& c = GetParam();
    const ToolClass& cls = toolClass(c.cls);
    SimSensor sensor(cls.sensor);
    const auto tool = cls.make(sensor.controller());
    // Taken after the tool is built, so only the effects of the steps show up as changes.
    const auto before = sensor.snapshot();

    // The steps run in table order on one tool, and a refused step ends the case because the
    // expected values assume that all of them took effect.
    for (const Step& step : c.steps) ASSERT_TRUE(apply(*tool, step.param, step.value)) << step.param;

    for (const FieldValue& f : c.expected)
        EXPECT_EQ(sensor.field(f.reg, f.field), f.value) << f.reg << "." << f.field;
    // Permission is given per register, not per field: naming one field allows the whole register
    // to change. Where neighbouring bits must survive, the table lists them too, such as
    // Reserved_27_8 beside idac_ctl. The comparison looks at values, so writing the same value
    // again is not reported.
    std::set<std::string> allowed;
    for (const FieldValue& f : c.expected) allowed.insert(f.reg);
    for (const auto& [reg, values] : changedRegisters(before, sensor.snapshot()))
        EXPECT_TRUE(allowed.count(reg)) << "unexpected write to " << reg;

    // Every value set reads back as set (the frequencies read back as the frequency of the
    // period the device holds: see AntiFlickerFrequencies).
    for (const Step& step : c.steps) {
        // The device stores a rounded period, so the exact input is lost: 100 Hz is held as period
        // 78, which reads back as 1e6 / (128 * 78), about 100.16 Hz.
        if (step.param.find("frequency") != std::string::npos) continue;
        Value read;
        ASSERT_TRUE(readBack(*tool, step.param, step.value, read)) << step.param;
        // Both variants must hold the same type and the same value to compare equal; readBack
        // guarantees the type.
        EXPECT_EQ(read, step.value) << step.param;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolWrites, ::testing::ValuesIn(kWrites),
                         [](const auto& param) { return param.param.label; });

struct RefusedCase {
    const char* cls;
    std::string param;
    Value value;
};

// Many entries are the first value outside a range: 256 for an IMX636 bias, 128 for a GenX320 one,
// 321 for the event rate, column 1280 when the last is 1279. Others have the wrong type, such as 1
// for a Bool, or differ from an Enum value only in case. A low_frequency of 10 Hz would need
// period 1e6 / (128 * 10), about 781, while the field ends at 255. NAN is listed because each
// ordered comparison with it is false, so a check written as "below min or above max" would let it
// through.
const std::vector<RefusedCase> kRefused{
    {"Imx636Biases", "bias_fo", 256},
    {"Imx636Biases", "bias_fo", -1},
    {"Imx636Biases", "bias_fo", std::string("100")},
    {"Imx636Biases", "bias_fo", 100.0f},  // the Biases take ints only
    {"Imx636Biases", "bias_pr_hv0", 10},  // a GenX320 bias
    {"Genx320Biases", "bias_pr_hv0", 128},
    {"Imx636TriggerIn", "enable", 1},
    {"Imx636TriggerIn", "enable", std::string("true")},
    {"Imx636Sync", "mode", std::string("MASTER")},
    {"Imx636Sync", "mode", 1},
    {"Imx636AntiFlicker", "low_frequency", 10.0f},     // needs a period beyond 8 bits
    {"Imx636AntiFlicker", "high_frequency", 8000.0f},  // above the registered range
    {"Imx636AntiFlicker", "high_frequency", NAN},
    {"Imx636AntiFlicker", "start_threshold", 8},
    {"Imx636AntiFlicker", "filtering_mode", std::string("NOTCH")},
    {"Genx320EventTrailFilter", "threshold", -1},
    {"Genx320EventTrailFilter", "threshold", 1 << 19},
    {"Genx320EventTrailFilter", "type", std::string("trail")},
    {"Imx636EventRateControl", "max_event_rate", 321},
    {"Imx636EventRateControl", "max_event_rate", -1},
    {"Imx636EventRateControl", "max_event_rate", 40.5f},
    {"Imx636EventRateControl", "enable", std::string("yes")},
    {"Imx636ROI", "x", 1280},
    {"Imx636ROI", "x_width", 0},
    {"Genx320ROI", "y", 320},
    {"Genx320ROI", "mode", std::string("roi")},
    {"Imx415ApsCtrl", "gain", 256},
    {"Imx415ApsCtrl", "gain", 10.5f},
    {"Imx415ApsCtrl", "black_level", 1024},
    {"Imx415ApsCtrl", "exposure_time", 1048576},
    {"Imx415ApsCtrl", "no_such_parameter", 1},
};

TEST(ToolRefusals, RefusedValuesAreLoggedAndLeaveTheDeviceAlone) {
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(std::string(c.cls) + "." + c.param);
        const ToolClass& cls = toolClass(c.cls);
        // Each entry gets a fresh device and tool, so the result does not depend on the entries
        // before it.
        SimSensor sensor(cls.sensor);
        const auto tool = cls.make(sensor.controller());
        // The length of the write log is compared instead of register values, so a write that
        // happens to store the same value is noticed as well.
        const auto writes = sensor.store().writeLog().size();
        // Opened after the tool is built, so a warning from construction cannot stand in for the
        // one the refusal must produce.
        LogCapture capture;
        EXPECT_FALSE(apply(*tool, c.param, c.value));
        EXPECT_EQ(sensor.store().writeLog().size(), writes);
        EXPECT_GE(capture.count(LogLevelType::Warning), 1u);
    }
}

TEST(ToolRefusals, DoubleFormNarrowsToFloatAndRefusesWhatFloatCannotHold) {
    SimSensor sensor(SimSensor::Board);
    Imx415ApsCtrl aps(sensor.controller());
    // A double reaches the Int parameter by way of float and is accepted because 12.0 is a whole
    // number; the table above has 10.5f refused for the same parameter.
    EXPECT_TRUE(aps.setParam("gain", 12.0));
    EXPECT_EQ(sensor.field("aps_gain_control", "aps_gain_pgc"), 12u);
    LogCapture capture;
    // The largest float is about 3.4e38, so 1e39 has no finite float value and must be refused
    // before it is narrowed.
    EXPECT_FALSE(aps.setParam("gain", 1e39));
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "beyond the range of float"));
    // The cast gives the null pointer the type that a string literal argument has. The call must
    // return false instead of reading through it.
    EXPECT_FALSE(aps.setParam("gain", static_cast<const char*>(nullptr)));
}

TEST(ToolDeviceFailure, ReadsFailWithoutTouchingTheValueAndWritesFail) {
    for (const ToolClass& cls : allToolClasses()) {
        SCOPED_TRACE(cls.name);
        SimSensor sensor(cls.sensor);
        const auto tool = cls.make(sensor.controller());
        // Switched on only after the tool exists, so construction still has a working device and
        // the failures below belong to the reads and writes.
        sensor.device().faults().fail_register_access = true;
        LogCapture capture;
        for (const auto& [name, info] : tool->getAllParamInfo()) {
            // The ROI window and whether it is applied are the tool's own settings.
            const bool own = std::string(cls.name).find("ROI") != std::string::npos && name != "mode";
            switch (info.type) {
                case ToolParameterType::Int: {
                    // A value no device field would yield here, so any change made by a failed
                    // read is visible.
                    int v = -12345;
                    EXPECT_EQ(tool->getParam(name, v), own) << name;
                    if (!own) {
                        EXPECT_EQ(v, -12345) << name;
                    }
                    break;
                }
                case ToolParameterType::Float: {
                    float v = -1.5f;
                    EXPECT_FALSE(tool->getParam(name, v)) << name;
                    EXPECT_EQ(v, -1.5f) << name;
                    break;
                }
                case ToolParameterType::Bool: {
                    // Starting from true separates the two outcomes: a failed read leaves it true,
                    // whereas the ROI flag is read successfully as false. That is why the expected
                    // value is !own.
                    bool v = true;
                    EXPECT_EQ(tool->getParam(name, v), own) << name;
                    EXPECT_EQ(v, !own) << name;  // an own flag reads as false: not set yet
                    // Switching on needs the device in both cases, so it fails even where reading
                    // the flag works.
                    EXPECT_FALSE(tool->setParam(name, true)) << name;
                    // The ROI flag may change only once the device has taken the setting;
                    // otherwise the tool would report a window that is not applied.
                    if (own) {
                        ASSERT_TRUE(tool->getParam(name, v)) << name;
                        EXPECT_FALSE(v) << name << " must stay off when the device refused it";
                    }
                    break;
                }
                case ToolParameterType::Enum:
                case ToolParameterType::String: {
                    std::string v = "unchanged";
                    EXPECT_FALSE(tool->getParam(name, v)) << name;
                    EXPECT_EQ(v, "unchanged") << name;
                    break;
                }
            }
        }
        // Counted per class, since the capture is opened anew for each one: a tool must not fail
        // silently.
        EXPECT_GE(capture.count(LogLevelType::Warning), 1u);
    }
}

// A new ROI tool is off whatever the bring-up left in roi_ctrl; what it reads and writes
// follows the table: a mask bit set ("disable") switches its line off.
TEST(RoiTool, StartsOffWhateverTheDeviceHoldsAndWritesOnlyChanges) {
    SimSensor sensor(SimSensor::Imx636);
    const uint32_t ctrl = sensor.address("roi_ctrl");
    // Set directly in the store before the tool is built, so the constructor meets a device whose
    // enable bit is already on.
    sensor.store().set(ctrl, 0xF0005042);  // the IMX636 bring-up: roi_td_en set, masks at reset
    Imx636ROI roi(sensor.controller());
    // Starts as true, so the check below passes only if the read really stored false.
    bool enabled = true;
    ASSERT_TRUE(roi.getParam("enable", enabled));
    EXPECT_FALSE(enabled) << "no window was set through the tool";

    // Values the tool already has are not written again.
    sensor.store().clearLog();
    EXPECT_TRUE(roi.setParam("enable", false));
    EXPECT_TRUE(roi.setParam("x", 0));
    EXPECT_TRUE(roi.setParam("x_width", 1280));
    EXPECT_TRUE(sensor.store().writeLog().empty());
    // The bring-up value is intact: calling enable with false on a tool that is already off does
    // not clear the bit on the device.
    EXPECT_EQ(sensor.store().value(ctrl), 0xF0005042u);

    // The whole sensor as the window enables every line: the masks keep their reset value 0.
    ASSERT_TRUE(roi.setParam("enable", true));
    // rfind with position 0 can match only at the start of the name, so this is a prefix test that
    // picks up both the column and the row masks.
    for (const auto& [reg, value] : sensor.snapshot())
        if (reg.rfind("roi/td_roi_", 0) == 0) {
            EXPECT_EQ(value, 0u) << reg;
        }
    EXPECT_EQ(sensor.field("roi_ctrl", "roi_td_en"), 1u);
    sensor.store().clearLog();
    EXPECT_TRUE(roi.setParam("enable", true));
    EXPECT_TRUE(sensor.store().writeLog().empty());

    // Switching off clears roi_td_en and leaves the masks; the window is kept for the next time.
    ASSERT_TRUE(roi.setParam("x", 1248));
    EXPECT_EQ(sensor.field("roi/td_roi_x00", "effective"), 0xFFFFFFFFu);
    EXPECT_EQ(sensor.field("roi/td_roi_x39", "effective"), 0u);
    ASSERT_TRUE(roi.setParam("enable", false));
    EXPECT_EQ(sensor.field("roi_ctrl", "roi_td_en"), 0u);
    // The masks keep the old window after switching off. Code that looks at them must check
    // roi_td_en too before concluding that lines are disabled.
    EXPECT_EQ(sensor.field("roi/td_roi_x00", "effective"), 0xFFFFFFFFu);
    int x = 0;
    ASSERT_TRUE(roi.getParam("x", x));
    EXPECT_EQ(x, 1248);
}

TEST(RoiTool, AWindowTheDeviceRefusedIsNotKept) {
    SimSensor sensor(SimSensor::Genx320);
    Genx320ROI roi(sensor.controller());
    // The window is applied first, so the change of x below has to reach the device, where the
    // fault refuses it.
    ASSERT_TRUE(roi.setParam("enable", true));
    sensor.device().faults().fail_register_access = true;
    EXPECT_FALSE(roi.setParam("x", 100));
    // The device works again before the checks, so they show what the refused call left behind and
    // not the fault itself.
    sensor.device().faults().fail_register_access = false;
    int x = -1;
    ASSERT_TRUE(roi.getParam("x", x));
    // Still the initial column: the tool must take over a new window only after the device
    // accepted it, or its settings and the masks would disagree.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(sensor.field("roi/td_roi_x00", "effective"), 0u);
}

TEST(AntiFlickerFrequencies, EveryPeriodReadsAsAFrequencyThatWritesItBack) {
    SimSensor sensor(SimSensor::Imx636);
    Imx636AntiFlicker afk(sensor.controller());
    // Runs through the whole 8-bit field, including 0. A plain loop over selected frequencies
    // would miss periods where rounding goes wrong.
    for (uint32_t period = 0; period <= 255; ++period) {
        ASSERT_EQ(sensor.controller()->writeRegisterField("afk/filter_period", "max_cutoff_period", period),
                  0);
        float frequency = -1.0f;
        ASSERT_TRUE(afk.getParam("low_frequency", frequency));
        // Period 0 reads as 0 Hz, since the formula would divide by zero. The other periods run
        // from 7812.5 Hz for 1 down to about 30.6 Hz for 255.
        EXPECT_FLOAT_EQ(frequency, period ? static_cast<float>(1e6 / (128.0 * period)) : 0.0f);
        // Parks another period in the field, so that setParam has to restore the old one. Without
        // this step a call that wrote nothing would pass too.
        ASSERT_EQ(sensor.controller()->writeRegisterField("afk/filter_period", "max_cutoff_period", 7), 0);
        // Setting 0 Hz must also be accepted and give period 0 again, so zero needs its own path
        // in both directions.
        ASSERT_TRUE(afk.setParam("low_frequency", frequency)) << period;
        EXPECT_EQ(sensor.field("afk/filter_period", "max_cutoff_period"), period);
    }
}

// Two tools share one controller and are used from three threads, counting the main one. The rate
// tool is itself called from two of them, so both its own state and the register access are
// exercised.
TEST(ToolThreads, ParametersMayBeSetFromSeveralThreads) {
    SimSensor sensor(SimSensor::Imx636);
    Imx636EventRateControl erc(sensor.controller());
    Imx636ROI roi(sensor.controller());
    ASSERT_TRUE(roi.setParam("enable", true));
    std::thread rate([&] {
        for (int k = 0; k < 200; ++k) {
            // k stays below 200, so each rate is inside the range and must be accepted whatever
            // the other threads are doing.
            EXPECT_TRUE(erc.setParam("max_event_rate", k % 300));
            // Sets the limit to the registered maximum again and again, so it competes with the
            // setters without ever making one of the rates invalid.
            erc.setMaxLimitEventRate(320);
            int v = 0;
            EXPECT_TRUE(erc.getParam("max_event_rate", v));
        }
    });
    std::thread window([&] {
        for (int k = 0; k < 50; ++k) {
            // Each call changes the window while it is applied, so the masks are rewritten as the
            // other threads write rate control registers.
            EXPECT_TRUE(roi.setParam("x", k));
            int v = 0;
            EXPECT_TRUE(roi.getParam("x_width", v));
        }
    });
    for (int k = 0; k < 100; ++k) EXPECT_TRUE(erc.setParam("enable", k % 2 == 0));
    // Both threads use locals of this test by reference, so they must be joined before it ends.
    // The mask checks below also need the last window to be complete.
    rate.join();
    window.join();
    // The last window starts at column 49: the columns before it are disabled.
    EXPECT_EQ(sensor.field("roi/td_roi_x00", "effective"), 0xFFFFFFFFu);
    // Column 49 is bit 17 of the second register, because 49 - 32 = 17. Bits 0 to 16 are set for
    // columns 32 to 48, which gives 0x0001FFFF.
    EXPECT_EQ(sensor.field("roi/td_roi_x01", "effective"), 0x0001FFFFu);
    EXPECT_EQ(sensor.field("roi/td_roi_x02", "effective"), 0u);
}

}  // namespace
}  // namespace quorvex::test
