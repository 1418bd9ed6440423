// Range extraction and video export of a RAW recording. Not available yet: both report false.

#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/Logger.h"

namespace quorvex {

bool RawFileReader::extractEventData(uint64_t start, uint64_t end, std::string path) {
    (void)start;
    (void)end;
    QX_LOG(Error, raw_reader::kSource, "Range extraction is not available: %s", path.c_str());
    return false;
}

bool RawFileReader::exportEventDataToVideo(uint64_t start, uint64_t end, std::string path) {
    (void)start;
    (void)end;
    QX_LOG(Error, raw_reader::kSource, "Video export is not available: %s", path.c_str());
    return false;
}

void RawFileReader::eventsToRgbData(EventsPtr events, std::vector<uint8_t>& picture) {
    (void)events;
    (void)picture;
}

}  // namespace quorvex
