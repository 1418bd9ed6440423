// Range extraction of a RAW recording into a new RAW file, and its rendering to an H.264 video.

#include <algorithm>
#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "FileReader/RawCursor.h"
#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/DataToVideoConverter.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/Base.h"
#include "quorvex/base/Logger.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using raw_reader::kSource;
using raw_reader::saturatingAdd;
using raw_reader::sideFilePath;

/// Largest picture side of an export; a header claiming more is refused before any frame
/// buffer is allocated (8192 x 8192 BGR24 is 192 MiB).
constexpr uint32_t kMaxVideoSide = 8192;

struct Bgr {
    uint8_t r, g, b;
};
constexpr Bgr color_bg{112, 112, 112};
constexpr Bgr color_on{255, 255, 255};
constexpr Bgr color_off{0, 0, 0};
static_assert(color_bg.r == color_bg.g && color_bg.g == color_bg.b, "the ground is filled byte by byte");

fs::path canonicalForm(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) {
        p = fs::absolute(path, ec);
        if (ec) p = path;
        p = p.lexically_normal();
    }
    return p;
}

/// True when both paths name the same file: the same existing file (also through links), or
/// the same normalised path.
bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    return canonicalForm(a) == canonicalForm(b);
}

/// An output may not replace the recording being read nor its side file.
bool refusesOutputPath(const std::string& path, const std::string& source, const std::string& source_side) {
    if (sameFile(path, source) || sameFile(path, source_side.empty() ? sideFilePath(source) : source_side)) {
        QX_LOG(Error, kSource, "The output file must not be the recording or its bookmark file: %s.",
               path.c_str());
        return true;
    }
    return false;
}

}  // namespace

bool RawFileReader::extractEventData(uint64_t start, uint64_t end, std::string path) {
    if (refusesOutputPath(path, file_path_, bookmark_path_)) return false;
    const auto streamPosition = [this] {
        std::lock_guard<std::mutex> lock(stream_mutex_);
        return static_cast<int64_t>(cursor_->position());
    };

    if (!seekTime(end)) {
        QX_LOG(Error, kSource, "No end timestamp found.");
        return false;
    }
    const int64_t end_pos = streamPosition();
    if (!seekTime(start)) {
        QX_LOG(Error, kSource, "No start timestamp found.");
        return false;
    }
    const int64_t start_pos = streamPosition();

    QX_LOG(Info, kSource, "extract event start time: %" PRIu64 ", end time: %" PRIu64, start, end);
    if (end_pos < start_pos) {
        QX_LOG(Error, kSource, "Start time must be less than or equal to end time.");
        return false;
    }
    const int64_t length = end_pos - start_pos;
    if (length <= 0) {
        QX_LOG(Error, kSource, "There is no data in the interval.");
        return false;
    }

    // A side file left by an earlier file of that name would describe other bytes.
    const std::string output_side = sideFilePath(path);
    if (!output_side.empty() && !sameFile(output_side, file_path_)) {
        std::error_code ec;
        fs::remove(output_side, ec);
    }

    std::ofstream output_file_stream(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!output_file_stream.is_open()) {
        QX_LOG(Error, kSource, "Failed to open output file: %s.", path.c_str());
        return false;
    }
    DvsFileInfo dvs_file_info_tmp = file_info_;
    dvs_file_info_tmp.dvs_start_timestamp = start;
    // Mirrored words stay mirrored: the line that says so comes along, first.
    const std::string file_header_str =
        std::string(flip_x_ ? "% flip_x 1\n" : "") + generateDvsFileHeader(dvs_file_info_tmp);
    output_file_stream.write(file_header_str.data(), static_cast<std::streamsize>(file_header_str.size()));

    {
        // The copy leaves the read position where seekTime(start) put it.
        std::lock_guard<std::mutex> lock(stream_mutex_);
        cursor_->copyBytes(static_cast<uint64_t>(start_pos), static_cast<uint64_t>(length),
                           output_file_stream);
    }
    output_file_stream.close();
    if (output_file_stream.fail())
        throw std::runtime_error("Failed to write the expected number of bytes to the output file.");
    return true;
}

bool RawFileReader::exportEventDataToVideo(uint64_t start, uint64_t end, std::string path) {
    QX_LOG(Info, kSource, "Exporting event data to video...");
    if (refusesOutputPath(path, file_path_, bookmark_path_)) return false;

    const uint32_t width = file_info_.width;
    const uint32_t height = file_info_.height;
    if (width == 0 || height == 0 || width > kMaxVideoSide || height > kMaxVideoSide) {
        QX_LOG(Error, kSource, "Cannot export a picture of %ux%u pixels: width and height must be 1 to %u.",
               width, height, kMaxVideoSide);
        return false;
    }

    video_converter_ = std::make_shared<DataToVideoConverter>();
    video_converter_->setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    video_converter_->setConverterFrameSize(static_cast<int32_t>(height), static_cast<int32_t>(width),
                                            static_cast<int32_t>(height), static_cast<int32_t>(width));
    if (video_converter_->initVideoConverter() < 0) {
        QX_LOG(Error, kSource,
               "Video converter initialization failed, please confirm that the input file is correct.");
        video_converter_.reset();
        return false;
    }

    // The slices run from the start, moved into the recording, up to the recording's end.
    const uint64_t first = std::max(start, start_timestamp_);
    const uint64_t last = std::min(end, saturatingAdd(end_timestamp_, 1));
    if (!seekTime(std::min(first, end_timestamp_))) {
        QX_LOG(Error, kSource, "No start timestamp found.");
        video_converter_.reset();
        return false;
    }
    if (video_converter_->setOutputFile(path) != 0) {
        video_converter_.reset();
        return false;
    }

    const uint64_t period = static_cast<uint64_t>(1000000 / (fps_ > 0 ? fps_ : 30));
    std::vector<uint8_t> rgb_data(static_cast<size_t>(width) * height * 3, 0);
    for (uint64_t t = first; t < last;) {
        const EventsPtr frame_events = getNTimeEvents(period);
        t = saturatingAdd(t, period);
        if (frame_events && !frame_events->empty()) {
            eventsToRgbData(frame_events, rgb_data);
            if (video_converter_->rgbToVideo(rgb_data, -1) != 0) {
                QX_LOG(Error, kSource,
                       "Video export stopped at %" PRIu64 " us: a frame could not be encoded.", t - period);
                video_converter_->flushAndCloseVideo();
                return false;
            }
            continue;
        }
        // An empty slice: the slices up to the one of the next event are empty too and make no
        // picture, so the export moves on to that slice at once (to the end when none is left).
        uint64_t next = ~uint64_t{0};
        {
            std::lock_guard<std::mutex> lock(stream_mutex_);
            cursor_->firstHeldTime(next);
        }
        if (t >= last || next < t) continue;
        const uint64_t gap = std::min(next, last) - t;
        const uint64_t slices = next >= last ? gap / period + (gap % period != 0 ? 1 : 0) : gap / period;
        skipTime(slices * period);
        t += slices * period;
    }
    return video_converter_->flushAndCloseVideo() == 0;
}

void RawFileReader::eventsToRgbData(EventsPtr events, std::vector<uint8_t>& picture) {
    if (!events || events->empty()) return;
    const size_t width = file_info_.width;
    const size_t height = file_info_.height;
    picture.assign(width * height * 3, color_bg.b);
    for (const Event2D& e : *events) {
        if (e.x >= width || e.y >= height) continue;
        const Bgr& c = e.polarity ? color_on : color_off;
        uint8_t* p = picture.data() + (e.y * width + e.x) * 3;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
}

}  // namespace quorvex
