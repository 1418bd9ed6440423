#pragma once

// Helpers for the tests over simulated devices: a fixture that starts and ends with nothing
// plugged, and what a device holds in its registers.

#include <cstdint>
#include <map>

#include <gtest/gtest.h>

#include "quorvex/RegisterInfo.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::test {

/// Every test starts and ends with nothing plugged.
class UnpluggedFixture : public ::testing::Test {
protected:
    void SetUp() override { sim::Simulator::instance().unplugAll(); }
    void TearDown() override { sim::Simulator::instance().unplugAll(); }

    static sim::Simulator& simulator() { return sim::Simulator::instance(); }
};

/// The value the device holds in every register of a description table, by address.
inline std::map<uint32_t, uint32_t> deviceRegisters(sim::SimDevice& device, const RegisterInfo* table,
                                                    uint32_t count) {
    std::map<uint32_t, uint32_t> values;
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].kind == RegisterInfo::Register)
            values[table[i].first] = device.registers().value(table[i].first);
    return values;
}

}  // namespace quorvex::test
