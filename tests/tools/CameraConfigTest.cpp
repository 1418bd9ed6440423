// Tool look-up and the camera configuration file of DvsCamera.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <variant>

#include <nlohmann/json.hpp>

#include "AllTools.h"
#include "TestPaths.h"
#include "TestSupport.h"
#include "camera/CameraToolConfig.h"
#include "quorvex/DvsCamera.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/hal/tools/CameraToolBasePrivate.h"

namespace quorvex::test {
namespace {

using nlohmann::json;

// A camera that is nothing but its tool map.
class TestCamera : public DvsCamera {
public:
    TestCamera() : DvsCamera(CameraDescription{"CONFIG-TEST"}) {}
    void addTool(std::shared_ptr<CameraTool> tool) {
        // The type is read first because the next line moves the pointer away. A second tool of
        // the same type replaces the first, as the map holds one tool per type.
        const ToolType type = tool->getToolInfo().type;
        tools_[type] = std::move(tool);
    }

    // The overrides from here down are inert stubs with fixed answers. Look-up, export and import
    // are exercised through the tool map alone, so no stream or recording has to exist.
    bool isConnected() const override { return true; }
    uint32_t addEventsStreamHandleCallback(EventsCallback) override { return 0; }
    bool removeEventsStreamHandleCallback(uint32_t) override { return false; }
    uint32_t addTriggerInCallback(TriggerInCallback) override { return 0; }
    bool removeTriggerInCallback(uint32_t) override { return false; }
    bool getNextBatch(std::vector<Event2D>&) override { return false; }
    void setBatchEventsNum(uint64_t) override {}
    void setBatchEventsTime(uint64_t) override {}
    int start() override { return 0; }
    int stop() override { return 0; }
    int startRecording(std::string) override { return -1; }
    int stopRecording() override { return 0; }
    uint16_t getWidth() override { return 1280; }
    uint16_t getHeight() override { return 720; }

private:
    int init() override { return 0; }
};

// A camera with the seven tools of one sensor over a simulated device.
struct SimCamera {
    explicit SimCamera(SimSensor::Kind kind) : sensor(kind) {
        // Every kind other than Imx636 gets the Genx320 prefix, so only these two kinds fit here;
        // SimSensor::Board would end up with Genx320 tools.
        const std::string prefix = kind == SimSensor::Imx636 ? "Imx636" : "Genx320";
        // This insertion order differs on purpose from the order the look-up test expects (Sync is
        // added last here but listed third there), so that test sees the order of the camera's
        // tool map and not the order of these calls.
        for (const char* tool :
             {"Biases", "TriggerIn", "AntiFlicker", "EventRateControl", "EventTrailFilter", "ROI", "Sync"})
            camera.addTool(toolClass(prefix + tool).make(sensor.controller()));
    }
    // Declared before the camera because the constructor body takes the controller from it, and
    // because members are destroyed in reverse order: the camera drops its tools before the
    // simulated sensor goes.
    SimSensor sensor;
    TestCamera camera;
};

// A tool whose parameters and answers a test chooses, and which records every setter call.
class FakeTool : public CameraToolBasePrivate {
public:
    using Value = std::variant<int, float, bool, std::string>;
    // The form names the setParam overload that was called ("int", "float", "bool", "string" or
    // "chars"), so a test can check which overload was chosen as well as the value that arrived.
    struct Call {
        std::string form, name;
        Value value;
    };

    FakeTool(ToolType type, std::string name) : type_(type), name_(std::move(name)) {}

    // Declares a parameter of the given type and optionally gives it an answer. The two are
    // independent: the value's own variant alternative decides which getter succeeds, and a
    // parameter without a value is listed in the tool info while all its getters fail. An Enum
    // parameter takes its value as a string.
    void add(const std::string& name, ToolParameterType type, std::optional<Value> value = std::nullopt) {
        switch (type) {
            case ToolParameterType::Int:
                addRegister2Map(FullParamteterInfo(name, "fake", type, IntParameterInfo{}));
                break;
            case ToolParameterType::Float:
                addRegister2Map(FullParamteterInfo(name, "fake", type, FloatParameterInfo{}));
                break;
            case ToolParameterType::Bool:
                addRegister2Map(FullParamteterInfo(name, "fake", type, BoolParameterInfo{}));
                break;
            case ToolParameterType::Enum:
                addRegister2Map(FullParamteterInfo(name, "fake", type, EnumParameterInfo{}));
                break;
            case ToolParameterType::String:
                addRegister2Map(FullParamteterInfo(name, "fake", type, StringParameterInfo{}));
                break;
        }
        if (value) values_[name] = *value;
    }

    // The names come from the registrations made by add(), so a parameter shows up here even if it
    // has no value to read.
    ToolInfo getToolInfo() const override { return ToolInfo{type_, name_, registeredNames(), "fake"}; }

    using CameraTool::setParam;
    // The getters differ only in the variant alternative they ask for, which get() deduces from
    // the type of the output argument.
    bool getParam(std::string name, std::string& v) override { return get(name, v); }
    bool getParam(std::string name, bool& v) override { return get(name, v); }
    bool getParam(std::string name, float& v) override { return get(name, v); }
    bool getParam(std::string name, int& v) override { return get(name, v); }
    bool setParam(std::string name, const std::string& v) override { return record("string", name, v); }
    // Recorded under its own form so that it can be told apart from the std::string overload. The
    // explicit std::string keeps the text: under older variant rules a raw pointer would convert
    // to the bool alternative.
    bool setParam(std::string name, const char* v) override { return record("chars", name, std::string(v)); }
    bool setParam(std::string name, const bool v) override { return record("bool", name, v); }
    bool setParam(std::string name, const float v) override { return record("float", name, v); }
    bool setParam(std::string name, const int& v) override { return record("int", name, v); }

    // Kept in call order, which the import tests rely on to check the sequence of the setters.
    std::vector<Call> calls;
    std::string throw_on;  ///< the setter of this parameter throws

private:
    template <typename T>
    bool get(const std::string& name, T& out) {
        const auto it = values_.find(name);
        // There is no conversion between types: an int value is not readable as float. On an
        // unknown name or another type the output argument is left untouched.
        if (it == values_.end() || !std::holds_alternative<T>(it->second)) return false;
        out = std::get<T>(it->second);
        return true;
    }
    bool record(const char* form, const std::string& name, Value v) {
        // The throw comes before the recording, so a failed call leaves no entry in calls. The
        // value is still the caller's to log, as nothing has been stored.
        if (name == throw_on) throw std::runtime_error("device on fire");
        calls.push_back({form, name, std::move(v)});
        return true;
    }

    ToolType type_;
    std::string name_;
    std::map<std::string, Value> values_;
};

// ---------------------------------------------------------------------------------------------
// Look-up

TEST(ToolLookup, FindsToolsByTypeAndByExactName) {
    SimCamera cam(SimSensor::Imx636);
    const auto infos = cam.camera.getAllToolsInfo();
    std::vector<std::string> names;
    for (const auto& info : infos) names.push_back(info.name);
    // The list follows the map keyed by tool type, not the order in which SimCamera added the
    // tools.
    EXPECT_EQ(names, (std::vector<std::string>{"Biases", "TriggerIn", "Sync", "AntiFlicker",
                                               "EventTrailFilter", "EventRateControl", "ROI"}));

    EXPECT_EQ(cam.camera.getToolInfo(ToolType::ROI).description, "ROI of DVS cameras with IMX636 sensor");
    EXPECT_EQ(cam.camera.getTool("Biases"), cam.camera.getTool(ToolType::Biases));
    ASSERT_NE(cam.camera.getTool("Biases"), nullptr);

    LogCapture capture;
    // Name look-up is case-sensitive, so "biases" misses the tool called "Biases". The camera has
    // no ApsCtrl tool either, and both misses must give null without a log line.
    EXPECT_EQ(cam.camera.getTool("biases"), nullptr);
    EXPECT_EQ(cam.camera.getTool("ApsCtrl"), nullptr);
    EXPECT_TRUE(capture.records().empty()) << "a name that finds nothing is not reported";

    // Look-up by type treats the same miss differently: it also returns null, but it logs an
    // error.
    EXPECT_EQ(cam.camera.getTool(ToolType::ApsCtrl), nullptr);
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Tool not found"));
    // Without this the last check of the test would pass on the line that getTool logged, and
    // would say nothing about getToolInfo, which has to log as well as throw.
    capture.clear();
    try {
        cam.camera.getToolInfo(ToolType::ApsCtrl);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tool not found");
    }
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Tool not found"));
}

TEST(ToolLookup, CameraWithoutToolsExportsNullAndSkipsEveryToolOnImport) {
    TempDir dir;
    TestCamera camera;
    EXPECT_TRUE(camera.getAllToolsInfo().empty());
    EXPECT_THROW(camera.getToolInfo(ToolType::Biases), std::runtime_error);
    ASSERT_TRUE(camera.exportCameraConfigParams(dir.file("none.json")));
    // With no tool nothing is ever put into the JSON value, and a default nlohmann::json value is
    // null, not an empty object.
    EXPECT_EQ(readFile(dir.file("none.json")), "null");

    writeFile(dir.file("some.json"), R"({"Biases": {"bias_fo": 1}, "ROI": {}})");
    LogCapture capture;
    // A tool in the file that the camera lacks is skipped with a warning and does not fail the
    // import, so the result is true although nothing was set.
    EXPECT_TRUE(camera.loadCameraConfigParams(dir.file("some.json")));
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "Tool not found: Biases, skipping..."));
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "Tool not found: ROI, skipping..."));
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Configuration applied from "));
}

// ---------------------------------------------------------------------------------------------
// Export

TEST(ConfigExport, SingleRateControlToolIsWrittenAsDocumented) {
    TempDir dir;
    SimSensor sensor(SimSensor::Genx320);
    TestCamera camera;
    auto erc = std::make_shared<Genx320EventRateControl>(sensor.controller());
    ASSERT_TRUE(erc->setParam("max_event_rate", 320));
    camera.addTool(erc);
    LogCapture capture;
    const std::string path = dir.file("erc.json");
    ASSERT_TRUE(camera.exportCameraConfigParams(path));
    // The text is compared byte for byte, which fixes the layout: an indent of four blanks, keys
    // in name order and no newline at the end.
    EXPECT_EQ(readFile(path),
              "{\n"
              "    \"EventRateControl\": {\n"
              "        \"enable\": false,\n"
              "        \"max_event_rate\": 320\n"
              "    }\n"
              "}");
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Parameters saved to " + path));
}

TEST(ConfigExport, FreshImx636CameraWritesItsResetValuesInNameOrder) {
    TempDir dir;
    SimCamera cam(SimSensor::Imx636);
    const std::string path = dir.file("imx636.json");
    ASSERT_TRUE(cam.camera.exportCameraConfigParams(path));
    // The frequencies are floats widened to double, hence digits such as 520.8333129882813. Tools
    // and parameters are sorted by name, and a tool with nothing to write still appears as an
    // empty object, as Sync does. A changed reset value in the register table or a changed
    // conversion in a tool shows up here.
    EXPECT_EQ(readFile(path), R"({
    "AntiFlicker": {
        "enable": false,
        "high_frequency": 520.8333129882813,
        "low_frequency": 50.08012771606445,
        "start_threshold": 6,
        "stop_threshold": 4
    },
    "Biases": {
        "bias_diff": 77,
        "bias_diff_off": 0,
        "bias_diff_on": 0,
        "bias_fo": 0,
        "bias_hpf": 0,
        "bias_refr": 20
    },
    "EventRateControl": {
        "enable": false,
        "max_event_rate": 5
    },
    "EventTrailFilter": {
        "enable": false,
        "threshold": 10000
    },
    "ROI": {
        "enable": false,
        "x": 0,
        "x_width": 1280,
        "y": 0,
        "y_height": 720
    },
    "Sync": {},
    "TriggerIn": {
        "enable": false
    }
})");
}

TEST(ConfigExport, ValuesOfEveryTypeAndWhatCannotBeWritten) {
    TempDir dir;
    auto fake = std::make_shared<FakeTool>(ToolType::AntiFlicker, "Fake");
    fake->add("float_tenth", ToolParameterType::Float, 0.1f);
    fake->add("float_two", ToolParameterType::Float, 2.0f);
    fake->add("float_big", ToolParameterType::Float, 3.0e38f);
    // JSON has no way to write NaN, so this parameter must be left out with a warning instead of
    // being written as something an import could not read back.
    fake->add("float_nan", ToolParameterType::Float, std::numeric_limits<float>::quiet_NaN());
    fake->add("int_negative", ToolParameterType::Int, -7);
    fake->add("bool_true", ToolParameterType::Bool, true);
    // Quotes, the backslash and the newline must come out escaped, while the two-byte UTF-8
    // characters must pass through unchanged.
    fake->add("text", ToolParameterType::String, std::string("a \"quoted\"\\ line\nand \xC3\xA9t\xC3\xA9"));
    // The byte 0xFF cannot occur in UTF-8, so the string cannot be written as JSON text. It must
    // cost only this one parameter and not the whole export.
    fake->add("text_broken", ToolParameterType::String, std::string("bad \xFF byte"));
    fake->add("unreadable", ToolParameterType::Int);  // its getter fails
    // Its getter would succeed, yet the expected text has no "choice" entry: enum parameters are
    // not exported.
    fake->add("choice", ToolParameterType::Enum, std::string("A"));
    // Checks that a tool with nothing but an enum is kept as an empty object and does not vanish
    // from the file.
    auto enums_only = std::make_shared<FakeTool>(ToolType::Sync, "Sync");
    enums_only->add("mode", ToolParameterType::Enum, std::string("master"));
    TestCamera camera;
    camera.addTool(fake);
    camera.addTool(enums_only);

    LogCapture capture;
    const std::string path = dir.file("fake.json");
    ASSERT_TRUE(camera.exportCameraConfigParams(path));
    // Of the ten parameters six are written. The float 2 appears as 2.0, and that matters on the
    // way back: the import picks the setter from the JSON number type, so a plain 2 would go to
    // the int setter. The float 0.1f shows its exact widened value, 0.10000000149011612.
    EXPECT_EQ(readFile(path),
              "{\n"
              "    \"Fake\": {\n"
              "        \"bool_true\": true,\n"
              "        \"float_big\": 3.0000000054977558e+38,\n"
              "        \"float_tenth\": 0.10000000149011612,\n"
              "        \"float_two\": 2.0,\n"
              "        \"int_negative\": -7,\n"
              "        \"text\": \"a \\\"quoted\\\"\\\\ line\\nand \xC3\xA9t\xC3\xA9\"\n"
              "    },\n"
              "    \"Sync\": {}\n"
              "}");
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "Failed to read Fake.unreadable, left out"));
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "Fake.float_nan is not a finite number"));
    EXPECT_TRUE(
        capture.contains(LogLevelType::Warning, "Fake.text_broken is not valid UTF-8 text, left out"));
}

TEST(ConfigExport, UnwritablePathIsAnError) {
    TempDir dir;
    SimCamera cam(SimSensor::Genx320);
    // The first path is an existing directory, the second lies in folders that do not exist. The
    // export must not create them.
    for (const std::string& path : {dir.path().string(), dir.file("missing/folder/c.json")}) {
        // A new capture for each path, so the second check cannot be met by the line logged for
        // the first.
        LogCapture capture;
        EXPECT_FALSE(cam.camera.exportCameraConfigParams(path)) << path;
        EXPECT_TRUE(capture.contains(LogLevelType::Error, "Failed to open " + path + " file for writing."));
    }
}

// ---------------------------------------------------------------------------------------------
// Import

// Sets every exported parameter of a camera away from its reset value.
void tune(TestCamera& camera) {
    // The named tool must exist in the camera. ASSERT_TRUE returns from this lambda only, so a
    // refused value is recorded as a failure while the later settings are still made.
    auto set = [&](const char* tool, const char* param, auto value) {
        ASSERT_TRUE(camera.getTool(tool)->setParam(param, value)) << tool << "." << param;
    };
    const auto biases = camera.getToolInfo(ToolType::Biases).parameter_names;
    // Gives 10, 17, 24 and so on. The values are all different, so two biases swapped by the
    // export or import would be noticed. The cast selects the int setter, since the arithmetic on
    // k yields a size_t.
    for (size_t k = 0; k < biases.size(); ++k) set("Biases", biases[k].c_str(), static_cast<int>(10 + 7 * k));
    set("TriggerIn", "enable", true);
    set("AntiFlicker", "enable", true);
    set("AntiFlicker", "low_frequency", 100.0f);
    set("AntiFlicker", "high_frequency", 200.0f);
    set("AntiFlicker", "start_threshold", 3);
    set("EventRateControl", "max_event_rate", 40);
    set("EventRateControl", "enable", true);
    set("EventTrailFilter", "threshold", 2500);
    set("EventTrailFilter", "enable", true);
    set("ROI", "x", 40);
    set("ROI", "y", 30);
    set("ROI", "x_width", 100);
    set("ROI", "y_height", 50);
    set("ROI", "enable", true);
}

// The parameter is the sensor kind, so one test body covers both tool families.
class ConfigRoundTrip : public ::testing::TestWithParam<SimSensor::Kind> {};

TEST_P(ConfigRoundTrip, ExportImportExportIsIdenticalAndCarriesTheRegisters) {
    TempDir dir;
    SimCamera tuned(GetParam());
    tune(tuned.camera);
    const std::string first = dir.file("first.json"), second = dir.file("second.json"),
                      third = dir.file("third.json");
    ASSERT_TRUE(tuned.camera.exportCameraConfigParams(first));

    // Into the same camera: nothing changes.
    const auto before = tuned.sensor.snapshot();
    // Each value is written back over itself, through the same conversions that produced the file.
    // A value that does not survive the trip from register to parameter and back would show as a
    // changed register.
    ASSERT_TRUE(tuned.camera.loadCameraConfigParams(first));
    EXPECT_TRUE(changedRegisters(before, tuned.sensor.snapshot()).empty());
    ASSERT_TRUE(tuned.camera.exportCameraConfigParams(second));
    EXPECT_EQ(readFile(second), readFile(first));

    // Into a fresh camera: its device ends up as the tuned one's.
    SimCamera fresh(GetParam());
    ASSERT_TRUE(fresh.camera.loadCameraConfigParams(first));
    ASSERT_TRUE(fresh.camera.exportCameraConfigParams(third));
    EXPECT_EQ(readFile(third), readFile(first));
    // Equal files prove only that the exported parameters agree. Comparing the two devices also
    // catches register contents that no exported parameter reports.
    const auto changed = changedRegisters(tuned.sensor.snapshot(), fresh.sensor.snapshot());
    // The streamed message is evaluated only when the expectation fails, so begin() is not
    // dereferenced on an empty map.
    EXPECT_TRUE(changed.empty()) << changed.size() << " registers differ, e.g. " << changed.begin()->first;
}

INSTANTIATE_TEST_SUITE_P(BothSensors, ConfigRoundTrip,
                         ::testing::Values(SimSensor::Imx636, SimSensor::Genx320), [](const auto& param) {
                             // The returned text becomes the end of the test name, which
                             // GoogleTest limits to letters, digits and underscores.
                             return param.param == SimSensor::Imx636 ? "Imx636" : "Genx320";
                         });

TEST(ConfigImport, ChangesTheRegistersOfTheEditedValuesOnly) {
    TempDir dir;
    SimCamera cam(SimSensor::Imx636);
    const std::string path = dir.file("edited.json");
    ASSERT_TRUE(cam.camera.exportCameraConfigParams(path));
    // Starting from a real export means the file holds every parameter, and just the four edited
    // below differ from what the device already has.
    json config = json::parse(readFile(path));
    config["Biases"]["bias_fo"] = 120;
    config["EventRateControl"]["max_event_rate"] = 50;
    config["TriggerIn"]["enable"] = true;
    config["AntiFlicker"]["low_frequency"] = 100.0;
    writeFile(path, config.dump(4));

    const auto before = cam.sensor.snapshot();
    ASSERT_TRUE(cam.camera.loadCameraConfigParams(path));
    const auto changed = changedRegisters(before, cam.sensor.snapshot());
    std::vector<std::string> names;
    for (const auto& entry : changed) names.push_back(entry.first);
    // The import goes through all values in the file, but writing an unchanged value must leave
    // its register as it was, so exactly four registers may differ.
    EXPECT_EQ(names, (std::vector<std::string>{"afk/filter_period", "bias/bias_fo", "edf/trigger_in",
                                               "erc/td_target_event_rate"}));
    EXPECT_EQ(cam.sensor.field("bias/bias_fo", "idac_ctl"), 120u);
    // The rest of the register is checked as well: setting idac_ctl must not disturb the
    // neighbouring bits.
    EXPECT_EQ(cam.sensor.field("bias/bias_fo", "Reserved_27_8"), 0x3A1E8u);
    // The parameter is scaled by 200 on its way to the register, so 50 becomes 10000.
    EXPECT_EQ(cam.sensor.field("erc/td_target_event_rate", "target_event_rate"), 50u * 200u);
    EXPECT_EQ(cam.sensor.field("edf/trigger_in", "trigger_in_en"), 1u);
    // Both limits share one register. The numbers agree with 1000000 / (128 * frequency): 78.125
    // for the new 100.0, held as 78, and 15 for the exported 520.83, which was not edited and must
    // therefore keep its field.
    EXPECT_EQ(cam.sensor.field("afk/filter_period", "max_cutoff_period"), 78u);
    EXPECT_EQ(cam.sensor.field("afk/filter_period", "min_cutoff_period"), 15u);
}

TEST(ConfigImport, TheJsonTypeChoosesTheSetterInNameOrder) {
    TempDir dir;
    auto fake = std::make_shared<FakeTool>(ToolType::Biases, "Fake");
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
        fake->add(name, ToolParameterType::Int);  // the declared type does not choose the setter
    TestCamera camera;
    camera.addTool(fake);
    const std::string path = dir.file("types.json");
    // The keys are shuffled in the file, yet the calls are expected from a to i, because
    // nlohmann::json keeps the keys of an object sorted. The notation decides the type: 7 is an
    // integer, while 7.0 and 1e2 are floating-point although their values are whole. The entries g
    // and h are the largest and the smallest int and must still be accepted.
    writeFile(path, R"({"Fake": {"f": -3, "e": 1e2, "d": true, "c": "7", "b": 7.0, "a": 7,
                                 "g": 2147483647, "h": -2147483648, "i": 0.1}})");
    LogCapture capture;
    ASSERT_TRUE(camera.loadCameraConfigParams(path));
    using V = FakeTool::Value;
    // Form, name and value of each expected setter call. The smallest int is written through a
    // long long because 2147483648 does not fit an int before the minus sign is applied.
    const std::vector<std::tuple<std::string, std::string, V>> want{
        {"int", "a", 7},
        {"float", "b", 7.0f},
        {"string", "c", std::string("7")},
        {"bool", "d", true},
        {"float", "e", 100.0f},
        {"int", "f", -3},
        {"int", "g", 2147483647},
        {"int", "h", static_cast<int>(-2147483648LL)},
        {"float", "i", 0.1f}};
    // An ASSERT, since the loop below indexes calls with the positions of want and must not run
    // past its end.
    ASSERT_EQ(fake->calls.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(fake->calls[k].form, std::get<0>(want[k])) << k;
        EXPECT_EQ(fake->calls[k].name, std::get<1>(want[k])) << k;
        // Variants compare equal only if they hold the same alternative, so 7 and 7.0f would
        // differ here even though the numbers match.
        EXPECT_EQ(fake->calls[k].value, std::get<2>(want[k])) << k;
    }
    // The log shows the value as JSON text, so 7.0 keeps its fraction and the string "7" keeps its
    // quotes, which makes the three kinds distinguishable in the log.
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Set Fake.a = 7"));
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Set Fake.b = 7.0"));
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Set Fake.c = \"7\""));
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Configuration applied from " + path));
}

TEST(ConfigImport, AThrowingSetterIsLoggedAndTheOthersStillApply) {
    TempDir dir;
    auto fake = std::make_shared<FakeTool>(ToolType::Biases, "Fake");
    for (const char* name : {"a", "b", "c"}) fake->add(name, ToolParameterType::Int);
    fake->throw_on = "b";
    TestCamera camera;
    camera.addTool(fake);
    const std::string path = dir.file("throw.json");
    writeFile(path, R"({"Fake": {"a": 1, "b": 2, "c": 3}})");
    LogCapture capture;
    // The exception must not leave the import. It turns the result to false, and the loop goes on
    // with the next parameter.
    EXPECT_FALSE(camera.loadCameraConfigParams(path));
    // Two and not three, because FakeTool throws before it records: the call for b leaves no
    // entry.
    ASSERT_EQ(fake->calls.size(), 2u);
    EXPECT_EQ(fake->calls[0].name, "a");
    EXPECT_EQ(fake->calls[1].name, "c");
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Failed to set Fake.b: device on fire"));
}

// One bad or odd file: what it is, what the import answers and logs, and what it may change.
struct BadFile {
    // Also used as the test name, so it must be unique and made of letters, digits or underscores.
    // The labels "Missing" and "Directory" additionally select how the test body sets up the path.
    std::string label;
    std::string text;  ///< the file's content (unused for the missing file and the directory)
    // The expected return value of the import, which can be true even when a warning is logged.
    bool result;
    LogLevelType level;
    std::string log;  ///< a piece of the line that explains it ("<path>" is replaced)
    // Maps fields of the register bias/bias_fo to their values after the import. If it is not
    // empty, that register must be the only one that changed.
    std::map<std::string, uint32_t> bias_fo_after;  ///< empty: no register changes
};

// Unparsable files and values that are refused or out of range give false; unknown tools and null,
// array or object values are skipped and leave the result true. Iterating an array yields its
// indices as keys, so [1, 2] looks for a tool "0" and [90] for a parameter "0", while a bare
// number has an empty key. In BeyondInt32, 4294967396 is 2^32 + 100; in BelowInt32, -4294967196 is
// -2^32 + 100, so its low 32 bits are 100 as well. For a duplicate key the last value wins, and
// parsing stops after the first complete JSON value.
const std::vector<BadFile> kBadFiles{
    {"Missing", "", false, LogLevelType::Error, "Failed to open config file: <path>", {}},
    {"Directory", "", false, LogLevelType::Error, "Failed to open config file: <path>", {}},
    {"Empty", "", false, LogLevelType::Error, "is not valid JSON", {}},
    {"NotJson", "Biases = 3", false, LogLevelType::Error, "is not valid JSON", {}},
    {"Truncated", R"({"Biases": {"bias_fo": 90)", false, LogLevelType::Error, "is not valid JSON", {}},
    {"Comment",
     "{/* c */ \"Biases\": {\"bias_fo\": 90}}",
     false,
     LogLevelType::Error,
     "is not valid JSON",
     {}},
    {"InvalidUtf8", "{\"Bi\xFF\": {}}", false, LogLevelType::Error, "is not valid JSON", {}},
    {"RootArray", "[1, 2]", true, LogLevelType::Warning, "Tool not found: 0, skipping...", {}},
    {"RootNull", "null", true, LogLevelType::Warning, "the root is null, not an object", {}},
    {"RootNumber", "42", true, LogLevelType::Warning, "Tool not found: , skipping...", {}},
    {"ToolIsNumber",
     R"({"Biases": 5})",
     false,
     LogLevelType::Warning,
     "the parameters of Biases are number",
     {}},
    {"ToolIsArray",
     R"({"Biases": [90]})",
     false,
     LogLevelType::Warning,
     "Value rejected by Biases.0: 90",
     {}},
    {"ToolIsNull",
     R"({"Biases": null})",
     true,
     LogLevelType::Warning,
     "the parameters of Biases are null",
     {}},
    {"UnknownTool",
     R"({"Lens": {"focus": 3}, "Biases": {"bias_fo": 90}})",
     true,
     LogLevelType::Warning,
     "Tool not found: Lens, skipping...",
     {{"idac_ctl", 90}}},
    {"ToolNameCase",
     R"({"biases": {"bias_fo": 90}})",
     true,
     LogLevelType::Warning,
     "Tool not found: biases, skipping...",
     {}},
    {"FormatInName",
     R"({"%s%n%s": {"x": 1}})",
     true,
     LogLevelType::Warning,
     "Tool not found: %s%n%s, skipping...",
     {}},
    {"UnknownParameter",
     R"({"Biases": {"bias_xx": 1, "bias_fo": 90}})",
     false,
     LogLevelType::Warning,
     "Value rejected by Biases.bias_xx: 1",
     {{"idac_ctl", 90}}},
    {"StringForInt",
     R"({"Biases": {"bias_fo": "90"}})",
     false,
     LogLevelType::Warning,
     "Value rejected by Biases.bias_fo: \"90\"",
     {}},
    {"FloatForInt",
     R"({"Biases": {"bias_fo": 90.0}})",
     false,
     LogLevelType::Warning,
     "Value rejected by Biases.bias_fo: 90.0",
     {}},
    {"NullValue",
     R"({"Biases": {"bias_fo": null}})",
     true,
     LogLevelType::Warning,
     "Unsupported parameter type for Biases.bias_fo, skipped.",
     {}},
    {"ArrayValue",
     R"({"Biases": {"bias_fo": [90]}})",
     true,
     LogLevelType::Warning,
     "Unsupported parameter type for Biases.bias_fo, skipped.",
     {}},
    {"ObjectValue",
     R"({"Biases": {"bias_fo": {"v": 90}}})",
     true,
     LogLevelType::Warning,
     "Unsupported parameter type for Biases.bias_fo, skipped.",
     {}},
    {"OutOfToolRange",
     R"({"Biases": {"bias_fo": 256}})",
     false,
     LogLevelType::Warning,
     "Value rejected by Biases.bias_fo: 256",
     {}},
    // Its low 32 bits (100) would be a valid bias: it must not be cut down to them.
    {"BeyondInt32",
     R"({"Biases": {"bias_fo": 4294967396}})",
     false,
     LogLevelType::Warning,
     "Value out of range for Biases.bias_fo: 4294967396, skipped.",
     {}},
    {"BelowInt32",
     R"({"Biases": {"bias_fo": -4294967196}})",
     false,
     LogLevelType::Warning,
     "Value out of range for Biases.bias_fo: -4294967196, skipped.",
     {}},
    {"BeyondFloat",
     R"({"AntiFlicker": {"low_frequency": 1e300}})",
     false,
     LogLevelType::Warning,
     "Value out of range for AntiFlicker.low_frequency",
     {}},
    {"DuplicateKey",
     R"({"Biases": {"bias_fo": 10, "bias_fo": 90}})",
     true,
     LogLevelType::Info,
     "Set Biases.bias_fo = 90",
     {{"idac_ctl", 90}}},
    {"TextAfterTheValue",
     R"({"Biases": {"bias_fo": 90}} and then {"Biases": {"bias_fo": 1}})",
     true,
     LogLevelType::Info,
     "Configuration applied from <path>",
     {{"idac_ctl", 90}}},
};

// GoogleTest finds this by argument-dependent look-up and prints the label in its messages instead
// of a byte dump of the struct.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.label; }

class ConfigImportBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(ConfigImportBadFile, GivesTheSpecifiedResultAndAClearLogLine) {
    const BadFile& c = GetParam();
    TempDir dir;
    SimCamera cam(SimSensor::Imx636);
    std::string path = dir.file("config.json");
    // For "Directory" the path is the temporary folder itself; for "Missing" the file is simply
    // never written. All other rows get their text written out.
    if (c.label == "Directory")
        path = dir.path().string();
    else if (c.label != "Missing")
        writeFile(path, c.text);

    // Taken after the camera is built, so that only the effects of the import are compared.
    const auto before = cam.sensor.snapshot();
    LogCapture capture;
    EXPECT_EQ(cam.camera.loadCameraConfigParams(path), c.result);
    std::string log = c.log;
    // 6 is the length of "<path>". The real path is known only at run time because each test has
    // its own folder. Just the first occurrence is replaced, so a row may use the marker once.
    if (const auto at = log.find("<path>"); at != std::string::npos) log.replace(at, 6, path);
    EXPECT_TRUE(capture.contains(c.level, log)) << "no line with: " << log;

    const auto changed = changedRegisters(before, cam.sensor.snapshot());
    if (c.bias_fo_after.empty()) {
        // As the message is built only on failure, begin() is reached only when the map has an
        // entry.
        EXPECT_TRUE(changed.empty()) << changed.begin()->first << " changed";
    } else {
        // Must be an ASSERT: the next line dereferences begin(), which needs an entry.
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed.begin()->first, "bias/bias_fo");
        for (const auto& [field, value] : c.bias_fo_after)
            EXPECT_EQ(cam.sensor.field("bias/bias_fo", field), value);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigImportBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& param) { return param.param.label; });

TEST(ConfigImport, ARejectedValueFailsTheImportButTheOthersApply) {
    TempDir dir;
    SimCamera cam(SimSensor::Genx320);
    const std::string path = dir.file("partial.json");
    // The refused 300 comes first in name order, both within Biases and ahead of EventRateControl,
    // so the two good values show that the import carries on after a rejection in the same tool
    // and in the next one.
    writeFile(path, R"({"Biases": {"bias_diff_lv0": 300, "bias_fo_hv0": 90},
                        "EventRateControl": {"max_event_rate": 10}})");
    LogCapture capture;
    EXPECT_FALSE(cam.camera.loadCameraConfigParams(path));
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "Value rejected by Biases.bias_diff_lv0: 300"));
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, "Some values of " + path + " were not applied"));
    // The refused bias keeps the value the fresh device had; 300 is neither clamped nor cut down
    // to the width of the field.
    EXPECT_EQ(cam.sensor.field("bias/bias_diff_lv0", "bias_ctl"), 51u);
    EXPECT_EQ(cam.sensor.field("bias/bias_fo_hv0", "bias_ctl"), 90u);
    // The parameter 10 scaled by 200, the same factor as on the Imx636, though in a differently
    // named register.
    EXPECT_EQ(cam.sensor.field("erc/td_target_event_count", "target_event_count"), 2000u);
}

// A file beyond the bound is refused before it is parsed: nothing is set.
TEST(ConfigImport, AFileBeyondTheBoundIsRefusedAtOnce) {
    TempDir dir;
    SimCamera cam(SimSensor::Imx636);
    const std::string path = dir.file("huge.json");
    // Valid JSON that sets a bias, padded with blanks to one byte beyond the bound.
    const std::string head = R"({"Biases": {"bias_fo": 90})";
    // The length is head.size() plus (bound + 1 - head.size() - 1) blanks plus the closing brace,
    // which is bound + 1. The blanks sit before the last brace, so the file would be valid if it
    // were parsed, and size is the only reason to refuse it.
    writeFile(path, head + std::string(detail::kMaxConfigFileBytes + 1 - head.size() - 1, ' ') + "}");
    ASSERT_EQ(std::filesystem::file_size(path), detail::kMaxConfigFileBytes + 1);

    const auto before = cam.sensor.snapshot();
    LogCapture capture;
    EXPECT_FALSE(cam.camera.loadCameraConfigParams(path));
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Config file " + path + " is too large"));
    // No line about a set value at any level, which together with the unchanged registers shows
    // that the content was not applied.
    EXPECT_FALSE(capture.contains("Set "));
    EXPECT_TRUE(changedRegisters(before, cam.sensor.snapshot()).empty());

    // At the bound it is read.
    writeFile(path, head + std::string(detail::kMaxConfigFileBytes - head.size() - 1, ' ') + "}");
    // One blank fewer makes the file exactly as long as the bound, so the limit is inclusive, and
    // the bias it carries now reaches the register.
    EXPECT_TRUE(cam.camera.loadCameraConfigParams(path));
    EXPECT_EQ(cam.sensor.field("bias/bias_fo", "idac_ctl"), 90u);
}

// Thousands of unknown tools and parameters give a few dozen lines of each kind and one summary
// line per kind, and the values that are good are still applied.
TEST(ConfigImport, PerValueMessagesAreCappedWithASummary) {
    TempDir dir;
    SimCamera cam(SimSensor::Imx636);
    json config;
    // Has to be larger than the message cap, or there would be nothing to suppress and n - cap
    // below would wrap around, being unsigned.
    const size_t n = 3000;
    // Each round adds one unknown tool, one unknown bias, which the tool rejects, and one null
    // value for TriggerIn, which is skipped as unsupported.
    for (size_t k = 0; k < n; ++k) {
        config["Lens" + std::to_string(k)] = json::object();
        config["Biases"]["bias_x" + std::to_string(k)] = 1;
        config["TriggerIn"]["nothing" + std::to_string(k)] = nullptr;
    }
    config["Biases"]["bias_fo"] = 90;
    const std::string path = dir.file("flood.json");
    writeFile(path, config.dump());

    LogCapture capture;
    // False because of the rejected biases; the unknown tools and null values alone would have
    // left it true.
    EXPECT_FALSE(cam.camera.loadCameraConfigParams(path));
    EXPECT_EQ(cam.sensor.field("bias/bias_fo", "idac_ctl"), 90u);
    const size_t cap = detail::kMaxConfigMessagesPerKind;
    size_t tool_not_found = 0, rejected = 0;
    for (const auto& r : capture.records()) {
        // rfind with position 0 tests for a prefix. The summary lines begin with the path and only
        // quote these words further on, so they are not counted.
        if (r.text.rfind("Tool not found: ", 0) == 0) ++tool_not_found;
        if (r.text.rfind("Value rejected by ", 0) == 0) ++rejected;
    }
    EXPECT_EQ(tool_not_found, cap);
    EXPECT_EQ(rejected, cap);
    EXPECT_TRUE(capture.contains(
        LogLevelType::Warning, path + ": " + std::to_string(n - cap) + " more \"Tool not found\" messages"));
    // The 3000 null values count towards the same kind as the 3000 rejected biases, hence 2 * n.
    // Biases comes before TriggerIn in name order, so its rejections use up the whole cap, and the
    // null values appear only in the summary count.
    EXPECT_TRUE(capture.contains(LogLevelType::Warning, path + ": " + std::to_string(2 * n - cap) +
                                                            " more \"Value rejected\" messages"));
    // Two kinds at the cap make 2 * cap lines; the rest of the allowance leaves room for the
    // summaries and the few single lines.
    EXPECT_LT(capture.records().size(), 4 * cap) << "the log was flooded";
    // This closing line is logged even though the import returned false, so it does not mean that
    // every value was applied.
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Configuration applied from " + path));
}

}  // namespace
}  // namespace quorvex::test
