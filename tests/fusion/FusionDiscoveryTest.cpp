// Finding, listing and opening the fusion camera through the manager, beside the event cameras.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FusionTestSupport.h"

namespace quorvex::test {
namespace {

using sim::SimCameraConfig;

using FusionDiscovery = FusionFixture;

std::vector<std::string> serialsOf(const std::vector<CameraDescription>& descs) {
    std::vector<std::string> serials;
    for (const auto& d : descs) serials.push_back(d.serial_number);
    return serials;
}

TEST_F(FusionDiscovery, ListsTheFusionCamerasAfterTheEventCameras) {
    // Plugged in a scrambled order; the fusion serials sort before the event cameras' ones.
    simulator().plug(SimCameraConfig::kessar("K2"));
    simulator().plug(SimCameraConfig::evk4("Z9"));
    simulator().plug(SimCameraConfig::kessar("K1"));
    simulator().plug(SimCameraConfig::brel320("X0"));

    DvsCameraManager manager;
    const auto descs = manager.getCameraDescs();
    EXPECT_EQ(serialsOf(descs), (std::vector<std::string>{"X0", "Z9", "K1", "K2"}));
    for (size_t i = 2; i < descs.size(); ++i) {
        EXPECT_EQ(descs[i].vendor_id, KessarCamera::vendorId);
        EXPECT_EQ(descs[i].product_id, KessarCamera::productId);
    }
    // Every description is counted, the fusion cameras and the cameras already known included;
    // a second listing lists the same.
    EXPECT_EQ(manager.updateCameras(), 4);
    EXPECT_EQ(serialsOf(manager.getCameraDescs()), serialsOf(descs));

    // An unopened fusion camera is made anew by every update, without a message.
    LogCapture capture;
    manager.updateCameras();
    EXPECT_EQ(countOf(capture, "Camera K1 disconnected"), 0u);
    EXPECT_EQ(countOf(capture, "Camera X0 disconnected"), 1u);
}

TEST_F(FusionDiscovery, OpensAFusionCameraOnlyThroughOpenFusionCamera) {
    simulator().plug(SimCameraConfig::kessar("K1"));
    simulator().plug(SimCameraConfig::evk4("E1"));
    DvsCameraManager manager;
    manager.getCameraDescs();

    LogCapture capture;
    auto camera = manager.openFusionCamera("K1");
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(capture.contains(LogLevelType::Debug, "Fusion Camera serial: K1"));
    EXPECT_NE(dynamic_cast<KessarCamera*>(camera.get()), nullptr);
    EXPECT_TRUE(camera->isConnected());
    EXPECT_EQ(camera->getDescription().serial_number, "K1");

    EXPECT_EQ(manager.openCamera("K1"), nullptr) << "a fusion camera is not an event camera";
    EXPECT_EQ(manager.openFusionCamera("E1"), nullptr) << "nor the other way round";
    EXPECT_EQ(manager.openFusionCamera("UNKNOWN"), nullptr);
    EXPECT_EQ(manager.openFusionCamera("k1"), nullptr) << "serials match byte for byte";

    // A device plugged after the last update is not found without a new search.
    simulator().plug(SimCameraConfig::kessar("LATE"));
    EXPECT_EQ(manager.openFusionCamera("LATE"), nullptr);
    manager.getCameraDescs();
    EXPECT_NE(manager.openFusionCamera("LATE"), nullptr);
}

TEST_F(FusionDiscovery, AnOpenedCameraKeepsItsObject) {
    simulator().plug(SimCameraConfig::kessar("K1"));
    DvsCameraManager manager;
    manager.getCameraDescs();
    auto first = manager.openFusionCamera("K1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.openFusionCamera("K1"), first) << "a second open hands out the same object";
    manager.getCameraDescs();
    manager.updateCameras();
    EXPECT_EQ(manager.openFusionCamera("K1"), first);

    // A copy of the manager shares the cameras; a camera outlives the managers that held it.
    auto copy = std::make_unique<DvsCameraManager>(manager);
    EXPECT_EQ(copy->openFusionCamera("K1"), first);
    copy.reset();
    manager = DvsCameraManager();
    EXPECT_TRUE(first->isConnected());
    std::string serial;
    EXPECT_TRUE(kessar(first).getSerialNumber(serial));
    EXPECT_EQ(serial, "K1");
}

// A set-up that fails gives no camera and keeps nothing; the camera stays in the map until the
// next update drops it, and a later open succeeds.
TEST_F(FusionDiscovery, AFailedSetUpGivesNoCameraAndALaterOpenSucceeds) {
    enum class Fault { InterfaceCreation, InterfaceOpen };
    for (Fault fault : {Fault::InterfaceCreation, Fault::InterfaceOpen}) {
        SCOPED_TRACE(fault == Fault::InterfaceCreation ? "creation" : "open");
        auto device = simulator().plug(SimCameraConfig::kessar("FLAKY"));
        DvsCameraManager manager;
        manager.getCameraDescs();
        if (fault == Fault::InterfaceCreation)
            device->faults().fail_interface_creations = 2;
        else
            device->faults().fail_interface_open = true;

        LogCapture capture;
        EXPECT_EQ(manager.openFusionCamera("FLAKY"), nullptr);
        EXPECT_TRUE(capture.contains(LogLevelType::Error, "Interface init error."));
        EXPECT_EQ(manager.getCameraDescs().size(), 1u) << "an attached device is listed again";
        EXPECT_EQ(manager.openFusionCamera("FLAKY"), nullptr) << "fails for as long as the device refuses";

        if (fault == Fault::InterfaceOpen) device->faults().fail_interface_open = false;
        auto camera = manager.openFusionCamera("FLAKY");
        ASSERT_NE(camera, nullptr);
        EXPECT_TRUE(camera->isConnected());
        EXPECT_EQ(camera->getAllToolsInfo().size(), 6u);
        camera.reset();
        simulator().unplugAll();
    }
}

TEST_F(FusionDiscovery, AnUnpluggedCameraGoesAndComesBackAsANewObject) {
    simulator().plug(SimCameraConfig::kessar("K1"));
    simulator().plug(SimCameraConfig::kessar("K2"));
    DvsCameraManager manager;
    manager.getCameraDescs();
    auto camera = manager.openFusionCamera("K1");
    ASSERT_NE(camera, nullptr);

    ASSERT_TRUE(simulator().unplug("K1"));
    EXPECT_FALSE(camera->isConnected());
    LogCapture capture;
    EXPECT_EQ(serialsOf(manager.getCameraDescs()), (std::vector<std::string>{"K2"}));
    EXPECT_EQ(manager.openFusionCamera("K1"), nullptr);
    EXPECT_EQ(capture.count(LogLevelType::Warning) + capture.count(LogLevelType::Error), 0u)
        << "a fusion camera goes without a message";

    // The object a caller holds answers as well as it can without its device.
    std::string serial = "kept";
    EXPECT_FALSE(kessar(camera).getSerialNumber(serial));
    EXPECT_EQ(serial, "kept");
    EXPECT_EQ(camera->getWidth(STREAM_TYPE::APS_STREAM), 3840);

    simulator().plug(SimCameraConfig::kessar("K1"));
    EXPECT_EQ(serialsOf(manager.getCameraDescs()), (std::vector<std::string>{"K1", "K2"}));
    auto again = manager.openFusionCamera("K1");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, camera);
    EXPECT_TRUE(again->isConnected());
    EXPECT_FALSE(camera->isConnected());
}

}  // namespace
}  // namespace quorvex::test
