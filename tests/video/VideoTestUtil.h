#pragma once

// Helpers of the video tests: test pictures, pixel comparison, ffprobe queries and an
// independent JPEG decoder.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvex/DataToVideoConverter.h"

namespace quorvex::test {

/// A smooth BGR24 picture that differs from frame to frame (blue +6, green -5 a frame), so that a
/// decoded frame can be told from its neighbours. Frames 0 to 29 stay within 0..255.
inline std::vector<uint8_t> makeBgr(int w, int h, int index) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(40 + 6 * index + x * 30 / w);
            p[1] = static_cast<uint8_t>(200 - 5 * index + y * 30 / h);
            p[2] = static_cast<uint8_t>(20 + (x + y) * 200 / (w + h));
        }
    }
    return img;
}

/// An NV12 picture: a luma ramp and one chroma pair per frame index.
inline std::vector<uint8_t> makeNv12(int w, int h, int index) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(40 + x * 150 / w);
    for (size_t i = static_cast<size_t>(w) * h; i + 1 < img.size(); i += 2) {
        img[i] = static_cast<uint8_t>(100 + 4 * index);      // U
        img[i + 1] = static_cast<uint8_t>(160 - 3 * index);  // V
    }
    return img;
}

inline double meanAbsDiff(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n == 0) return 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<uint64_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    return static_cast<double>(sum) / static_cast<double>(n);
}

inline double meanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    return meanAbsDiff(a.data(), b.data(), std::min(a.size(), b.size()));
}

/// Index of the source picture closest to `decoded` (smallest mean absolute difference).
inline int closestPicture(const std::vector<uint8_t>& decoded,
                          const std::vector<std::vector<uint8_t>>& sources, double* bestDiff = nullptr) {
    int best = -1;
    double bestValue = 1e9;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].size() != decoded.size()) continue;
        const double d = meanAbsDiff(decoded.data(), sources[i].data(), decoded.size());
        if (d < bestValue) {
            bestValue = d;
            best = static_cast<int>(i);
        }
    }
    if (bestDiff) *bestDiff = bestValue;
    return best;
}

/// Encodes `frames` (BGR24, w x h) with the given times into an MP4 file; true when every call
/// succeeded.
inline bool writeBgrVideo(const std::string& path, int w, int h,
                          const std::vector<std::vector<uint8_t>>& frames,
                          const std::vector<int64_t>& times) {
    DataToVideoConverter c;
    c.setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    c.setConverterFrameSize(h, w, h, w);
    if (c.initVideoConverter() != 0 || c.setOutputFile(path) != 0) return false;
    for (size_t i = 0; i < frames.size(); ++i)
        if (c.rgbToVideo(frames[i], i < times.size() ? times[i] : -1) != 0) return false;
    return c.flushAndCloseVideo() == 0;
}

// ---- external tools -------------------------------------------------------------------------

inline bool haveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

/// Standard output of a shell command (standard error dropped); `ok` tells whether it exited 0.
inline std::string runCommand(const std::string& command, bool* ok = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        if (ok) *ok = false;
        return out;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (ok) *ok = status == 0;
    return out;
}

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

/// key=value lines of ffprobe for one stream and the container, e.g. "codec_name" -> "h264",
/// "TAG:major_brand" -> "isom", "nb_read_frames" -> "10".
inline std::map<std::string, std::string> probeStream(const std::string& path,
                                                      const std::string& stream = "v:0") {
    const std::string out = runCommand("ffprobe -v error -select_streams " + stream +
                                       " -count_frames -show_entries "
                                       "stream=codec_name,width,height,nb_read_frames,time_base,pix_fmt:"
                                       "format=format_name:format_tags=major_brand"
                                       " -of default=noprint_wrappers=1 " +
                                       quoted(path));
    std::map<std::string, std::string> values;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

struct ProbedPacket {
    int64_t pts = 0;
    bool key = false;
};

/// The packets of one stream in file order: presentation time (stream time base) and key flag.
inline std::vector<ProbedPacket> probePackets(const std::string& path, const std::string& stream = "v:0") {
    const std::string out = runCommand("ffprobe -v error -select_streams " + stream +
                                       " -show_entries packet=pts,flags -of csv=p=0 " + quoted(path));
    std::vector<ProbedPacket> packets;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        ProbedPacket p;
        p.pts = std::stoll(line.substr(0, comma));
        p.key = line.find('K', comma) != std::string::npos;
        packets.push_back(p);
    }
    return packets;
}

/// Presentation times of the decoded frames of one stream, in display order.
inline std::vector<int64_t> probeFrameTimes(const std::string& path, const std::string& stream = "v:0") {
    const std::string out = runCommand("ffprobe -v error -select_streams " + stream +
                                       " -show_entries frame=pts -of csv=p=0 " + quoted(path));
    std::vector<int64_t> times;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) times.push_back(std::stoll(line));
    }
    return times;
}

#define QX_REQUIRE_TOOL(name) \
    if (!::quorvex::test::haveTool(name)) GTEST_SKIP() << name " is not installed; skipping"

// ---- independent JPEG decoding ---------------------------------------------------------------

/// Decodes a JPEG file to BGR24 with FFmpeg's own decoder; empty on failure.
inline std::vector<uint8_t> decodeJpegToBgr(const std::string& path, int& width, int& height) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> bgr;
    if (bytes.empty()) return bgr;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0 &&
        av_new_packet(pkt, static_cast<int>(bytes.size())) == 0) {
        std::copy(bytes.begin(), bytes.end(), pkt->data);
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
            width = frame->width;
            height = frame->height;
            SwsContext* sws =
                sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                               AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (sws) {
                if (frame->color_range == AVCOL_RANGE_JPEG) {
                    int *inv = nullptr, *table = nullptr;
                    int sr = 0, dr = 0, b = 0, c = 0, s = 0;
                    sws_getColorspaceDetails(sws, &inv, &sr, &table, &dr, &b, &c, &s);
                    sws_setColorspaceDetails(sws, inv, 1, table, dr, b, c, s);
                }
                bgr.resize(static_cast<size_t>(width) * height * 3);
                uint8_t* dst[4] = {bgr.data(), nullptr, nullptr, nullptr};
                const int stride[4] = {width * 3, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, height, dst, stride);
                sws_freeContext(sws);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return bgr;
}

}  // namespace quorvex::test
