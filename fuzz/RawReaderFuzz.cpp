// Fuzzes RawFileReader over a RAW file (header and payload) and a bookmark side file.
//
// Input: two bytes (little-endian) giving the side file's length n, then the RAW file, then the
// last n bytes as the side file (none when n is 0). A seed corpus is made from any recording:
// prefix it with two zero bytes.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "quorvex/RawFileReader.h"
#include "quorvex/base/Logger.h"

namespace {

const std::filesystem::path& workDir() {
    static const std::filesystem::path dir = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "raw_reader_fuzz.XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        quorvex::Logger::Instance().setLevel(quorvex::LogLevelType::Error);
        return std::filesystem::path(templ);
    }();
    return dir;
}

void writeBytes(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t side_size = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
    data += 2;
    size -= 2;
    if (side_size > size) side_size = size;
    const size_t raw_size = size - side_size;

    const auto raw = workDir() / "f.raw";
    const auto side = workDir() / "f.qxmark.tmp";
    writeBytes(raw, data, raw_size);
    std::error_code ec;
    std::filesystem::remove(side, ec);
    if (side_size > 0) writeBytes(side, data + raw_size, side_size);

    quorvex::RawFileReader reader(raw.string());
    bool loaded = false;
    try {
        loaded = reader.loadFile();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    if (!loaded) {
        if (!reader.getNEvents(10)->empty()) std::abort();
        return 0;
    }

    uint64_t total = 0, start = 0, end = 0;
    reader.getMaxEvents(total);
    reader.getStartTimeStamp(start);
    reader.getEndTimeStamp(end);
    if (start > end) std::abort();

    // By count: exactly the total.
    uint64_t counted = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        auto got = reader.getNEvents(997);
        if (got->empty()) break;
        counted += got->size();
    }
    if (counted != total) std::abort();

    // By time, in at most about 64 slices.
    reader.seekTime(start);
    const uint64_t dt = (end - start) / 64 + 1;
    uint64_t timed = 0;
    for (int i = 0; i < 200 && !reader.reachedEndOfEvents(); ++i) timed += reader.getNTimeEvents(dt)->size();
    if (timed != total) std::abort();

    // A few seeks.
    for (uint64_t k = 0; k <= 4; ++k) {
        if (reader.seekNEvents(total * k / 4) && reader.getCurrentPosEventNum() != total * k / 4)
            std::abort();
        reader.seekTime(start + (end - start) * k / 4);
        reader.getNEvents(16);
    }
    reader.getTriggerList();
    return 0;
}
