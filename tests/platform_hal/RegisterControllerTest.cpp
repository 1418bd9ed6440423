/*
 * Checks the register controller, which turns a flat table into named registers, fields and
 * aliases and carries out accesses through an interface to a simulated camera. Tests call the
 * controller by name, then compare the device's register store and its access log with expected
 * values. Two kinds of failure are kept apart: an unknown name throws before the device is
 * touched, while a device that is absent or refuses access yields -1. The store also keeps entries
 * from earlier calls, so tests clear its log where they need to see a single operation.
 */
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SimFixture.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/hal/RegisterController.h"

namespace quorvex::test {
namespace {

using sim::RegisterAccess;
using sim::SimCameraConfig;

// Row order carries the structure: a Field belongs to the Register row above it, and an Alias to
// the Field above it. The numbers mean address for a register; start bit, width and default for a
// field; and value for an alias. So px_td_rstn starts at bit 10 with width 1, giving mask 0x400,
// and its alias "run" stands for 1. A row inserted in the wrong place would attach to a different
// parent.
constexpr RegisterInfo kTable[] = {
    {RegisterInfo::Register, "roi_ctrl", 0x0004, 0, 0},
    {RegisterInfo::Field, "td_enable", 1, 1, 1},
    {RegisterInfo::Field, "px_td_rstn", 10, 1, 0},
    {RegisterInfo::Alias, "reset", 0, 0, 0},
    {RegisterInfo::Alias, "run", 1, 0, 0},
    {RegisterInfo::Register, "bias/bias_fo", 0x1004, 0, 0},
    {RegisterInfo::Field, "idac_ctl", 0, 8, 0x20},
    {RegisterInfo::Field, "single_transfer", 31, 1, 0},
    {RegisterInfo::Register, "ro/time_base_ctrl", 0x9008, 0, 0},
    {RegisterInfo::Field, "whole", 0, 32, 0},
    {RegisterInfo::Register, "lifo_ctrl", 0xC000, 0, 0},
    {RegisterInfo::Field, "lifo_en", 0, 1, 0},
    {RegisterInfo::Field, "lifo_out_en", 1, 1, 0},
    {RegisterInfo::Field, "lifo_cnt_en", 2, 1, 0},
    {RegisterInfo::Field, "Reserved_31_3", 3, 29, 0},
    {RegisterInfo::Register, "firmware_version", 0x0200, 0, 0},
};

// Returns the message of a runtime_error, or an empty string if nothing was thrown. Other
// exception types are not caught and fail the test that called it.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Plugs one camera and connects a controller to it before each test. The device pointer is kept
// beside the controller so that tests can seed registers and read the log directly, bypassing the
// code under test.
class RegisterControllerTest : public SimFixture {
protected:
    void SetUp() override {
        // The base setup comes first because it leaves nothing plugged; the camera added
        // afterwards is then the sole one.
        SimFixture::SetUp();
        device_ = simulator().plug(SimCameraConfig::evk4("E4"));
        interface_ = connect(device_);
        ASSERT_TRUE(interface_);
        controller_ =
            std::make_shared<RegisterController>(interface_, kTable, std::size(kTable), "PSEE/IMX636/");
    }

    sim::RegisterStore& store() { return device_->registers(); }

    std::shared_ptr<sim::SimDevice> device_;
    std::shared_ptr<Interface> interface_;
    std::shared_ptr<RegisterController> controller_;
};

TEST_F(RegisterControllerTest, TableBecomesTheRegisterMap) {
    const RegisterMap& map = controller_->getRegisterMap();
    EXPECT_EQ(map.get_registers().size(), 5u);
    EXPECT_EQ(map["bias/bias_fo"].get_address(), 0x1004u);
    EXPECT_EQ(map["roi_ctrl"]["px_td_rstn"].get_mask(), 0x400u);
    EXPECT_EQ(map["roi_ctrl"]["px_td_rstn"].get_aliases().at("run"), 1u);
    // Full width is the edge case for building a mask, since shifting a 32-bit value by 32 is
    // undefined in C++.
    EXPECT_EQ(map["ro/time_base_ctrl"]["whole"].get_mask(), 0xFFFFFFFFu);
    EXPECT_EQ(controller_->getPrefix(), "PSEE/IMX636/");
    EXPECT_EQ(controller_->getInterface(), interface_);

    // Before any write the device holds the fields' defaults.
    EXPECT_EQ(store().value(0x0004), 0x2u);
    // The values follow from the table: td_enable defaults to 1 at bit 1, giving 0x2, and idac_ctl
    // defaults to 0x20 at bit 0.
    EXPECT_EQ(store().value(0x1004), 0x20u);
}

TEST_F(RegisterControllerTest, UnknownNamesThrowTheModelsMessages) {
    uint32_t value = 0;
    const std::string no_register = "RegisterController: Register not found";
    const std::string no_field = "Register: Field not found";
    EXPECT_EQ(errorOf([&] { controller_->writeRegister("nothing", 1); }), no_register);
    EXPECT_EQ(errorOf([&] { controller_->readRegister("ROI_CTRL", value); }), no_register);  // exact names
    // The register is looked up before the field, so a bad register name is reported even though
    // td_enable exists elsewhere in the table.
    EXPECT_EQ(errorOf([&] { controller_->writeRegisterField("nothing", "td_enable", 1); }), no_register);
    EXPECT_EQ(errorOf([&] { controller_->writeRegisterField("roi_ctrl", "nothing", 1); }), no_field);
    EXPECT_EQ(errorOf([&] { controller_->readRegisterField("roi_ctrl", "TD_ENABLE", value); }), no_field);
    EXPECT_EQ(errorOf([&] { controller_->writeRegisterFieldAlias("roi_ctrl", "px_td_rstn", "nothing"); }),
              "Register: Alias not found");
    EXPECT_EQ(errorOf([&] { controller_->writeRegisterWithControlTransfer("nothing", 1); }), no_register);
    EXPECT_TRUE(store().log().empty());  // nothing reached the device

    // The display prefix in front of a bare name is accepted too.
    EXPECT_EQ(controller_->writeRegister("PSEE/IMX636/roi_ctrl", 7), 0);
    EXPECT_EQ(store().value(0x0004), 7u);
}

TEST_F(RegisterControllerTest, FieldWritesReadModifyWriteTheWholeRegister) {
    struct Case {
        const char* reg;
        const char* field;
        uint32_t before;
        uint32_t value;
        uint32_t after;
    };
    // A value is cut to the field's width, shifted to its start and merged into the old contents.
    // For idac_ctl, 0x1FF is cut to 0xFF and replaces the low byte of 0xAAAAAAAA. Reserved_31_3
    // keeps 29 bits of its value, which become 0xFFFFFFF8 after the shift by 3 and join the
    // untouched 0x7.
    const Case cases[] = {
        {"roi_ctrl", "px_td_rstn", 0xF0005042, 1, 0xF0005442},
        {"roi_ctrl", "px_td_rstn", 0xF0005442, 0, 0xF0005042},
        {"roi_ctrl", "px_td_rstn", 0x0, 3, 0x400},  // cut to the field's width
        {"bias/bias_fo", "idac_ctl", 0xAAAAAAAA, 0x1FF, 0xAAAAAAFF},
        {"bias/bias_fo", "single_transfer", 0x1, 1, 0x80000001},
        {"ro/time_base_ctrl", "whole", 0x12345678, 0xDEADBEEF, 0xDEADBEEF},
        {"lifo_ctrl", "Reserved_31_3", 0x7, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        const uint32_t address = controller_->getRegisterMap()[c.reg].get_address();
        // Seeds the register behind the controller's back, then empties the log so that what
        // follows holds just this one field write.
        store().set(address, c.before);
        store().clearLog();
        EXPECT_EQ(controller_->writeRegisterField(c.reg, c.field, c.value), 0) << c.reg << "." << c.field;
        EXPECT_EQ(store().value(address), c.after) << c.reg << "." << c.field;
        const auto log = store().log();
        ASSERT_EQ(log.size(), 2u);
        // A field write appears as a plain read followed by a plain write of the whole register,
        // unlike the masked write of a sequence, which is logged as one access.
        EXPECT_EQ(log[0].kind, RegisterAccess::Read);
        EXPECT_EQ(log[1].kind, RegisterAccess::Write);
        EXPECT_EQ(log[1].address, address);

        uint32_t read_back = 0;
        EXPECT_EQ(controller_->readRegisterField(c.reg, c.field, read_back), 0);
        const Register::Field& f = controller_->getRegisterMap()[c.reg][c.field];
        // The expected field value is recomputed from the whole register: 0xF0005442 & 0x400,
        // shifted right by 10, gives 1.
        EXPECT_EQ(read_back, (c.after & f.get_mask()) >> f.get_start());
    }

    EXPECT_EQ(controller_->writeRegisterFieldAlias("roi_ctrl", "px_td_rstn", "run"), 0);
    EXPECT_EQ(store().value(0x0004) & 0x400, 0x400u);
}

TEST_F(RegisterControllerTest, SequencesRunInOrderAndDelaysAreRecorded) {
    // With every bit set beforehand, a masked write that clears a bit becomes visible: bit 10 of
    // 0xF0005042 is 0, so 0xFFFFFFFF turns into 0xFFFFFBFF.
    store().set(0x0004, 0xFFFFFFFF);
    const RegisterSequence sequence = {
        RegisterOperation::makeMaskedWrite(0x0004, 0xF0005042, 0x400),
        RegisterOperation::makeWrite(0x002C, 0x22C324),
        RegisterOperation::makeDelay(1000),
        RegisterOperation::makeMaskedWrite(0x9008, 0x645, 0x1),
        RegisterOperation::makeDelay(300),
    };
    EXPECT_EQ(controller_->applyRegisterOperationSequence(sequence), 0);

    std::vector<RegisterAccess> expected(5);
    expected[0].kind = RegisterAccess::MaskedWrite;
    expected[0].address = 0x0004;
    expected[0].value = 0xFFFFFBFF;  // (old & ~mask) | (value & mask)
    expected[0].mask = 0x400;
    expected[1].kind = RegisterAccess::Write;
    expected[1].address = 0x002C;
    expected[1].value = 0x22C324;
    expected[2].kind = RegisterAccess::Delay;
    expected[2].delay = 1000;
    expected[3].kind = RegisterAccess::MaskedWrite;
    expected[3].address = 0x9008;
    // Bit 0 of 0x645 is all the mask lets through, and the register held zero before, so the
    // result is 0x1 rather than 0x645.
    expected[3].value = 0x1;
    expected[3].mask = 0x1;
    expected[4].kind = RegisterAccess::Delay;
    expected[4].delay = 300;
    EXPECT_EQ(store().writeLog(), expected);
    EXPECT_EQ(store().totalDelayUs(), 1300u);
}

TEST_F(RegisterControllerTest, SequenceStopsAtTheFirstFailingStep) {
    LogCapture log;
    // A default-constructed operation has no usable type. It logs a warning and does not stop the
    // sequence, so the write after it still lands and the result is 0.
    RegisterSequence sequence = {RegisterOperation{}, RegisterOperation::makeWrite(0x10, 1)};
    EXPECT_EQ(controller_->applyRegisterOperationSequence(sequence), 0);  // the empty step is skipped
    EXPECT_TRUE(log.contains(LogLevelType::Warning, "unknown type"));
    EXPECT_EQ(store().value(0x10), 1u);

    device_->faults().fail_register_access = true;
    store().clearLog();
    sequence = {RegisterOperation::makeWrite(0x10, 2), RegisterOperation::makeDelay(5)};
    EXPECT_EQ(controller_->applyRegisterOperationSequence(sequence), -1);
    // The empty log shows that the delay after the failed write was not run either.
    EXPECT_TRUE(store().log().empty());
    EXPECT_EQ(controller_->writeRegisterField("roi_ctrl", "td_enable", 1), -1);
    uint32_t value = 0;
    EXPECT_EQ(controller_->readRegister("roi_ctrl", value), -1);
    // Cleared before the unplug, so that the failures below come from the missing camera and not
    // from the injected fault.
    device_->faults().fail_register_access = false;

    simulator().unplug("E4");
    EXPECT_EQ(controller_->writeRegister("roi_ctrl", 1), -1);
    EXPECT_EQ(controller_->applyRegisterOperationSequence({RegisterOperation::makeWrite(0x10, 3)}), -1);
}

TEST_F(RegisterControllerTest, ControlTransfersAnswerZeroOnSuccess) {
    EXPECT_EQ(controller_->writeRegisterWithControlTransfer("lifo_ctrl", 0x04030201), 0);
    const auto log = store().writeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, RegisterAccess::DataWrite);
    // The value travels lowest byte first: 0x04030201 becomes 1, 2, 3, 4, and the store
    // reassembles the same number.
    EXPECT_EQ(log[0].data, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(store().value(0xC000), 0x04030201u);

    const std::string version = "3.2.1-sim";
    std::vector<uint8_t> block(version.begin(), version.end());
    store().setData(0x0200, block);
    uint8_t text[64];
    // The stored block has 9 bytes but 64 are requested. Filling the buffer with 0xEE first means
    // that a tail left unwritten would show up as extra characters in the string comparison below.
    std::fill(std::begin(text), std::end(text), 0xEE);
    EXPECT_EQ(controller_->readRegisterWithControlTransfer("firmware_version", text, 64), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), version);  // zero-filled after the block

    uint8_t serial[64] = {'S', 'N', '7'};
    // Success is 0, not the number of bytes moved. All 64 bytes are stored, including the zeros
    // after the three initialised characters.
    EXPECT_EQ(controller_->writeRegisterDataWithControlTransfer("firmware_version", serial, 64), 0);
    EXPECT_EQ(store().data(0x0200), std::vector<uint8_t>(serial, serial + 64));

    device_->disconnect();
    EXPECT_EQ(controller_->readRegisterWithControlTransfer("firmware_version", text, 64), -1);
    EXPECT_EQ(controller_->writeRegisterWithControlTransfer("lifo_ctrl", 1), -1);
}

TEST_F(RegisterControllerTest, CopiesShareTheConnectionAndMovesHandItOver) {
    RegisterController copy(*controller_);
    EXPECT_EQ(copy.getInterface(), interface_);
    EXPECT_EQ(copy.getRegisterMap().get_registers().size(), 5u);
    EXPECT_EQ(copy.getPrefix(), "PSEE/IMX636/");
    EXPECT_EQ(copy.writeRegister("roi_ctrl", 9), 0);
    EXPECT_EQ(store().value(0x0004), 9u);

    RegisterController moved(std::move(copy));
    EXPECT_EQ(moved.getInterface(), interface_);
    EXPECT_FALSE(copy.getInterface());  // NOLINT(bugprone-use-after-move): moved-from state is specified

    // A null interface with a null table of length 0 is a valid empty controller, used here as a
    // target for assignment.
    RegisterController assigned(nullptr, nullptr, 0, "");
    assigned = moved;
    EXPECT_EQ(assigned.getInterface(), interface_);
    uint32_t td = 0;
    EXPECT_EQ(assigned.readRegisterField("roi_ctrl", "td_enable", td), 0);
    EXPECT_EQ(td, 0u);  // 9 has bit 1 clear
    RegisterController taken(nullptr, nullptr, 0, "");
    taken = std::move(assigned);
    EXPECT_EQ(taken.getInterface(), interface_);
    // Move assignment must carry over the register map as well as the connection.
    EXPECT_EQ(taken.getRegisterMap().get_registers().size(), 5u);
}

TEST_F(RegisterControllerTest, ConcurrentFieldWritesLoseNothing) {
    // Each thread sets and clears its own bit through its own copy of the controller; a
    // read-modify-write that is not whole would let another thread's bit flip back.
    const char* fields[] = {"lifo_en", "lifo_out_en", "lifo_cnt_en"};
    std::vector<std::thread> threads;
    for (const char* field : fields) {
        threads.emplace_back([this, field] {
            // Since each thread owns a separate copy, a lock private to one controller object
            // could not keep the threads apart; the exclusion has to cover what the copies share.
            RegisterController mine(*controller_);
            for (int i = 0; i < 2000; ++i) {
                mine.writeRegisterField("lifo_ctrl", field, static_cast<uint32_t>(i & 1));
            }
            // The final write leaves this thread's bit set. If another thread then stored a stale
            // register value, the bit would be lost with nobody left to set it again, and the
            // check after the joins would see it.
            mine.writeRegisterField("lifo_ctrl", field, 1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(store().value(0xC000) & 0x7, 0x7u);
}

TEST_F(RegisterControllerTest, WithoutConnectionDeviceOperationsFail) {
    RegisterController detached(nullptr, kTable, std::size(kTable), " ");
    uint32_t value = 0;
    EXPECT_EQ(detached.writeRegister("roi_ctrl", 1), -1);
    EXPECT_EQ(detached.readRegisterField("roi_ctrl", "td_enable", value), -1);
    // Even a sequence made of nothing but a delay needs a connection.
    EXPECT_EQ(detached.applyRegisterOperationSequence({RegisterOperation::makeDelay(1)}), -1);
    // Names are still looked up first, so an unknown one throws instead of returning -1.
    EXPECT_THROW(detached.writeRegister("nothing", 1), std::runtime_error);
}

}  // namespace
}  // namespace quorvex::test
