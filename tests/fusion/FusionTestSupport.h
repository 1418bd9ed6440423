#pragma once

// Helpers for the fusion camera tests: a fixture that starts and ends with nothing plugged,
// opening a simulated fusion camera through the manager, and reading what the simulated device
// recorded.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvex/DvsCameraManager.h"
#include "quorvex/FusionCamera.h"
#include "quorvex/KessarCamera.h"
#include "quorvex/RegisterInfo.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::test {

/// Every test starts and ends with nothing plugged.
class FusionFixture : public ::testing::Test {
protected:
    void SetUp() override { sim::Simulator::instance().unplugAll(); }
    void TearDown() override { sim::Simulator::instance().unplugAll(); }

    static sim::Simulator& simulator() { return sim::Simulator::instance(); }
};

/// Plugs `config`, lists the cameras and opens the fusion camera with its serial (empty on
/// failure).
inline std::shared_ptr<FusionCamera> plugAndOpenFusion(DvsCameraManager& manager,
                                                       const sim::SimCameraConfig& config,
                                                       std::shared_ptr<sim::SimDevice>* device = nullptr) {
    auto plugged = sim::Simulator::instance().plug(config);
    if (device) *device = plugged;
    manager.getCameraDescs();
    return manager.openFusionCamera(config.description.serial_number);
}

inline KessarCamera& kessar(const std::shared_ptr<FusionCamera>& camera) {
    return dynamic_cast<KessarCamera&>(*camera);
}

/// The address of a register of a description table, by its bare name (0xFFFFFFFF if absent).
inline uint32_t addressOf(const RegisterInfo* table, uint32_t count, const std::string& name) {
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].kind == RegisterInfo::Register && name == table[i].name) return table[i].first;
    return 0xFFFFFFFFu;
}

/// The value the device holds in every register of a description table, by address.
inline std::map<uint32_t, uint32_t> deviceRegisters(sim::SimDevice& device, const RegisterInfo* table,
                                                    uint32_t count) {
    std::map<uint32_t, uint32_t> values;
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].kind == RegisterInfo::Register)
            values[table[i].first] = device.registers().value(table[i].first);
    return values;
}

/// The writes (whole or by control transfer) the device saw at one address.
inline std::vector<sim::RegisterAccess> writesTo(sim::SimDevice& device, uint32_t address) {
    std::vector<sim::RegisterAccess> writes;
    for (const auto& access : device.registers().writeLog())
        if (access.address == address && access.kind != sim::RegisterAccess::Delay) writes.push_back(access);
    return writes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string textOf(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

/// Number of records holding `text`.
inline size_t countOf(const LogCapture& capture, const std::string& text) {
    const auto records = capture.records();
    return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const LogRecord& r) {
        return r.text.find(text) != std::string::npos;
    }));
}

}  // namespace quorvex::test
