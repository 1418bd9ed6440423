// Finding cameras, keeping one object per serial, opening them, and the product classes.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CameraTestSupport.h"
#include "quorvex/Brel320Camera.h"
#include "quorvex/PropheseeEVK4.h"
#include "quorvex/PropheseeEVK5.h"
#include "quorvex/QuorvexOrmalyn.h"
#include "quorvex/tools/Genx320Biases.h"
#include "quorvex/tools/Genx320EventRateControl.h"
#include "quorvex/tools/Genx320ROI.h"
#include "quorvex/tools/Imx636Biases.h"
#include "quorvex/tools/Imx636ROI.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

using Discovery = CameraFixture;

// Keeps the order of the descriptions, so comparing the result checks the sorting as well as the
// content.
std::vector<std::string> serialsOf(const std::vector<CameraDescription>& descs) {
    std::vector<std::string> serials;
    for (const auto& d : descs) serials.push_back(d.serial_number);
    return serials;
}

// With no devices, a search reports zero and opening gives a null pointer rather than an
// exception.
TEST_F(Discovery, NothingAttachedFindsNothing) {
    DvsCameraManager manager;
    EXPECT_EQ(manager.updateCameras(), 0);
    EXPECT_TRUE(manager.getCameraDescs().empty());
    EXPECT_EQ(manager.openCamera("ANY"), nullptr);
}

// Eight devices give seven entries, because the two that share "S3" become one. The list comes
// back sorted by serial whatever the plug order.
TEST_F(Discovery, ListsBySerialWithTheClassOfTheFirstSearchThatFoundIt) {
    // Plugged in a scrambled order; "S3" is on USB and on the network at once.
    simulator().plug(SimCameraConfig::brel320("S6"));
    // The network "S3" is plugged before the USB one, so plug order cannot be the reason that USB
    // wins below.
    simulator().plug(SimCameraConfig::ormalynEth("S3"));
    simulator().plug(SimCameraConfig::evk5("S2"));
    simulator().plug(SimCameraConfig::ormalynEth("S5", "192.0.2.11"));
    simulator().plug(SimCameraConfig::ormalynUsb("S3"));
    simulator().plug(SimCameraConfig::evk4("S4"));
    simulator().plug(SimCameraConfig::evk4("S1"));
    simulator().plug(SimCameraConfig::evk4("a0"));  // byte order: lower case after digits and capitals

    DvsCameraManager manager;
    const auto descs = manager.getCameraDescs();
    EXPECT_EQ(serialsOf(descs), (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5", "S6", "a0"}));
    // Every description any search reported is counted, also a serial found twice and cameras
    // the manager already knows.
    EXPECT_EQ(manager.updateCameras(), 8);
    EXPECT_EQ(manager.updateCameras(), 8);

    for (const auto& d : descs) {
        if (d.serial_number == "S3") {
            EXPECT_EQ(d.interface_type, INTERFACE_TYPE::USB) << "the USB search runs before the network one";
        }
        if (d.serial_number == "S5") {
            EXPECT_EQ(d.interface_type, INTERFACE_TYPE::ETHERNET);
        }
    }

    // The expected class is a plain function pointer, to which the capture-free lambdas below
    // convert; each tries a dynamic_cast to one product class.
    struct Expected {
        std::string serial;
        bool (*is_class)(DvsCamera*);
        uint16_t width, height;
    };
    // "S3" and "S5" expect the same class although one is on USB and the other on the network.
    // Only "S6" has a different geometry.
    const std::vector<Expected> expected = {
        {"S1", [](DvsCamera* c) { return dynamic_cast<PropheseeEVK4*>(c) != nullptr; }, 1280, 720},
        {"S2", [](DvsCamera* c) { return dynamic_cast<PropheseeEVK5*>(c) != nullptr; }, 1280, 720},
        {"S3", [](DvsCamera* c) { return dynamic_cast<QuorvexOrmalyn*>(c) != nullptr; }, 1280, 720},
        {"S4", [](DvsCamera* c) { return dynamic_cast<PropheseeEVK4*>(c) != nullptr; }, 1280, 720},
        {"S5", [](DvsCamera* c) { return dynamic_cast<QuorvexOrmalyn*>(c) != nullptr; }, 1280, 720},
        {"S6", [](DvsCamera* c) { return dynamic_cast<Brel320Camera*>(c) != nullptr; }, 320, 320},
        {"a0", [](DvsCamera* c) { return dynamic_cast<PropheseeEVK4*>(c) != nullptr; }, 1280, 720},
    };
    // An unopened camera reports 1280x720 whatever its model, so the 320x320 of "S6" also shows
    // that opening took the geometry from the device.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.serial);
        auto camera = manager.openCamera(e.serial);
        // Stops the test here on failure, since the checks below dereference the pointer.
        ASSERT_NE(camera, nullptr);
        EXPECT_TRUE(e.is_class(camera.get()));
        EXPECT_EQ(camera->getDescription().serial_number, e.serial);
        EXPECT_TRUE(camera->isConnected());
        EXPECT_EQ(camera->getWidth(), e.width);
        EXPECT_EQ(camera->getHeight(), e.height);
    }
    // The camera object itself must carry the USB description, not just the list entry checked
    // earlier.
    EXPECT_EQ(manager.openCamera("S3")->getDescription().interface_type, INTERFACE_TYPE::USB);
}

// openCamera() looks only among the cameras of the last search and gives null for the rest, the
// empty serial included.
TEST_F(Discovery, UnknownSerialsGiveNoCamera) {
    simulator().plug(SimCameraConfig::evk4("KNOWN"));
    DvsCameraManager manager;
    manager.getCameraDescs();
    EXPECT_EQ(manager.openCamera("UNKNOWN"), nullptr);
    EXPECT_EQ(manager.openCamera(""), nullptr);
    EXPECT_EQ(manager.openCamera("known"), nullptr) << "serials match byte for byte";

    // A device plugged after the last update is not found without a new search.
    simulator().plug(SimCameraConfig::evk4("LATE"));
    EXPECT_EQ(manager.openCamera("LATE"), nullptr);
    manager.getCameraDescs();
    EXPECT_NE(manager.openCamera("LATE"), nullptr);
}

// The log tells which objects an update replaced: dropping an unopened one is logged as
// "disconnected" even though its device is still plugged. An opened camera must keep its object,
// which is checked by comparing pointers.
TEST_F(Discovery, OpenedCamerasKeepTheirObjectUnopenedOnesAreRemade) {
    simulator().plug(SimCameraConfig::evk4("OPEN"));
    simulator().plug(SimCameraConfig::evk5("IDLE"));
    DvsCameraManager manager;
    // Starts before the first search, so that a message from that search would be seen.
    LogCapture capture;
    manager.getCameraDescs();
    EXPECT_EQ(countOf(capture, "disconnected"), 0u) << "a new manager has nothing to drop";

    auto first = manager.openCamera("OPEN");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.openCamera("OPEN"), first) << "a second open hands out the same object";

    // Forgets the earlier messages, so the checks below see only what the next update logs.
    capture.clear();
    const auto descs = manager.getCameraDescs();
    EXPECT_EQ(serialsOf(descs), (std::vector<std::string>{"IDLE", "OPEN"}));
    // "IDLE" is in the new list and yet logged as dropped: its old object made way for a new one.
    EXPECT_TRUE(capture.contains(LogLevelType::Debug, "Camera IDLE disconnected"));
    EXPECT_FALSE(capture.contains("Camera OPEN disconnected"));
    EXPECT_EQ(manager.openCamera("OPEN"), first);

    // Each further update makes a new object for the unopened camera again.
    capture.clear();
    manager.updateCameras();
    // Exactly one message, so one update replaces the object once.
    EXPECT_EQ(countOf(capture, "Camera IDLE disconnected"), 1u);

    // A copy of the manager shares the cameras.
    DvsCameraManager copy(manager);
    // The copy ran no search of its own and still finds the very object that the first manager
    // opened.
    EXPECT_EQ(copy.openCamera("OPEN"), first);
}

// A connection that cannot be created or opened fails the set-up with nothing kept: the camera
// still counts as unopened, and the next open sets it up from the start.
TEST_F(Discovery, FailedSetUpIsRetriedByTheNextOpen) {
    // The two faults end differently: the creation fault is a count used up by one failed open,
    // while the open fault lasts until the test clears it.
    enum class Fault { InterfaceCreation, InterfaceOpen };
    for (Fault fault : {Fault::InterfaceCreation, Fault::InterfaceOpen}) {
        SCOPED_TRACE(fault == Fault::InterfaceCreation ? "creation" : "open");
        // Each round plugs a new device under the same serial and searches with a new manager, so
        // nothing carries over from the other fault.
        auto device = simulator().plug(SimCameraConfig::evk4("FLAKY"));
        DvsCameraManager manager;
        manager.getCameraDescs();
        if (fault == Fault::InterfaceCreation)
            device->faults().fail_interface_creations = 1;
        else
            device->faults().fail_interface_open = true;
        // Created after the search, so the error looked for below can only come from opening.
        LogCapture capture;
        EXPECT_EQ(manager.openCamera("FLAKY"), nullptr);
        // The creation fault is already used up here and a second open would succeed, so only the
        // lasting fault is tried twice.
        if (fault == Fault::InterfaceOpen) {
            EXPECT_TRUE(capture.contains(LogLevelType::Error, "FLAKY"));
            EXPECT_EQ(manager.openCamera("FLAKY"), nullptr) << "fails for as long as the open does";
            device->faults().fail_interface_open = false;
        }
        // Unopened: the next update replaces the object, as for any camera not yet opened.
        capture.clear();
        manager.updateCameras();
        // An opened camera would have kept its object, so this message proves that the failed open
        // did not count as one.
        EXPECT_EQ(countOf(capture, "Camera FLAKY disconnected"), 1u);

        auto camera = manager.openCamera("FLAKY");
        ASSERT_NE(camera, nullptr);
        EXPECT_TRUE(camera->isConnected());
        // The same number of tools as for a camera opened without a fault, so the set-up ran to
        // its end.
        EXPECT_EQ(camera->getAllToolsInfo().size(), 7u);
        // Starting and stopping shows that the connection works, not just that the object exists.
        EXPECT_EQ(camera->start(), 0);
        EXPECT_EQ(camera->stop(), 0);
        // Lets go of the camera before its device is removed; the next round needs the serial free
        // again.
        camera.reset();
        simulator().unplugAll();
    }
}

// Builds the camera directly from a description, with no manager and nothing plugged. Calls that
// need a device either report failure or throw, while stop() succeeds because nothing runs.
TEST_F(Discovery, UnopenedCameraHasOnlyItsDescription) {
    const CameraDescription desc = SimCameraConfig::brel320("RAW").description;
    Brel320Camera camera(desc);
    EXPECT_EQ(camera.getDescription().serial_number, "RAW");
    EXPECT_FALSE(camera.isConnected());
    // The size before opening is 1280x720 even for this model, whose opened camera reports
    // 320x320.
    EXPECT_EQ(camera.getWidth(), 1280);
    EXPECT_EQ(camera.getHeight(), 720);
    EXPECT_TRUE(camera.getAllToolsInfo().empty());
    EXPECT_FALSE(camera.updateCameraFirmware("fw.bin", 1));
    EXPECT_EQ(camera.stop(), 0);
    // start() and startRecording() throw here instead of returning an error code, so callers must
    // open the camera first.
    EXPECT_THROW(camera.start(), std::runtime_error);
    EXPECT_THROW(camera.startRecording("never.raw"), std::runtime_error);
}

// Uses no fixture, because only static members of the product classes are read.
TEST(ProductClasses, IdentityConstants) {
    // Holds what a class reports next to what is expected, so that one loop can compare all four
    // classes.
    struct Row {
        uint16_t vendor, product;
        INTERFACE_TYPE type;
        std::string manufacturer, name;
        uint16_t expected_vendor, expected_product;
        std::string expected_manufacturer, expected_name;
    };
    const Row rows[] = {
        {PropheseeEVK4::vendorId, PropheseeEVK4::productId, PropheseeEVK4::interfaceType,
         PropheseeEVK4::getManufacturer(), PropheseeEVK4::getProductName(), 0x04B4, 0x00F5, "Prophesee",
         "EVK4"},
        {PropheseeEVK5::vendorId, PropheseeEVK5::productId, PropheseeEVK5::interfaceType,
         PropheseeEVK5::getManufacturer(), PropheseeEVK5::getProductName(), 0x04B4, 0x00C4, "Prophesee",
         "EVK5"},
        {QuorvexOrmalyn::vendorId, QuorvexOrmalyn::productId, QuorvexOrmalyn::interfaceType,
         QuorvexOrmalyn::getManufacturer(), QuorvexOrmalyn::getProductName(), 0x04B5, 0x0001, "Quorvex",
         "Ormalyn"},
        {Brel320Camera::vendorId, Brel320Camera::productId, Brel320Camera::interfaceType,
         Brel320Camera::getManufacturer(), Brel320Camera::getProductName(), 0x04B5, 0xFFFF, "Quorvex Team.",
         "Quorvex.320camera"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected_name);
        EXPECT_EQ(r.vendor, r.expected_vendor);
        EXPECT_EQ(r.product, r.expected_product);
        // The classes all state USB, also QuorvexOrmalyn, whose cameras can be found on the
        // network as well. The constant therefore does not tell how a given camera is connected;
        // its description does.
        EXPECT_EQ(r.type, INTERFACE_TYPE::USB);
        EXPECT_EQ(r.manufacturer, r.expected_manufacturer);
        EXPECT_EQ(r.name, r.expected_name);
    }
}

using ProductStreaming = CameraFixture;

// Each class takes the sensor path of its identifiers and streams the device's geometry.
TEST_F(ProductStreaming, EachClassSetsUpItsSensorAndStreams) {
    // `genx320` selects which tool classes the loop expects.
    struct Row {
        SimCameraConfig config;
        bool genx320;
    };
    const Row rows[] = {
        {SimCameraConfig::evk4("P4"), false},
        {SimCameraConfig::evk5("P5"), false},
        {SimCameraConfig::ormalynUsb("PO"), false},
        {SimCameraConfig::brel320("PB"), true},
    };
    // Takes each row by value because the table is const and the loop sets the event stream of its
    // copy.
    for (Row row : rows) {
        SCOPED_TRACE(row.config.description.serial_number);
        // A finite stream allows an exact count at the end.
        row.config.events = unpacedCounter(200000);
        CounterSink sink(row.config.width, row.config.height);  // outlives the camera
        DvsCameraManager manager;
        auto camera = plugAndOpen(manager, row.config);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->getWidth(), row.config.width);
        EXPECT_EQ(camera->getHeight(), row.config.height);
        EXPECT_EQ(camera->getAllToolsInfo().size(), 7u);
        // Tools are fetched by general type, so the cast is what shows which sensor path was set
        // up. The event rate control is checked only for the GENX320 camera.
        if (row.genx320) {
            EXPECT_NE(std::dynamic_pointer_cast<Genx320Biases>(camera->getTool(ToolType::Biases)), nullptr);
            EXPECT_NE(std::dynamic_pointer_cast<Genx320EventRateControl>(
                          camera->getTool(ToolType::EventRateControl)),
                      nullptr);
            EXPECT_NE(std::dynamic_pointer_cast<Genx320ROI>(camera->getTool(ToolType::ROI)), nullptr);
        } else {
            EXPECT_NE(std::dynamic_pointer_cast<Imx636Biases>(camera->getTool(ToolType::Biases)), nullptr);
            EXPECT_NE(std::dynamic_pointer_cast<Imx636ROI>(camera->getTool(ToolType::ROI)), nullptr);
        }
        // Asking for a tool the camera lacks gives null.
        EXPECT_EQ(camera->getTool(ToolType::ApsCtrl), nullptr);

        // Registered before start(), so the checker sees the sequence from its first event.
        camera->addEventsStreamHandleCallback(sink.callback());
        ASSERT_EQ(camera->start(), 0);
        // Waits for the full count while the camera runs; the exact comparison after stop() then
        // shows that no surplus event arrived.
        EXPECT_TRUE(eventually([&] { return sink.count() >= 200000; }));
        EXPECT_EQ(camera->stop(), 0);
        EXPECT_EQ(sink.count(), 200000u);
        // Read only after stop(), because the checker is fed on the camera loop without a lock.
        EXPECT_TRUE(sink.checker().ok()) << "first error at event " << sink.checker().firstError();
        // The next row must find only its own device.
        simulator().unplugAll();
    }
}

}  // namespace
}  // namespace quorvex::test
