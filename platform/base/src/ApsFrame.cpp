/*
 * Every constructor sizes the zeroed buffer from width and height alone, so the caller's byte
 * count never changes it.
 */
#include "quorvex/base/ApsFrame.h"

#include <algorithm>

namespace quorvex {

namespace {

size_t frameBytes(int32_t width, int32_t height) {
    // Without this, a negative side would become a huge size_t.
    if (width <= 0 || height <= 0) return 0;
    // Widened before multiplying: 30000 x 30000 x 3 overflows int32_t.
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
}

}  // namespace

ApsFrame::ApsFrame() : ApsFrame(3840, 2160, 0, 0) {}

ApsFrame::ApsFrame(int32_t w, int32_t h, uint64_t first_timestamp, uint64_t second_timestamp)
    : width(w),
      height(h),
      start_timestamp(first_timestamp),
      end_timestamp(second_timestamp),
      data(std::make_shared<std::vector<uint8_t>>(frameBytes(w, h))) {}

ApsFrame::ApsFrame(int32_t w, int32_t h, uint64_t first_timestamp, uint64_t second_timestamp,
                   const uint8_t* pixels, size_t size, bool /*shared*/)
    : width(w),
      height(h),
      start_timestamp(first_timestamp),
      end_timestamp(second_timestamp),
      data(std::make_shared<std::vector<uint8_t>>(frameBytes(w, h))) {
    // For a 2 x 2 frame, 10 input bytes leave the last 2 of 12 zero; surplus input is ignored.
    if (pixels) std::copy_n(pixels, std::min(size, data->size()), data->begin());
}

}  // namespace quorvex
