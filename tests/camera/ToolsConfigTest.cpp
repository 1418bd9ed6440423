// Tool look-ups and the configuration file over an opened camera.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CameraTestSupport.h"
#include "TestPaths.h"
#include "quorvex/RegisterTables.h"
#include "quorvex/hal/CameraTool.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

using CameraTools = CameraFixture;

/// Every Int and Bool parameter value of every tool, keyed "Tool.param".
std::map<std::string, std::string> snapshot(DvsCamera& camera) {
    std::map<std::string, std::string> values;
    // Keys join the tool and parameter name, so equal parameter names in two tools stay apart.
    // Parameters of other types are left out, and a comparison of two snapshots says nothing about
    // them.
    for (const ToolInfo& info : camera.getAllToolsInfo()) {
        auto tool = camera.getTool(info.type);
        for (const auto& [name, param] : tool->getAllParamInfo()) {
            const std::string key = info.name + "." + name;
            if (param.type == ToolParameterType::Int) {
                // The result of getParam is not checked. If a read fails and leaves v alone, the
                // map shows -12345 instead of an uninitialised value.
                int v = -12345;
                tool->getParam(name, v);
                values[key] = std::to_string(v);
            } else if (param.type == ToolParameterType::Bool) {
                bool v = false;
                tool->getParam(name, v);
                values[key] = v ? "true" : "false";
            }
        }
    }
    return values;
}

TEST_F(CameraTools, LookUpsOfAnOpenedCamera) {
    DvsCameraManager manager;
    auto camera = plugAndOpen(manager, SimCameraConfig::evk4("TOOLS"));
    ASSERT_NE(camera, nullptr);

    std::vector<ToolType> types;
    for (const auto& info : camera->getAllToolsInfo()) types.push_back(info.type);
    // Comparing whole vectors pins the order of the tools as well as the set: an extra, missing or
    // moved tool fails here.
    EXPECT_EQ(types, (std::vector<ToolType>{ToolType::Biases, ToolType::TriggerIn, ToolType::Sync,
                                            ToolType::AntiFlicker, ToolType::EventTrailFilter,
                                            ToolType::EventRateControl, ToolType::ROI}));
    EXPECT_EQ(camera->getTool("Biases"), camera->getTool(ToolType::Biases));
    EXPECT_NE(camera->getTool("ROI"), nullptr);
    // Look-up by name is case-sensitive, so "biases" does not find "Biases".
    EXPECT_EQ(camera->getTool("biases"), nullptr);
    EXPECT_EQ(camera->getToolInfo(ToolType::Sync).name, "Sync");

    // The capture begins after the look-ups by name, so the error it must hold comes from the two
    // calls below. For an absent tool, getTool answers null while getToolInfo throws.
    LogCapture capture;
    EXPECT_EQ(camera->getTool(ToolType::ApsCtrl), nullptr);
    EXPECT_THROW(camera->getToolInfo(ToolType::ApsCtrl), std::runtime_error);
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Tool not found"));
}

// An exported configuration, loaded after the settings changed, restores every setting, and
// exporting again gives the same file. Done while the camera streams, for both sensor paths.
TEST_F(CameraTools, ConfigurationRoundTripWhileStreaming) {
    for (const SimCameraConfig& config :
         {SimCameraConfig::evk4("CFG4"), SimCameraConfig::brel320("CFG320")}) {
        SCOPED_TRACE(config.description.serial_number);
        TempDir dir;
        DvsCameraManager manager;
        auto camera = plugAndOpen(manager, config);
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(camera->start(), 0);

        const std::string saved = dir.file("saved.json");
        ASSERT_TRUE(camera->exportCameraConfigParams(saved));
        // Taken before any setting changes; this is the state that loading the file must bring
        // back.
        const auto before = snapshot(*camera);
        ASSERT_FALSE(before.empty());

        // Change every bias and the trigger input.
        auto biases = camera->getTool(ToolType::Biases);
        // Counts the accepted changes. A bias may refuse its new value without failing the test,
        // as long as at least one takes it.
        int changed = 0;
        for (const auto& [name, param] : biases->getAllParamInfo()) {
            if (param.type != ToolParameterType::Int) continue;
            IntParameterInfo range;
            ASSERT_TRUE(biases->getParamInfo(name, range));
            int v = 0;
            ASSERT_TRUE(biases->getParam(name, v));
            // One step up, or one down when the value is already at its maximum: with a maximum of
            // 255, 254 becomes 255 and 255 becomes 254.
            const int other = v < range.max ? v + 1 : v - 1;
            if (biases->setParam(name, other)) ++changed;
        }
        EXPECT_GT(changed, 0);
        auto trigger = camera->getTool(ToolType::TriggerIn);
        bool enabled = false;
        ASSERT_TRUE(trigger->getParam("enable", enabled));
        EXPECT_TRUE(trigger->setParam("enable", !enabled));
        // Without a visible difference here, a load that did nothing would pass the comparison
        // below.
        ASSERT_NE(snapshot(*camera), before);

        LogCapture capture;
        ASSERT_TRUE(camera->loadCameraConfigParams(saved));
        EXPECT_EQ(capture.count(LogLevelType::Error), 0u);
        EXPECT_EQ(snapshot(*camera), before);

        // The ASSERT on each export matters, because readFile gives an empty string for an
        // unreadable file and two of those would compare equal.
        const std::string again = dir.file("again.json");
        ASSERT_TRUE(camera->exportCameraConfigParams(again));
        EXPECT_EQ(readFile(again), readFile(saved));
        EXPECT_EQ(camera->stop(), 0);
        // The camera is released before its device is unplugged, and the next sensor starts with
        // nothing plugged.
        camera.reset();
        simulator().unplugAll();
    }
}

// A camera just opened (its sensor brought up, no setting changed) that loads its own exported
// configuration is left exactly as it was: no register changes value, on either sensor.
TEST_F(CameraTools, LoadingTheOwnExportOfAnUnchangedCameraChangesNoRegister) {
    struct Case {
        SimCameraConfig config;
        // The table is a bare pointer, so its length travels with it in count.
        const RegisterInfo* table;
        uint32_t count;
    };
    for (const Case& c :
         {Case{SimCameraConfig::evk4("UNCHANGED4"), imx636RegisterTable, imx636RegisterTableCount},
          Case{SimCameraConfig::brel320("UNCHANGED320"), genx320RegisterTable, genx320RegisterTableCount}}) {
        SCOPED_TRACE(c.config.description.serial_number);
        TempDir dir;
        DvsCameraManager manager;
        std::shared_ptr<sim::SimDevice> device;
        // The third argument receives the simulated device, so registers can be read from it
        // directly and not through the camera.
        auto camera = plugAndOpen(manager, c.config, &device);
        ASSERT_NE(camera, nullptr);

        const std::string saved = dir.file("unchanged.json");
        ASSERT_TRUE(camera->exportCameraConfigParams(saved));
        bool roi = true;
        ASSERT_TRUE(camera->getTool(ToolType::ROI)->getParam("enable", roi));
        EXPECT_FALSE(roi) << "no window was ever set";

        // Read after the export and the ROI query, so that only the load lies between the two
        // readings.
        const auto before = deviceRegisters(*device, c.table, c.count);
        ASSERT_TRUE(camera->loadCameraConfigParams(saved));
        const auto after = deviceRegisters(*device, c.table, c.count);
        size_t changed = 0;
        // Both maps are built from the same table and hold the same addresses, so before.at cannot
        // throw.
        for (const auto& [address, value] : after) {
            if (before.at(address) == value) continue;
            // Only the first five differences are printed, but all are counted: eight changed
            // registers give five messages, then a final failure showing 8.
            if (++changed <= 5)
                ADD_FAILURE() << "register 0x" << std::hex << address << " changed from 0x"
                              << before.at(address) << " to 0x" << value;
        }
        EXPECT_EQ(changed, 0u);

        const std::string again = dir.file("again.json");
        ASSERT_TRUE(camera->exportCameraConfigParams(again));
        EXPECT_EQ(readFile(again), readFile(saved));
        camera.reset();
        simulator().unplugAll();
    }
}

}  // namespace
}  // namespace quorvex::test
