#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quorvex/Export.h"

namespace quorvex {

/// One APS frame: BGR24 pixels (three bytes a pixel) held by shared ownership.
class QX_BASE_EXPORT ApsFrame {
public:
    int32_t width = 3840;
    int32_t height = 2160;
    uint64_t start_timestamp = 0;                ///< first timestamp (exposure start, or the frame time)
    uint64_t end_timestamp = 0;                  ///< second timestamp (exposure end, or the frame time)
    std::shared_ptr<std::vector<uint8_t>> data;  ///< width * height * 3 bytes

    /// A 3840 x 2160 frame with both timestamps 0 and zeroed pixels. Not explicit, so that
    /// `ApsFrame f = {};` and `return {};` build one too.
    ApsFrame();
    /// A frame of the given size with zeroed pixels. Explicit, so that a width never turns into a
    /// frame unasked.
    explicit ApsFrame(int32_t width, int32_t height = 2160, uint64_t first_timestamp = 0,
                      uint64_t second_timestamp = 0);
    /// A frame owning a copy of `size` bytes at `pixels`. `shared` is reserved and the library passes false.
    ApsFrame(int32_t width, int32_t height, uint64_t first_timestamp, uint64_t second_timestamp,
             const uint8_t* pixels, size_t size, bool shared);

    ApsFrame(const ApsFrame&) = default;
    ApsFrame& operator=(const ApsFrame&) = default;
    ApsFrame(ApsFrame&&) noexcept = default;
    ApsFrame& operator=(ApsFrame&&) noexcept = default;
    ~ApsFrame() = default;

    uint8_t* pixels() { return data ? data->data() : nullptr; }
    const uint8_t* pixels() const { return data ? data->data() : nullptr; }
    size_t size() const { return data ? data->size() : 0; }
};

}  // namespace quorvex
