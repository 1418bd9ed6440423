#include "quorvex/base/Calibration.h"

#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

using nlohmann::json;

json matrixToJson(const CalibrationMatrix& m) {
    return json{{"rows", m.rows}, {"cols", m.cols}, {"type", m.type}, {"data", m.data}};
}

bool readInt32(const json& j, const char* key, int32_t& out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return false;
    const auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool readUint16(const json& j, const char* key, uint16_t& out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return false;
    const auto v = it->get<int64_t>();
    if (v < 0 || v > 0xFFFF) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

bool readDoubles(const json& j, const char* key, std::vector<double>& out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return false;
    std::vector<double> values;
    values.reserve(it->size());
    for (const auto& v : *it) {
        if (!v.is_number()) return false;
        values.push_back(v.get<double>());
    }
    out = std::move(values);
    return true;
}

bool matrixFromJson(const json& j, CalibrationMatrix& m) {
    if (!j.is_object()) return false;
    CalibrationMatrix parsed;
    if (!readInt32(j, "rows", parsed.rows) || !readInt32(j, "cols", parsed.cols) ||
        !readInt32(j, "type", parsed.type) || !readDoubles(j, "data", parsed.data))
        return false;
    m = std::move(parsed);
    return true;
}

bool matrixFromMember(const json& j, const char* key, CalibrationMatrix& m) {
    const auto it = j.find(key);
    return it != j.end() && matrixFromJson(*it, m);
}

}  // namespace

std::string paramToJson(const CalibratorParameters& p) {
    json extrinsics = json::object();
    for (const auto& [key, m] : p.extrinsics) extrinsics[key] = matrixToJson(m);
    const json j{{"name", p.name},
                 {"aps_width", p.aps_width},
                 {"aps_height", p.aps_height},
                 {"dvs_width", p.dvs_width},
                 {"dvs_height", p.dvs_height},
                 {"aps_camera_matrix", matrixToJson(p.aps_camera_matrix)},
                 {"dvs_camera_matrix", matrixToJson(p.dvs_camera_matrix)},
                 {"extrinsics", extrinsics},
                 {"aps_distortion", p.aps_distortion},
                 {"dvs_distortion", p.dvs_distortion}};
    return j.dump(4);
}

bool jsonDataToParam(std::vector<uint8_t>& data, CalibratorParameters& params) {
    if (data.size() > kMaxCalibrationJsonBytes) {
        QX_LOG(Error, "Calibration", "Calibration data too large (%zu bytes)", data.size());
        return false;
    }
    // Device memory may pad the text with zero bytes.
    size_t end = data.size();
    while (end > 0 && data[end - 1] == 0) --end;
    const json j = json::parse(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        QX_LOG(Error, "Calibration", "%s", "Calibration data is not a JSON object");
        return false;
    }
    CalibratorParameters parsed;
    const auto name = j.find("name");
    if (name == j.end() || !name->is_string()) return false;
    parsed.name = name->get<std::string>();
    if (!readUint16(j, "aps_width", parsed.aps_width) || !readUint16(j, "aps_height", parsed.aps_height) ||
        !readUint16(j, "dvs_width", parsed.dvs_width) || !readUint16(j, "dvs_height", parsed.dvs_height) ||
        !matrixFromMember(j, "aps_camera_matrix", parsed.aps_camera_matrix) ||
        !matrixFromMember(j, "dvs_camera_matrix", parsed.dvs_camera_matrix) ||
        !readDoubles(j, "aps_distortion", parsed.aps_distortion) ||
        !readDoubles(j, "dvs_distortion", parsed.dvs_distortion)) {
        QX_LOG(Error, "Calibration", "%s", "Calibration data lacks a field or has a wrong type");
        return false;
    }
    const auto extrinsics = j.find("extrinsics");
    if (extrinsics == j.end() || !extrinsics->is_object()) return false;
    for (const auto& [key, value] : extrinsics->items()) {
        CalibrationMatrix m;
        if (!matrixFromJson(value, m)) return false;
        parsed.extrinsics.emplace(key, std::move(m));
    }
    params = std::move(parsed);
    return true;
}

bool paramToJsonFile(CalibratorParameters& params, std::string path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        QX_LOG(Error, "Calibration", "Failed to open %s for writing", path.c_str());
        return false;
    }
    out << paramToJson(params);
    out.close();
    if (!out) {
        QX_LOG(Error, "Calibration", "Failed to write %s", path.c_str());
        return false;
    }
    return true;
}

}  // namespace quorvex
