// The index a simulated fusion frame carries in its pixels, read back from the NV12 frame and
// from a BGR24 conversion of it.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "quorvex/hal/sim/FrameCode.h"

namespace quorvex::test {
namespace {

using sim::FrameCode;

uint8_t clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

enum class Range { Limited, Full };

/// A plain BT.601 NV12 to BGR24 conversion (nearest chroma sample), in fixed point with 8
/// fraction bits: limited range (video levels, 16..235) or full range.
std::vector<uint8_t> toBgr24(const std::vector<uint8_t>& nv12, Range range) {
    struct Coefficients {
        int y_offset, y_scale, b_u, g_u, g_v, r_v;
    };
    const Coefficients k = range == Range::Limited ? Coefficients{16, 298, 516, 100, 208, 409}
                                                   : Coefficients{0, 256, 454, 88, 183, 359};
    const int w = FrameCode::kWidth, h = FrameCode::kHeight;
    std::vector<uint8_t> bgr(FrameCode::kBgrBytes);
    const uint8_t* luma = nv12.data();
    const uint8_t* chroma = nv12.data() + FrameCode::kLumaBytes;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = luma + size_t(y) * w;
        const uint8_t* uv = chroma + size_t(y / 2) * w;
        uint8_t* out = bgr.data() + size_t(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            const int c = k.y_scale * (row[x] - k.y_offset);
            const int d = uv[(x / 2) * 2] - 128, e = uv[(x / 2) * 2 + 1] - 128;
            out[3 * x + 0] = clip((c + k.b_u * d + 128) >> 8);
            out[3 * x + 1] = clip((c - k.g_u * d - k.g_v * e + 128) >> 8);
            out[3 * x + 2] = clip((c + k.r_v * e + 128) >> 8);
        }
    }
    return bgr;
}

/// What an encoder might do to the picture: every byte of the rows that hold the code moved by
/// up to `amount`.
void addNoise(std::vector<uint8_t>& pixels, size_t bytes_per_row, int amount, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-amount, amount);
    const size_t bytes = std::min(pixels.size(), bytes_per_row * FrameCode::kCodeRows);
    for (size_t i = 0; i < bytes; ++i) pixels[i] = clip(pixels[i] + step(random));
}

std::vector<uint8_t> frameWithIndex(uint32_t index) {
    std::vector<uint8_t> frame = FrameCode::background();
    FrameCode::write(frame.data(), index);
    return frame;
}

constexpr uint32_t kIndices[] = {0, 1, 2, 3, 29, 30, 0x5555'5555, 0xAAAA'AAAA, 0x8000'0000, 0xFFFF'FFFF};

TEST(FrameCode, GeometryIsOneNv12Frame) {
    EXPECT_EQ(FrameCode::kNv12Bytes, 12'441'600u);
    EXPECT_EQ(FrameCode::kBgrBytes, 24'883'200u);
    const std::vector<uint8_t> frame = FrameCode::background();
    ASSERT_EQ(frame.size(), FrameCode::kNv12Bytes);
    // Neutral chroma everywhere, so the code is grey and the background is too.
    EXPECT_TRUE(
        std::all_of(frame.begin() + FrameCode::kLumaBytes, frame.end(), [](uint8_t v) { return v == 128; }));
    EXPECT_EQ(FrameCode::readNv12(frame), 0u) << "the background carries index 0";
}

TEST(FrameCode, Nv12FramesReadBackTheirIndex) {
    std::vector<uint8_t> frame = FrameCode::background();
    for (const uint32_t index : kIndices) {
        // One buffer rewritten again and again, as the pooled frames are.
        FrameCode::write(frame.data(), index);
        EXPECT_EQ(FrameCode::readNv12(frame), index) << index;
    }
}

TEST(FrameCode, BgrConversionsKeepTheIndex) {
    struct Case {
        const char* name;
        Range range;
        int noise;
    };
    // Two indices that together set and clear every bit.
    for (const Case c : {Case{"limited range", Range::Limited, 0}, Case{"full range", Range::Full, 0},
                         Case{"limited range, noisy", Range::Limited, 40}}) {
        for (const uint32_t index : {0x5555'5555u, 0xAAAA'AAAAu}) {
            SCOPED_TRACE(std::string(c.name) + ", index " + std::to_string(index));
            std::vector<uint8_t> bgr = toBgr24(frameWithIndex(index), c.range);
            if (c.noise != 0) addNoise(bgr, size_t{FrameCode::kWidth} * 3, c.noise, index);
            EXPECT_EQ(FrameCode::readBgr24(bgr), index);
        }
    }
}

TEST(FrameCode, NoisyNv12StillReads) {
    std::vector<uint8_t> frame = frameWithIndex(0xC0FFEE);
    addNoise(frame, FrameCode::kWidth, 40, 7);
    EXPECT_EQ(FrameCode::readNv12(frame), 0xC0FFEEu);
}

TEST(FrameCode, WhatCarriesNoCodeReadsAsNone) {
    const std::vector<uint8_t> black(FrameCode::kNv12Bytes, 0);
    EXPECT_FALSE(FrameCode::readNv12(black));
    EXPECT_FALSE(FrameCode::readBgr24(std::vector<uint8_t>(FrameCode::kBgrBytes, 255)));

    // One block whose complement agrees with it: not a code.
    std::vector<uint8_t> broken = frameWithIndex(0);
    const size_t check_block = size_t(FrameCode::kTop + FrameCode::kBlock) * FrameCode::kWidth +
                               FrameCode::kLeft + 5 * FrameCode::kBlock;
    for (int y = 0; y < FrameCode::kBlock; ++y) {
        std::fill_n(broken.begin() + static_cast<std::ptrdiff_t>(check_block + size_t(y) * FrameCode::kWidth),
                    FrameCode::kBlock, FrameCode::kLumaZero);
    }
    EXPECT_FALSE(FrameCode::readNv12(broken));

    // Short buffers read while they hold the code rows, and not once they are cut into them.
    const std::vector<uint8_t> frame = frameWithIndex(77);
    EXPECT_EQ(FrameCode::readNv12(frame.data(), FrameCode::kCodeRows * FrameCode::kWidth), 77u);
    EXPECT_FALSE(FrameCode::readNv12(frame.data(), FrameCode::kCodeRows * FrameCode::kWidth - 1));
    EXPECT_FALSE(FrameCode::readNv12(nullptr, 0));
    const std::vector<uint8_t> bgr = toBgr24(frame, Range::Limited);
    EXPECT_FALSE(FrameCode::readBgr24(bgr.data(), FrameCode::kCodeRows * FrameCode::kWidth * 3 - 1));
}

}  // namespace
}  // namespace quorvex::test
