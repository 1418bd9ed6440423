/*
 * Holds the register sequences that the event sensor profiles point to, as lists of writes, masked
 * writes and delays in microseconds. The order of the entries is part of their meaning: repeated
 * writes to one address are separate steps, and a delay separates the writes around it. The
 * vectors are filled at program start, while the profiles keep only their addresses. The stop and
 * start sequences are counterparts, and init leaves the IMX636 waiting for start.
 */
#include "quorvex/RegisterSequences.h"

namespace quorvex {

namespace {
RegisterOperation write(uint32_t address, uint32_t value) {
    return RegisterOperation::makeWrite(address, value);
}
// Only the bits set in mask take their value from value. For example, 0xF0005042 with mask 0x400
// clears bit 10, and 0xF0005442 with the same mask sets it. All three arguments are uint32_t, so
// swapping them would still compile.
RegisterOperation masked(uint32_t address, uint32_t value, uint32_t mask) {
    return RegisterOperation::makeMaskedWrite(address, value, mask);
}
RegisterOperation delay(uint32_t microseconds) { return RegisterOperation::makeDelay(microseconds); }
}  // namespace

// clang-format off

const std::vector<RegisterOperation> imx636StopSequence = {
    masked(0x0004, 0xF0005042, 0x400),  // roi_ctrl: px_td_rstn cleared
    write(0x002C, 0x22C324),
    write(0x9028, 0x2),                 // ro/ro_ctrl
    delay(1000),
    masked(0x9008, 0x644, 0x1),         // ro/time_base_ctrl: time_base_enable cleared
    write(0xB000, 0x2F8),               // mipi_csi/mipi_control
    delay(300),
};

// Pairs of writes to one address change a single bit and are not duplicates: 0x0000 gets bit 30
// set and then cleared, and 0x00B8 does the same with bit 0. The delays add up to 2000 µs. The
// registers 0xA000, 0xA004 and 0xA008 are written here with bit 0 clear; imx636InitSequenceB sets
// that bit in them later.
const std::vector<RegisterOperation> imx636InitSequenceA = {
    write(0x0070, 0x400008),
    write(0x006C, 0xEE47114),
    delay(500),
    write(0xA00C, 0x20400),
    delay(500),
    write(0xA010, 0x8068),
    delay(200),
    write(0x1104, 0x0),
    delay(200),
    write(0xA020, 0x50),
    delay(200),
    write(0xA004, 0xB0500),
    delay(200),
    write(0xA008, 0x2404),
    delay(200),
    write(0xA000, 0xB0500),
    write(0xB044, 0x0),
    write(0xB004, 0xA),
    write(0xB040, 0xE),
    write(0xB0C8, 0x0),
    write(0xB040, 0x6),
    write(0xB040, 0x4),
    write(0x0000, 0x4F006442),
    write(0x0000, 0xF006442),
    write(0x00B8, 0x401),
    write(0x00B8, 0x400),
    write(0xB07C, 0x0),
};

// The three long delays at the head add up to 2.5 s and the rest to less than 4 ms, so they
// dominate the time init takes. Register 0x400004 is held at 1 for 500 ms between them. Some
// registers are stepped through several values: 0xB07C goes 0, 1, 3, with 10 µs before the last.
// Near the end time_base_ctrl gets 0x644 and roi_ctrl gets 0xF0005042, which leave
// time_base_enable and px_td_rstn cleared until imx636StartSequence sets them.
const std::vector<RegisterOperation> imx636InitSequenceB = {
    write(0x001C, 0x1),
    delay(1000000),
    write(0x400004, 0x1),
    delay(500000),
    write(0x400004, 0x0),
    delay(1000000),
    write(0xB000, 0x158),               // mipi_csi/mipi_control
    delay(300),
    write(0xB044, 0x0),
    write(0xB004, 0xA),
    write(0xB040, 0x0),
    write(0xB0C8, 0x0),
    write(0xB040, 0x0),
    write(0xB040, 0x0),
    write(0x0000, 0x4F006442),
    write(0x0000, 0xF006442),
    write(0x00B8, 0x400),
    write(0x00B8, 0x400),
    write(0xB07C, 0x0),
    write(0xB074, 0x2),
    write(0xB078, 0xA0),
    write(0x00C0, 0x110),
    write(0x00C0, 0x210),
    write(0xB120, 0x1),
    write(0xE120, 0x0),
    write(0xB068, 0x4),
    write(0xB07C, 0x1),
    delay(10),
    write(0xB07C, 0x3),
    delay(1000),
    write(0x00B8, 0x401),
    write(0x00B8, 0x409),
    write(0x0000, 0x4F006442),
    write(0x0000, 0x4F00644A),
    write(0xB080, 0x77),
    write(0xB084, 0xF),
    write(0xB088, 0x37),
    write(0xB08C, 0x37),
    write(0xB090, 0xDF),
    write(0xB094, 0x57),
    write(0xB098, 0x37),
    write(0xB09C, 0x67),
    write(0xB0A0, 0x37),
    write(0xB0A4, 0x2F),
    write(0xB0AC, 0x28),
    write(0xB0CC, 0x1),
    write(0xB000, 0x2F8),               // mipi_csi/mipi_control
    write(0xB004, 0x8A),
    write(0xB01C, 0x30),
    write(0xB020, 0x2000),              // mipi_csi/mipi_packet_size
    write(0xB02C, 0xFF),                // mipi_csi/mipi_line_blanking
    write(0xB030, 0x3E80),              // mipi_csi/mipi_frame_blanking
    write(0xB028, 0xFA0),               // mipi_csi/mipi_frame_period
    write(0xA000, 0xB0501),
    delay(200),
    write(0xA008, 0x2405),
    delay(200),
    write(0xA004, 0xB0501),
    delay(200),
    write(0xA020, 0x150),
    delay(200),
    write(0xB040, 0x7),
    write(0xB064, 0x6),
    write(0xB040, 0xF),
    delay(100),
    write(0xB004, 0x8A),
    delay(200),
    write(0xB0C8, 0x3),
    delay(200),
    write(0xB044, 0x1),
    write(0xB000, 0x2F9),               // mipi_csi/mipi_control
    write(0x7008, 0x1),
    write(0x7000, 0x70001),             // edf/pipeline_control
    write(0x8000, 0x1E085),             // eoi/Reserved_8000
    write(0x9008, 0x644),               // ro/time_base_ctrl
    write(0x0004, 0xF0005042),          // roi_ctrl
    write(0x0018, 0x200),               // spare0
    write(0x1014, 0x11A1504D),          // bias/bias_diff
    write(0x9004, 0x0),                 // ro/ro_fsm_ctrl
    delay(1000),
    write(0x9000, 0x200),               // ro/readout_ctrl
};

// Undoes imx636StopSequence: ro_ctrl returns from 2 to 0, 0x002C gets bit 10 back, and px_td_rstn,
// the first bit that stop clears, is set last. The masks matter: time_base_ctrl also holds the
// mode fields written by timeBaseSteps() during init, and a full write here would replace them.
const std::vector<RegisterOperation> imx636StartSequence = {
    write(0xB000, 0x2F9),               // mipi_csi/mipi_control
    write(0x9028, 0x0),                 // ro/ro_ctrl
    masked(0x9008, 0x645, 0x1),         // ro/time_base_ctrl: time_base_enable set
    write(0x002C, 0x22C724),
    masked(0x0004, 0xF0005442, 0x400),  // roi_ctrl: px_td_rstn set
};

// Brings the sensor to a halt before genx320InitSequence. The two masked writes carry the value 0,
// so they clear just the masked bits, whereas time_base_ctrl is written whole with bit 0 clear.
// The delays add up to 1300 µs.
const std::vector<RegisterOperation> genx320PreInitSequence = {
    masked(0x0000, 0x0, 0x402),         // roi_ctrl: px_td_rstn and roi_td_en cleared
    write(0x002C, 0x22C324),
    write(0x9028, 0x2),                 // ro/ro_lp_ctrl
    delay(1000),
    write(0x9008, 0x10320),             // ro/time_base_ctrl
    masked(0xB000, 0x0, 0x1),           // mipi_csi/csi_ctrl: enable cleared
    delay(300),
};

// The later of two writes to a register is the one that stays: bias_diff_off_lv0 gets 0x1010014
// and then 0x1010015, so a new value belongs in the second. The bias writes sit between 0x1208 =
// 0x30 and 0x1208 = 0x35. The tail reverses parts of the pre-init, with ro_lp_ctrl back at 0 and
// bit 0 of time_base_ctrl set; the profile has no start sequence that would do so.
const std::vector<RegisterOperation> genx320InitSequence = {
    write(0x1208, 0x30),
    write(0x1104, 0x1010019),           // bias/bias_diff_on_lv0
    write(0x1128, 0x1010019),
    write(0x110C, 0x1010014),           // bias/bias_diff_off_lv0
    write(0x1130, 0x1010014),
    write(0x1000, 0x310003D),           // bias/bias_pr_hv0
    write(0x1004, 0x310001D),           // bias/bias_fo_hv0
    write(0x1008, 0x101003F),
    write(0x1100, 0x3010000),           // bias/bias_hpf_lv0
    write(0x1104, 0x1010019),           // bias/bias_diff_on_lv0
    write(0x1108, 0x1010033),           // bias/bias_diff_lv0
    write(0x110C, 0x1010015),           // bias/bias_diff_off_lv0
    write(0x1110, 0x1010039),
    write(0x1114, 0x309000A),           // bias/bias_refr_lv0
    write(0x1118, 0x3010038),
    write(0x111C, 0x3000074),
    write(0x1120, 0x10000A4),
    write(0x1208, 0x35),
    write(0xB000, 0x400A801),           // mipi_csi/csi_ctrl
    write(0x7000, 0x1),                 // edf/pipeline_control
    write(0x7044, 0x1),                 // edf/control
    write(0x704C, 0x7D0),               // edf/output_interface_control
    write(0xB010, 0x6),                 // mipi_csi/frame_ctrl
    write(0xB014, 0x7D0),               // mipi_csi/frame_cfg
    write(0x9028, 0x0),                 // ro/ro_lp_ctrl
    write(0x9008, 0x321),               // ro/time_base_ctrl
    write(0x002C, 0x22C724),
    write(0x0000, 0x0),                 // roi_ctrl
};

// clang-format on

}  // namespace quorvex
