// The two event-sensor drivers against recorded callbacks: what they hand their callbacks, in
// which order, and what they refuse; the simulated device tells whether their stream runs. Then
// the field steps of each sensor, applied one by one.

#include <gtest/gtest.h>

#include <tuple>

#include "SensorTestSupport.h"
#include "quorvex/base/LogCapture.h"
#include "sensor/EventSensorSteps.h"

namespace quorvex {
namespace {

using test::Call;
using test::fields;

// The typed tests take the sensor as a template parameter and read these static members, so a
// further sensor needs the same set of members and an entry in EventSensors. The tests themselves
// stay free of sensor-specific branches.
struct Imx636Traits {
    using SensorType = Imx6x6Sensor;
    // Must match the name the driver puts in its log texts letter for letter, because the expected
    // messages are built from it. It also names the typed test suite.
    static constexpr const char* kName = "Imx6x6Sensor";
    static const sensor::EventSensorProfile& profile() { return sensor::imx636Profile(); }
    static sim::SimCameraConfig config(const std::string& serial) {
        return sim::SimCameraConfig::evk4(serial);
    }
    static const std::vector<test::FieldWrite>& initFieldWrites() { return test::imx636InitFieldWrites(); }
    // The expected order is part of the check: the stop sequence comes first, then A, then B, then
    // one call for each field write. No running flag is passed here, unlike in the start and stop
    // calls, because init leaves the stream stopped.
    static std::vector<Call> initCalls() {
        std::vector<Call> calls{Call::seq(imx636StopSequence), Call::seq(imx636InitSequenceA),
                                Call::seq(imx636InitSequenceB)};
        for (const Call& c : fields(initFieldWrites())) calls.push_back(c);
        return calls;
    }
    // The start sequence goes out once the stream runs; the stop sequence before it stops.
    static std::vector<Call> startCalls() { return {Call::seq(imx636StartSequence, true)}; }
    static std::vector<Call> stopCalls() { return {Call::seq(imx636StopSequence, true)}; }
};

// Differs from the traits above in its init, which begins with a pre-init sequence instead of the
// stop sequence, and in its empty start and stop calls.
struct Genx320Traits {
    using SensorType = Genx320Sensor;
    static constexpr const char* kName = "Genx320Sensor";
    static const sensor::EventSensorProfile& profile() { return sensor::genx320Profile(); }
    static sim::SimCameraConfig config(const std::string& serial) {
        return sim::SimCameraConfig::brel320(serial);
    }
    static const std::vector<test::FieldWrite>& initFieldWrites() { return test::genx320InitFieldWrites(); }
    static std::vector<Call> initCalls() {
        std::vector<Call> calls{Call::seq(genx320PreInitSequence), Call::seq(genx320InitSequence)};
        for (const Call& c : fields(initFieldWrites())) calls.push_back(c);
        return calls;
    }
    // Empty on purpose: start and stop switch the stream of this sensor without a register step,
    // so the tests demand that the recorder stays empty there.
    static std::vector<Call> startCalls() { return {}; }
    static std::vector<Call> stopCalls() { return {}; }
};

template <typename Traits>
class EventSensorTest : public ::testing::Test {
protected:
    using SensorType = typename Traits::SensorType;

    // The members are built in the order of their declaration, so the device is plugged in before
    // the interface is opened from its description. The sensor and the recorder exist by the time
    // the body binds them.
    EventSensorTest()
        : device(sim::Simulator::instance().plug(Traits::config(test::serialForThisTest("EVS")))),
          interface(UsbInterface::createUsbInterface(device->description())) {
        recorder.bind(sensor, device, UsbDataTransferEndpoint::DvsData);
    }
    // Runs before the members are destroyed, so the device can still be asked for its serial
    // number. Without it the camera would stay plugged into the simulator, which the tests share.
    ~EventSensorTest() override { sim::Simulator::instance().unplug(device->description().serial_number); }

    // The text brings its own leading space: message(" first!") gives "Imx6x6Sensor first!" for
    // the first traits.
    std::string message(const char* text) const { return std::string(Traits::kName) + text; }
    bool running() const { return test::streamRunning(*device, UsbDataTransferEndpoint::DvsData); }
    size_t streams() const { return test::streams(*device, UsbDataTransferEndpoint::DvsData); }
    /// A sensor that was not initialised refuses to start, with its message.
    void expectNotInitialised() {
        // Drops what the failed init has logged, so the message found below must come from this
        // start.
        log.clear();
        EXPECT_EQ(sensor.start(), -1);
        EXPECT_TRUE(log.contains(LogLevelType::Error, "Please initialize the " + message(" first!")));
        EXPECT_FALSE(running());
    }

    // Declared first, so it is built before the device, interface and sensor and destroyed after
    // them.
    LogCapture log;
    std::shared_ptr<sim::SimDevice> device;
    std::shared_ptr<Interface> interface;
    SensorType sensor;
    test::CallRecorder recorder;
};

using EventSensors = ::testing::Types<Imx636Traits, Genx320Traits>;
// GoogleTest asks GetName for the suffix of the suite name of each type. The suites are then
// called EventSensorTest/Imx6x6Sensor and EventSensorTest/Genx320Sensor; without it the suffix
// would be the index, 0 or 1.
class EventSensorNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return T::kName;
    }
};
TYPED_TEST_SUITE(EventSensorTest, EventSensors, EventSensorNames);

// Follows one sensor through init, start, stop and a second start. The recorder is emptied after
// each step, so a call made too early or too late shows up in the wrong comparison.
TYPED_TEST(EventSensorTest, InitStartStopHandTheCallbacksTheirSteps) {
    // The fixture is a template, so its members are dependent names and must be reached through
    // this->; the bare name would not be found.
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    EXPECT_EQ(this->recorder.take(), TypeParam::initCalls());
    EXPECT_TRUE(this->log.contains(LogLevelType::Info, this->message(" init success!")));
    // Init makes the stream but does not run it: one stream exists, and running it is left to
    // start.
    EXPECT_EQ(this->streams(), 1u);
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
    // There are two ways to get nothing: an empty optional, as before start and after stop, and a
    // null pointer inside the optional. The loop tries again on both, up to 50 times, since the
    // first buffer may take a while.
    std::optional<std::shared_ptr<std::vector<uint8_t>>> buffer;
    for (int i = 0; i < 50 && !(buffer && *buffer); ++i) buffer = this->sensor.getNextBuffer();
    ASSERT_TRUE(buffer && *buffer) << "no buffer within 50 waits";
    EXPECT_FALSE((*buffer)->empty());
    // An EVT3 word has 16 bits, so an odd byte count would mean that a word was cut in two.
    EXPECT_EQ((*buffer)->size() % 2, 0u) << "whole EVT3 words";
    ASSERT_EQ(this->sensor.stop(), 0);
    EXPECT_FALSE(this->sensor.getNextBuffer().has_value()) << "nothing once stopped";
}

TYPED_TEST(EventSensorTest, InitWithoutSequenceCallbackFailsAfterMakingTheStream) {
    // Takes away the callback that the fixture has bound; the field callback stays in place.
    this->sensor.setApplyRegisterOperationSequenceCallback(nullptr);
    EXPECT_EQ(this->sensor.init(this->interface), -1);
    EXPECT_TRUE(this->log.contains(LogLevelType::Error,
                                   this->message(" init failed! No sequence callback provided!")));
    // Fixes the order inside init: the stream is made before the missing callback is noticed, so
    // it exists although init fails. The sensor still counts as not initialised, which the last
    // check proves through start.
    EXPECT_EQ(this->streams(), 1u);
    EXPECT_TRUE(this->recorder.take().empty());
    this->expectNotInitialised();
}

// A sensor whose fields cannot be written is not brought up at all.
TYPED_TEST(EventSensorTest, InitWithoutFieldCallbackFailsAndWritesNothing) {
    // The sequence callback stays bound, so a sequence sent before the check for the field
    // callback would be recorded and fail the test.
    this->sensor.setWriteRegisterFieldCallback(nullptr);
    EXPECT_EQ(this->sensor.init(this->interface), -1);
    EXPECT_TRUE(this->log.contains(LogLevelType::Error,
                                   this->message(" init failed! No write register callback provided!")));
    EXPECT_FALSE(this->log.contains(LogLevelType::Info, this->message(" init success!")));
    EXPECT_TRUE(this->recorder.take().empty()) << "no sequence either";
    this->expectNotInitialised();
}

TYPED_TEST(EventSensorTest, NothingWorksBeforeInit) {
    EXPECT_EQ(this->sensor.start(), -1);
    EXPECT_EQ(this->sensor.stop(), -1);
    EXPECT_FALSE(this->sensor.getNextBuffer().has_value());
    // One error from start and one from stop. getNextBuffer returns an empty optional without
    // logging, so a third error would mean that polling an idle sensor fills the log.
    EXPECT_EQ(this->log.count(LogLevelType::Error), 2u);
    EXPECT_TRUE(this->log.contains(LogLevelType::Error, "Please initialize the " + this->message(" first!")));
    EXPECT_EQ(this->streams(), 0u);
    EXPECT_TRUE(this->recorder.take().empty());
}

// The callback is also required from the sensor whose start sends no sequence, so this holds for
// both types.
TYPED_TEST(EventSensorTest, StartWithoutSequenceCallbackLeavesTheStreamStopped) {
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    // Discards the calls of init, so that the check for an empty recorder at the end speaks for
    // start alone.
    this->recorder.take();
    this->sensor.setApplyRegisterOperationSequenceCallback(nullptr);
    EXPECT_EQ(this->sensor.start(), -1);
    // Start reports the missing callback with the same text as init.
    EXPECT_TRUE(this->log.contains(LogLevelType::Error,
                                   this->message(" init failed! No sequence callback provided!")));
    EXPECT_FALSE(this->running());
    EXPECT_TRUE(this->recorder.take().empty());
}

// The stop sequence goes out before the stream stops. When it cannot be sent, stop gives up at
// that point and the stream runs on.
TYPED_TEST(EventSensorTest, StopWithoutSequenceCallbackLeavesTheStreamRunning) {
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    ASSERT_EQ(this->sensor.start(), 0);
    this->recorder.take();
    this->sensor.setApplyRegisterOperationSequenceCallback(nullptr);
    EXPECT_EQ(this->sensor.stop(), -1);
    EXPECT_TRUE(this->running());
    EXPECT_TRUE(this->recorder.take().empty());
}

// Calls init on a sensor that is still streaming, with no stop before it. The full list of init
// calls is expected again, not a shortened one.
TYPED_TEST(EventSensorTest, RepeatedInitReplacesARunningStreamAndProgramsAgain) {
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    ASSERT_EQ(this->sensor.start(), 0);
    this->recorder.take();
    ASSERT_EQ(this->sensor.init(this->interface), 0);
    EXPECT_EQ(this->recorder.take(), TypeParam::initCalls());
    // One and not two: a second stream left on the device would show here.
    EXPECT_EQ(this->streams(), 1u) << "the old stream is released";
    EXPECT_FALSE(this->running()) << "the new stream waits for start";
    ASSERT_EQ(this->sensor.start(), 0);
    EXPECT_TRUE(this->running());
}

// A null interface makes init fail before a stream is made or a callback is used, and later calls
// then behave as on a sensor that was not initialised.
TYPED_TEST(EventSensorTest, InitWithoutUsableConnectionFails) {
    EXPECT_EQ(this->sensor.init(nullptr), -1);
    EXPECT_TRUE(this->log.contains(LogLevelType::Error, this->message(" init failed!")));
    EXPECT_EQ(this->streams(), 0u);
    EXPECT_FALSE(this->sensor.getNextBuffer().has_value());
    EXPECT_EQ(this->sensor.start(), -1);
    EXPECT_TRUE(this->recorder.take().empty());
}

// ---------------------------------------------------------------------------------------------
// The field steps of each sensor (what its helpers and init write), applied by the sensor's
// field writer.

/// The steps through a writer that records them; `write` empty leaves the writer without one.
std::vector<Call> written(const sensor::FieldSteps& steps, const char* source, bool write = true) {
    test::CallRecorder recorder;
    // Both branches of the conditional need a common type, so the empty one is spelled out as the
    // callback type. A default-constructed callback is what the writer sees as missing.
    const Sensor::WriteRegisterFieldCallback callback =
        write ? recorder.fieldWriter() : Sensor::WriteRegisterFieldCallback{};
    static const std::string kNoPrefix;
    // The source name ends up in the error text of the writer, so callers pass the name the driver
    // uses.
    sensor::FieldWriter{callback, kNoPrefix, source}.apply(steps);
    return recorder.take();
}

/// The four field steps of an initialisation, in order.
std::vector<sensor::FieldSteps> initSteps(const sensor::EventSensorSteps& steps) {
    // The order has to be that of the driver's init, because the test below joins the four lists
    // and compares the result with the table of init writes. The temperature steps are the same
    // for both sensors and so do not come from the profile.
    return {sensor::temperatureInitSteps(), steps.iphMirror(true), steps.lifo(true, true, true),
            steps.timeBase(false, true)};
}

// Ties the step lists to the table that the init test expects from the driver. If the flags used
// in init change, initSteps and the table must change with them.
TYPED_TEST(EventSensorTest, InitStepsAreTheFieldWritesOfInit) {
    std::vector<Call> calls;
    for (const auto& steps : initSteps(TypeParam::profile().steps)) {
        for (const Call& c : written(steps, TypeParam::kName)) calls.push_back(c);
    }
    EXPECT_EQ(calls, fields(TypeParam::initFieldWrites()));
}

// A missing callback is reported once per list of steps, not once per write: the temperature list
// has six steps but adds one error, so the four lists give four.
TYPED_TEST(EventSensorTest, StepsWithoutFieldCallbackOnlyReport) {
    for (const auto& steps : initSteps(TypeParam::profile().steps)) {
        EXPECT_TRUE(written(steps, TypeParam::kName, false).empty());
    }
    const std::string text = this->message(" init failed! No write register callback provided!");
    size_t n = 0;
    // The assignment binds last, so the whole condition is worked out first and adds 1 or 0.
    for (const LogRecord& r : this->log.records()) n += r.level == LogLevelType::Error && r.text == text;
    EXPECT_EQ(n, 4u);
}

// One choice of flags with the writes it must cause on either sensor. The function receives the
// steps of a profile, so the same call can be made on both.
struct StepCase {
    const char* what;
    std::function<sensor::FieldSteps(const sensor::EventSensorSteps&)> steps;
    std::vector<Call> imx_calls, genx_calls;
};

TEST(EventSensorSteps, FlagsDecideTheFieldWrites) {
    using Steps = sensor::EventSensorSteps;
    // The first sensor writes a zero for lifo_en or lifo_out_en just when both flags are off:
    // lifo(true, false, false) leaves lifo_out_en out, while lifo(false, false, true) writes both
    // as 0. The second sensor writes lifo_en alone, from the first flag. In timeBase the second
    // flag sets external_mode and, on the first sensor, also chooses pad_sync: 15 when false, 12
    // when true.
    const StepCase cases[] = {
        {"lifo on, output off", [](const Steps& s) { return s.lifo(true, false, false); },
         fields({{"lifo_ctrl", "lifo_en", 1}, {"lifo_ctrl", "lifo_cnt_en", 0}}),
         fields({{"lifo_ctrl", "lifo_en", 1}})},
        {"lifo off, output on", [](const Steps& s) { return s.lifo(false, true, true); },
         fields({{"lifo_ctrl", "lifo_out_en", 1}, {"lifo_ctrl", "lifo_cnt_en", 1}}),
         fields({{"lifo_ctrl", "lifo_en", 0}})},
        {"lifo all off", [](const Steps& s) { return s.lifo(false, false, true); },
         fields(
             {{"lifo_ctrl", "lifo_en", 0}, {"lifo_ctrl", "lifo_out_en", 0}, {"lifo_ctrl", "lifo_cnt_en", 1}}),
         fields({{"lifo_ctrl", "lifo_en", 0}})},
        {"mirror off", [](const Steps& s) { return s.iphMirror(false); },
         fields({{"iph_mirr_ctrl", "iph_mirr_en", 0}, {"iph_mirr_ctrl", "iph_mirr_amp_en", 0}}),
         fields({{"iph_mirr_ctrl", "iph_mirr_en", 0}})},
        {"time base from the sync input", [](const Steps& s) { return s.timeBase(true, false); },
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
        {"time base driving the sync output", [](const Steps& s) { return s.timeBase(true, true); },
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
    for (const StepCase& c : cases) {
        // Adds the name of the case to a failure, as both comparisons below sit on the same lines
        // for all cases.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(written(c.steps(sensor::imx636Profile().steps), "Imx6x6Sensor"), c.imx_calls);
        EXPECT_EQ(written(c.steps(sensor::genx320Profile().steps), "Genx320Sensor"), c.genx_calls);
    }
}

// The waits after each write, in microseconds: what the sensors need between the steps.
TEST(EventSensorSteps, WaitsFollowTheWrites) {
    // The tables above hold register, field and value but no wait, so a changed pause would go
    // unnoticed there. This takes out the pauses in step order, zeros included, which also fixes
    // the number of steps.
    const auto pauses = [](const sensor::FieldSteps& steps) {
        std::vector<int> out;
        for (const auto& step : steps) out.push_back(step.pause_us);
        return out;
    };
    const sensor::EventSensorSteps& imx = sensor::imx636Profile().steps;
    const sensor::EventSensorSteps& genx = sensor::genx320Profile().steps;
    EXPECT_EQ(pauses(sensor::temperatureInitSteps()), (std::vector<int>{0, 0, 100, 0, 100, 0}));
    EXPECT_EQ(pauses(imx.iphMirror(true)), (std::vector<int>{20, 20}));
    EXPECT_EQ(pauses(genx.iphMirror(true)), (std::vector<int>{20}));
    // With the output on, the first two writes are followed by a millisecond each and the last by
    // none. With the output off, as in the next two lines, there is no wait at all.
    EXPECT_EQ(pauses(imx.lifo(true, true, true)), (std::vector<int>{1000, 1000, 0}));
    EXPECT_EQ(pauses(imx.lifo(true, false, true)), (std::vector<int>{0, 0}));
    EXPECT_EQ(pauses(imx.lifo(false, false, true)), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(pauses(genx.lifo(true, true, true)), (std::vector<int>{0}));
    EXPECT_EQ(pauses(imx.timeBase(true, true)), (std::vector<int>{0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace quorvex
