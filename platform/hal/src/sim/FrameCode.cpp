/*
 * Stamps a number into a picture as light and dark blocks and reads it back from luma or from
 * packed BGR. Bit i takes column i with two blocks stacked there: the upper one shows the bit, the
 * lower one its complement, so a reader can tell a code from ordinary picture content. Writing and
 * reading share the layout constants, and background() returns a frame already stamped with 0 that
 * write() can restamp in place.
 */
#include "quorvex/hal/sim/FrameCode.h"

#include <cstring>

namespace quorvex::sim {

namespace {

constexpr int kSample = 32;  // side of the square read in each block's middle
constexpr int kSampleOffset = (FrameCode::kBlock - kSample) / 2;
constexpr unsigned kThreshold = 125;                            // between the two greys, in luma and in BGR
constexpr int kCodeRow = FrameCode::kTop;                       // the bits
constexpr int kCheckRow = FrameCode::kTop + FrameCode::kBlock;  // their complement

static_assert(FrameCode::kLeft + FrameCode::kBits * FrameCode::kBlock <= FrameCode::kWidth);
// Block edges fall on multiples of 16 both ways, so no 16 by 16 tile counted from the frame's
// corner is split between two blocks.
static_assert(FrameCode::kLeft % 16 == 0 && FrameCode::kTop % 16 == 0 && FrameCode::kBlock % 16 == 0);

// Touches luma alone and takes rows of exactly kWidth bytes. Nothing is bounds-checked here: the
// column must be below kBits and the buffer must reach row top + kBlock.
void fillBlock(uint8_t* luma, int column, int top, bool one) {
    const int left = FrameCode::kLeft + column * FrameCode::kBlock;
    const uint8_t value = one ? FrameCode::kLumaOne : FrameCode::kLumaZero;
    for (int y = top; y < top + FrameCode::kBlock; ++y) {
        std::memset(luma + size_t(y) * FrameCode::kWidth + left, value, FrameCode::kBlock);
    }
}

/// The mean of the square in the middle of a block, from samples `bytes_per_pixel` apart whose
/// `channels` first bytes are averaged.
unsigned blockMean(const uint8_t* data, size_t stride, int bytes_per_pixel, int channels, int column,
                   int top) {
    const int left = FrameCode::kLeft + column * FrameCode::kBlock + kSampleOffset;
    uint64_t sum = 0;
    for (int y = top + kSampleOffset; y < top + kSampleOffset + kSample; ++y) {
        const uint8_t* row = data + size_t(y) * stride + size_t(left) * bytes_per_pixel;
        for (int x = 0; x < kSample; ++x) {
            for (int c = 0; c < channels; ++c) sum += row[x * bytes_per_pixel + c];
        }
    }
    // The division truncates, so a mean of 125.9 comes out as 125 and reads as a zero.
    return static_cast<unsigned>(sum / (uint64_t{kSample} * kSample * channels));
}

std::optional<uint32_t> readCode(const uint8_t* data, size_t size, int bytes_per_pixel, int channels) {
    const size_t stride = size_t{FrameCode::kWidth} * bytes_per_pixel;
    // Only the rows that hold the code are needed, so a buffer shorter than a whole frame can
    // still be read.
    if (data == nullptr || size < stride * FrameCode::kCodeRows) return std::nullopt;
    uint32_t index = 0;
    for (int bit = 0; bit < FrameCode::kBits; ++bit) {
        const bool one = blockMean(data, stride, bytes_per_pixel, channels, bit, kCodeRow) > kThreshold;
        const bool check = blockMean(data, stride, bytes_per_pixel, channels, bit, kCheckRow) > kThreshold;
        // A flat area of 200 gives one and check both true, a dark one both false; a single such
        // column rejects the whole code.
        if (one == check) return std::nullopt;
        // Column 0 is the lowest bit: light upper blocks in columns 0 and 2 alone give 5.
        if (one) index |= uint32_t{1} << bit;
    }
    return index;
}

}  // namespace

std::vector<uint8_t> FrameCode::background() {
    std::vector<uint8_t> frame(kNv12Bytes);
    // Luma: a diagonal gradient over the limited range (row y is the ramp from y on); chroma:
    // neutral.
    constexpr int span = kWidth + kHeight;
    std::vector<uint8_t> ramp(span);
    // The quotient stays below 219, so the ramp runs from 16 to at most 234.
    for (int i = 0; i < span; ++i) ramp[size_t(i)] = static_cast<uint8_t>(16 + i * 219 / span);
    for (int y = 0; y < kHeight; ++y) std::memcpy(frame.data() + size_t(y) * kWidth, ramp.data() + y, kWidth);
    std::memset(frame.data() + kLumaBytes, 128, kNv12Bytes - kLumaBytes);
    write(frame.data(), 0);
    return frame;
}

void FrameCode::write(uint8_t* nv12, uint32_t index) {
    for (int bit = 0; bit < kBits; ++bit) {
        const bool one = ((index >> bit) & 1u) != 0;
        fillBlock(nv12, bit, kCodeRow, one);
        fillBlock(nv12, bit, kCheckRow, !one);
    }
}

std::optional<uint32_t> FrameCode::readNv12(const uint8_t* data, size_t size) {
    return readCode(data, size, 1, 1);
}

std::optional<uint32_t> FrameCode::readBgr24(const uint8_t* data, size_t size) {
    // The three channels weigh the same in the mean, so their order does not matter.
    return readCode(data, size, 3, 3);
}

}  // namespace quorvex::sim
