/*
 * Splits a text such as "EVT3;width=1280;height=720" at its semicolons into an encoding name and a
 * sensor size, all within the constructor. A size that does not parse becomes 0 rather than an
 * error, and the last check turns that into an invalid format.
 */
#include <cstdlib>

#include "quorvex/hal/Decoder.h"

namespace quorvex {

namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

/// A positive 16-bit size, or 0 when the text is not one.
uint16_t parseSize(const std::string& text) {
    // Five digits can hold 65535, and the cap keeps v from overflowing. "65536" gets past it and
    // is turned into 0 by the range check at the end.
    if (text.empty() || text.size() > 5) return 0;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    return v <= 0xFFFF ? static_cast<uint16_t>(v) : 0;
}

}  // namespace

RawEventStreamFormat::RawEventStreamFormat(std::string format) : format_(std::move(format)) {
    size_t start = 0;
    bool first = true;
    // With <= an empty text still gets one pass, which sets an empty encoding.
    while (start <= format_.size()) {
        size_t stop = format_.find(';', start);
        if (stop == std::string::npos) stop = format_.size();
        const std::string field = trim(format_.substr(start, stop - start));
        if (first) {
            encoding_ = field;
            first = false;
        } else {
            const auto eq = field.find('=');
            if (eq != std::string::npos) {
                const std::string key = trim(field.substr(0, eq));
                const std::string value = trim(field.substr(eq + 1));
                // A repeated key overwrites the earlier one, even when its value is bad and gives
                // 0.
                if (key == "width") width_ = parseSize(value);
                if (key == "height") height_ = parseSize(value);
            }
        }
        start = stop + 1;
    }
    valid_ = encoding_ == "EVT3" && width_ > 0 && height_ > 0;
}

}  // namespace quorvex
