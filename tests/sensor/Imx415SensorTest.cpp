// The frame sensor driver against recorded callbacks.

#include <gtest/gtest.h>

#include "SensorTestSupport.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex {
namespace {

using test::Call;

// Holds the driver, a simulated camera with a frame endpoint and the recorder that stands in for
// the register callbacks. The stream helpers look at the frame endpoint, not at the event
// endpoint.
class Imx415SensorTest : public ::testing::Test {
protected:
    // The device is declared before the interface, which is opened from its description. Binding
    // waits for the body, when the sensor and the recorder have been built.
    Imx415SensorTest()
        : device(
              sim::Simulator::instance().plug(sim::SimCameraConfig::kessar(test::serialForThisTest("APS")))),
          interface(UsbInterface::createUsbFusionInterface(device->description())) {
        bind();
    }
    ~Imx415SensorTest() override { sim::Simulator::instance().unplug(device->description().serial_number); }

    // A method of its own, so that a test which has removed the write callback can put it back.
    void bind() { recorder.bind(sensor, device, UsbDataTransferEndpoint::ApsData); }
    bool running() const { return test::streamRunning(*device, UsbDataTransferEndpoint::ApsData); }
    size_t streams() const { return test::streams(*device, UsbDataTransferEndpoint::ApsData); }

    LogCapture log;
    std::shared_ptr<sim::SimDevice> device;
    std::shared_ptr<Interface> interface;
    Imx415Sensor sensor;
    test::CallRecorder recorder;
};

// The last argument of each expected call tells whether the stream ran at the moment of the write.
// Stop therefore expects false: the stream is halted before the zero is written, the reverse of
// the event sensors, whose stop sequence goes out first.
TEST_F(Imx415SensorTest, FrameOutputGoesOffOnOffWithTheStream) {
    EXPECT_EQ(sensor.frameSize(), 12441600u);
    ASSERT_EQ(sensor.init(interface), 0);
    EXPECT_EQ(streams(), 1u);
    ASSERT_EQ(sensor.start(), 0);
    ASSERT_EQ(sensor.stop(), 0);
    // Each write follows the stream step: made, started, stopped.
    EXPECT_EQ(recorder.take(),
              (std::vector<Call>{Call::whole("aps_ctrl", 0, false), Call::whole("aps_ctrl", 1, true),
                                 Call::whole("aps_ctrl", 0, false)}));
    EXPECT_TRUE(log.contains(LogLevelType::Info, "Imx415Sensor init success!"));
    EXPECT_EQ(log.count(LogLevelType::Error), 0u);
}

// The data transfer is asked for buffers of one whole NV12 frame, 3840 x 2160 x 1.5 bytes, from
// the frame endpoint.
TEST_F(Imx415SensorTest, TheDataTransferCarriesOneNv12FramePerBuffer) {
    // Leaves out what opening the interface has logged, so the count below covers init alone.
    log.clear();
    ASSERT_EQ(sensor.init(interface), 0);
    const std::string serial = device->description().serial_number;
    EXPECT_TRUE(log.contains(LogLevelType::Debug,
                             "Data transfer from endpoint 0x53 of " + serial + ": buffers of 12441600 bytes"))
        << "the transfer was asked for another size or endpoint";
    size_t transfers = 0;
    for (const auto& record : log.records())
        if (record.text.rfind("Data transfer from endpoint", 0) == 0) ++transfers;
    EXPECT_EQ(transfers, 1u);
}

// A second start is not skipped as redundant: it succeeds, writes the 1 again and leaves the
// stream running.
TEST_F(Imx415SensorTest, SecondStartStartsAndWritesAgain) {
    ASSERT_EQ(sensor.init(interface), 0);
    ASSERT_EQ(sensor.start(), 0);
    ASSERT_EQ(sensor.start(), 0);
    EXPECT_EQ(recorder.take(),
              (std::vector<Call>{Call::whole("aps_ctrl", 0, false), Call::whole("aps_ctrl", 1, true),
                                 Call::whole("aps_ctrl", 1, true)}));
    EXPECT_TRUE(running());
}

// Stop before init succeeds silently here, whereas the event sensors refuse it with an error.
// Start is refused by both.
TEST_F(Imx415SensorTest, BeforeInitStartFailsAndStopDoesNothing) {
    EXPECT_EQ(sensor.stop(), 0);
    EXPECT_EQ(log.count(LogLevelType::Error), 0u);
    EXPECT_EQ(sensor.start(), -1);
    EXPECT_TRUE(log.contains(LogLevelType::Error, "Please initialize the Imx415Sensor first!"));
    EXPECT_FALSE(sensor.getNextBuffer().has_value());
    EXPECT_EQ(streams(), 0u);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(Imx415SensorTest, MissingWriteCallbackFailsEachStepWithoutWriting) {
    sensor.setWriteRegisterCallback(nullptr);
    EXPECT_EQ(sensor.init(interface), -1);
    EXPECT_EQ(log.count(LogLevelType::Error), 1u);
    EXPECT_EQ(sensor.stop(), 0) << "not initialised: stop does nothing, also without the callback";
    EXPECT_EQ(log.count(LogLevelType::Error), 1u);

    // Puts the callback back, so the second half can fail start and stop on a sensor that is
    // initialised.
    bind();
    ASSERT_EQ(sensor.init(interface), 0);
    recorder.take();
    sensor.setWriteRegisterCallback(nullptr);
    EXPECT_EQ(sensor.start(), -1);
    EXPECT_FALSE(running()) << "a failing start leaves the stream stopped";

    bind();
    // Works without another init, so the failed start has left the sensor initialised.
    ASSERT_EQ(sensor.start(), 0);
    recorder.take();
    sensor.setWriteRegisterCallback(nullptr);
    EXPECT_EQ(sensor.stop(), -1);
    EXPECT_TRUE(running()) << "a failing stop leaves the stream running";
    // One error each from the failed init, start and stop; the stop before init adds none.
    EXPECT_EQ(log.count(LogLevelType::Error), 3u);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(Imx415SensorTest, ADeviceWithoutFrameEndpointFailsInit) {
    // A second camera beside the one of the fixture, with its own serial number so that the two
    // can be told apart.
    const auto evk4 =
        sim::Simulator::instance().plug(sim::SimCameraConfig::evk4(test::serialForThisTest("NOAPS")));
    const auto plain = UsbInterface::createUsbInterface(evk4->description());
    // Makes sure that init fails for want of the endpoint and not because of a null interface.
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(sensor.init(plain), -1);
    EXPECT_TRUE(log.contains(LogLevelType::Error, "Imx415Sensor init failed!"));
    EXPECT_EQ(sensor.start(), -1);
    EXPECT_TRUE(recorder.take().empty());
    // The fixture unplugs its own device alone, so this one has to be removed here.
    sim::Simulator::instance().unplug(evk4->description().serial_number);
}

}  // namespace
}  // namespace quorvex
