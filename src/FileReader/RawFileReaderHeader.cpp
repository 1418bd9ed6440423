// The text header of a RAW recording: "%" lines up to "% end".

#include <iostream>
#include <string>

#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"

namespace quorvex {
namespace {

/// No header line is longer; a longer one means the file is no RAW recording.
constexpr size_t kMaxHeaderLine = 65536;
// An upper bound, not a required length: a shorter date value is taken whole, and text after the
// 25th character is dropped.
constexpr size_t kDateLength = 25;
// Used both to match the line and, by its length, to cut out the value, so the two cannot drift
// apart. extractEventData writes the same text at the top of its output.
constexpr const char* kFlipXPrefix = "% flip_x ";

bool hasPrefix(const std::string& line, const std::string& prefix) {
    return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

/// Width and height: a signed 32-bit decimal number, kept as its low 16 bits.
uint16_t toSensorSize(const std::string& text) { return static_cast<uint16_t>(std::stoi(text)); }

void reportNonEvt3(const char* text) { std::cerr << text << "'" << std::endl; }

}  // namespace

// Fills info line by line and leaves the stream at the first payload byte. Lines with an unknown
// key are skipped, and a repeated key overwrites the earlier value. Returns false for an overlong
// line or a format other than EVT3; a malformed number instead throws from std::stoi or
// std::stoull. In both cases info may already be partly filled.
bool RawFileReader::readFileHeader(std::ifstream& stream, DvsFileInfo& info) {
    using traits = std::ifstream::traits_type;
    // Reading through the buffer leaves the stream's state flags untouched, which is why the end
    // of file has to be set by hand after the loop.
    std::streambuf* buf = stream.rdbuf();
    if (!buf) return false;
    const auto percent = traits::to_int_type('%');
    const auto newline = traits::to_int_type('\n');

    std::string header_line;
    // sgetc only peeks, so a byte that is not '%' ends the header and stays unread for the
    // payload.
    while (traits::eq_int_type(buf->sgetc(), percent)) {
        header_line.clear();
        for (auto c = buf->sbumpc();
             !traits::eq_int_type(c, traits::eof()) && !traits::eq_int_type(c, newline); c = buf->sbumpc()) {
            // Tested before the byte is stored: a line of exactly 65536 bytes passes, and one more
            // byte is refused.
            if (header_line.size() >= kMaxHeaderLine) {
                QX_LOG(Error, raw_reader::kSource,
                       "A header line is longer than %zu bytes: not a RAW recording.", kMaxHeaderLine);
                return false;
            }
            header_line.push_back(traits::to_char_type(c));
        }
        // The newline is already consumed here, so the payload may itself begin with a '%' byte.
        if (header_line == "% end") break;

        if (hasPrefix(header_line, "% format ")) {
            const std::string value = header_line.substr(9);
            size_t begin = 0;
            bool first = true;
            while (true) {
                // For "EVT3;height=720;width=1280" the items are "EVT3", "height=720" and
                // "width=1280". The first must be the format name; the options may come in any
                // order.
                const size_t end = value.find(';', begin);
                const std::string item = value.substr(begin, end == std::string::npos ? end : end - begin);
                if (first) {
                    if (item != "EVT3") {
                        reportNonEvt3("Error : detected non-EVT3 input file '");
                        return false;
                    }
                    first = false;
                } else {
                    const size_t eq = item.find('=');
                    const std::string name = item.substr(0, eq);
                    std::string option_value;
                    if (eq != std::string::npos) {
                        // The value stops at a second '=': "width=640=a" gives "640". An item
                        // without '=' is all name and has an empty value.
                        const size_t next = item.find('=', eq + 1);
                        option_value = item.substr(eq + 1, next == std::string::npos ? next : next - eq - 1);
                    }
                    if (name == "width") info.width = toSensorSize(option_value);
                    if (name == "height") info.height = toSensorSize(option_value);
                }
                if (end == std::string::npos) break;
                begin = end + 1;
            }
        } else if (hasPrefix(header_line, "% geometry ")) {
            const std::string value = header_line.substr(11);
            // "1280x720" splits at index 4 into 1280 and 720. Without an 'x' the whole text is the
            // width, and the empty height makes std::stoi throw.
            const size_t x = value.find('x');
            info.width = toSensorSize(value.substr(0, x));
            info.height = toSensorSize(x == std::string::npos ? std::string() : value.substr(x + 1));
        } else if (hasPrefix(header_line, "% evt ")) {
            if (header_line.substr(6) != "3.0") {
                reportNonEvt3("Error : detected non-EVT3 input file.'");
                return false;
            }
        } else if (hasPrefix(header_line, "% serial_number ")) {
            info.serial_number = header_line.substr(16);
        } else if (hasPrefix(header_line, "% aps_start_timestamp ")) {
            info.aps_start_timestamp = std::stoull(header_line.substr(22));
        } else if (hasPrefix(header_line, "% dvs_start_timestamp ")) {
            // The conversion reads "-1" as 2^64 - 1, after which every event would vanish.
            const std::string value = header_line.substr(22);
            // std::stoull skips the same leading white space, so the sign is found where the
            // conversion sees it: " -5" is caught, while "-0" converts to 0 and is accepted.
            const size_t first = value.find_first_not_of(" \t\n\v\f\r");
            if (first != std::string::npos && value[first] == '-' && std::stoull(value) != 0) {
                QX_LOG(
                    Warning, raw_reader::kSource,
                    "The header's start time \"%s\" is not a number; the first time of the events is used.",
                    value.c_str());
                info.dvs_start_timestamp = 0;
            } else {
                info.dvs_start_timestamp = std::stoull(value);
            }
        } else if (hasPrefix(header_line, "% date ")) {
            const std::string local_time_str = header_line.substr(7, kDateLength);
            info.date = parseLocalTimeString(local_time_str);
        } else if (hasPrefix(header_line, kFlipXPrefix)) {
            // The fusion camera's words hold mirrored x; any other value means none.
            flip_x_ = header_line.substr(std::char_traits<char>::length(kFlipXPrefix)) == "1";
        }
    }
    // A file that ends inside its header has an empty payload that starts at the end.
    if (traits::eq_int_type(buf->sgetc(), traits::eof())) stream.setstate(std::ios::eofbit);
    // Also reached when the stream has no header line at all: info then keeps the caller's values
    // and the payload starts at the first byte.
    return true;
}

}  // namespace quorvex
