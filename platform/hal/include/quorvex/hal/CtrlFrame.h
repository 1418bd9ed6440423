#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvex/Export.h"

namespace quorvex {

/// A control frame sent over USB with UsbInterface::transferFrame:
/// [property u32][payload size u32][payload u32...], little-endian.
class QX_HAL_EXPORT CtrlFrame {
public:
    explicit CtrlFrame(uint32_t property);

    virtual uint32_t get_property() const;
    virtual void updateSize();
    virtual uint8_t* frame();
    virtual uint32_t frame_size() const;
    virtual void swap_req_and_answer();

    void push_back32(uint32_t value);
    /// The 32-bit payload word at `index` (0 when there is none).
    uint32_t get32(size_t index) const;
    size_t payload_words() const;

    std::vector<uint8_t> bytes;
};

}  // namespace quorvex
