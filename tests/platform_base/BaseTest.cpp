/*
 * Checks the base layer: the logger and its capture, the text header of event files, date and
 * byte-order helpers, and the calibration record with its JSON form. Most checks go through plain
 * text, either the captured log or the generated header and JSON. The calibration tests share one
 * sample record: they write it, damage its text in one place, or grow it close to the size cap,
 * and then look at the result, the record left behind and the logged reason. Files go to a
 * temporary directory made by each test that needs one.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/Calibration.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/base/Logger.h"

namespace quorvex {
namespace {

// Splits at newlines and drops them. A final newline doesn't add an empty last entry, so a header
// of seven lines gives seven entries.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Logger, CaptureSeesLevelSourceAndFormattedText) {
    LogCapture cap;
    QX_LOG(Warning, "DvsFileRecorder", "dropped %d buffers of %s", 3, "cam");
    // The source is derived from a path here: directories and extension are dropped, which leaves
    // "DvsCameraPrivate". The percent sign arrives as an argument, not as the format, and must
    // come through unchanged.
    Logger::Instance().log_(LogLevelType::Debug, "src/camera/DvsCameraPrivate.cpp", 12, "%s", "100% text");
    const auto records = cap.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevelType::Warning);
    EXPECT_EQ(records[0].source, "DvsFileRecorder");
    EXPECT_EQ(records[0].text, "dropped 3 buffers of cam");
    EXPECT_EQ(records[1].source, "DvsCameraPrivate");
    EXPECT_EQ(records[1].text, "100% text");
}

TEST(Logger, ManyThreadsLogWithoutLosingLines) {
    LogCapture cap;
    const auto saved = Logger::Instance().level();
    // The level limits what is printed, not what a capture sees: the Info lines below are still
    // counted. It is global state, so the old level is put back after the threads end.
    Logger::Instance().setLevel(LogLevelType::Error);  // keep standard error quiet
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 250; ++i) QX_LOG(Info, "Test", "thread %d line %d", t, i);
        });
    for (auto& th : threads) th.join();
    Logger::Instance().setLevel(saved);
    // Four threads of 250 lines each make 1000; a line lost to a race would lower the count.
    EXPECT_EQ(cap.count(LogLevelType::Info), 1000u);
}

TEST(Header, CarriesEveryKeyAndEndsWithEnd) {
    DvsFileInfo info(123456, 0, 789, 0, 1280, 720, "SN-01", std::chrono::system_clock::now());
    const std::string header = generateDvsFileHeader(info);
    // Without this guard a shorter header would make size() - 6 wrap around and substr() throw.
    ASSERT_GE(header.size(), 6u);
    EXPECT_EQ(header.substr(header.size() - 6), "% end\n");
    const auto l = lines(header);
    EXPECT_EQ(l[0], "% format EVT3;height=720;width=1280");
    EXPECT_EQ(l[1], "% evt 3.0");
    EXPECT_EQ(l[2], "% serial_number SN-01");
    EXPECT_EQ(l[3], "% dvs_start_timestamp 123456");
    EXPECT_EQ(l[4], "% aps_start_timestamp 789");
    EXPECT_EQ(l[5].rfind("% date ", 0), 0u);
    // "% date " is 7 characters long, so the rest is the date itself, limited to 25 characters as
    // in the round-trip test below.
    EXPECT_LE(l[5].size() - 7, 25u);
    for (const auto& line : l) EXPECT_EQ(line[0], '%');
}

TEST(Header, ValueCannotInjectALine) {
    DvsFileInfo info;
    // The serial number tries to end the header early with its own "% end" line. Newline, carriage
    // return and the control byte each become one space, so the last two leave two spaces at the
    // end and the header keeps its seven lines.
    info.serial_number = "evil\n% end\r\x01";
    const auto l = lines(generateDvsFileHeader(info));
    ASSERT_EQ(l.size(), 7u);
    EXPECT_EQ(l[2], "% serial_number evil % end  ");
}

TEST(Header, DateRoundTripsAndBadTextGivesEpoch) {
    // Cut to whole seconds, because the text carries nothing finer and the round trip would
    // otherwise not compare equal.
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string text = formatLocalTimeString(now);
    EXPECT_LE(text.size(), 25u);
    EXPECT_EQ(parseLocalTimeString(text), now);
    // The epoch is the answer for everything unusable: empty, truncated or out-of-range text, and
    // also the well-formed years 0000 and 9999. Callers get no other sign of failure.
    for (const char* bad : {"", "yesterday", "2026-13-45 99:99:99x", "2026-", "0", "0000-01-01 00:00:00",
                            "9999-12-31 23:59:59"})
        EXPECT_EQ(parseLocalTimeString(bad).time_since_epoch().count(), 0) << bad;
}

TEST(Endian, SwapsWordsAndKeepsOddTrailingByte) {
    // Bytes are swapped in pairs, 1 2 to 2 1 and 3 4 to 4 3; the fifth has no partner and stays
    // where it is.
    std::vector<uint8_t> b{1, 2, 3, 4, 5};
    convertEndian(b);
    EXPECT_EQ(b, (std::vector<uint8_t>{2, 1, 4, 3, 5}));
    std::vector<uint8_t> empty;
    convertEndian(empty);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(local8bitToUtf8("p\xC3\xA4th"), "p\xC3\xA4th");
}

// Each 3 x 3 matrix carries exactly nine values, as the reader demands. The tests below search for
// pieces of this record's JSON text, so changing a number here also means changing their search
// strings.
CalibratorParameters sampleCalibration() {
    CalibratorParameters p;
    p.name = "kessar";
    p.aps_width = 3840;
    p.aps_height = 2160;
    p.dvs_width = 1280;
    p.dvs_height = 720;
    p.aps_camera_matrix = {3, 3, 6, {1, 0, 0.5, 0, 1, 0.25, 0, 0, 1}};
    p.dvs_camera_matrix = {3, 3, 6, {2, 0, 0, 0, 2, 0, 0, 0, 1}};
    p.extrinsics["R"] = {3, 3, 6, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    p.aps_distortion = {0.1, -0.2};
    p.dvs_distortion = {0.01};
    return p;
}

TEST(Calibration, RoundTripsThroughJsonFile) {
    test::TempDir dir;
    auto p = sampleCalibration();
    ASSERT_TRUE(paramToJsonFile(p, dir.file("calib.json")));
    std::ifstream in(dir.file("calib.json"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() + 16, 0);  // device memory pads with zero bytes
    CalibratorParameters back;
    ASSERT_TRUE(jsonDataToParam(bytes, back));
    EXPECT_EQ(paramToJson(back), paramToJson(p));
    // Missing directories are not created on the way: the write fails instead.
    EXPECT_FALSE(paramToJsonFile(p, dir.file("missing/dir/calib.json")));
}

TEST(Calibration, BadTextIsRefusedAndLeavesTheRecord) {
    LogCapture cap;
    const auto original = sampleCalibration();
    // These fail at different stages: no JSON at all, JSON that isn't an object, a name of the
    // wrong type, and a width of 70000, which is above the largest accepted value, 65535.
    for (const std::string text :
         {"", "not json", "[1,2]", "{\"name\": 5}", "{\"name\":\"x\",\"aps_width\":70000}", "null"}) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // Starting from a filled record shows partial writes: a reader that stored the name before
        // it met the bad width would be caught by the comparison below.
        auto p = original;
        EXPECT_FALSE(jsonDataToParam(bytes, p)) << text;
        EXPECT_EQ(paramToJson(p), paramToJson(original)) << text;
    }
    // One byte over the cap. The content is only blanks, so the logged "too large" shows that the
    // size is what refused it.
    std::vector<uint8_t> huge(kMaxCalibrationJsonBytes + 1, ' ');
    CalibratorParameters p;
    EXPECT_FALSE(jsonDataToParam(huge, p));
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "too large"));
}

/// The compact text of the sample calibration with one piece replaced.
std::string sampleTextWith(const std::string& from, const std::string& to) {
    std::string text = paramToJson(sampleCalibration());
    const size_t at = text.find(from);
    // Not an ASSERT, because those return without a value and can't be used in a function that
    // returns a string. A piece that isn't found fails the test and leaves the text as it was.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct RefusedCalibration {
    const char* label;
    std::string from, to;
    const char* why;  ///< a piece of the logged reason
};

TEST(Calibration, OutOfRangeNumbersAndWrongShapesAreRefusedWithTheirField) {
    // Only the first match is replaced, and several matrices share the same keys, so the search
    // strings include the neighbouring key. For example, "type":6 followed by "dvs_distortion" can
    // only be the end of dvs_camera_matrix. This relies on the keys being written in alphabetical
    // order.
    const std::vector<RefusedCalibration> cases{
        {"RowsBeyondUnsigned64", "\"rows\":3,\"type\":6},\"aps_distortion\"",
         "\"rows\":18446744073709551615,\"type\":6},\"aps_distortion\"",
         "aps_camera_matrix.rows is out of range"},
        {"RowsBeyondInt32", "\"aps_camera_matrix\":{\"cols\":3", "\"aps_camera_matrix\":{\"cols\":2147483648",
         "aps_camera_matrix.cols is out of range"},
        {"TypeBeyondInt32", "\"type\":6},\"dvs_distortion\"", "\"type\":-2147483649},\"dvs_distortion\"",
         "dvs_camera_matrix.type is out of range"},
        {"WidthBeyondUnsigned64", "\"aps_width\":3840", "\"aps_width\":18446744073709551615",
         "aps_width is out of range"},
        {"NegativeHeight", "\"dvs_height\":720", "\"dvs_height\":-1", "dvs_height is out of range"},
        {"NegativeRows", "\"rows\":3,\"type\":6},\"dvs_distortion\"",
         "\"rows\":-3,\"type\":6},\"dvs_distortion\"", "dvs_camera_matrix has -3 x 3 values"},
        {"ZeroCols", "\"R\":{\"cols\":3", "\"R\":{\"cols\":0", "extrinsics.R has 3 x 0 values"},
        {"FewerValuesThanCells", "\"data\":[1.0,0.0,0.5,0.0,1.0,0.25,0.0,0.0,1.0]",
         "\"data\":[1.0,0.0,0.5,0.0,1.0,0.25,0.0,0.0]",
         "aps_camera_matrix has 3 x 3 values but its data holds 8"},
        {"MoreCellsThanValues", "\"R\":{\"cols\":3", "\"R\":{\"cols\":4",
         "extrinsics.R has 3 x 4 values but its data holds 9"},
        {"FractionalRows", "\"rows\":3,\"type\":6},\"aps_distortion\"",
         "\"rows\":3.0,\"type\":6},\"aps_distortion\"", "aps_camera_matrix.rows is not a whole number"},
        {"TextInData", "[0.1,-0.2]", "[0.1,\"x\"]", "aps_distortion holds string"},
        {"MissingName", ",\"name\":\"kessar\"", "", "name is missing"},
    };
    const auto original = sampleCalibration();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = sampleTextWith(c.from, c.to);
        std::vector<uint8_t> bytes(text.begin(), text.end());
        auto p = original;
        // A new capture for each case ties the logged reason to this text alone. The reason must
        // name the field, not just report a refusal.
        LogCapture cap;
        EXPECT_FALSE(jsonDataToParam(bytes, p));
        EXPECT_EQ(paramToJson(p), paramToJson(original)) << "the record was changed";
        EXPECT_TRUE(cap.contains(LogLevelType::Error, std::string("Calibration data refused: ") + c.why))
            << (cap.records().empty() ? std::string("nothing logged") : cap.records().back().text);
    }
    // The extremes that fit are taken.
    const std::string widest = sampleTextWith("\"aps_width\":3840", "\"aps_width\":65535");
    std::vector<uint8_t> bytes(widest.begin(), widest.end());
    CalibratorParameters p;
    ASSERT_TRUE(jsonDataToParam(bytes, p));
    EXPECT_EQ(p.aps_width, 65535);
}

/// A calibration text of about `bytes` bytes: an extrinsic matrix of one row holding `value`
/// as often as it takes.
std::string largeCalibration(size_t bytes, const std::string& value) {
    // The head stops before "cols", since the number of columns is known only once the values have
    // been produced.
    const std::string head =
        "{\"name\":\"large\",\"aps_width\":3840,\"aps_height\":2160,\"dvs_width\":1280,"
        "\"dvs_height\":720,\"aps_camera_matrix\":{\"rows\":1,\"cols\":1,\"type\":6,\"data\":[1]},"
        "\"dvs_camera_matrix\":{\"rows\":1,\"cols\":1,\"type\":6,\"data\":[1]},"
        "\"aps_distortion\":[],\"dvs_distortion\":[],\"extrinsics\":{\"T\":{\"rows\":1,";
    std::string data;
    size_t count = 0;
    // The closing part isn't counted, so the result ends slightly above the requested size. The
    // comma goes before each value except the first.
    while (head.size() + data.size() < bytes) {
        data += (count++ ? "," : "") + value;
    }
    return head + "\"cols\":" + std::to_string(count) + ",\"type\":6,\"data\":[" + data + "]}}}";
}

// Whatever jsonDataToParam accepts, paramToJsonFile writes so that jsonDataToParam reads it back.
TEST(Calibration, AnAcceptedCalibrationIsWrittenSoThatItReadsBack) {
    test::TempDir dir;
    // This value already has a fraction, so it is written back at the same length and the large
    // text stays under the cap, unlike the whole numbers in the next test.
    const std::string text = largeCalibration(600 * 1024, "0.123456789");
    std::vector<uint8_t> bytes(text.begin(), text.end());
    CalibratorParameters p;
    ASSERT_TRUE(jsonDataToParam(bytes, p));
    const std::string path = dir.file("large.json");
    ASSERT_TRUE(paramToJsonFile(p, path));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_LE(written.size(), kMaxCalibrationJsonBytes);
    CalibratorParameters back;
    ASSERT_TRUE(jsonDataToParam(written, back));
    // The values are compared directly as well as through the text, so a loss of precision in
    // writing can't hide in both strings.
    EXPECT_EQ(back.extrinsics.at("T").data, p.extrinsics.at("T").data);
    EXPECT_EQ(paramToJson(back), paramToJson(p));
}

TEST(Calibration, WhatCouldNotBeReadBackIsNeitherAcceptedNorWritten) {
    // Whole numbers are written with a fraction ("1" becomes "1.0"): this one would outgrow the cap.
    const std::string text = largeCalibration(600 * 1024, "1");
    // The input itself fits, so the refusal below can't be about its own length. Each "1," takes
    // two characters but is written as "1.0,", which takes four, so the long row roughly doubles.
    ASSERT_LE(text.size(), kMaxCalibrationJsonBytes);
    std::vector<uint8_t> bytes(text.begin(), text.end());
    CalibratorParameters p;
    LogCapture cap;
    EXPECT_FALSE(jsonDataToParam(bytes, p));
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "bytes long when written"));

    test::TempDir dir;
    CalibratorParameters empty;  // matrices of 0 x 0
    CalibratorParameters short_data = sampleCalibration();
    // Leaves eight values for nine cells, a shape the reader refuses.
    short_data.dvs_camera_matrix.data.pop_back();
    CalibratorParameters not_a_number = sampleCalibration();
    // JSON has no way to write NaN, so such a record could not come back as it was.
    not_a_number.aps_distortion.push_back(std::numeric_limits<double>::quiet_NaN());
    int k = 0;
    for (CalibratorParameters* bad : {&empty, &short_data, &not_a_number}) {
        const std::string path = dir.file("bad" + std::to_string(k++) + ".json");
        // Cleared for each record, so that the message found below belongs to this path.
        cap.clear();
        EXPECT_FALSE(paramToJsonFile(*bad, path)) << path;
        // A refused record must not leave an empty or partial file behind.
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "Calibration not written to " + path));
    }
}

}  // namespace
}  // namespace quorvex
