#pragma once

// The bookmark side file of a RAW recording: its text part, its records and its CRC-8.
//
// Layout (integers little-endian, no alignment):
//   "version:1.0.0\n" "max_byte:<raw size>\n" "sensor_width:<w>\n" "sensor_height:<h>\n"
//   0x00, u64 record count, records, CRC-8 of every byte before it.
// Record: u64 key, u64 position, u8 status, u64 timestamp, u32 count, u64 edge count, then per
// edge i16 id, i16 polarity, u64 timestamp.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "quorvex/RawFileReader.h"

namespace quorvex::bookmark_file {

inline constexpr uint64_t kMaxFileSize = 1048576000;  ///< larger side files are rebuilt, not read
inline constexpr size_t kRecordSize = 37;
inline constexpr size_t kTriggerSize = 12;
inline constexpr size_t kMaxTextSize = 4096;  ///< the text part is looked for in this many bytes

/// CRC-8/SMBUS: polynomial 0x07, initial 0, not reflected, no final XOR. Pass the previous
/// result as `crc` to continue over more bytes.
uint8_t crc8(const uint8_t* data, size_t size, uint8_t crc = 0);

/// What a side file must agree with to be used for a recording.
struct Limits {
    uint64_t data_start = 0;  ///< first payload byte of the RAW file
    uint64_t file_size = 0;   ///< size of the RAW file
    uint64_t word_size = 2;   ///< bytes per payload word
    uint64_t block_size = 0x20000;
};

/// The whole side file: text lines, separator, records and CRC.
std::vector<uint8_t> encode(const std::string& version, uint64_t max_byte, uint16_t width, uint16_t height,
                            const RawFileReader::BookmarkMap& map);

/// The key/value lines of a text part: split at line feeds, each line at its first ':'. The
/// first line without ':' ends the text. Values that start with a decimal number are also
/// kept as numbers.
struct TextFields {
    std::map<std::string, std::string> text;
    std::map<std::string, uint64_t> number;

    /// The numeric value of `key`, 0 when absent.
    uint64_t numberOr0(const std::string& key) const;
};
TextFields parseText(const std::string& text);

/// What one reading of a side file found.
struct Contents {
    bool crc_ok = false;  ///< the last byte is the CRC-8 of the others
    TextFields fields;    ///< the text part: the bytes before the first 0x00
    /// Empty when the records are sound: every count is bounded by the bytes that remain and by
    /// what the RAW file can hold; positions ascend inside the RAW file from its data start to
    /// its end, keys ascend and equal the timestamps, counts do not decrease. Else why not.
    std::string records_error;
    RawFileReader::BookmarkMap map;  ///< the records, each with its edges, when sound
};

/// Reads a side file of `size` bytes (at least 1) from `in`, once from its start to its end.
Contents read(std::istream& in, uint64_t size, const Limits& limits);

}  // namespace quorvex::bookmark_file
