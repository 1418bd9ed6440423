// The fusion camera's set-up and teardown: identity, what the set-up does to the device, its
// tools, a second set-up, and the answers of a camera that is not set up.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FusionTestSupport.h"
#include "TestPaths.h"
#include "quorvex/Imx415Sensor.h"
#include "quorvex/Imx6x6Sensor.h"
#include "quorvex/RegisterTables.h"
#include "quorvex/hal/CameraTool.h"
#include "quorvex/hal/Interface.h"
#include "quorvex/hal/RegisterController.h"
#include "quorvex/tools/Imx636EventRateControl.h"
#include "quorvex/tools/Imx636TriggerIn.h"

namespace quorvex {
namespace test {
namespace {

using sim::SimCameraConfig;

using KessarSetUp = FusionFixture;

/// What the camera's parts write to a device when they are brought up one by one, as the
/// set-up brings them up: the two controllers, the event sensor, the frame sensor, the trigger
/// input enabled, the rate control enabled and held to 40 MEv/s.
std::vector<sim::RegisterAccess> referenceSetUpTrace(const SimCameraConfig& config) {
    // The reference gets a device of its own, which it also unplugs, so its write log holds
    // nothing from the camera it is later compared with.
    auto device = sim::Simulator::instance().plug(config);
    auto interface = UsbInterface::createUsbFusionInterface(device->description());
    uint64_t context = 0;
    EXPECT_EQ(interface->open(&context), 0);
    // Both controllers sit on the same opened interface, so their writes land in one device log
    // and their order relative to each other is part of what gets compared.
    auto sensor_controller = std::make_shared<RegisterController>(
        interface, imx636RegisterTable, imx636RegisterTableCount, imx636RegisterPrefix);
    auto board_controller = std::make_shared<RegisterController>(
        interface, fusionBoardRegisterTable, fusionBoardRegisterTableCount, fusionBoardRegisterPrefix);
    {
        // The sensors don't know the controllers: they hand out their writes through callbacks
        // that must be set before init(), since init() is what issues them. The lambdas capture
        // the controllers by reference, which holds because the controllers outlive this block.
        Imx6x6Sensor dvs;
        dvs.setApplyRegisterOperationSequenceCallback([&](const std::vector<RegisterOperation>& s) {
            sensor_controller->applyRegisterOperationSequence(s);
        });
        dvs.setWriteRegisterFieldCallback(
            [&](const std::string& reg, const std::string& field, uint32_t value) {
                sensor_controller->writeRegisterField(reg, field, value);
            });
        EXPECT_EQ(dvs.init(interface), 0);
        Imx415Sensor aps;
        // The frame sensor writes through the board controller, not the event sensor's one, and by
        // control transfer. Swapping either would change the recorded accesses and break the
        // comparison.
        aps.setWriteRegisterCallback([&](const std::string& reg, uint32_t value) {
            board_controller->writeRegisterWithControlTransfer(reg, value);
        });
        EXPECT_EQ(aps.init(interface), 0);
    }
    // The tools follow the sensors because the comparison is access by access: moving these steps,
    // or the trigger after the rate control, gives a different trace even if the registers end up
    // with the same values.
    Imx636TriggerIn trigger(sensor_controller);
    EXPECT_TRUE(trigger.setParam("enable", true));
    Imx636EventRateControl erc(sensor_controller);
    EXPECT_TRUE(erc.setParam("enable", true));
    // The limit goes in before the rate that equals it. It is an inclusive upper bound: the tools
    // test below has 40 accepted and 41 refused.
    erc.setMaxLimitEventRate(40);
    EXPECT_TRUE(erc.setMaxEventRate(40));
    // This is a copy, so it stays valid after the device is unplugged on the next line.
    const auto trace = device->registers().writeLog();
    sim::Simulator::instance().unplug(device);
    return trace;
}

TEST(KessarIdentity, ConstantsAndStreamSizes) {
    EXPECT_EQ(KessarCamera::vendorId, 0x2207);
    EXPECT_EQ(KessarCamera::productId, 0x0006);
    EXPECT_EQ(KessarCamera::interfaceType, INTERFACE_TYPE::USB);
    EXPECT_EQ(KessarCamera::getManufacturer(), "Quorvex");
    EXPECT_EQ(KessarCamera::getProductName(), "Kessar");

    // No device is plugged here: the camera is built from a description alone, so the sizes must
    // come from the class and not from hardware.
    KessarCamera camera(SimCameraConfig::kessar("SIZES").description);
    struct Row {
        STREAM_TYPE type;
        uint16_t width, height;
    };
    // The two single streams have a size; the combined stream covers two different pictures and
    // answers 0 x 0, as does the raw value 7, which must not fall through to one of the real
    // sizes.
    for (const Row& row : {Row{STREAM_TYPE::APS_STREAM, 3840, 2160}, Row{STREAM_TYPE::DVS_STREAM, 1280, 720},
                           Row{STREAM_TYPE::DVS_APS_STREAM, 0, 0}, Row{static_cast<STREAM_TYPE>(7), 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(row.type));
        EXPECT_EQ(camera.getWidth(row.type), row.width);
        EXPECT_EQ(camera.getHeight(row.type), row.height);
    }
}

// Destroyed through its base, as a caller holding a FusionCamera pointer may do.
TEST(KessarIdentity, DestroyedThroughTheBase) {
    // Deleting through the base pointer is defined behaviour only with a virtual destructor in
    // FusionCamera, so this test guards that declaration.
    std::unique_ptr<FusionCamera> camera =
        std::make_unique<KessarCamera>(SimCameraConfig::kessar("BASE").description);
    EXPECT_EQ(camera->getDescription().serial_number, "BASE");
    camera.reset();
}

// A camera that was never set up has its description and nothing else; every device operation
// fails with an Error instead of reaching for a device.
TEST_F(KessarSetUp, ACameraNotSetUpAnswersFailureWithAnError) {
    // The device is present and working, so the failures below come from the missing set-up and
    // not from a missing device.
    auto device = simulator().plug(SimCameraConfig::kessar("IDLE"));
    KessarCamera camera(device->description());
    EXPECT_EQ(camera.getDescription().serial_number, "IDLE");
    EXPECT_FALSE(camera.isConnected());
    EXPECT_TRUE(camera.getAllToolsInfo().empty());
    EXPECT_EQ(camera.getTool(ToolType::Biases), nullptr);
    EXPECT_THROW(camera.getToolInfo(ToolType::Biases), std::runtime_error);

    TempDir dir;
    const std::string file = dir.file("calibration.json");
    // The calibration file is a valid one, so writeCalibrationFile can't be failing because of its
    // input.
    writeFile(file, textOf(sim::calibrationText(sim::CalibrationPreset::Present)));
    // Plugging may have left entries in the log; after this, an entry can only come from the calls
    // under test.
    device->registers().clearLog();

    struct Case {
        const char* name;
        std::function<bool()> call;
    };
    // Marker values: a failed getter must leave its output argument as it was, which is checked
    // after the loop.
    std::string text = "untouched";
    CalibratorParameters params;
    params.name = "untouched";
    const Case cases[] = {
        {"getFirmwareVersion", [&] { return camera.getFirmwareVersion(text); }},
        {"getSerialNumber", [&] { return camera.getSerialNumber(text); }},
        {"setSerialNumber", [&] { return camera.setSerialNumber("NEW"); }},
        {"readCalibrationParam", [&] { return camera.readCalibrationParam(params); }},
        {"writeCalibrationFile", [&] { return camera.writeCalibrationFile(file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so a message from an earlier call can't satisfy a later
        // one. The expected text is built from the case name, for example "getSerialNumber: camera
        // IDLE is not set up."
        LogCapture capture;
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(
            capture.contains(LogLevelType::Error, std::string(c.name) + ": camera IDLE is not set up."));
    }
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(params.name, "untouched");
    EXPECT_TRUE(device->registers().log().empty()) << "nothing reached the device";
    // setSerialNumber("NEW") was among the calls, so the stored serial number is read straight
    // from the device memory to show that it didn't change.
    EXPECT_EQ(device->blockText(sim::board::kSerialNumberAddress), "IDLE");
    // Destroying a camera that was never set up is not an error: it returns 0 and leaves it
    // unconnected.
    EXPECT_EQ(camera.destroy(), 0);
    EXPECT_FALSE(camera.isConnected());
}

// The set-up writes to the device exactly what its parts write when brought up one by one, in
// the same order: both controllers over one connection, the event sensor's bring-up, the frame
// output switched off, the trigger input enabled, the rate control enabled at 40 MEv/s.
TEST_F(KessarSetUp, WritesWhatItsPartsWriteInOrder) {
    // The expected trace is taken first, from a device with another serial number. The check that
    // it isn't empty matters, as two empty traces would compare equal.
    const auto expected = referenceSetUpTrace(SimCameraConfig::kessar("REF"));
    ASSERT_FALSE(expected.empty());

    DvsCameraManager manager;
    std::shared_ptr<sim::SimDevice> device;
    auto camera = plugAndOpenFusion(manager, SimCameraConfig::kessar("K1"), &device);
    ASSERT_NE(camera, nullptr);
    // The log is copied before the read-backs below open their own way to the device, so it shows
    // the set-up alone.
    const auto trace = device->registers().writeLog();
    EXPECT_EQ(trace.size(), expected.size());
    // The four-iterator form stops at the end of the shorter trace, so both results are at their
    // ends only when length and contents agree. If the trace is merely a prefix of the expected
    // one, its iterator is at the end and must not be dereferenced, hence the fallback address 0
    // in the message.
    const auto differ = std::mismatch(trace.begin(), trace.end(), expected.begin(), expected.end());
    EXPECT_TRUE(differ.first == trace.end() && differ.second == expected.end())
        << "first difference at access " << (differ.first - trace.begin()) << ", address 0x" << std::hex
        << (differ.first != trace.end() ? differ.first->address : 0u);

    // The facts behind it, read back from the device.
    auto interface = UsbInterface::createUsbFusionInterface(device->description());
    // A controller built here shares no state with the camera's own objects, so the values show
    // what the device holds, not what the camera believes it wrote.
    RegisterController sensor(interface, imx636RegisterTable, imx636RegisterTableCount, imx636RegisterPrefix);
    uint32_t value = 0;
    ASSERT_EQ(sensor.readRegisterField("edf/trigger_in", "trigger_in_en", value), 0);
    EXPECT_EQ(value, 1u) << "trigger input enabled";
    ASSERT_EQ(sensor.readRegisterField("erc/erc_enable", "erc_en", value), 0);
    EXPECT_EQ(value, 1u) << "rate control enabled";
    ASSERT_EQ(sensor.readRegisterField("erc/td_target_event_rate", "target_event_rate", value), 0);
    // 40 million events per second are 40 per microsecond, so a 200 us period allows 40 * 200 =
    // 8000 events, the number the register must hold.
    EXPECT_EQ(value, 40u * 200u) << "40 MEv/s in events per 200 us";
    // Exactly one write to this address is allowed: a second one, even of the same value, would
    // mean that the set-up touched the frame output twice.
    const auto aps_ctrl = writesTo(*device, sim::board::kApsCtrlAddress);
    ASSERT_EQ(aps_ctrl.size(), 1u);
    EXPECT_EQ(aps_ctrl[0].kind, sim::RegisterAccess::DataWrite)
        << "the frame sensor writes by control transfer";
    EXPECT_EQ(aps_ctrl[0].value, 0u) << "frames off until a start";
    EXPECT_TRUE(device->ctrlFrames().empty()) << "the event output is switched by the start, not the set-up";
}

// The set-up enables the trigger input itself but doesn't list it among the tools, so callers
// can't look it up. The order of the list is checked as well, since vector equality is sensitive
// to it.
TEST_F(KessarSetUp, MakesSixToolsWithTheTriggerInputKeptApart) {
    DvsCameraManager manager;
    auto camera = plugAndOpenFusion(manager, SimCameraConfig::kessar("K1"));
    ASSERT_NE(camera, nullptr);

    std::vector<ToolType> types;
    std::vector<std::string> names;
    for (const ToolInfo& info : camera->getAllToolsInfo()) {
        types.push_back(info.type);
        names.push_back(info.name);
    }
    EXPECT_EQ(types,
              (std::vector<ToolType>{ToolType::Biases, ToolType::AntiFlicker, ToolType::EventTrailFilter,
                                     ToolType::EventRateControl, ToolType::ROI, ToolType::ApsCtrl}));
    EXPECT_EQ(names, (std::vector<std::string>{"Biases", "AntiFlicker", "EventTrailFilter",
                                               "EventRateControl", "ROI", "ApsCtrl"}));
    for (ToolType absent : {ToolType::Sync, ToolType::TriggerIn}) {
        SCOPED_TRACE(static_cast<int>(absent));
        LogCapture capture;
        // A plain try block in place of EXPECT_THROW, because the text of the exception is checked
        // too.
        try {
            camera->getToolInfo(absent);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Tool not found");
        }
        EXPECT_EQ(camera->getTool(absent), nullptr);
        // Each failed lookup logs once: getToolInfo() before it throws and getTool() before it
        // returns null, which makes two messages per absent type.
        EXPECT_EQ(countOf(capture, "Tool not found"), 2u);
        EXPECT_EQ(capture.records().front().source, "FusionCamera");
    }
    // A lookup by name gives the very object that the lookup by type gives. Names are
    // case-sensitive, so "apsctrl" finds nothing.
    EXPECT_EQ(camera->getTool("ApsCtrl"), camera->getTool(ToolType::ApsCtrl));
    EXPECT_EQ(camera->getTool("apsctrl"), nullptr);
    EXPECT_EQ(camera->getTool("TriggerIn"), nullptr);

    // ApsCtrl sits on the board: it reads the exposure time the device was made with.
    int exposure = 0;
    ASSERT_TRUE(camera->getTool(ToolType::ApsCtrl)->getParam("exposure_time", exposure));
    EXPECT_EQ(exposure, 10'000);

    // The rate control is enabled and held to 40 MEv/s.
    auto erc = camera->getTool(ToolType::EventRateControl);
    // The variable starts at the opposite of the expected answer, so the check fails if getParam()
    // reports success without filling it.
    bool enabled = false;
    ASSERT_TRUE(erc->getParam("enable", enabled));
    EXPECT_TRUE(enabled);
    int rate = 0;
    ASSERT_TRUE(erc->getParam("max_event_rate", rate));
    EXPECT_EQ(rate, 40);
    // 41 is the first value beyond the limit of 40 and is refused; 10 and then 40 itself are
    // accepted, so the limit bounds later changes without pinning the rate.
    EXPECT_FALSE(erc->setParam("max_event_rate", 41));
    EXPECT_TRUE(erc->setParam("max_event_rate", 10));
    EXPECT_TRUE(erc->setParam("max_event_rate", 40));
}

// The set-up tries to read the calibration and only logs the outcome. Both rows must yield a
// camera; the error message must appear for the absent calibration and must not appear for the
// present one.
TEST_F(KessarSetUp, LogsTheFirmwareAndATestOfTheCalibration) {
    struct Case {
        sim::CalibrationPreset calibration;
        bool error;
    };
    for (const Case& c :
         {Case{sim::CalibrationPreset::Present, false}, Case{sim::CalibrationPreset::Absent, true}}) {
        SCOPED_TRACE(c.error ? "absent" : "present");
        SimCameraConfig config = SimCameraConfig::kessar("K1");
        config.calibration = c.calibration;
        DvsCameraManager manager;
        // The capture has to exist before the open, as the messages are logged during the set-up.
        LogCapture capture;
        auto camera = plugAndOpenFusion(manager, config);
        ASSERT_NE(camera, nullptr) << "a missing calibration does not fail the set-up";
        EXPECT_EQ(capture.contains(LogLevelType::Error, "Read calibration data error."), c.error);
        EXPECT_TRUE(capture.contains(LogLevelType::Info, "Firmware version: 1.0.0"));
        // Both rows use serial number K1, so the first camera is let go and its device unplugged
        // before the next row plugs another one.
        camera.reset();
        simulator().unplugAll();
    }
}

TEST_F(KessarSetUp, ASecondOpenOfASetUpCameraChangesNothingOnTheDevice) {
    DvsCameraManager manager;
    std::shared_ptr<sim::SimDevice> device;
    auto camera = plugAndOpenFusion(manager, SimCameraConfig::kessar("K1"), &device);
    ASSERT_NE(camera, nullptr);
    // Kept to compare with the tool after the second open: a rebuilt tool would be a different
    // object even if no register had been written.
    const auto biases = camera->getTool(ToolType::Biases);
    device->registers().clearLog();
    EXPECT_EQ(manager.openFusionCamera("K1"), camera);
    EXPECT_TRUE(device->registers().log().empty());
    EXPECT_EQ(camera->getTool(ToolType::Biases), biases);
}

// destroy() ends the set-up but keeps the connection; the next open sets the camera up again
// from the start, after releasing everything the first set-up made.
TEST_F(KessarSetUp, ASetUpAfterDestroyReleasesTheOldDeviceFirst) {
    DvsCameraManager manager;
    std::shared_ptr<sim::SimDevice> device;
    auto camera = plugAndOpenFusion(manager, SimCameraConfig::kessar("K1"), &device);
    ASSERT_NE(camera, nullptr);
    // Only the sameness of this count before and after matters, not its value: a connection or
    // stream surviving the second set-up would raise it.
    const long device_users = device.use_count();  // the simulator, this test, the camera's parts
    // Weak pointers, so that the test itself doesn't keep the old tools alive and falsify the
    // expiry check.
    std::vector<std::weak_ptr<CameraTool>> old_tools;
    for (const ToolInfo& info : camera->getAllToolsInfo()) old_tools.push_back(camera->getTool(info.type));

    EXPECT_EQ(camera->destroy(), 0);
    EXPECT_TRUE(camera->isConnected()) << "destroy leaves the connection";
    std::string serial;
    // This call fails on a camera that was never set up, but here it still works through the
    // connection that destroy() left.
    EXPECT_TRUE(kessar(camera).getSerialNumber(serial));

    device->registers().clearLog();
    // The manager hands back the same camera object. It is the camera's inner parts that are
    // rebuilt, so pointers to the camera stay valid while the old tools expire.
    ASSERT_EQ(manager.openFusionCamera("K1"), camera);
    EXPECT_FALSE(device->registers().writeLog().empty()) << "set up again";
    EXPECT_EQ(device.use_count(), device_users) << "the old connection and its streams are gone";
    ASSERT_EQ(camera->getAllToolsInfo().size(), 6u) << "the new tools only";
    for (const auto& old : old_tools) EXPECT_TRUE(old.expired()) << "an old tool is still held";

    // Once the camera goes, nothing of it holds the device.
    camera.reset();
    // Assigning a fresh manager drops whatever the old one still holds of the camera, so the count
    // can fall to the two remaining owners.
    manager = DvsCameraManager();
    EXPECT_EQ(device.use_count(), 2) << "the simulator and this test";
}

// A set-up after destroy that fails (the device went away meanwhile) leaves nothing behind.
TEST_F(KessarSetUp, AFailedSetUpAfterDestroyLeavesNothing) {
    DvsCameraManager manager;
    std::shared_ptr<sim::SimDevice> device;
    auto camera = plugAndOpenFusion(manager, SimCameraConfig::kessar("K1"), &device);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->destroy(), 0);
    // The fault is good for one failed creation, so the next open fails and the one after it
    // succeeds without any reset.
    device->faults().fail_interface_creations = 1;

    LogCapture capture;
    EXPECT_EQ(manager.openFusionCamera("K1"), nullptr);
    EXPECT_TRUE(capture.contains(LogLevelType::Error, "Interface init error."));
    // destroy() had left the camera connected, so this shows that the failed set-up let go of the
    // old connection before it tried to make the new one.
    EXPECT_FALSE(camera->isConnected());
    EXPECT_TRUE(camera->getAllToolsInfo().empty());
    EXPECT_EQ(device.use_count(), 2) << "the simulator and this test";
    std::string version;
    EXPECT_FALSE(camera->getFirmwareVersion(version));

    // The fault is used up by now. The failed attempt did not spoil the camera: the same object
    // can be set up by a later open.
    ASSERT_EQ(manager.openFusionCamera("K1"), camera) << "the next open sets it up";
    EXPECT_TRUE(camera->getFirmwareVersion(version));
    EXPECT_EQ(version, "1.0.0");
}

}  // namespace
}  // namespace test
}  // namespace quorvex
