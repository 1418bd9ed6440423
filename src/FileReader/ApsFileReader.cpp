/*
 * Chooses a frame reader by file extension: exactly ".mp4", in lower case, yields an
 * Mp4FileReader, and anything else yields null, which callers must check.
 */
#include "quorvex/ApsFileReader.h"

#include "quorvex/Mp4FileReader.h"

namespace quorvex {

std::unique_ptr<ApsFileReader> ApsFileReader::createFileReader(std::string path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return nullptr;
    if (path.compare(dot, std::string::npos, ".mp4") != 0) return nullptr;
    return std::make_unique<Mp4FileReader>(std::move(path));
}

ApsFileReader::ApsFileReader(std::string /*path*/) {}

ApsFileReader::~ApsFileReader() = default;

}  // namespace quorvex
