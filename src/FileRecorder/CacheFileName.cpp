/*
 * Builds the path of a cache file from a directory, a serial number and an index, working on text
 * alone without touching the disk. An empty string tells the caller that the name was refused.
 */
#include "FileRecorder/CacheFileName.h"

#include <filesystem>

namespace quorvex {

namespace fs = std::filesystem;

std::string safeCacheSerial(const std::string& serial) {
    std::string out;
    out.reserve(serial.size());
    for (const char c : serial) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        if (safe) out.push_back(c);
    }
    return out;
}

std::string cacheFileName(const std::string& directory, const std::string& serial, int32_t index) {
    const std::string leaf = safeCacheSerial(serial) + "_" + std::to_string(index) + "quorvex.raw.tmp";
    fs::path dir = fs::path(directory).lexically_normal();
    if (!dir.empty() && !dir.has_filename()) dir = dir.parent_path();  // "dir/" -> "dir"
    const fs::path path = dir / leaf;
    // Comparing normalised paths proves that the file lands directly inside the directory; an
    // empty directory counts as ".".
    if (path.lexically_normal().lexically_relative(dir.empty() ? fs::path(".") : dir) != fs::path(leaf))
        return {};
    return path.string();
}

}  // namespace quorvex
