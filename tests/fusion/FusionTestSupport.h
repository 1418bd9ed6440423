#pragma once

// Helpers for the fusion camera tests: a fixture that starts and ends with nothing plugged,
// opening a simulated fusion camera through the manager, and reading what the simulated device
// recorded.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "TestSupport.h"
#include "quorvex/DvsCameraManager.h"
#include "quorvex/FusionCamera.h"
#include "quorvex/KessarCamera.h"
#include "quorvex/RegisterInfo.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::test {

/// Every test starts and ends with nothing plugged.
using FusionFixture = UnpluggedFixture;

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

/// The writes (whole or by control transfer) the device saw at one address.
inline std::vector<sim::RegisterAccess> writesTo(sim::SimDevice& device, uint32_t address) {
    std::vector<sim::RegisterAccess> writes;
    for (const auto& access : device.registers().writeLog())
        if (access.address == address && access.kind != sim::RegisterAccess::Delay) writes.push_back(access);
    return writes;
}

inline std::string textOf(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

/// What ffprobe reports of the first video stream of an MP4 file.
struct VideoFacts {
    std::string codec;
    int width = 0;
    int height = 0;
    std::string time_base;
    int64_t frames = -1;       ///< the stream's frame count
    std::vector<int64_t> pts;  ///< every packet's presentation time, in the stream's time base, sorted
};

/// True when ffprobe can be run (its answer goes to `scratch`).
inline bool ffprobeAvailable(const std::string& scratch) {
    return std::system(("ffprobe -version > \"" + scratch + "\" 2>&1").c_str()) == 0;
}

/// Runs ffprobe on `path` (none when it fails or finds no video stream). `scratch` is a file the
/// output goes through.
inline std::optional<VideoFacts> ffprobe(const std::string& path, const std::string& scratch) {
    const std::string head = "ffprobe -v error -select_streams v:0 ";
    if (std::system((head +
                     "-show_entries stream=codec_name,width,height,time_base,nb_frames "
                     "-of default=noprint_wrappers=1 \"" +
                     path + "\" > \"" + scratch + "\"")
                        .c_str()) != 0)
        return std::nullopt;
    VideoFacts facts;
    std::istringstream stream(readFile(scratch));
    for (std::string line; std::getline(stream, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") facts.codec = value;
        if (key == "width") facts.width = std::stoi(value);
        if (key == "height") facts.height = std::stoi(value);
        if (key == "time_base") facts.time_base = value;
        if (key == "nb_frames" && value != "N/A") facts.frames = std::stoll(value);
    }
    if (facts.codec.empty()) return std::nullopt;
    if (std::system(
            (head + "-show_entries packet=pts -of csv=p=0 \"" + path + "\" > \"" + scratch + "\"").c_str()) !=
        0)
        return std::nullopt;
    std::istringstream packets(readFile(scratch));
    for (std::string line; std::getline(packets, line);)
        if (!line.empty()) facts.pts.push_back(std::stoll(line));
    std::sort(facts.pts.begin(), facts.pts.end());
    return facts;
}

}  // namespace quorvex::test
