/*
 * Writes the text header of a RAW recording and converts its date both ways, along with two small
 * byte and string helpers. Formatting and parsing share one date pattern, so a written date can be
 * read back to the second.
 */
#include "quorvex/base/Base.h"

#include <ctime>
#include <iomanip>
#include <sstream>

namespace quorvex {

namespace {

constexpr const char* kDateFormat = "%Y-%m-%d %H:%M:%S";
constexpr int kMinYear = 1970;
constexpr int kMaxYear = 2200;

/// A header value on one line: control characters become blanks.
std::string clean(const std::string& value) {
    std::string out = value;
    for (auto& c : out) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // would be blanked as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

bool toLocalTime(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

}  // namespace

std::string formatLocalTimeString(std::chrono::system_clock::time_point time) {
    std::tm tm{};
    if (!toLocalTime(std::chrono::system_clock::to_time_t(time), tm)) return "1970-01-01 00:00:00";
    std::ostringstream out;
    out << std::put_time(&tm, kDateFormat);
    return out.str();
}

std::chrono::system_clock::time_point parseLocalTimeString(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, kDateFormat);
    if (in.fail()) return {};
    // Beyond these years the clock's nanosecond count would overflow.
    if (tm.tm_year < kMinYear - 1900 || tm.tm_year > kMaxYear - 1900) return {};
    // Lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // -1 is mktime's error value. Times before the epoch end here too: 1970-01-01 00:00:00 in a
    // zone one hour ahead of UTC gives -3600.
    if (t == static_cast<std::time_t>(-1) || t < 0) return {};
    return std::chrono::system_clock::from_time_t(t);
}

std::string generateDvsFileHeader(DvsFileInfo& info) {
    std::ostringstream h;
    h << "% format EVT3;height=" << info.height << ";width=" << info.width << "\n";
    h << "% evt 3.0\n";
    // The serial number is the only free text in the header, so it alone needs cleaning.
    h << "% serial_number " << clean(info.serial_number) << "\n";
    h << "% dvs_start_timestamp " << info.dvs_start_timestamp << "\n";
    h << "% aps_start_timestamp " << info.aps_start_timestamp << "\n";
    h << "% date " << formatLocalTimeString(info.date) << "\n";
    h << "% end\n";
    return h.str();
}

std::string local8bitToUtf8(const std::string& text) {
    // The local code page is UTF-8 on the platforms this layer runs on.
    return text;
}

void convertEndian(std::vector<uint8_t>& bytes) {
    // Rounds down: 5 bytes make 2 words, and the fifth byte is not touched.
    const size_t words = bytes.size() / 2;
    uint8_t* p = bytes.data();
    for (size_t i = 0; i < words; ++i, p += 2) std::swap(p[0], p[1]);
}

}  // namespace quorvex
