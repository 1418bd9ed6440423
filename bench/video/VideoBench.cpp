// Encoder and reader throughput: H.264 frames per second, JPEG time, MP4 load time per frame.
//
// The encoder works with every frame a key frame; its own threads do the work, so the figures
// are wall-clock rates (run under `taskset -c 0-7` to see an 8-core machine).

extern "C" {
#include <libavutil/log.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quorvex/DataToVideoConverter.h"
#include "quorvex/Mp4FileReader.h"
#include "quorvex/base/Logger.h"

namespace quorvex {
namespace {

// Used both for the untimed frames that encodeFrames feeds first and for the length of the clip
// that BM_Mp4LoadFile writes, so a change here also alters what one load iteration costs.
constexpr int kClipFrames = 30;

std::filesystem::path benchDir() {
    const auto dir = std::filesystem::path(QUORVEX_TEST_TMP) / "video_bench";
    std::filesystem::create_directories(dir);
    return dir;
}

// FFmpeg filters its log by a level of its own, apart from Logger's, so both are set.
void quiet() {
    av_log_set_level(AV_LOG_ERROR);
    Logger::Instance().setLevel(LogLevelType::Error);
}

/// A smooth scene with a little sensor-like noise, moving a little from frame to frame.
std::vector<uint8_t> sceneBgr(int w, int h, int index) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3);
    // Seeded from the index alone: the same index gives the same picture in every run, and
    // different indices get different noise.
    uint32_t r = 2166136261u + static_cast<uint32_t>(index);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            r = r * 1664525u + 1013904223u;
            // The top two bits give 0 to 3, so the noise runs from -2 to 1.
            const int noise = static_cast<int>(r >> 30) - 2;
            uint8_t* p = &img[(static_cast<size_t>(y) * w + x) * 3];
            // Each index shifts the pattern by four pixels. At x = 90, y = 70, index 0 the base is
            // 10 + 10 = 20. In a 3840 x 2160 picture the sum reaches 426 + 308 = 734, so the mask
            // wraps it back into a byte.
            const int base = ((x + 4 * index) / 9 + y / 7) & 0xff;
            p[0] = static_cast<uint8_t>(std::clamp(base + noise, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(255 - base + noise, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp((x * 255) / w + noise, 0, 255));
        }
    }
    return img;
}

std::vector<uint8_t> sceneNv12(int w, int h, int index) {
    // A full-size luma plane, then half as many bytes of interleaved chroma: 921600 + 460800 for
    // 1280 x 720. Width and height must be even for this layout.
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3 / 2);
    uint32_t r = 2166136261u + static_cast<uint32_t>(index);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            r = r * 1664525u + 1013904223u;
            // Luma lands between 14 and 216: 16, plus 0 to 199 of pattern, plus -2 to 1 of noise.
            img[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
                std::clamp(16 + (((x + 4 * index) / 9 + y / 7) % 200) + int(r >> 30) - 2, 0, 255));
        }
    }
    // Chroma depends only on the byte position, so it is the same for every index and only the
    // luma moves. The pairs stay within 96 to 159 and 97 to 160.
    for (size_t i = static_cast<size_t>(w) * h; i + 1 < img.size(); i += 2) {
        img[i] = static_cast<uint8_t>(96 + (i / 64) % 64);
        img[i + 1] = static_cast<uint8_t>(160 - (i / 96) % 64);
    }
    return img;
}

/// Sustained encoding into one file: one frame per iteration. The encoder's pipeline is filled
/// before timing starts; the final flush is not timed.
void encodeFrames(benchmark::State& state, bool nv12) {
    quiet();
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<std::vector<uint8_t>> frames;
    // Built before the loop so that drawing them is not timed. Four are reused in turn, which
    // keeps memory small while consecutive frames still differ.
    for (int i = 0; i < 4; ++i) frames.push_back(nv12 ? sceneNv12(w, h, i) : sceneBgr(w, h, i));
    DataToVideoConverter c;
    c.setConverterFmt(nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    // Height goes before width here, the reverse of the benchmark's arguments.
    c.setConverterFrameSize(h, w, h, w);
    const std::string path = (benchDir() / ("encode_" + std::to_string(w) + ".mp4")).string();
    if (c.initVideoConverter() != 0 || c.setOutputFile(path) != 0) {
        state.SkipWithError("could not open the encoder");
        return;
    }
    // Counts warm-up frames too: it picks the next picture and later divides the file size.
    size_t n = 0;
    auto encode = [&] {
        const auto& f = frames[n++ % frames.size()];
        return nv12 ? c.nv12ToVideo(f, -1) : c.rgbToVideo(f, -1);
    };
    for (int i = 0; i < kClipFrames; ++i) encode();  // warm-up
    for (auto _ : state)
        if (encode() != 0) state.SkipWithError("encoding failed");
    state.SetItemsProcessed(state.iterations());
    c.flushAndCloseVideo();
    // The size is read only after the file is closed, and n covers all frames sent to it. With 100
    // timed frames n is 130, so a 39 MB file gives 0.3, while the item count stays at 100.
    state.counters["MB_per_frame"] = static_cast<double>(std::filesystem::file_size(path)) / n / 1e6;
    state.SetLabel(c.encoderName());
    std::filesystem::remove(path);
}

void BM_H264EncodeBgr(benchmark::State& state) { encodeFrames(state, false); }
void BM_H264EncodeNv12(benchmark::State& state) { encodeFrames(state, true); }
BENCHMARK(BM_H264EncodeBgr)
    ->Args({1280, 720})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK(BM_H264EncodeNv12)->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
void BM_Jpeg(benchmark::State& state) {
    quiet();
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto frame = sceneBgr(w, h, 0);
    DataToVideoConverter c;
    c.setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    c.setConverterFrameSize(h, w, h, w);
    if (c.initVideoConverter() != 0) {
        state.SkipWithError("initVideoConverter failed");
        return;
    }
    // A directory of its own lets remove_all clear the output without knowing the file names.
    const auto dir = benchDir() / "jpeg";
    std::filesystem::create_directories(dir);
    c.setJpegOutputPath(dir.string());
    for (auto _ : state)
        if (c.rgbToJpeg(frame, 0) != 0) state.SkipWithError("rgbToJpeg failed");
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Jpeg)->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

/// loadFile decodes the whole video once to list its frame times.
void BM_Mp4LoadFile(benchmark::State& state) {
    quiet();
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::string path = (benchDir() / ("load_" + std::to_string(w) + ".mp4")).string();
    {
        // This scope ends the converter and frees the pictures before the timed loads begin.
        DataToVideoConverter c;
        c.setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
        c.setConverterFrameSize(h, w, h, w);
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 4; ++i) frames.push_back(sceneBgr(w, h, i));
        if (c.initVideoConverter() != 0 || c.setOutputFile(path) != 0) {
            state.SkipWithError("could not write the video");
            return;
        }
        for (int i = 0; i < kClipFrames; ++i)
            c.rgbToVideo(frames[static_cast<size_t>(i) % frames.size()], -1);
        c.flushAndCloseVideo();
    }
    for (auto _ : state) {
        // A new reader for each iteration, so construction and destruction are timed along with
        // the load.
        Mp4FileReader reader(path);
        if (!reader.loadFile()) state.SkipWithError("loadFile failed");
    }
    // Inverting the rate gives seconds per frame: 10 loads of 30 frames in 6 s are 50 frames per
    // second, reported as 0.02 s.
    state.counters["per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kClipFrames),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kClipFrames);
    std::filesystem::remove(path);
}
BENCHMARK(BM_Mp4LoadFile)
    ->Args({1280, 720})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvex
