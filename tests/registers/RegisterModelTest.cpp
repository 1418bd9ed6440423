/*
 * Checks the in-memory description of registers: a field turns its start bit and length into a
 * mask, a register finds fields by name, and a map finds registers by name. Lookups must match the
 * full name exactly, and a miss throws a runtime error whose text is compared through a small
 * helper. No device is involved; the tests build objects directly and read them back.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "quorvex/Register.h"

namespace quorvex {
namespace {

// Runs `f` and returns the message of the std::runtime_error it throws ("" when none).
template <typename F>
std::string runtimeErrorOf(F&& f) {
    // Other exception types are not caught here and would fail the calling test.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(RegisterField, ConstructorStoresMembersAndDerivesTheMask) {
    const std::map<std::string, uint32_t> aliases{{"enable", 0}, {"disable", 0xFFFF}};
    const Register::Field f("effective", 4, 16, 0x1234, aliases);
    EXPECT_EQ(f.get_name(), "effective");
    EXPECT_EQ(f.get_start(), 4);
    EXPECT_EQ(f.get_len(), 16);
    EXPECT_EQ(f.get_default_value(), 0x1234u);
    // Sixteen ones shifted up by the start bit: 0xFFFF << 4 is 0xFFFF0.
    EXPECT_EQ(f.get_mask(), 0xFFFF0u);
    EXPECT_EQ(f.get_aliases(), aliases);

    const Register::Field empty;
    EXPECT_EQ(empty.get_name(), "");
    EXPECT_EQ(empty.get_start(), 0);
    EXPECT_EQ(empty.get_len(), 0);
    EXPECT_EQ(empty.get_mask(), 0u);
    EXPECT_EQ(empty.get_default_value(), 0u);
    EXPECT_TRUE(empty.get_aliases().empty());
}

TEST(RegisterField, MaskCoversWholeAndEdgeWidths) {
    struct Case {
        uint8_t start, len;
        uint32_t mask;
    };
    // Two cases need care in the mask arithmetic. Length 32 must give all ones, although shifting
    // a 32-bit value by 32 is undefined in C++. Start 28 with length 8 runs past bit 31, so just
    // the top four bits remain, 0xF0000000.
    for (const Case& c : {Case{0, 32, 0xFFFFFFFF}, Case{31, 1, 0x80000000}, Case{0, 1, 0x1},
                          Case{10, 1, 0x400}, Case{20, 12, 0xFFF00000}, Case{28, 8, 0xF0000000}}) {
        // The casts to int in the message make the uint8_t values print as numbers instead of
        // characters.
        EXPECT_EQ(Register::Field("f", c.start, c.len, 0, {}).get_mask(), c.mask)
            << "start " << int(c.start) << " len " << int(c.len);
    }
}

TEST(RegisterField, SettersDeriveTheMaskAgainAndCopiesKeepIt) {
    Register::Field f("x", 0, 11, 0, {});
    // Moving the start has to recompute the mask: eleven ones, 0x7FF, shifted by 16 give
    // 0x7FF0000. Shortening the length to 1 then leaves 0x10000.
    f.set_start(16);
    EXPECT_EQ(f.get_mask(), 0x7FF0000u);
    f.set_len(1);
    EXPECT_EQ(f.get_mask(), 0x10000u);

    const Register::Field copy(f);
    EXPECT_EQ(copy.get_mask(), 0x10000u);
    Register::Field assigned;
    assigned = f;
    EXPECT_EQ(assigned.get_mask(), 0x10000u);
    EXPECT_EQ(assigned.get_start(), 16);
}

TEST(RegisterField, AddAliasInsertsOrReplaces) {
    Register::Field f("effective", 0, 32, 0, {{"enable", 0}});
    f.add_alias("disable", 0xFFFFFFFF);
    ASSERT_EQ(f.get_aliases().size(), 2u);
    // The name exists already, so its value changes from 0 to 7 and the count stays at two.
    f.add_alias("enable", 7);
    EXPECT_EQ(f.get_aliases().size(), 2u);
    EXPECT_EQ(f.get_aliases().at("enable"), 7u);
    EXPECT_EQ(f.get_aliases().at("disable"), 0xFFFFFFFFu);
}

TEST(Register, HoldsNoValueAndLooksFieldsUpExactly) {
    Register reg("lifo_ctrl", 0xC);
    reg.add_field(Register::Field("lifo_en", 0, 1, 0, {}));
    EXPECT_EQ(reg.get_name(), "lifo_ctrl");
    EXPECT_EQ(reg.get_address(), 0xCu);
    EXPECT_EQ(reg.get_value(), 0u);
    EXPECT_EQ(reg["lifo_en"].get_start(), 0);

    // Near misses: different case, a trailing space, a mere prefix and the empty name. None may
    // fall back to a similar field.
    for (const char* name : {"LIFO_EN", "lifo_en ", "lifo", ""})
        EXPECT_EQ(runtimeErrorOf([&] { (void)reg[name]; }), "Register: Field not found") << name;

    const Register empty;
    EXPECT_EQ(empty.get_name(), "");
    EXPECT_EQ(empty.get_address(), 0u);
    EXPECT_EQ(empty.get_value(), 0u);
}

TEST(RegisterMap, LooksRegistersUpExactlyAndCopies) {
    RegisterMap map;
    map.add_register(Register("ro/time_base_ctrl", 0x9008));
    EXPECT_EQ(map["ro/time_base_ctrl"].get_address(), 0x9008u);
    for (const char* name : {"time_base_ctrl", "RO/time_base_ctrl", "ro/time_base_ctrl/", ""})
        EXPECT_EQ(runtimeErrorOf([&] { (void)map[name]; }), "RegisterController: Register not found") << name;

    // The copy is made before the move, so finding the register in both afterwards shows that the
    // copy does not depend on the source map, which is not used again.
    const RegisterMap copy(map);
    RegisterMap moved(std::move(map));
    EXPECT_EQ(copy["ro/time_base_ctrl"].get_address(), 0x9008u);
    EXPECT_EQ(moved["ro/time_base_ctrl"].get_address(), 0x9008u);
}

}  // namespace
}  // namespace quorvex
