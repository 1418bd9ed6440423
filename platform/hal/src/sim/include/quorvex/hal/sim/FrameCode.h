#pragma once

// The frames of the simulated fusion camera and the index each one carries in its pixels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvex/Export.h"

namespace quorvex::sim {

/// One 3840x2160 NV12 frame as the simulated fusion camera sends it: a prepared background
/// (a luma gradient with neutral chroma) and, near the top, the frame's 32-bit index as two rows
/// of 32 grey blocks of 96x96 pixels: the upper row holds the bits (bit b in block b, light for
/// 1, dark for 0), the lower row their complement. The blocks sit on 16-pixel boundaries with
/// neutral chroma, so the code survives a conversion to BGR24 (either BT.601 range) and H.264
/// encoding; a reader checks the complement, so a frame that carries no code reads as none.
struct QX_HAL_EXPORT FrameCode {
    static constexpr int kWidth = 3840;
    static constexpr int kHeight = 2160;
    static constexpr size_t kLumaBytes = size_t{kWidth} * kHeight;     ///< 8,294,400
    static constexpr size_t kNv12Bytes = kLumaBytes + kLumaBytes / 2;  ///< 12,441,600
    static constexpr size_t kBgrBytes = size_t{kWidth} * kHeight * 3;  ///< 24,883,200
    static constexpr int kBlock = 96;                                  ///< block side
    static constexpr int kLeft = 384;                                  ///< first block column
    static constexpr int kTop = 192;                                   ///< the bit row
    static constexpr int kBits = 32;
    static constexpr uint8_t kLumaOne = 200;
    static constexpr uint8_t kLumaZero = 48;
    /// Rows (from the top) that hold the code: a buffer cut short below them still reads.
    static constexpr size_t kCodeRows = kTop + 2 * kBlock;

    /// A whole NV12 frame of the background, with the blocks of index 0.
    static std::vector<uint8_t> background();
    /// Rewrites only the code blocks of an NV12 frame of kNv12Bytes (or of at least its luma
    /// rows up to kCodeRows) with `index`.
    static void write(uint8_t* nv12, uint32_t index);

    /// The index an NV12 frame carries; none when the buffer is too short for the code or holds
    /// no valid code.
    static std::optional<uint32_t> readNv12(const uint8_t* data, size_t size);
    static std::optional<uint32_t> readNv12(const std::vector<uint8_t>& frame) {
        return readNv12(frame.data(), frame.size());
    }
    /// The index a BGR24 frame of kWidth x kHeight (rows of kWidth * 3 bytes) carries.
    static std::optional<uint32_t> readBgr24(const uint8_t* data, size_t size);
    static std::optional<uint32_t> readBgr24(const std::vector<uint8_t>& frame) {
        return readBgr24(frame.data(), frame.size());
    }
};

}  // namespace quorvex::sim
