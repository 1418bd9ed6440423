// Golden traces: each sensor bound to a register controller over a simulated camera, as the
// cameras bind it. The device's log of writes and waits must be exactly the sensor's sequences and
// field writes, in order.

#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "SensorTestSupport.h"

namespace quorvex {
namespace sim {
// GoogleTest finds this through the namespace of its argument, so it has to stay in sim beside
// RegisterAccess. The failure text of expectTrace is made with it.
inline void PrintTo(const RegisterAccess& a, std::ostream* os) {
    // Indexed by the kind of the access, so the names must stay in the order of the enumerators,
    // with one name for each.
    static const char* kinds[] = {"Write", "MaskedWrite", "Delay", "Read", "DataWrite", "DataRead"};
    *os << kinds[a.kind] << " 0x" << std::hex << a.address << " = 0x" << a.value << " mask 0x" << a.mask
        << std::dec << " delay " << a.delay << " (" << a.data.size() << " bytes)";
}
}  // namespace sim

namespace {

/// What the device should log, worked out from its register values before the run.
class TraceModel {
public:
    // Keeps references, so the store and the register map must outlive the model. Nothing is read
    // from the store yet; that happens when an address is first used.
    TraceModel(sim::RegisterStore& store, const RegisterMap& map) : store_(store), map_(map) {}

    // Turns each operation into one expected log entry and carries its effect over into the
    // modelled registers, so that later masked writes and field writes start from the right value.
    void sequence(const std::vector<RegisterOperation>& steps) {
        for (const RegisterOperation& op : steps) {
            sim::RegisterAccess a;
            switch (static_cast<RegisterOperationType>(op.type)) {
                case RegisterOperationType::Write:
                    a.kind = sim::RegisterAccess::Write;
                    a.address = op.address;
                    a.value = value(op.address) = op.value;
                    break;
                case RegisterOperationType::MaskedWrite:
                    a.kind = sim::RegisterAccess::MaskedWrite;
                    a.address = op.address;
                    a.mask = op.mask;
                    // The entry holds the whole resulting register value, not the operand. With a
                    // current value of 0x0F, mask 0x3 and operand 0x2, the kept bits are 0x0C and
                    // the result is 0x0E.
                    a.value = value(op.address) = (value(op.address) & ~op.mask) | (op.value & op.mask);
                    break;
                // An operation that is neither kind of write counts as a wait and leaves the
                // register values alone.
                default:
                    a.kind = sim::RegisterAccess::Delay;
                    a.delay = op.delay;
                    break;
            }
            expected_.push_back(a);
        }
    }

    // A field write reaches the device as a plain write of the full register, so the other bits
    // must come from the model. Two fields of one register give two entries, the second containing
    // the bits of the first.
    void fields(const std::vector<test::FieldWrite>& writes) {
        for (const auto& [reg_name, field_name, v] : writes) {
            const Register& reg = map_[reg_name];
            const Register::Field& field = reg[field_name];
            uint32_t& current = value(reg.get_address());
            // The value is shifted to the start of the field, and bits outside the mask are cut
            // off. With start 4 and mask 0x7F0, a value of 100 becomes 0x640.
            current = (current & ~field.get_mask()) | ((v << field.get_start()) & field.get_mask());
            sim::RegisterAccess a;
            a.kind = sim::RegisterAccess::Write;
            a.address = reg.get_address();
            a.value = current;
            expected_.push_back(a);
        }
    }

    // Hands over the entries and empties the list, but keeps the modelled register values: the
    // trace for start builds on what init left behind.
    std::vector<sim::RegisterAccess> take() {
        std::vector<sim::RegisterAccess> out;
        out.swap(expected_);
        return out;
    }

private:
    // Reads the store on the first use of an address and answers from its own copy afterwards.
    // That first use must come before the sensor writes the register. The reference stays valid,
    // since a std::map does not move its elements.
    uint32_t& value(uint32_t address) {
        auto it = values_.find(address);
        if (it == values_.end()) it = values_.emplace(address, store_.value(address)).first;
        return it->second;
    }

    sim::RegisterStore& store_;
    const RegisterMap& map_;
    std::map<uint32_t, uint32_t> values_;
    std::vector<sim::RegisterAccess> expected_;
};

// Stops at the first difference, because one missing entry shifts those behind it and would report
// them as well. Differing lengths are reported separately and do not end the comparison of the
// common part.
void expectTrace(const std::vector<sim::RegisterAccess>& got, const std::vector<sim::RegisterAccess>& want) {
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (!(got[i] == want[i])) {
            ADD_FAILURE() << "first difference at entry " << i << ":\n  got  "
                          << ::testing::PrintToString(got[i]) << "\n  want "
                          << ::testing::PrintToString(want[i]);
            return;
        }
    }
}

// Adds up the waits alone; entries of other kinds count as zero.
uint64_t delaySum(const std::vector<sim::RegisterAccess>& log) {
    uint64_t sum = 0;
    for (const auto& a : log) sum += a.kind == sim::RegisterAccess::Delay ? a.delay : 0;
    return sum;
}

TEST(GoldenTrace, Imx636InitStartStop) {
    test::SimRig rig(sim::SimCameraConfig::evk4(test::serialForThisTest("GT")), imx636RegisterTable,
                     imx636RegisterTableCount, imx636RegisterPrefix);
    Imx6x6Sensor sensor;
    rig.bindEventSensor(sensor);
    sim::RegisterStore& store = rig.device->registers();
    // Drops whever was logged while the rig was set up, so the trace starts with init.
    store.clearLog();
    TraceModel model(store, rig.controller->getRegisterMap());

    // The model has to run before the sensor does. Run afterwards, it would take register values
    // that init has already changed as its starting point.
    model.sequence(imx636StopSequence);
    model.sequence(imx636InitSequenceA);
    model.sequence(imx636InitSequenceB);
    model.fields(test::imx636InitFieldWrites());
    auto expected = model.take();
    ASSERT_EQ(sensor.init(rig.interface), 0);
    const auto init_log = store.writeLog();
    expectTrace(init_log, expected);
    // Waits are counted in microseconds by the device (recorded, not slept).
    EXPECT_EQ(delaySum(init_log), 1300u + 2000u + 2503610u);

    store.clearLog();
    model.sequence(imx636StartSequence);
    expected = model.take();
    ASSERT_EQ(sensor.start(), 0);
    expectTrace(store.writeLog(), expected);
    EXPECT_EQ(store.value(0x0004) & 0x400, 0x400u) << "pixels out of reset";
    EXPECT_EQ(store.value(0x9008) & 0x1, 0x1u) << "time base running";

    store.clearLog();
    // The same model goes on from the start phase, so masked writes are worked out from the state
    // that init and start have left.
    model.sequence(imx636StopSequence);
    expected = model.take();
    ASSERT_EQ(sensor.stop(), 0);
    expectTrace(store.writeLog(), expected);
    EXPECT_EQ(store.value(0x0004) & 0x400, 0u);
    EXPECT_EQ(store.value(0x9008) & 0x1, 0u);
}

TEST(GoldenTrace, Genx320InitStartStop) {
    test::SimRig rig(sim::SimCameraConfig::brel320(test::serialForThisTest("GT")), genx320RegisterTable,
                     genx320RegisterTableCount, genx320RegisterPrefix);
    Genx320Sensor sensor;
    rig.bindEventSensor(sensor);
    sim::RegisterStore& store = rig.device->registers();
    store.clearLog();
    TraceModel model(store, rig.controller->getRegisterMap());

    model.sequence(genx320PreInitSequence);
    model.sequence(genx320InitSequence);
    model.fields(test::genx320InitFieldWrites());
    const auto expected = model.take();
    ASSERT_EQ(sensor.init(rig.interface), 0);
    expectTrace(store.writeLog(), expected);
    // The time base ends as the last field writes leave it.
    const uint32_t time_base = store.value(0x9008);
    // The counter takes bits 4 to 10 and the enable flag bit 11, so the two fields contribute
    // 0x640 and 0x800.
    EXPECT_EQ((time_base >> 4) & 0x7F, 100u) << "us_counter_max";
    EXPECT_EQ((time_base >> 11) & 1, 1u) << "th_every_64us_en";

    // Start and stop only run the stream.
    store.clearLog();
    // Both calls share one empty log: a register write by either of them would fail the check
    // below.
    ASSERT_EQ(sensor.start(), 0);
    ASSERT_EQ(sensor.stop(), 0);
    EXPECT_TRUE(store.writeLog().empty());
}

TEST(GoldenTrace, Imx415FrameOutputGoesOffOnOff) {
    test::SimRig rig(sim::SimCameraConfig::kessar(test::serialForThisTest("GT")), fusionBoardRegisterTable,
                     fusionBoardRegisterTableCount, fusionBoardRegisterPrefix);
    Imx415Sensor sensor;
    rig.bindFrameSensor(sensor);
    sim::RegisterStore& store = rig.device->registers();
    store.clearLog();

    // The single entry expected per step: a data write of four bytes, lowest byte first, so 1 is
    // sent as 1, 0, 0, 0. No model is needed, because the register is written whole and its old
    // value does not matter.
    auto apsCtrl = [](uint8_t v) {
        sim::RegisterAccess a;
        a.kind = sim::RegisterAccess::DataWrite;
        a.address = 0x5000;
        a.value = v;
        a.data = {v, 0, 0, 0};
        return std::vector<sim::RegisterAccess>{a};
    };
    ASSERT_EQ(sensor.init(rig.interface), 0);
    // Init writes the zero explicitly instead of relying on the state the device was found in.
    expectTrace(store.writeLog(), apsCtrl(0));
    EXPECT_EQ(store.value(0x5000), 0u);

    store.clearLog();
    ASSERT_EQ(sensor.start(), 0);
    expectTrace(store.writeLog(), apsCtrl(1));
    EXPECT_EQ(store.value(0x5000), 1u);

    store.clearLog();
    ASSERT_EQ(sensor.stop(), 0);
    expectTrace(store.writeLog(), apsCtrl(0));
    EXPECT_EQ(store.value(0x5000), 0u);
}

}  // namespace
}  // namespace quorvex
