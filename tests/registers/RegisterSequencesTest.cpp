/*
 * Checks the register operations and the fixed sequences built from them for two sensor families.
 * The factories are tested first, then the sequences in three passes: totals per kind of step, the
 * relation between the imx636 start and stop, and a step-by-step comparison with a full listing. A
 * deliberate change to a sequence therefore has to be repeated in the totals table and the
 * listing, and for start or stop possibly in the partner table too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorvex/RegisterOperation.h"
#include "quorvex/RegisterSequences.h"

namespace quorvex {
namespace {

// The operation keeps its type as a plain uint32_t, so the enum values are converted once here for
// the comparisons and the listing below.
constexpr uint32_t kWrite = static_cast<uint32_t>(RegisterOperationType::Write);
constexpr uint32_t kMasked = static_cast<uint32_t>(RegisterOperationType::MaskedWrite);
constexpr uint32_t kDelay = static_cast<uint32_t>(RegisterOperationType::Delay);

static_assert(sizeof(RegisterOperation) == 5 * sizeof(uint32_t),
              "five 32-bit fields cross to the controller");

TEST(RegisterOperation, FactoriesZeroWhatTheirTypeDoesNotUse) {
    const RegisterOperation none;
    EXPECT_EQ(none.type, static_cast<uint32_t>(RegisterOperationType::None));

    const RegisterOperation w = RegisterOperation::makeWrite(0x9028, 0x2);
    EXPECT_EQ(w.type, kWrite);
    EXPECT_EQ(w.address, 0x9028u);
    EXPECT_EQ(w.value, 0x2u);
    EXPECT_EQ(w.mask, 0u);
    EXPECT_EQ(w.delay, 0u);

    // The value is stored as given, not reduced to the mask: 0xF0005042 & 0x400 would be 0, yet
    // the whole value is expected back.
    const RegisterOperation m = RegisterOperation::makeMaskedWrite(0x4, 0xF0005042, 0x400);
    EXPECT_EQ(m.type, kMasked);
    EXPECT_EQ(m.address, 0x4u);
    EXPECT_EQ(m.value, 0xF0005042u);
    EXPECT_EQ(m.mask, 0x400u);
    EXPECT_EQ(m.delay, 0u);

    const RegisterOperation d = RegisterOperation::makeDelay(1000000);
    EXPECT_EQ(d.type, kDelay);
    EXPECT_EQ(d.address, 0u);
    EXPECT_EQ(d.value, 0u);
    EXPECT_EQ(d.mask, 0u);
    EXPECT_EQ(d.delay, 1000000u);
}

// Expected totals for one sequence. The sequence is held by address, so filling the table does not
// read the vector. Since a step counts as exactly one kind, steps must equal writes + masked +
// delays.
struct SequenceCase {
    const char* name;
    const std::vector<RegisterOperation>* sequence;
    size_t steps, writes, masked, delays;
    uint64_t delay_sum;
};

// For example, the imx636 stop has 3 writes, 2 masked writes and 2 delays, 7 steps in all, and its
// delays of 1000 and 300 add up to 1300. The totals catch a lost or added step but not a swapped
// pair; the listing further down covers order.
const SequenceCase kSequences[] = {
    {"imx636StopSequence", &imx636StopSequence, 7, 3, 2, 2, 1300},
    {"imx636InitSequenceA", &imx636InitSequenceA, 27, 20, 0, 7, 2000},
    {"imx636InitSequenceB", &imx636InitSequenceB, 81, 67, 0, 14, 2503610},
    {"imx636StartSequence", &imx636StartSequence, 5, 3, 2, 0, 0},
    {"genx320PreInitSequence", &genx320PreInitSequence, 7, 3, 2, 2, 1300},
    {"genx320InitSequence", &genx320InitSequence, 28, 28, 0, 0, 0},
};

TEST(RegisterSequences, LengthsSplitsAndDelaySums) {
    for (const SequenceCase& c : kSequences) {
        SCOPED_TRACE(c.name);
        size_t writes = 0, masked = 0, delays = 0;
        uint64_t delay_sum = 0;
        for (const RegisterOperation& op : *c.sequence) {
            if (op.type == kWrite) {
                ++writes;
                // A plain write must leave the mask at zero, the same form that makeWrite
                // produces.
                EXPECT_EQ(op.mask, 0u);
                EXPECT_EQ(op.delay, 0u);
            } else if (op.type == kMasked) {
                ++masked;
                // A zero mask would select no bits, so a masked write carrying one is treated as
                // an error in the table.
                EXPECT_NE(op.mask, 0u);
                EXPECT_EQ(op.delay, 0u);
            } else if (op.type == kDelay) {
                ++delays;
                delay_sum += op.delay;
                EXPECT_EQ(op.address, 0u);
                EXPECT_EQ(op.value, 0u);
                EXPECT_EQ(op.mask, 0u);
            } else {
                // Steps of type None end up here too. The failure is not fatal, so the remaining
                // steps are still counted and the totals below are still compared.
                ADD_FAILURE() << "step of type " << op.type;
            }
        }
        EXPECT_EQ(c.sequence->size(), c.steps);
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(masked, c.masked);
        EXPECT_EQ(delays, c.delays);
        EXPECT_EQ(delay_sum, c.delay_sum);
    }
}

// Start and stop touch the same five registers; apart from the masked bits and the three
// whole-register values below, they differ only by the stop's two delays.
TEST(RegisterSequences, Imx636StartAndStopArePartners) {
    // Returns a copy of the first write or masked write to the address. Delays are skipped because
    // their address field is 0 and would pass for a write to register 0. On a miss it records a
    // failure and returns a default operation, so the caller's comparisons still run.
    auto find = [](const std::vector<RegisterOperation>& seq, uint32_t address) {
        for (const auto& op : seq)
            if (op.type != kDelay && op.address == address) return op;
        ADD_FAILURE() << "no write of 0x" << std::hex << address;
        return RegisterOperation{};
    };
    // A mask of 0 marks a plain write, for which the whole values are compared and the bit checks
    // are left out.
    struct Partner {
        uint32_t address, start_value, stop_value, mask;
    };
    // The rows follow the order of the start sequence. The stop visits the same addresses in a
    // different order, which is why steps are paired by address and not by index.
    for (const Partner& p :
         {Partner{0xB000, 0x2F9, 0x2F8, 0}, Partner{0x9028, 0x0, 0x2, 0},
          Partner{0x002C, 0x22C724, 0x22C324, 0}, Partner{0x0004, 0xF0005442, 0xF0005042, 0x400},
          Partner{0x9008, 0x645, 0x644, 0x1}}) {
        // The trace prints the address in decimal, so a failure at 0xB000 is reported as 45056.
        SCOPED_TRACE(p.address);
        const RegisterOperation start = find(imx636StartSequence, p.address);
        const RegisterOperation stop = find(imx636StopSequence, p.address);
        EXPECT_EQ(start.value, p.start_value);
        EXPECT_EQ(stop.value, p.stop_value);
        EXPECT_EQ(start.mask, p.mask);
        EXPECT_EQ(stop.mask, p.mask);
        if (p.mask) {
            // With mask 0x400, start 0xF0005442 and stop 0xF0005042 both reduce to 0xF0005042
            // outside the mask. Inside it, start gives 0x400 and stop gives 0.
            EXPECT_EQ(start.value & ~p.mask, stop.value & ~p.mask) << "differ only inside the mask";
            EXPECT_EQ(start.value & p.mask, p.mask) << "start sets the masked bit";
            EXPECT_EQ(stop.value & p.mask, 0u) << "stop clears it";
        }
    }
    // The stop's delays: 1000 after 0x9028 and 300 at the end.
    ASSERT_EQ(imx636StopSequence.size(), 7u);
    // The size check above is fatal, which keeps these fixed indexes in range. Looking at steps 2
    // and 3 together ties the long delay to the write it follows.
    EXPECT_EQ(imx636StopSequence[2].address, 0x9028u);
    EXPECT_EQ(imx636StopSequence[3].delay, 1000u);
    EXPECT_EQ(imx636StopSequence[6].delay, 300u);
}

// Every step of every sequence, as the sensors' bring-up notes list them.
RegisterOperation W(uint32_t address, uint32_t value) { return {kWrite, address, value, 0, 0}; }
// Fills the fields directly in the order type, address, value, mask, delay, without the factories,
// so an error in a factory cannot slip into the expected listing as well.
RegisterOperation M(uint32_t address, uint32_t value, uint32_t mask) {
    return {kMasked, address, value, mask, 0};
}
RegisterOperation D(uint32_t delay) { return {kDelay, 0, 0, 0, delay}; }

// Pairs a sequence under test, held by address, with its own separate vector of expected steps.
struct Listing {
    const char* name;
    const std::vector<RegisterOperation>* sequence;
    std::vector<RegisterOperation> steps;
};

// Compares by position because order and repeated writes matter. In imx636InitSequenceA, for
// instance, 0xB040 receives 0xE, then 0x6, then 0x4; swapping two of these would leave all the
// totals unchanged.
TEST(RegisterSequences, EveryStepAsListed) {
    // clang-format off
    const Listing listings[] = {
{"imx636StopSequence", &imx636StopSequence, {
    M(0x0004, 0xF0005042, 0x400), W(0x002C, 0x22C324), W(0x9028, 0x2), D(1000), M(0x9008, 0x644, 0x1),
    W(0xB000, 0x2F8), D(300),
}},
{"imx636InitSequenceA", &imx636InitSequenceA, {
    W(0x0070, 0x400008), W(0x006C, 0xEE47114), D(500), W(0xA00C, 0x20400), D(500), W(0xA010, 0x8068),
    D(200), W(0x1104, 0x0), D(200), W(0xA020, 0x50), D(200), W(0xA004, 0xB0500), D(200), W(0xA008, 0x2404),
    D(200), W(0xA000, 0xB0500), W(0xB044, 0x0), W(0xB004, 0xA), W(0xB040, 0xE), W(0xB0C8, 0x0),
    W(0xB040, 0x6), W(0xB040, 0x4), W(0x0000, 0x4F006442), W(0x0000, 0xF006442), W(0x00B8, 0x401),
    W(0x00B8, 0x400), W(0xB07C, 0x0),
}},
{"imx636InitSequenceB", &imx636InitSequenceB, {
    W(0x001C, 0x1), D(1000000), W(0x400004, 0x1), D(500000), W(0x400004, 0x0), D(1000000), W(0xB000, 0x158),
    D(300), W(0xB044, 0x0), W(0xB004, 0xA), W(0xB040, 0x0), W(0xB0C8, 0x0), W(0xB040, 0x0), W(0xB040, 0x0),
    W(0x0000, 0x4F006442), W(0x0000, 0xF006442), W(0x00B8, 0x400), W(0x00B8, 0x400), W(0xB07C, 0x0),
    W(0xB074, 0x2), W(0xB078, 0xA0), W(0x00C0, 0x110), W(0x00C0, 0x210), W(0xB120, 0x1), W(0xE120, 0x0),
    W(0xB068, 0x4), W(0xB07C, 0x1), D(10), W(0xB07C, 0x3), D(1000), W(0x00B8, 0x401), W(0x00B8, 0x409),
    W(0x0000, 0x4F006442), W(0x0000, 0x4F00644A), W(0xB080, 0x77), W(0xB084, 0xF), W(0xB088, 0x37),
    W(0xB08C, 0x37), W(0xB090, 0xDF), W(0xB094, 0x57), W(0xB098, 0x37), W(0xB09C, 0x67), W(0xB0A0, 0x37),
    W(0xB0A4, 0x2F), W(0xB0AC, 0x28), W(0xB0CC, 0x1), W(0xB000, 0x2F8), W(0xB004, 0x8A), W(0xB01C, 0x30),
    W(0xB020, 0x2000), W(0xB02C, 0xFF), W(0xB030, 0x3E80), W(0xB028, 0xFA0), W(0xA000, 0xB0501), D(200),
    W(0xA008, 0x2405), D(200), W(0xA004, 0xB0501), D(200), W(0xA020, 0x150), D(200), W(0xB040, 0x7),
    W(0xB064, 0x6), W(0xB040, 0xF), D(100), W(0xB004, 0x8A), D(200), W(0xB0C8, 0x3), D(200), W(0xB044, 0x1),
    W(0xB000, 0x2F9), W(0x7008, 0x1), W(0x7000, 0x70001), W(0x8000, 0x1E085), W(0x9008, 0x644),
    W(0x0004, 0xF0005042), W(0x0018, 0x200), W(0x1014, 0x11A1504D), W(0x9004, 0x0), D(1000),
    W(0x9000, 0x200),
}},
{"imx636StartSequence", &imx636StartSequence, {
    W(0xB000, 0x2F9), W(0x9028, 0x0), M(0x9008, 0x645, 0x1), W(0x002C, 0x22C724),
    M(0x0004, 0xF0005442, 0x400),
}},
{"genx320PreInitSequence", &genx320PreInitSequence, {
    M(0x0000, 0x0, 0x402), W(0x002C, 0x22C324), W(0x9028, 0x2), D(1000), W(0x9008, 0x10320),
    M(0xB000, 0x0, 0x1), D(300),
}},
{"genx320InitSequence", &genx320InitSequence, {
    W(0x1208, 0x30), W(0x1104, 0x1010019), W(0x1128, 0x1010019), W(0x110C, 0x1010014), W(0x1130, 0x1010014),
    W(0x1000, 0x310003D), W(0x1004, 0x310001D), W(0x1008, 0x101003F), W(0x1100, 0x3010000),
    W(0x1104, 0x1010019), W(0x1108, 0x1010033), W(0x110C, 0x1010015), W(0x1110, 0x1010039),
    W(0x1114, 0x309000A), W(0x1118, 0x3010038), W(0x111C, 0x3000074), W(0x1120, 0x10000A4), W(0x1208, 0x35),
    W(0xB000, 0x400A801), W(0x7000, 0x1), W(0x7044, 0x1), W(0x704C, 0x7D0), W(0xB010, 0x6),
    W(0xB014, 0x7D0), W(0x9028, 0x0), W(0x9008, 0x321), W(0x002C, 0x22C724), W(0x0000, 0x0),
}},
    };
    // clang-format on
    for (const Listing& l : listings) {
        SCOPED_TRACE(l.name);
        // Fatal, because the loop indexes both vectors by the listing's length. A mismatch ends
        // the whole test, so later listings are not compared in that run.
        ASSERT_EQ(l.sequence->size(), l.steps.size());
        for (size_t i = 0; i < l.steps.size(); ++i) {
            const RegisterOperation& got = (*l.sequence)[i];
            const RegisterOperation& want = l.steps[i];
            // All five fields go into one check, so a wrong step yields one message with its full
            // contents. Steps are numbered from 1 there, and the stream returns to decimal before
            // the delay is printed.
            EXPECT_TRUE(got.type == want.type && got.address == want.address && got.value == want.value &&
                        got.mask == want.mask && got.delay == want.delay)
                << "step " << i + 1 << ": type " << got.type << " address 0x" << std::hex << got.address
                << " value 0x" << got.value << " mask 0x" << got.mask << std::dec << " delay " << got.delay;
        }
    }
}

}  // namespace
}  // namespace quorvex
