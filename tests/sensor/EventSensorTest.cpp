// The two event-sensor drivers against recorded callbacks: what they hand their callbacks, in
// which order, and what they refuse.

#include <gtest/gtest.h>

#include <tuple>

#include "SensorTestSupport.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex {
namespace {

using test::Call;
using test::fields;

struct Imx636Traits {
    using SensorType = Imx6x6Sensor;
    static constexpr const char* kName = "Imx6x6Sensor";
    static sim::SimCameraConfig config(const std::string& serial) {
        return sim::SimCameraConfig::evk4(serial);
    }
    static std::vector<Call> initCalls() {
        std::vector<Call> calls{Call::seq(imx636StopSequence), Call::seq(imx636InitSequenceA),
                                Call::seq(imx636InitSequenceB)};
        for (const Call& c : fields(test::imx636InitFieldWrites())) calls.push_back(c);
        return calls;
    }
    // The start sequence goes out once the stream runs; the stop sequence before it stops.
    static std::vector<Call> startCalls() { return {Call::seq(imx636StartSequence, true)}; }
    static std::vector<Call> stopCalls() { return {Call::seq(imx636StopSequence, true)}; }
};

struct Genx320Traits {
    using SensorType = Genx320Sensor;
    static constexpr const char* kName = "Genx320Sensor";
    static sim::SimCameraConfig config(const std::string& serial) {
        return sim::SimCameraConfig::brel320(serial);
    }
    static std::vector<Call> initCalls() {
        std::vector<Call> calls{Call::seq(genx320PreInitSequence), Call::seq(genx320InitSequence)};
        for (const Call& c : fields(test::genx320InitFieldWrites())) calls.push_back(c);
        return calls;
    }
    static std::vector<Call> startCalls() { return {}; }
    static std::vector<Call> stopCalls() { return {}; }
};

template <typename Traits>
class EventSensorTest : public ::testing::Test {
protected:
    using SensorType = typename Traits::SensorType;

    EventSensorTest()
        : device(sim::Simulator::instance().plug(Traits::config(test::serialForThisTest("EVS")))),
          interface(UsbInterface::createUsbInterface(device->description())) {
        recorder.bind(sensor);
    }
    ~EventSensorTest() override { sim::Simulator::instance().unplug(device->description().serial_number); }

    std::string message(const char* text) const { return std::string(Traits::kName) + text; }
    bool running() { return test::streamRunning(sensor); }
    EventStream* stream() { return SensorTestAccess::stream(sensor); }

    LogCapture log;
    std::shared_ptr<sim::SimDevice> device;
    std::shared_ptr<Interface> interface;
    SensorType sensor;
    test::CallRecorder recorder;
};

using EventSensors = ::testing::Types<Imx636Traits, Genx320Traits>;
class EventSensorNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return T::kName;
    }
};
TYPED_TEST_SUITE(EventSensorTest, EventSensors, EventSensorNames);

TYPED_TEST(EventSensorTest, InitStartStopHandTheCallbacksTheirSteps) {
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    EXPECT_EQ(this->recorder.take(), TypeParam::initCalls());
    EXPECT_TRUE(this->log.contains(LogLevelType::Info, this->message(" init success!")));
    EXPECT_TRUE(SensorTestAccess::initialized(this->sensor));
    EXPECT_FALSE(this->running());

    ASSERT_EQ(this->sensor.start(), 0);
    EXPECT_EQ(this->recorder.take(), TypeParam::startCalls());
    EXPECT_TRUE(this->running());

    ASSERT_EQ(this->sensor.stop(), 0);
    EXPECT_EQ(this->recorder.take(), TypeParam::stopCalls());
    EXPECT_FALSE(this->running());

    // stop leaves the sensor initialised: it starts again.
    ASSERT_EQ(this->sensor.start(), 0);
    EXPECT_EQ(this->recorder.take(), TypeParam::startCalls());
    EXPECT_EQ(this->log.count(LogLevelType::Error), 0u);
}

TYPED_TEST(EventSensorTest, StreamDeliversRawBuffersWhileStarted) {
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    EXPECT_FALSE(this->sensor.getNextBuffer().has_value()) << "nothing before start";
    ASSERT_EQ(this->sensor.start(), 0);
    std::optional<std::shared_ptr<std::vector<uint8_t>>> buffer;
    for (int i = 0; i < 50 && !(buffer && *buffer); ++i) buffer = this->sensor.getNextBuffer();
    ASSERT_TRUE(buffer && *buffer) << "no buffer within 50 waits";
    EXPECT_FALSE((*buffer)->empty());
    EXPECT_EQ((*buffer)->size() % 2, 0u) << "whole EVT3 words";
    ASSERT_EQ(this->sensor.stop(), 0);
    EXPECT_FALSE(this->sensor.getNextBuffer().has_value()) << "nothing once stopped";
}

TYPED_TEST(EventSensorTest, InitWithoutSequenceCallbackFailsAfterMakingTheStream) {
    this->sensor.setApplyRegisterOperationSequenceCallback(nullptr);
    EXPECT_EQ(this->sensor.init(this->interface), -1);
    EXPECT_TRUE(this->log.contains(LogLevelType::Error,
                                   this->message(" init failed! No sequence callback provided!")));
    EXPECT_NE(this->stream(), nullptr);
    EXPECT_TRUE(this->recorder.take().empty());

    EXPECT_EQ(this->sensor.start(), -1);
    EXPECT_TRUE(this->log.contains(LogLevelType::Error, "Please initialize the " + this->message(" first!")));
    EXPECT_FALSE(this->running());
}

// A sensor whose fields cannot be written is not brought up at all.
TYPED_TEST(EventSensorTest, InitWithoutFieldCallbackFailsAndWritesNothing) {
    this->sensor.setWriteRegisterFieldCallback(nullptr);
    EXPECT_EQ(this->sensor.init(this->interface), -1);
    EXPECT_TRUE(this->log.contains(LogLevelType::Error,
                                   this->message(" init failed! No write register callback provided!")));
    EXPECT_FALSE(this->log.contains(LogLevelType::Info, this->message(" init success!")));
    EXPECT_TRUE(this->recorder.take().empty()) << "no sequence either";
    EXPECT_FALSE(SensorTestAccess::initialized(this->sensor));
    EXPECT_EQ(this->sensor.start(), -1);
    EXPECT_FALSE(this->running());
}

TYPED_TEST(EventSensorTest, NothingWorksBeforeInit) {
    EXPECT_EQ(this->sensor.start(), -1);
    EXPECT_EQ(this->sensor.stop(), -1);
    EXPECT_FALSE(this->sensor.getNextBuffer().has_value());
    EXPECT_EQ(this->log.count(LogLevelType::Error), 2u);
    EXPECT_TRUE(this->log.contains(LogLevelType::Error, "Please initialize the " + this->message(" first!")));
    EXPECT_EQ(this->stream(), nullptr);
    EXPECT_TRUE(this->recorder.take().empty());
}

TYPED_TEST(EventSensorTest, StartWithoutSequenceCallbackLeavesTheStreamStopped) {
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    this->recorder.take();
    this->sensor.setApplyRegisterOperationSequenceCallback(nullptr);
    EXPECT_EQ(this->sensor.start(), -1);
    EXPECT_TRUE(this->log.contains(LogLevelType::Error,
                                   this->message(" init failed! No sequence callback provided!")));
    EXPECT_FALSE(this->running());
    EXPECT_TRUE(this->recorder.take().empty());
}

TYPED_TEST(EventSensorTest, StopWithoutSequenceCallbackLeavesTheStreamRunning) {
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    ASSERT_EQ(this->sensor.start(), 0);
    this->recorder.take();
    this->sensor.setApplyRegisterOperationSequenceCallback(nullptr);
    EXPECT_EQ(this->sensor.stop(), -1);
    EXPECT_TRUE(this->running());
    EXPECT_TRUE(this->recorder.take().empty());
}

TYPED_TEST(EventSensorTest, RepeatedInitReplacesARunningStreamAndProgramsAgain) {
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    ASSERT_EQ(this->sensor.start(), 0);
    this->recorder.take();
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    EXPECT_EQ(this->recorder.take(), TypeParam::initCalls());
    EXPECT_FALSE(this->running()) << "the new stream waits for start";
    ASSERT_EQ(this->sensor.start(), 0);
    EXPECT_TRUE(this->running());
}

TYPED_TEST(EventSensorTest, InitWithoutUsableConnectionFails) {
    EXPECT_EQ(this->sensor.init(nullptr), -1);
    EXPECT_TRUE(this->log.contains(LogLevelType::Error, this->message(" init failed!")));
    EXPECT_EQ(this->stream(), nullptr);
    EXPECT_FALSE(this->sensor.getNextBuffer().has_value());
    EXPECT_EQ(this->sensor.start(), -1);
    EXPECT_TRUE(this->recorder.take().empty());
}

TYPED_TEST(EventSensorTest, HelpersWithoutFieldCallbackOnlyReport) {
    this->sensor.setWriteRegisterFieldCallback(nullptr);
    SensorTestAccess::temperatureInit(this->sensor);
    SensorTestAccess::controlIphMirror(this->sensor, true);
    SensorTestAccess::controlLifo(this->sensor, true, true, true);
    SensorTestAccess::timeBaseConfig(this->sensor, false, true);
    const std::string text = this->message(" init failed! No write register callback provided!");
    size_t n = 0;
    for (const LogRecord& r : this->log.records()) n += r.level == LogLevelType::Error && r.text == text;
    EXPECT_EQ(n, 4u);
    EXPECT_TRUE(this->recorder.take().empty());
}

// ---------------------------------------------------------------------------------------------
// The helpers with other flags than init uses.

struct HelperCase {
    const char* what;
    std::function<void(Imx6x6Sensor&)> imx;
    std::function<void(Genx320Sensor&)> genx;
    std::vector<Call> imx_calls, genx_calls;
};

TEST(EventSensorHelpers, FlagsDecideTheFieldWrites) {
    using A = SensorTestAccess;
    const HelperCase cases[] = {
        {"lifo on, output off", [](auto& s) { A::controlLifo(s, true, false, false); },
         [](auto& s) { A::controlLifo(s, true, false, false); },
         fields({{"lifo_ctrl", "lifo_en", 1}, {"lifo_ctrl", "lifo_cnt_en", 0}}),
         fields({{"lifo_ctrl", "lifo_en", 1}})},
        {"lifo off, output on", [](auto& s) { A::controlLifo(s, false, true, true); },
         [](auto& s) { A::controlLifo(s, false, true, true); },
         fields({{"lifo_ctrl", "lifo_out_en", 1}, {"lifo_ctrl", "lifo_cnt_en", 1}}),
         fields({{"lifo_ctrl", "lifo_en", 0}})},
        {"lifo all off", [](auto& s) { A::controlLifo(s, false, false, true); },
         [](auto& s) { A::controlLifo(s, false, false, true); },
         fields(
             {{"lifo_ctrl", "lifo_en", 0}, {"lifo_ctrl", "lifo_out_en", 0}, {"lifo_ctrl", "lifo_cnt_en", 1}}),
         fields({{"lifo_ctrl", "lifo_en", 0}})},
        {"mirror off", [](auto& s) { A::controlIphMirror(s, false); },
         [](auto& s) { A::controlIphMirror(s, false); },
         fields({{"iph_mirr_ctrl", "iph_mirr_en", 0}, {"iph_mirr_ctrl", "iph_mirr_amp_en", 0}}),
         fields({{"iph_mirr_ctrl", "iph_mirr_en", 0}})},
        {"time base from the sync input", [](auto& s) { A::timeBaseConfig(s, true, false); },
         [](auto& s) { A::timeBaseConfig(s, true, false); },
         fields({{"ro/time_base_ctrl", "time_base_mode", 1},
                 {"ro/time_base_ctrl", "external_mode", 0},
                 {"ro/time_base_ctrl", "external_mode_enable", 1},
                 {"ro/time_base_ctrl", "Reserved_10_4", 100},
                 {"dig_pad2_ctrl", "pad_sync", 15}}),
         fields({{"ro/time_base_ctrl", "time_base_mode", 1},
                 {"ro/time_base_ctrl", "external_mode", 0},
                 {"ro/time_base_ctrl", "external_mode_enable", 1},
                 {"ro/time_base_ctrl", "us_counter_max", 100},
                 {"ro/time_base_ctrl", "th_every_64us_en", 1}})},
        {"time base driving the sync output", [](auto& s) { A::timeBaseConfig(s, true, true); },
         [](auto& s) { A::timeBaseConfig(s, true, true); },
         fields({{"ro/time_base_ctrl", "time_base_mode", 1},
                 {"ro/time_base_ctrl", "external_mode", 1},
                 {"ro/time_base_ctrl", "external_mode_enable", 1},
                 {"ro/time_base_ctrl", "Reserved_10_4", 100},
                 {"dig_pad2_ctrl", "pad_sync", 12}}),
         fields({{"ro/time_base_ctrl", "time_base_mode", 1},
                 {"ro/time_base_ctrl", "external_mode", 1},
                 {"ro/time_base_ctrl", "external_mode_enable", 1},
                 {"ro/time_base_ctrl", "us_counter_max", 100},
                 {"ro/time_base_ctrl", "th_every_64us_en", 1}})},
    };
    for (const HelperCase& c : cases) {
        SCOPED_TRACE(c.what);
        Imx6x6Sensor imx;
        test::CallRecorder imx_calls;
        imx_calls.bind(imx);
        c.imx(imx);
        EXPECT_EQ(imx_calls.calls, c.imx_calls);

        Genx320Sensor genx;
        test::CallRecorder genx_calls;
        genx_calls.bind(genx);
        c.genx(genx);
        EXPECT_EQ(genx_calls.calls, c.genx_calls);
    }
}

}  // namespace
}  // namespace quorvex
