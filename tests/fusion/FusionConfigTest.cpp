// The fusion camera's configuration file: its six tools in name order, a round trip that changes
// nothing, and an edited value that changes exactly its registers.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FusionTestSupport.h"
#include "TestPaths.h"
#include "quorvex/RegisterTables.h"
#include "quorvex/hal/CameraTool.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

// Fixture that opens one simulated fusion camera per test and keeps a handle on the simulated
// device behind it, so a test can change settings through the camera and then compare the
// registers on the device itself.
class FusionConfig : public FusionFixture {
protected:
    void SetUp() override {
        FusionFixture::SetUp();
        camera_ = plugAndOpenFusion(manager_, SimCameraConfig::kessar("K1"), &device_);
        // A fatal failure here makes GoogleTest skip the test body, so the tests use camera_
        // without checking it again.
        ASSERT_NE(camera_, nullptr);
    }

    /// Every register value of both tables, by address.
    std::map<uint32_t, uint32_t> registers() {
        // The sensor table is read first and the board table merged over it; an address present in
        // both would keep the board's value.
        auto values = deviceRegisters(*device_, imx636RegisterTable, imx636RegisterTableCount);
        for (const auto& [address, value] :
             deviceRegisters(*device_, fusionBoardRegisterTable, fusionBoardRegisterTableCount))
            values[address] = value;
        return values;
    }

    TempDir dir_;
    DvsCameraManager manager_;
    std::shared_ptr<sim::SimDevice> device_;
    std::shared_ptr<FusionCamera> camera_;
};

TEST_F(FusionConfig, ExportImportExportIsByteIdentical) {
    const std::string saved = dir_.file("saved.json");
    ASSERT_TRUE(camera_->exportCameraConfigParams(saved));
    // The ordered variant keeps the keys as they stand in the file; plain nlohmann::json would
    // sort them itself and the order check below would prove nothing.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(readFile(saved));
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"AntiFlicker", "ApsCtrl", "Biases", "EventRateControl",
                                              "EventTrailFilter", "ROI"}));
    EXPECT_EQ(json["ApsCtrl"]["exposure_time"], 10'000);
    EXPECT_EQ(json["EventRateControl"]["max_event_rate"], 40);
    EXPECT_EQ(json["EventRateControl"]["enable"], true);

    const auto before = registers();
    // Capturing starts after the export, so the counts and the last record belong to the load
    // alone.
    LogCapture capture;
    ASSERT_TRUE(camera_->loadCameraConfigParams(saved));
    EXPECT_EQ(capture.count(LogLevelType::Warning) + capture.count(LogLevelType::Error), 0u);
    EXPECT_TRUE(capture.contains(LogLevelType::Info, "Configuration applied from " + saved));
    EXPECT_EQ(capture.records().back().source, "FusionCamera");
    EXPECT_EQ(registers(), before) << "the camera's own settings change no register";

    const std::string again = dir_.file("again.json");
    ASSERT_TRUE(camera_->exportCameraConfigParams(again));
    EXPECT_EQ(readFile(again), readFile(saved));
}

TEST_F(FusionConfig, AnEditedValueChangesExactlyItsRegisters) {
    struct Case {
        const char* tool;
        const char* parameter;
        int value;
        const RegisterInfo* table;
        uint32_t count;
        const char* reg;
    };
    // The cases cover both register tables, two on the board and one on the sensor.
    const Case cases[] = {
        {"ApsCtrl", "exposure_time", 20'000, fusionBoardRegisterTable, fusionBoardRegisterTableCount,
         "aps_shutter"},
        {"ApsCtrl", "gain", 17, fusionBoardRegisterTable, fusionBoardRegisterTableCount, "aps_gain_control"},
        {"Biases", "bias_fo", 40, imx636RegisterTable, imx636RegisterTableCount, "bias/bias_fo"},
    };
    const std::string saved = dir_.file("saved.json");
    ASSERT_TRUE(camera_->exportCameraConfigParams(saved));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + "." + c.parameter);
        // Each case starts again from the saved file, so the edited file differs from it in one
        // value only.
        nlohmann::ordered_json json = nlohmann::ordered_json::parse(readFile(saved));
        // Checked first because operator[] on a missing key would insert a null, which also
        // differs from the value, and the edit would then add a new key.
        ASSERT_TRUE(json[c.tool].contains(c.parameter));
        // An edit equal to the saved value would change no register and make the count of one
        // below fail for the wrong reason.
        ASSERT_NE(json[c.tool][c.parameter], c.value);
        json[c.tool][c.parameter] = c.value;
        const std::string edited = dir_.file("edited.json");
        writeFile(edited, json.dump(4));

        const auto before = registers();
        ASSERT_TRUE(camera_->loadCameraConfigParams(edited));
        const auto after = registers();
        const uint32_t address = addressOf(c.table, c.count, c.reg);
        ASSERT_NE(address, 0xFFFFFFFFu);
        // Holds the addresses whose value differs after the load. For the gain of 17 that must be
        // the single address of aps_gain_control.
        std::map<uint32_t, uint32_t> changed;
        for (const auto& [a, v] : after)
            if (before.at(a) != v) changed[a] = v;
        // Must be fatal, since begin() of an empty map may not be dereferenced on the next line.
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed.begin()->first, address);
        int read = -1;
        ASSERT_TRUE(camera_->getTool(c.tool)->getParam(c.parameter, read));
        EXPECT_EQ(read, c.value);

        // Back to the saved file: every register as before.
        ASSERT_TRUE(camera_->loadCameraConfigParams(saved));
        // This also gives the next case the same starting registers, so one edit cannot show up in
        // another's differences.
        EXPECT_EQ(registers(), before);
    }
}

}  // namespace
}  // namespace quorvex::test
