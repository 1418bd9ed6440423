/*
 * Builds and reads a control frame kept in one byte vector: an 8-byte header of two little-endian
 * words, the property at offset 0 and the payload length in bytes at offset 4, followed by the
 * payload words. Pushing words leaves the length field stale until frame() refreshes it.
 */
#include "quorvex/hal/CtrlFrame.h"

namespace quorvex {

namespace {

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return v;
}

constexpr size_t kHeaderBytes = 8;

}  // namespace

CtrlFrame::CtrlFrame(uint32_t property) : bytes(kHeaderBytes, 0) { put32(bytes, 0, property); }

uint32_t CtrlFrame::get_property() const { return get32At(bytes, 0); }

void CtrlFrame::updateSize() { put32(bytes, 4, static_cast<uint32_t>(bytes.size() - kHeaderBytes)); }

uint8_t* CtrlFrame::frame() {
    updateSize();
    return bytes.data();
}

uint32_t CtrlFrame::frame_size() const { return static_cast<uint32_t>(bytes.size()); }

void CtrlFrame::swap_req_and_answer() {
    // Requests carry the property with bit 31 clear; answers with it set.
    put32(bytes, 0, get_property() ^ 0x80000000u);
}

void CtrlFrame::push_back32(uint32_t value) {
    const size_t offset = bytes.size();
    bytes.resize(offset + 4);
    put32(bytes, offset, value);
}

// Index 0 is the word at byte 8. A frame with one payload word is 12 bytes long, so index 1 would
// need 16 and answers 0, just as a stored zero does.
uint32_t CtrlFrame::get32(size_t index) const {
    const size_t offset = kHeaderBytes + 4 * index;
    return offset + 4 <= bytes.size() ? get32At(bytes, offset) : 0;
}

size_t CtrlFrame::payload_words() const { return (bytes.size() - kHeaderBytes) / 4; }

}  // namespace quorvex
