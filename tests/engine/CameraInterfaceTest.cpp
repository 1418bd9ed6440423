// The camera interface's own behaviour and the engine's answers before a camera is set up.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "EngineProbe.h"
#include "TestPaths.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

// Checks what DvsCamera itself provides, using a subclass that adds only stubs, and then how the
// engine behind ProbeCamera answers before any init. The sample description built here goes in
// through the constructors and is compared on the way out with expectSameDescription. Its fields
// hold distinctive values, so one that was dropped or swapped would show up.
CameraDescription sampleDescription() {
    CameraDescription d;
    d.serial_number = "QX-00042";
    d.manufacturer = "maker";
    d.product_name = "product";
    d.vendor_id = 0x04B4;
    d.product_id = 0x00F5;
    d.interface_type = INTERFACE_TYPE::ETHERNET;
    d.ip_address = "192.168.1.20";
    d.device_index = 3;
    return d;
}

// Separate EXPECTs let a failure name the field that differs and still check the remaining ones.
void expectSameDescription(const CameraDescription& a, const CameraDescription& b) {
    EXPECT_EQ(a.serial_number, b.serial_number);
    EXPECT_EQ(a.manufacturer, b.manufacturer);
    EXPECT_EQ(a.product_name, b.product_name);
    EXPECT_EQ(a.vendor_id, b.vendor_id);
    EXPECT_EQ(a.product_id, b.product_id);
    EXPECT_EQ(a.interface_type, b.interface_type);
    EXPECT_EQ(a.ip_address, b.ip_address);
    EXPECT_EQ(a.device_index, b.device_index);
}

/// A camera that implements only what the interface requires; it counts its destruction.
class BareCamera : public DvsCamera {
public:
    // The counter is borrowed and written in the destructor, so it must outlive the camera.
    BareCamera(CameraDescription d, int* destroyed) : DvsCamera(std::move(d)), destroyed_(destroyed) {}
    ~BareCamera() override { ++*destroyed_; }

    bool isConnected() const override { return false; }
    uint32_t addEventsStreamHandleCallback(EventsCallback) override { return 0; }
    bool removeEventsStreamHandleCallback(uint32_t) override { return false; }
    uint32_t addTriggerInCallback(TriggerInCallback) override { return 0; }
    bool removeTriggerInCallback(uint32_t) override { return false; }
    bool getNextBatch(std::vector<Event2D>&) override { return false; }
    void setBatchEventsNum(uint64_t) override {}
    void setBatchEventsTime(uint64_t) override {}
    int start() override { return 0; }
    int stop() override { return 0; }
    int startRecording(std::string) override { return 0; }
    int stopRecording() override { return 0; }
    uint16_t getWidth() override { return 0; }
    uint16_t getHeight() override { return 0; }

private:
    int init() override { return 0; }
    int* destroyed_;
};

TEST(CameraInterface, DescriptionDefaultsAndDestructionThroughTheBase) {
    int destroyed = 0;
    // Held through the base type on purpose, so that the reset at the end tests deletion through a
    // DvsCamera pointer.
    std::unique_ptr<DvsCamera> camera = std::make_unique<BareCamera>(sampleDescription(), &destroyed);
    expectSameDescription(camera->getDescription(), sampleDescription());
    LogCapture capture;
    bool called = false;
    // Registering must not call back by itself; the flag is checked just before the camera is
    // destroyed.
    camera->setStatisticInfoCallback([&](QxStatisticInfo) { called = true; });
    EXPECT_FALSE(camera->updateCameraFirmware("firmware.bin", 7));

    // The default setFileCacheTime does nothing: no cache folder, no file, no message, and the
    // camera is as it was.
    TempDir dir;
    // Only a path so far. Nothing creates the folder, so its existence later could only come from
    // the call under test.
    const std::filesystem::path cache = dir.path() / "cache";
    camera->setFileCacheTime(5, cache.string());
    // The second call names a folder that does exist, so a file written there would be caught by
    // the emptiness check.
    camera->setFileCacheTime(0, dir.path().string());
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(capture.records().empty()) << capture.records().front().text;
    expectSameDescription(camera->getDescription(), sampleDescription());
    EXPECT_TRUE(camera->getAllToolsInfo().empty());

    EXPECT_FALSE(called);
    camera.reset();
    // Exactly 1 shows that the derived destructor ran, and ran once.
    EXPECT_EQ(destroyed, 1);
}

TEST(Engine, StartsEmptyWithTheDescriptionAndFileDefaults) {
    ProbeCamera camera(sampleDescription());
    expectSameDescription(camera.getDescription(), sampleDescription());
    EXPECT_EQ(camera.fileInfo().width, 1280);
    EXPECT_EQ(camera.fileInfo().height, 720);
    // The serial number is carried over from the description at construction, while the start
    // timestamp and date stay at their zero values.
    EXPECT_EQ(camera.fileInfo().serial_number, "QX-00042");
    EXPECT_EQ(camera.fileInfo().dvs_start_timestamp, 0u);
    EXPECT_EQ(camera.fileInfo().date, std::chrono::system_clock::time_point{});
}

TEST(Engine, LifeCycleBeforeInit) {
    ProbeCamera camera;
    // Written as try and catch because the message is checked as well as the type. ADD_FAILURE
    // covers a start that returns normally; an exception of another type escapes to the test
    // framework and fails the test there.
    try {
        camera.start();
        ADD_FAILURE() << "start before init did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Camera is not inited");
    }
    EXPECT_THROW(camera.startRecording("out.raw"), std::runtime_error);
    // Unlike the starts, both stops are harmless without init and return 0. The BatchCall helper
    // depends on stop() being callable at any time, since its destructor may call it repeatedly.
    EXPECT_EQ(camera.stop(), 0);
    EXPECT_EQ(camera.stopRecording(), 0);
}

}  // namespace
}  // namespace quorvex::test
