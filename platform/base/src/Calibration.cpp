/*
 * Turns calibration JSON into CalibratorParameters and back, under one set of rules for both
 * directions. Reading goes from bytes through json::parse to readRecord, which checks presence,
 * type and range, then to checkRecord, which checks matrix shapes, finite numbers and written
 * size. Writing a file runs the same checkRecord and stores the text it made. The reading and
 * checking helpers return false with the reason in `why`, and the public functions log it.
 */
#include "quorvex/base/Calibration.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {

using nlohmann::json;

constexpr const char* kSource = "Calibration";

json matrixToJson(const CalibrationMatrix& m) {
    return json{{"rows", m.rows}, {"cols", m.cols}, {"type", m.type}, {"data", m.data}};
}

json recordToJson(const CalibratorParameters& p) {
    // Starts as an object so that an empty map is written as {} and not as null, which readRecord
    // would refuse.
    json extrinsics = json::object();
    for (const auto& [key, m] : p.extrinsics) extrinsics[key] = matrixToJson(m);
    return json{{"name", p.name},
                {"aps_width", p.aps_width},
                {"aps_height", p.aps_height},
                {"dvs_width", p.dvs_width},
                {"dvs_height", p.dvs_height},
                {"aps_camera_matrix", matrixToJson(p.aps_camera_matrix)},
                {"dvs_camera_matrix", matrixToJson(p.dvs_camera_matrix)},
                {"extrinsics", extrinsics},
                {"aps_distortion", p.aps_distortion},
                {"dvs_distortion", p.dvs_distortion}};
}

// ---- reading: each step names the field that is wrong in `why` ----

const json* member(const json& object, const char* key, const std::string& path, std::string& why) {
    // The pointer returned leads into `object` and is usable only while that document lives.
    // `path` is a prefix with its dot: "aps_camera_matrix." and "rows" give
    // "aps_camera_matrix.rows is missing".
    const auto it = object.find(key);
    if (it != object.end()) return &*it;
    why = path + key + " is missing";
    return nullptr;
}

/// A whole number within [min, max], unsigned JSON numbers included (they must not wrap).
template <typename T>
bool readInteger(const json& object, const char* key, const std::string& path, T& out, std::string& why) {
    const json* value = member(object, key, path, why);
    if (!value) return false;
    // 3.0 is a floating-point number to the parser and is refused here, although its value is
    // whole.
    if (!value->is_number_integer()) {
        why = path + key + " is not a whole number";
        return false;
    }
    constexpr auto min = static_cast<int64_t>(std::numeric_limits<T>::min());
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<T>::max());
    // Unsigned values are compared as uint64_t: 18446744073709551615 taken as int64_t would be -1
    // and pass for an int32_t field. For a uint16_t field 65535 fits, 65536 is above max and -1 is
    // below min.
    const bool fits = value->is_number_unsigned() ? value->get<uint64_t>() <= max
                                                  : value->get<int64_t>() >= min &&
                                                        (value->get<int64_t>() < 0 ||
                                                         static_cast<uint64_t>(value->get<int64_t>()) <= max);
    if (!fits) {
        why = path + key + " is out of range: " + value->dump();
        return false;
    }
    out = value->is_number_unsigned() ? static_cast<T>(value->get<uint64_t>())
                                      : static_cast<T>(value->get<int64_t>());
    return true;
}

bool readDoubles(const json& object, const char* key, const std::string& path, std::vector<double>& out,
                 std::string& why) {
    const json* array = member(object, key, path, why);
    if (!array) return false;
    if (!array->is_array()) {
        why = path + key + " is not a list of numbers";
        return false;
    }
    // Collected apart from `out`, so a wrong element halfway leaves the caller's vector as it was.
    std::vector<double> values;
    values.reserve(array->size());
    for (const auto& v : *array) {
        if (!v.is_number()) {
            why = path + key + " holds " + v.type_name() + ", not only numbers";
            return false;
        }
        values.push_back(v.get<double>());
    }
    out = std::move(values);
    return true;
}

bool readMatrix(const json& j, const std::string& path, CalibrationMatrix& m, std::string& why) {
    if (!j.is_object()) {
        why = path + " is not an object";
        return false;
    }
    const std::string prefix = path + ".";
    CalibrationMatrix parsed;
    if (!readInteger(j, "rows", prefix, parsed.rows, why) ||
        !readInteger(j, "cols", prefix, parsed.cols, why) ||
        !readInteger(j, "type", prefix, parsed.type, why) ||
        !readDoubles(j, "data", prefix, parsed.data, why))
        return false;
    m = std::move(parsed);
    return true;
}

bool readMatrixMember(const json& object, const char* key, CalibrationMatrix& m, std::string& why) {
    const json* value = member(object, key, "", why);
    return value && readMatrix(*value, key, m, why);
}

// Fills `p` field by field, so a failure leaves it partly filled. It needs a fresh record, also
// because emplace would keep an extrinsics entry that is already there.
bool readRecord(const json& j, CalibratorParameters& p, std::string& why) {
    const json* name = member(j, "name", "", why);
    if (!name) return false;
    if (!name->is_string()) {
        why = "name is not text";
        return false;
    }
    p.name = name->get<std::string>();
    if (!readInteger(j, "aps_width", "", p.aps_width, why) ||
        !readInteger(j, "aps_height", "", p.aps_height, why) ||
        !readInteger(j, "dvs_width", "", p.dvs_width, why) ||
        !readInteger(j, "dvs_height", "", p.dvs_height, why) ||
        !readMatrixMember(j, "aps_camera_matrix", p.aps_camera_matrix, why) ||
        !readMatrixMember(j, "dvs_camera_matrix", p.dvs_camera_matrix, why) ||
        !readDoubles(j, "aps_distortion", "", p.aps_distortion, why) ||
        !readDoubles(j, "dvs_distortion", "", p.dvs_distortion, why))
        return false;
    const json* extrinsics = member(j, "extrinsics", "", why);
    if (!extrinsics) return false;
    if (!extrinsics->is_object()) {
        why = "extrinsics is not an object";
        return false;
    }
    for (const auto& [key, value] : extrinsics->items()) {
        CalibrationMatrix m;
        if (!readMatrix(value, "extrinsics." + key, m, why)) return false;
        p.extrinsics.emplace(key, std::move(m));
    }
    return true;
}

// ---- what every calibration, read or written, must be ----

bool finite(const std::vector<double>& values, const std::string& path, std::string& why) {
    // NaN and infinities would be dumped as null, which readDoubles refuses, so the text could not
    // be read back.
    for (size_t i = 0; i < values.size(); ++i) {
        if (std::isfinite(values[i])) continue;
        why = path + " holds a number JSON cannot write (value " + std::to_string(i) + ")";
        return false;
    }
    return true;
}

bool checkMatrix(const CalibrationMatrix& m, const std::string& path, std::string& why) {
    // Must come before the product below: a negative count cast to uint64_t would become a huge
    // number.
    if (m.rows <= 0 || m.cols <= 0) {
        why = path + " has " + std::to_string(m.rows) + " x " + std::to_string(m.cols) +
              " values: rows and cols must be at least 1";
        return false;
    }
    // 64 bits hold the product of any two positive int32_t counts. In 32 bits 65536 x 65536 would
    // wrap to 0 and match an empty data list; here it is 4294967296.
    const uint64_t cells = static_cast<uint64_t>(m.rows) * static_cast<uint64_t>(m.cols);
    if (cells != m.data.size()) {
        why = path + " has " + std::to_string(m.rows) + " x " + std::to_string(m.cols) +
              " values but its data holds " + std::to_string(m.data.size());
        return false;
    }
    return finite(m.data, path + ".data", why);
}

/// Checks the record and makes its text: the form it is written in, at most
/// kMaxCalibrationJsonBytes long, so that whatever is accepted can be written and read back.
bool checkRecord(const CalibratorParameters& p, std::string& text, std::string& why) {
    if (!checkMatrix(p.aps_camera_matrix, "aps_camera_matrix", why) ||
        !checkMatrix(p.dvs_camera_matrix, "dvs_camera_matrix", why) ||
        !finite(p.aps_distortion, "aps_distortion", why) || !finite(p.dvs_distortion, "dvs_distortion", why))
        return false;
    for (const auto& [key, m] : p.extrinsics)
        if (!checkMatrix(m, "extrinsics." + key, why)) return false;
    // dump() is strict by default and throws on a string that is not UTF-8. The name and the
    // extrinsics keys are the only strings that come from the record.
    try {
        text = recordToJson(p).dump();
    } catch (const json::exception&) {
        why = "its name or an extrinsics key is not valid UTF-8 text";
        return false;
    }
    // The input's size does not settle this: values are held as double and written as such, so
    // [1,1] (5 bytes) becomes [1.0,1.0] (9 bytes).
    if (text.size() > kMaxCalibrationJsonBytes) {
        why = "it is " + std::to_string(text.size()) + " bytes long when written, more than " +
              std::to_string(kMaxCalibrationJsonBytes);
        return false;
    }
    return true;
}

}  // namespace

std::string paramToJson(const CalibratorParameters& p) {
    // No indent, no ASCII escaping, and a replacement character where strict mode would throw.
    // checkRecord is not run here, so an unchecked record can give text that jsonDataToParam
    // refuses.
    return recordToJson(p).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool jsonDataToParam(std::vector<uint8_t>& data, CalibratorParameters& params) {
    // Runs before the trim, so zero padding counts too: 1048576 bytes pass, 1048577 do not.
    if (data.size() > kMaxCalibrationJsonBytes) {
        QX_LOG(Error, kSource, "Calibration data too large (%zu bytes)", data.size());
        return false;
    }
    // Device memory may pad the text with zero bytes.
    size_t end = data.size();
    while (end > 0 && data[end - 1] == 0) --end;
    // The last argument turns parse exceptions off, so bad text gives a discarded value. Data that
    // is empty or all zeros trims to nothing and is refused the same way.
    const json j = json::parse(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        QX_LOG(Error, kSource, "%s", "Calibration data is not a JSON object");
        return false;
    }
    CalibratorParameters parsed;
    std::string text, why;
    if (!readRecord(j, parsed, why) || !checkRecord(parsed, text, why)) {
        QX_LOG(Error, kSource, "Calibration data refused: %s", why.c_str());
        return false;
    }
    params = std::move(parsed);
    return true;
}

bool paramToJsonFile(CalibratorParameters& params, std::string path) {
    std::string text, why;
    // Checked before the file is opened, because trunc would already have emptied an existing
    // file.
    if (!checkRecord(params, text, why)) {
        QX_LOG(Error, kSource, "Calibration not written to %s: %s", path.c_str(), why.c_str());
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        QX_LOG(Error, kSource, "Failed to open %s for writing", path.c_str());
        return false;
    }
    out << text;
    // Closing flushes what is still buffered, so an error such as a full disk may show only now;
    // the test has to follow it.
    out.close();
    if (!out) {
        QX_LOG(Error, kSource, "Failed to write %s", path.c_str());
        return false;
    }
    return true;
}

}  // namespace quorvex
