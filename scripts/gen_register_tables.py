#!/usr/bin/env python3
"""Generates the register description tables of the IMX636 and GenX320 sensors and of the
fusion camera board as C++ sources (src/device/tables/*.cpp).

Each table is a flat array of RegisterInfo records: a register record, then its field records,
each field record followed by its alias records. The script checks the rules of the format
(fields inside bits 0..31, no overlap, reset values that fit, unique names, addresses) and the
record counts before it writes anything.

Usage: scripts/gen_register_tables.py [output-dir]   (default: src/device/tables)
"""

import os
import re
import sys
from dataclasses import dataclass, field as dc_field
from typing import Dict, List, Optional, Tuple


# --------------------------------------------------------------------------------------------
# Model


@dataclass
class Field:
    name: str
    start: int
    length: int
    default: int = 0
    aliases: List[Tuple[str, int]] = dc_field(default_factory=list)


@dataclass
class Reg:
    name: str
    address: int
    fields: List[Field]


def F(name: str, start: int, length: int = 1, default: int = 0, aliases=()) -> Field:
    return Field(name, start, length, default, list(aliases))


def RSV(hi: int, lo: Optional[int] = None, default: int = 0) -> Field:
    """A reserved bit range, named after the bits it covers: Reserved_31_3 or Reserved_8."""
    if lo is None or lo == hi:
        return Field(f"Reserved_{hi}", hi, 1, default)
    return Field(f"Reserved_{hi}_{lo}", lo, hi - lo + 1, default)


def R(name: str, address: int, *fields: Field) -> Reg:
    return Reg(name, address, list(fields))


def run(fmt: str, first: int, last: int, address: int, step: int, make_fields) -> List[Reg]:
    """A numbered family of registers: fmt.format(i) at address + (i - first) * step."""
    return [R(fmt.format(i), address + (i - first) * step, *make_fields(i)) for i in range(first, last + 1)]


def counter(name: str) -> Tuple[Field, ...]:
    return (F(name, 0, 32),)


def shadow_ctrl(prefix: str = "") -> Tuple[Field, ...]:
    return (F(prefix + "timer_en", 0), F(prefix + "irq_sw_override", 1), F(prefix + "reset_on_copy", 2))


def shadow_status(prefix: str = "") -> Tuple[Field, ...]:
    return (F(prefix + "shadow_valid", 0), F(prefix + "shadow_overrun", 1))


def init_ctrl() -> Tuple[Field, ...]:
    return (F("req_init", 0), F("flag_init_busy", 1), F("flag_init_done", 2))


def pipeline_control() -> Tuple[Field, ...]:
    return (F("enable", 0), F("drop_nbackpressure", 1), F("bypass", 2, 1, 1))


def pipeline_status() -> Tuple[Field, ...]:
    return (F("empty", 0), F("busy", 1), F("deep_low_power_ready", 2))


# --------------------------------------------------------------------------------------------
# IMX636


def imx636_registers() -> List[Reg]:
    regs: List[Reg] = []

    # Top level (0x4 to 0xC8).
    regs += [
        R("roi_ctrl", 0x4,
          RSV(0), F("roi_td_en", 1), RSV(4, 2), F("roi_td_shadow_trigger", 5), F("td_roi_roni_n_en", 6, 1, 1),
          RSV(9, 7), F("px_td_rstn", 10), RSV(31, 11, 0x1E000A)),
        R("lifo_ctrl", 0xC,
          F("lifo_en", 0), F("lifo_out_en", 1), F("lifo_cnt_en", 2), RSV(31, 3)),
        R("lifo_status", 0x10,
          F("lifo_ton", 0, 29), F("lifo_ton_valid", 29), RSV(31, 30)),
        R("Reserved_0014", 0x14, RSV(31, 0, 0xA0401806)),
        R("spare0", 0x18, RSV(8, 0), F("gcd_diffamp_dyn", 9), RSV(31, 10)),
        R("refractory_ctrl", 0x20,
          F("refr_counter", 0, 28), F("refr_valid", 28), RSV(29), F("refr_cnt_en", 30), F("refr_en", 31)),
        R("roi_win_ctrl", 0x34, F("roi_master_en", 0), RSV(31, 1)),
        R("roi_win_start_addr", 0x38,
          F("roi_win_start_x", 0, 11), RSV(15, 11), F("roi_win_start_y", 16, 10), RSV(31, 26)),
        R("roi_win_end_addr", 0x3C,
          F("roi_win_end_x", 0, 11, 1279), RSV(15, 11), F("roi_win_end_y", 16, 10, 719), RSV(31, 26)),
        R("dig_pad2_ctrl", 0x44, RSV(15, 0, 0xFCCF), F("pad_sync", 16, 4, 15), RSV(31, 20, 0xCCF)),
        R("adc_control", 0x4C,
          F("adc_en", 0), F("adc_clk_en", 1), F("adc_start", 2), RSV(31, 3, 0xEC8)),
        R("adc_status", 0x50, F("adc_dac_dyn", 0, 10), RSV(10), F("adc_done_dyn", 11), RSV(31, 12)),
        R("adc_misc_ctrl", 0x54,
          RSV(0), F("adc_buf_cal_en", 1), RSV(9, 2, 0x84), F("adc_rng", 10, 2), F("adc_temp", 12), RSV(14, 13)),
        R("temp_ctrl", 0x5C, F("temp_buf_cal_en", 0), F("temp_buf_en", 1), RSV(31, 2, 0x20)),
        R("iph_mirr_ctrl", 0x74, F("iph_mirr_en", 0), F("iph_mirr_amp_en", 1, 1, 1), RSV(31, 2)),
        R("gcd_ctrl1", 0x78, F("gcd_en", 0), F("gcd_diffamp_en", 1), RSV(31, 2)),
        # The one reserved field that is not named after its bits.
        R("reqy_qmon_ctrl", 0x88,
          F("reqy_qmon_en", 0), F("reqy_qmon_rstn", 1), RSV(3, 2), F("reqy_qmon_interrupt_en", 4), RSV(9, 5),
          F("reqy_qmon_trip_ctl", 10, 10), Field("Reserved_31_16", 20, 12, 0)),
        R("reqy_qmon_status", 0x8C, RSV(15, 0), F("reqy_qmon_sum_irq", 16, 10), F("reqy_qmon_trip_irq", 26), RSV(31, 27)),
        R("gcd_shadow_ctrl", 0x90, RSV(0), F("gcd_irq_sw_override", 1), F("gcd_reset_on_copy", 2), RSV(31, 3)),
        R("gcd_shadow_status", 0x94, F("gcd_shadow_valid", 0), F("gcd_shadow_overrun", 1), RSV(31, 2)),
        R("gcd_shadow_counter", 0x98, F("gcd_shadow_cnt_off", 0, 16), F("gcd_shadow_cnt_on", 16, 16)),
        R("stop_sequence_control", 0xC8,
          F("stop_sequence_start", 0), RSV(7, 1), F("stop_sequence_pause_time", 8, 8), RSV(31, 16)),
    ]

    # Biases.
    def bias(name, address, idac, reserved):
        return R(name, address, F("idac_ctl", 0, 8, idac), RSV(27, 8, reserved), F("single_transfer", 28))

    regs += [
        bias("bias/bias_fo", 0x1004, 0, 0x3A1E8),
        bias("bias/bias_hpf", 0x100C, 0, 0x3A1FF),
        bias("bias/bias_diff_on", 0x1010, 0, 0x1A163),
        bias("bias/bias_diff", 0x1014, 77, 0x1A150),
        bias("bias/bias_diff_off", 0x1018, 0, 0x1A137),
        bias("bias/bias_refr", 0x1020, 20, 0x38296),
        R("bias/bgen_ctrl", 0x1100, F("burst_transfer", 0), RSV(2, 1)),
    ]

    # Region of interest: one bit per column (1280) and per row (720).
    def effective(width):
        all_set = (1 << width) - 1
        return F("effective", 0, width, 0, [("enable", 0), ("disable", all_set)])

    regs += run("roi/td_roi_x{:02d}", 0, 39, 0x2000, 4, lambda i: (effective(32),))
    regs += run("roi/td_roi_y{:02d}", 0, 21, 0x4000, 4, lambda i: (effective(32),))
    regs += [R("roi/td_roi_y22", 0x4058, effective(16), RSV(17, 16), RSV(19, 18), RSV(21, 20), RSV(23, 22),
               RSV(27, 24), RSV(31, 28))]

    # Event rate controller.
    regs += [
        R("erc/Reserved_6000", 0x6000, RSV(1, 0), RSV(31, 2)),
        R("erc/in_drop_rate_control", 0x6004, F("cfg_event_delay_fifo_en", 0), RSV(31, 1)),
        R("erc/reference_period", 0x6008, F("erc_reference_period", 0, 10, 200), RSV(31, 10)),
        R("erc/td_target_event_rate", 0x600C, F("target_event_rate", 0, 22, 1000), RSV(31, 22)),
        R("erc/erc_enable", 0x6028, F("erc_en", 0), RSV(31, 1)),
        R("erc/Reserved_602C", 0x602C, RSV(0), RSV(31, 1)),
        R("erc/t_dropping_control", 0x6050, F("t_dropping_en", 0), RSV(31, 1)),
        R("erc/h_dropping_control", 0x6060, F("h_dropping_en", 0), RSV(31, 1)),
        R("erc/v_dropping_control", 0x6070, F("v_dropping_en", 0), RSV(31, 1)),
    ]
    regs += run("erc/h_drop_lut_{:02d}", 0, 7, 0x6080, 4,
                lambda i: tuple(F(f"hlut{4 * i + k:02d}", 8 * k, 5) for k in range(4)))
    regs += run("erc/v_drop_lut_{:02d}", 0, 7, 0x60C0, 4,
                lambda i: tuple(F(f"vlut{4 * i + k:02d}", 8 * k, 5) for k in range(4)))
    regs += run("erc/t_drop_lut_{:02d}", 0, 255, 0x6400, 4,
                lambda i: (F(f"tlut{2 * i:03d}", 0, 9), F(f"tlut{2 * i + 1:03d}", 16, 9)))
    regs += [R(f"erc/Reserved_{a:04X}", a, RSV(5, 0), RSV(13, 8), RSV(21, 16), RSV(29, 24))
             for a in range(0x6800, 0x6B94 + 1, 4)]

    # Event data formatter, end of image.
    regs += [
        R("edf/pipeline_control", 0x7000, RSV(0, None, 1), F("format", 1), RSV(31, 2, 0x1C000)),
        R("edf/trigger_in", 0x7004, F("trigger_in_en", 0), RSV(31, 1)),
        R("eoi/Reserved_8000", 0x8000, RSV(31, 0, 0x1E085)),
    ]

    # Readout.
    regs += [
        R("ro/readout_ctrl", 0x9000,
          RSV(0), F("ro_td_self_test_en", 1), RSV(2), F("ro_td_ack_y_force", 3), F("ro_inv_pol_td", 4),
          RSV(8, 5), F("ro_digital_pipe_en", 9, 1, 1), F("ro_avoid_bpress_td", 10), F("ro_td_int_x_rstn", 11),
          F("ro_td_int_y_rstn", 12), RSV(31, 13)),
        R("ro/ro_fsm_ctrl", 0x9004, F("readout_wait", 0, 16, 0x1E), RSV(31, 16)),
        R("ro/time_base_ctrl", 0x9008,
          F("time_base_enable", 0), F("time_base_mode", 1), F("external_mode", 2), F("external_mode_enable", 3),
          RSV(10, 4, 100)),
        R("ro/dig_ctrl", 0x900C, F("dig_crop_enable", 0), F("dig_crop_reset_orig", 1), RSV(31, 2)),
        R("ro/dig_start_pos", 0x9010, F("dig_crop_start_x", 0, 11), F("dig_crop_start_y", 16, 10)),
        R("ro/dig_end_pos", 0x9014, F("dig_crop_end_x", 0, 11), F("dig_crop_end_y", 16, 10)),
        R("ro/ro_ctrl", 0x9028, F("area_cnt_en", 0), F("output_disable", 1), F("keep_th", 2), RSV(31, 3)),
    ]
    regs += run("ro/area_x{}_addr", 0, 4, 0x902C, 4, lambda i: (F(f"x{i}_addr", 0, 11, [0, 320, 640, 960, 1280][i]),))
    regs += run("ro/area_y{}_addr", 0, 4, 0x9040, 4, lambda i: (F(f"y{i}_addr", 0, 11, [0, 180, 360, 540, 720][i]),))
    regs += [
        R("ro/counter_ctrl", 0x9054, F("count_en", 0), RSV(31, 1)),
        R("ro/counter_timer_threshold", 0x9058, F("timer_threshold", 0, 32, 1000)),
    ]
    regs += run("ro/digital_mask_pixel_{:02d}", 0, 63, 0x9100, 4,
                lambda i: (F("x", 0, 11), F("y", 16, 11), F("valid", 31)))
    regs += run("ro/area_cnt{:02d}", 0, 15, 0x9200, 4, lambda i: (F(f"area_cnt_val_{i:02d}", 0, 32),))
    regs += [R("ro/evt_vector_cnt_val", 0x9244, F("evt_vector_cnt_val", 0, 32))]

    # MIPI CSI-2 output.
    regs += [
        R("mipi_csi/mipi_control", 0xB000,
          F("mipi_csi_enable", 0), RSV(2, 1), F("mipi_data_lane1", 3, 1, 1), F("mipi_data_lane2", 4, 1, 1),
          F("mipi_packet_timeout_enable", 5), F("mipi_line_blanking_en", 6, 1, 1),
          F("mipi_frame_blanking_en", 7), RSV(8), RSV(31, 9)),
        R("mipi_csi/mipi_packet_size", 0xB020, F("mipi_packet_size", 0, 15, 0x2000), RSV(31, 15)),
        R("mipi_csi/mipi_packet_timeout", 0xB024, F("mipi_packet_timeout", 0, 16, 0x40), RSV(31, 16)),
        R("mipi_csi/mipi_frame_period", 0xB028, F("mipi_frame_period", 0, 16, 0xFA0), RSV(31, 16)),
        R("mipi_csi/mipi_line_blanking", 0xB02C, F("mipi_line_blanking", 0, 8, 0xFF), RSV(31, 8)),
        R("mipi_csi/mipi_frame_blanking", 0xB030, F("mipi_frame_blanking", 0, 16, 0x3E80), RSV(31, 16)),
    ]

    # Anti-flicker filter.
    regs += [
        R("afk/pipeline_control", 0xC000, F("enable", 0), F("bypass", 1, 1, 1)),
        R("afk/param", 0xC004,
          F("counter_low", 0, 3, 4), F("counter_high", 3, 3, 6), F("invert", 6)),
        R("afk/filter_period", 0xC008,
          F("min_cutoff_period", 0, 8, 15), F("max_cutoff_period", 8, 8, 156), F("inverted_duty_cycle", 16, 4, 8)),
        R("afk/invalidation", 0xC0C0, F("dt_fifo_wait_time", 0, 12, 0x5A0), F("dt_fifo_timeout", 12, 12, 0x5A)),
        R("afk/initialization", 0xC0C4, F("req_init", 0), F("flag_init_done", 2)),
        R("afk/shadow_ctrl", 0xC0D4, F("timer_en", 0)),
        R("afk/shadow_timer_threshold", 0xC0D8, F("timer_threshold", 0, 32, 1000)),
        R("afk/shadow_status", 0xC0DC, F("shadow_valid", 0)),
        R("afk/total_evt_count", 0xC0E0, *counter("total_evt_count")),
        R("afk/flicker_evt_count", 0xC0E4, *counter("flicker_evt_count")),
        R("afk/vector_evt_count", 0xC0E8, *counter("vector_evt_count")),
    ]

    # Spatio-temporal contrast and trail filter.
    regs += [
        R("stc/pipeline_control", 0xD000, F("enable", 0), F("bypass", 1, 1, 1)),
        R("stc/stc_param", 0xD004, F("enable", 0), F("threshold", 1, 19, 10000)),
        R("stc/trail_param", 0xD008, F("enable", 0), F("threshold", 1, 19, 10000)),
        R("stc/timestamping", 0xD00C,
          F("prescaler", 0, 5, 13), F("multiplier", 5, 4, 1), F("enable_last_ts_update_at_every_event", 16, 1, 1)),
        R("stc/invalidation", 0xD0C0, F("dt_fifo_wait_time", 0, 12, 4), F("dt_fifo_timeout", 12, 12, 0x118)),
        R("stc/initialization", 0xD0C4, F("req_init", 0), F("flag_init_done", 2)),
        R("stc/shadow_ctrl", 0xD0D4, F("timer_en", 0)),
        R("stc/shadow_timer_threshold", 0xD0D8, F("timer_threshold", 0, 32, 1000)),
        R("stc/shadow_status", 0xD0DC, F("shadow_valid", 0)),
        R("stc/total_evt_count", 0xD0E0, *counter("total_evt_count")),
        R("stc/stc_evt_count", 0xD0E4, *counter("stc_evt_count")),
        R("stc/trail_evt_count", 0xD0E8, *counter("trail_evt_count")),
        R("stc/output_vector_count", 0xD0EC, *counter("output_vector_count")),
    ]

    # SLVS output.
    regs += [
        R("slvs/slvs_control", 0xE000, F("slvs_llp_enable", 0)),
        R("slvs/slvs_packet_size", 0xE020, F("slvs_packet_size", 0, 14, 0x1000), RSV(31, 14)),
        R("slvs/slvs_packet_timeout", 0xE024, F("slvs_packet_timeout", 0, 16, 0x40), RSV(31, 16)),
        R("slvs/slvs_line_blanking", 0xE02C, F("slvs_line_blanking", 0, 8, 0xF), RSV(31, 8)),
        R("slvs/slvs_frame_blanking", 0xE030, F("slvs_frame_blanking", 0, 16, 0xF), RSV(31, 16)),
        R("slvs/slvs_phy_logic_ctrl_00", 0xE150, F("oportsel", 0, 2, 0)),
    ]
    return regs


# --------------------------------------------------------------------------------------------
# GenX320


def genx320_registers() -> List[Reg]:
    bias = [
        R(name, address, F("bias_ctl", 0, 7, ctl), F("bias_en", 16, 1, 1), F("single", 28))
        for name, address, ctl in [
            ("bias/bias_pr_hv0", 0x1000, 61),
            ("bias/bias_fo_hv0", 0x1004, 39),
            ("bias/bias_hpf_lv0", 0x1100, 0),
            ("bias/bias_diff_on_lv0", 0x1104, 24),
            ("bias/bias_diff_lv0", 0x1108, 51),
            ("bias/bias_diff_off_lv0", 0x110C, 19),
            ("bias/bias_refr_lv0", 0x1114, 82),
        ]
    ]

    def clk_ctrl(prefix, address, div):
        return R(f"{prefix}_clk_ctrl", address,
                 F(f"{prefix}_clk_en", 0, 1, 1), F(f"{prefix}_clk_switch", 1), F(f"{prefix}_clk_gating_en", 2),
                 F(f"{prefix}_clk_div", 8, 8, div), F(f"{prefix}_clk_status", 31))

    def roi_win(axis, number, address):
        return R(f"roi_win_{axis}{number}", address,
                 F(f"roi_win_start_{axis}", 0, 9), F(f"roi_win_end_p1_{axis}", 16, 9, 320))

    top_a = [
        R("refractory_ctrl", 0x20,
          F("refr_counter", 0, 28), F("refr_valid", 28), F("refr_cnt_en", 30), F("refr_en", 31)),
        R("lifo_ctrl", 0x8, F("lifo_en", 0)),
        R("lifo_ton_status", 0x10, F("lifo_ton", 0, 29), F("lifo_ton_valid", 29)),
        R("iph_mirr_ctrl", 0x74, F("iph_mirr_en", 0)),
        R("gcd_ctrl", 0x78,
          F("gcd_en", 0), F("gcd_diffamp_en", 1), F("gcd_lpf_en", 2), F("gcd_cal_en", 3), F("gcd_irq_en", 4)),
        R("gcd_ctrl2", 0x7C, F("gcd_lpf_ctl", 0, 4, 8), F("gcd_diffamp_ctl", 4, 4, 8), F("gcd_thr_ctl", 8, 8, 0x80)),
        R("gcd_refr_ctrl", 0x80, F("gcd_refr_counter", 0, 28), F("gcd_refr_valid", 28), F("gcd_refr_en", 31)),
        R("gcd_shadow_ctrl", 0x90, *shadow_ctrl("gcd_")),
        R("gcd_shadow_status", 0x94, *shadow_status("gcd_")),
        R("gcd_shadow_timer_ctrl", 0x98, F("gcd_shadow_timer_threshold", 0, 32, 1000)),
    ]
    top_a += run("gcd_shadow_cnt{}", 0, 4, 0xC4, 4,
                 lambda i: (F(f"gcd_cnt{i}_off", 0, 16), F(f"gcd_cnt{i}_on", 16, 16)))
    top_a += [
        R("adc_control", 0x4C,
          F("adc_en", 0), F("adc_clk_en", 1), F("adc_start", 2), F("adc_clk_div", 4, 16, 0x4E2)),
        R("adc_status1", 0x50, F("adc_dac_dyn", 0, 10), F("adc_done_dyn", 10), F("adc_done_pulse", 11)),
        R("adc_misc_ctrl", 0x54,
          F("adc_buf_cal_en", 0), F("adc_cmp_cal_en", 1), F("adc_rng", 15, 2), F("adc_temp", 17)),
        R("temp_ctrl", 0x5C, F("temp_buf_en", 0), F("temp_buf_cal_en", 1)),
        R("roi_ctrl", 0x0,
          F("px_iphoto_en", 0), F("px_td_rstn", 1), F("px_sw_rstn", 2, 1, 1), F("px_roi_halt_programming", 4),
          F("roi_td_shadow_trigger", 5), F("td_roi_roni_n_en", 6, 1, 1), F("roi_td_en", 10)),
        R("roi_master_ctrl", 0x34, F("roi_master_en", 0), F("roi_master_run", 1), F("roi_master_done", 2),
          F("roi_master_irq_en", 3), F("roi_master_mode", 4)),
        roi_win("x", 0, 0x400),
        roi_win("y", 0, 0x404),
        roi_win("x", 17, 0x488),
        roi_win("y", 17, 0x48C),
    ]

    roi = run("roi/td_roi_x{:02d}", 0, 9, 0x2000, 4, lambda i: (F("effective", 0, 32, 0xFFFFFFFF),))
    roi += run("roi/td_roi_y{:02d}", 0, 9, 0x3000, 4, lambda i: (F("effective", 0, 32, 0xFFFFFFFF),))

    top_b = [
        R("qmon_ctrl", 0x88,
          F("qmon_en", 0), F("qmon_rstn", 1), F("qmon_interrupt_en", 4), F("qmon_trip_ctl", 10, 10)),
        R("qmon_status", 0x8C, F("qmon_busy", 0), F("qmon_sum_irq", 16, 10), F("qmon_trip_irq", 26)),
        clk_ctrl("ref", 0x200, 1),
        R("sys_clk_ctrl", 0x204,
          F("sys_clk_en", 0, 1, 1), F("sys_clk_switch", 1), F("sys_clk_auto_mode", 2), F("sys_clk_div", 8, 8, 1),
          F("sys_clk_status", 31)),
        clk_ctrl("cpu_ss", 0x208, 2),
        clk_ctrl("rtc", 0x20C, 10),
        clk_ctrl("evt_icn", 0x210, 1),
        R("pll_ctrl", 0x214,
          F("pll_en", 0), F("pll_bypass", 1, 1, 1), F("pll_locked", 2), F("pll_lock_irq_en", 3), F("pll_mul", 8, 8, 25),
          F("pll_div", 16, 6, 1), RSV(31, 22)),
        # One power-down bit per memory bank.
        R("sram_pd0", 0xBC, *[F(f"sram_pd_bank{b:02d}", b) for b in range(16)]),
        R("sram_pd1", 0xC0, *[F(f"sram_pd_bank{b:02d}", b - 16) for b in range(16, 32)]),
    ]

    ro_a = [
        R("ro/readout_ctrl", 0x9000,
          RSV(0), F("ro_td_self_test_en", 1), F("ro_td_ack_y_force", 3), F("ro_inv_pol_td", 4), F("ro_flip_x", 5),
          F("ro_flip_y", 6), F("ro_digital_pipe_en", 9, 1, 1), F("ro_avoid_bpress_td", 10),
          F("ro_td_int_x_rstn", 11), F("ro_td_int_y_rstn", 12), F("ro_td_addr_y_rstn", 13)),
        R("ro/oor_ctrl", 0x900C, F("oor_crop_enable", 0), F("oor_crop_reset_orig", 1), F("oor_crop_remove_evt", 2)),
        R("ro/oor_start_pos", 0x9010, F("oor_crop_start_x", 0, 9), F("oor_crop_start_y", 16, 9)),
        R("ro/oor_end_pos", 0x9014, F("oor_crop_end_x", 0, 9, 319), F("oor_crop_end_y", 16, 9, 319)),
        R("ro/ro_lp_ctrl", 0x9028, F("lp_cnt_en", 0), F("lp_output_disable", 1), F("lp_keep_th", 2), F("lp_th_en", 3)),
    ]
    ro_a += run("ro/lp_x{}", 0, 4, 0x902C, 4, lambda i: (F(f"lp_x{i}", 0, 9, 64 * i),))
    ro_a += run("ro/lp_y{}", 0, 4, 0x9040, 4, lambda i: (F(f"lp_y{i}", 0, 9, 64 * i),))
    ro_a += [
        R("ro/shadow_ctrl", 0x9054, *shadow_ctrl()),
        R("ro/shadow_timer_threshold", 0x9058, F("timer_threshold", 0, 32, 1000)),
        R("ro/shadow_status", 0x905C, *shadow_status()),
        R("ro/evt_cd_cnt", 0x9244, *counter("evt_cd_cnt")),
        R("ro/evt21_cd_cnt", 0x9248, *counter("evt21_cd_cnt")),
        R("ro/line_cd_cnt", 0x924C, *counter("line_cd_cnt")),
    ]

    nfl = [
        R("nfl/pipeline_control", 0xE000, *pipeline_control()),
        R("nfl/pipeline_status", 0xE004, *pipeline_status()),
        R("nfl/reference_period", 0xE008, F("reference_period", 0, 10, 200)),
        R("nfl/min_pixel_event_threshold_on", 0xE00C, F("threshold", 0, 20)),
        R("nfl/min_pixel_event_threshold_off", 0xE010, F("threshold", 0, 20)),
        R("nfl/max_pixel_event_threshold_off", 0xE014, F("threshold", 0, 20, 0xFFFFF)),
        R("nfl/max_pixel_event_threshold_on", 0xE018, F("threshold", 0, 20, 0xFFFFF)),
        R("nfl/insert_drop_monitoring", 0xE01C,
          F("inserted_td_events_monitoring_en", 0), F("dropped_td_events_monitoring_en", 1),
          F("monitoring_window", 8, 8, 10)),
        R("nfl/pixel_events_in_window", 0xE020, F("events_in_window", 0, 20), F("window_valid", 31)),
    ]

    ro_b = [
        R("ro/time_base_ctrl", 0x9008,
          F("time_base_enable", 0), F("time_base_mode", 1), F("external_mode", 2), F("external_mode_enable", 3),
          F("us_counter_max", 4, 7, 50), F("th_every_64us_en", 11), F("time_base_srst", 16)),
    ]

    afk = [
        R("afk/pipeline_control", 0xC000, *pipeline_control()),
        R("afk/pipeline_status", 0xC004, *pipeline_status()),
        R("afk/afk_param", 0xC008,
          F("counter_low", 0, 3, 4), F("counter_high", 3, 3, 6), F("invert", 6), F("drop_disable", 7)),
        R("afk/filter_period", 0xC00C,
          F("min_cutoff_period", 0, 8, 15), F("max_cutoff_period", 8, 8, 156), F("inverted_duty_cycle", 16, 4, 8)),
        R("afk/invalidation", 0xC0C0,
          F("dt_fifo_wait_time", 0, 12, 0x5A0), F("dt_fifo_timeout", 12, 12, 0x5A), F("in_parallel", 24, 4, 5)),
        R("afk/initialisation", 0xC0C4, *init_ctrl()),
        R("afk/shadow_ctrl", 0xC0D4, *shadow_ctrl()),
        R("afk/shadow_timer_threshold", 0xC0D8, F("timer_threshold", 0, 32, 1000)),
        R("afk/shadow_status", 0xC0DC, *shadow_status()),
        R("afk/total_evt_cnt", 0xC0E0, *counter("total_evt_cnt")),
        R("afk/flicker_evt_cnt", 0xC0E4, *counter("flicker_evt_cnt")),
        R("afk/output_vector_cnt", 0xC0E8, *counter("output_vector_cnt")),
        R("afk/perf_ctrl", 0xC0EC, F("clk_gating_en", 0, 1, 1), F("power_down_en", 1), F("perf_cnt_en", 2)),
    ]

    stc = [
        R("stc/pipeline_control", 0xD000, *pipeline_control()),
        R("stc/stc_param", 0xD004, F("enable", 0), F("threshold", 1, 19, 10000)),
        R("stc/trail_param", 0xD008, F("enable", 0), F("threshold", 1, 19, 10000)),
        R("stc/timestamping", 0xD00C,
          F("prescaler", 0, 5, 13), F("multiplier", 5, 4, 1), F("enable_last_ts_update_at_every_event", 16, 1, 1),
          F("enable_rightmost_ts", 17)),
        R("stc/invalidation", 0xD0C0,
          F("dt_fifo_wait_time", 0, 12, 4), F("dt_fifo_timeout", 12, 12, 0x118), F("in_parallel", 24, 4, 5)),
        R("stc/initialization", 0xD0C4, *init_ctrl()),
        R("stc/shadow_ctrl", 0xD0D4, *shadow_ctrl()),
        R("stc/shadow_timer_threshold", 0xD0D8, F("timer_threshold", 0, 32, 1000)),
        R("stc/shadow_status", 0xD0DC, *shadow_status()),
        R("stc/total_evt_count", 0xD0E0, *counter("total_evt_count")),
        R("stc/stc_evt_count", 0xD0E4, *counter("stc_evt_count")),
        R("stc/trail_evt_count", 0xD0E8, *counter("trail_evt_count")),
        R("stc/output_vector_count", 0xD0EC, *counter("output_vector_count")),
    ]

    ro_c = [
        R("ro/digital_event_mask_ctrl00", 0x9100, F("x", 0, 9), F("y", 16, 9), F("valid", 31)),
        R("ro/digital_event_mask_data00", 0x9104, F("mask", 0, 32)),
        R("ro/digital_event_mask_ctrl15", 0x9178, F("x", 0, 9), F("y", 16, 9), F("valid", 31)),
        R("ro/digital_event_mask_data15", 0x917C, F("mask", 0, 32)),
        R("ro/sw_evt_bypass_msb", 0x9060, F("data_msb", 0, 32)),
        R("ro/sw_evt_bypass_lsb", 0x9064, F("data_lsb", 0, 32)),
        R("ro/sw_evt_bypass_ctrl", 0x9068, F("sw_evt_en", 0), F("sw_evt_send", 1), F("sw_evt_busy", 2)),
    ]

    ehc = [
        R("ehc/pipeline_control", 0x4000, *pipeline_control()),
        R("ehc/pipeline_status", 0x4004, *pipeline_status()),
        R("ehc/ehc_control", 0x4040,
          F("algo_sel", 0), F("trig_sel", 1), F("diff_pol", 2), F("start_on_trigger", 3), F("out_format", 4, 2),
          F("continuous_mode", 6)),
        R("ehc/bits_splitting", 0x4044,
          F("negative_bit_length", 0, 4, 4), F("positive_bit_length", 4, 4, 4), F("out_16bits_padding_mode", 8),
          F("sign_ext_en", 9)),
        R("ehc/integration_period", 0x4048, F("integration_period", 0, 32, 3000)),
        R("ehc/event_rate_threshold", 0x404C, F("event_rate_threshold", 0, 32)),
        R("ehc/initialisation", 0x4100, *init_ctrl()),
        R("ehc/flags", 0x4110,
          F("frame_done", 0), F("overflow", 1), F("integration_started", 2), F("wake_up", 3), F("underflow", 4)),
        R("ehc/irq_control", 0x4114,
          F("frame_done_irq_en", 0), F("overflow_irq_en", 1), F("wake_up_irq_en", 3), F("underflow_irq_en", 4)),
        R("ehc/wake_up_period", 0x4118, F("wake_up_period", 0, 32)),
        R("ehc/chicken0_bits", 0x41C0, F("powerdown_enable", 0, 1, 1), F("bypass_sram", 1), RSV(31, 2)),
    ]

    edf = [
        R("edf/pipeline_control", 0x7000, *pipeline_control()),
        R("edf/pipeline_status", 0x7004, *pipeline_status()),
        R("edf/control", 0x7044,
          F("format", 0, 2), F("endianness", 2), RSV(7, 3), F("ext_trigger_in_en", 8), F("drop_on_overflow", 9),
          F("time_high_dup_en", 10)),
        R("edf/event_injection", 0x7048, F("enable", 0), F("inject_mode", 1, 2), F("inject_done", 4)),
        R("edf/output_interface_control", 0x704C, F("qos_timeout", 0, 16, 2000), F("qos_en", 16, 1, 1), F("backpressure_en", 17)),
        R("edf/external_output_adapter", 0x7100,
          F("qual_ena", 0), F("mode_ena", 1), F("ext_trigger_polarity", 2), F("ext_trigger_id", 4, 4)),
    ]

    erc = [
        R("erc/pipeline_control", 0x6000, *pipeline_control()),
        R("erc/pipeline_status", 0x6004, *pipeline_status()),
        R("erc/pipeline_flush", 0x6010, F("flush", 0)),
        R("erc/ahvt_dropping_control", 0x6014,
          F("t_dropping_en", 0), F("h_dropping_en", 1), F("v_dropping_en", 2), F("t_dropping_lut_en", 4),
          F("h_dropping_lut_en", 5), F("v_dropping_lut_en", 6), F("t_dropping_saturate", 8),
          F("h_dropping_saturate", 9), F("v_dropping_saturate", 10)),
        R("erc/ref_period_flavor", 0x6020, F("reference_period", 0, 10, 200), F("flavor", 16, 2)),
        R("erc/delay_fifo_non_td_rsvd_area", 0x6024, F("non_td_rsvd_area", 0, 8, 16)),
        R("erc/delay_fifo_size", 0x6028, F("delay_fifo_size", 0, 16, 0x400)),
        R("erc/td_target_event_count", 0x602C, F("target_event_count", 0, 22, 1000)),
        R("erc/interest_level", 0x6030, F("level", 0, 8), F("level_en", 31)),
        R("erc/monitoring_event_control", 0x6034, F("monitoring_en", 0), F("monitoring_irq_en", 1), F("monitoring_period", 8, 16, 1000)),
        R("erc/irq_pending", 0x6038,
          F("df_non_td_drop", 0), F("df_td_drop", 1), F("period_end", 2), F("fifo_overflow", 3),
          F("fifo_underflow", 4), F("sram_error", 5), F("tdrop_saturation", 6), F("hdrop_saturation", 7),
          F("vdrop_saturation", 8), F("interest_level_change", 9)),
        R("erc/irq_status", 0x603C),
        R("erc/irq_mask", 0x6040),
        R("erc/irq_df_non_td_drop_cnt", 0x6044, *counter("irq_df_non_td_drop_cnt")),
        R("erc/irq_df_td_drop_cnt", 0x6048, *counter("irq_df_td_drop_cnt")),
        R("erc/shadow_ctrl", 0x604C, *shadow_ctrl()),
        R("erc/shadow_timer_threshold", 0x6050, F("timer_threshold", 0, 32, 1000)),
        R("erc/shadow_status", 0x6054, *shadow_status()),
        R("erc/stat_in_td_event_count", 0x6058, *counter("in_td_event_count")),
        R("erc/stat_erc_td_event_count", 0x605C, *counter("erc_td_event_count")),
        R("erc/stat_df_td_event_drop_count", 0x6060, *counter("df_td_event_drop_count")),
        R("erc/stat_df_non_td_event_drop_count", 0x6064, *counter("df_non_td_event_drop_count")),
        R("erc/stat_alldrop_td_event_drop_count", 0x6068, *counter("alldrop_td_event_drop_count")),
        R("erc/stat_hdrop_td_event_drop_count", 0x606C, *counter("hdrop_td_event_drop_count")),
        R("erc/stat_vdrop_td_event_drop_count", 0x6070, *counter("vdrop_td_event_drop_count")),
        R("erc/stat_tdrop_td_event_drop_count", 0x6074, *counter("tdrop_td_event_drop_count")),
        R("erc/stat_other_drop_15_0", 0x6078, F("other_drop_15_0", 0, 32)),
        R("erc/stat_other_drop_31_16", 0x607C, F("other_drop_31_16", 0, 32)),
        R("erc/snap_first_last_module_tag", 0x6080, F("first_module_tag", 0, 16), F("last_module_tag", 16, 16)),
        R("erc/snap_avg_drop_rate", 0x6084, F("avg_drop_rate", 0, 10), F("valid", 31)),
        R("erc/sram_power_down", 0x6090, F("sram_pd", 0), F("sram_ret", 1), F("sram_ready", 2)),
        R("erc/sram_read_write_cycle_timing", 0x6094, F("read_cycles", 0, 4, 1), F("write_cycles", 4, 4, 1)),
        R("erc/intlvl_read_bank_sel", 0x6098, F("bank_sel", 0, 2)),
        R("erc/end_of_period_cycles_per_us", 0x609C, F("cycles_per_us", 0, 8, 50)),
        R("erc/delay_fifo_flush_and_bypass", 0x60A0, F("flush", 0), F("bypass", 1)),
        R("erc/timestamp_from_th_td_only", 0x60A4, F("enable", 0)),
        R("erc/manual_td_avg_drop_rate", 0x60A8, F("enable", 0), F("value", 8, 10)),
        R("erc/manual_td_evt_drop_rate", 0x60AC, F("enable", 0), F("value", 8, 10)),
        R("erc/force_immediate_change", 0x60B0, F("enable", 0)),
        R("erc/reset_tdrop_counter_on_mtag_first", 0x60B4, F("enable", 0)),
        R("erc/delay_fifo_bypass_wo_back_pressure", 0x60B8, F("enable", 0)),
        R("erc/nice_to_have", 0x60BC, F("half_period_update", 0), F("smooth_drop", 1), RSV(31, 2)),
    ]

    cpi = [
        R("cpi/pipeline_control", 0x8000, *pipeline_control()),
        R("cpi/pipeline_status", 0x8004, *pipeline_status()),
        R("cpi/packet_size_control", 0x8008, F("packet_size", 0, 16, 0x400), F("packet_size_en", 16)),
        R("cpi/packet_time_control", 0x800C, F("packet_timeout", 0, 16, 1000), F("packet_timeout_en", 16)),
        R("cpi/frame_size_control", 0x8010, F("frame_size", 0, 16, 0x100), F("frame_size_en", 16)),
        R("cpi/frame_time_control", 0x8014, F("frame_timeout", 0, 16, 1000), F("frame_timeout_en", 16)),
        R("cpi/output_if_control", 0x8018,
          F("output_mode", 0, 2), F("clk_polarity", 2), RSV(3), F("data_width", 4, 2), F("hsync_polarity", 6),
          F("vsync_polarity", 7), F("data_polarity", 8), F("output_enable", 9)),
        R("cpi/pkt_self_test", 0x801C, F("enable", 0), F("pattern", 4, 2), F("running", 8)),
        R("cpi/pkt_self_test_data", 0x8020, F("data", 0, 32)),
    ]

    mipi = [
        R("mipi_csi/csi_ctrl", 0xB000,
          F("enable", 0), F("rstn", 1), F("data_lanes", 2, 2), F("clk_continuous", 4), F("packet_mode", 5),
          F("ecc_en", 6), F("crc_en", 7), F("virtual_channel", 11, 2), F("line_sync_en", 13),
          F("frame_sync_en", 15), F("word_count_en", 16), F("data_type", 24, 6)),
        R("mipi_csi/cpu_ctrl", 0xB004, F("cpu_en", 0), F("cpu_rstn", 1), F("cpu_irq_en", 2), F("cpu_halt", 3)),
        R("mipi_csi/lane_ctrl", 0xB008,
          F("lane0_en", 0, 1, 1), F("lane1_en", 1), F("lane0_swap", 4), F("lane1_swap", 5),
          F("lane0_pol", 8), F("lane1_pol", 9), F("clk_lane_pol", 12),
          F("lane_count", 16, 2, 1), F("lane_sync", 20)),
        R("mipi_csi/clk_ctrl", 0xB00C, F("clk_en", 0, 1, 1), F("clk_gating_en", 1), F("clk_lp_mode", 2),
          F("clk_div", 8, 8, 2)),
        R("mipi_csi/frame_ctrl", 0xB010,
          F("frame_en", 0), F("frame_period_en", 1), F("frame_blanking_en", 2), F("frame_counter_en", 3)),
        R("mipi_csi/frame_cfg", 0xB014, F("frame_period", 0, 16, 2000), F("frame_count", 16, 16)),
        R("mipi_csi/frame_sync", 0xB018, F("frame_start_en", 0), F("frame_end_en", 1), F("line_sync_en", 2)),
        R("mipi_csi/mid", 0xB01C, F("mid", 0, 16)),
        R("mipi_csi/bl_line", 0xB020, F("line_blanking", 0, 16, 0xFF)),
        R("mipi_csi/bl_frame", 0xB024, F("frame_blanking", 0, 16, 0x3E80)),
        R("mipi_csi/bl_frame_start", 0xB028, F("frame_start_blanking", 0, 16)),
        R("mipi_csi/bl_frame_end", 0xB02C, F("frame_end_blanking", 0, 16)),
        R("mipi_csi/power", 0xB030,
          F("cl_pwr_en", 0), F("dl0_pwr_en", 1), F("dl1_pwr_en", 2), F("bias_pwr_en", 3), F("pll_pwr_en", 4),
          RSV(7, 5)),
        R("mipi_csi/cl_ctrl", 0xB034, F("cl_hs_prepare", 0, 8, 4), F("cl_hs_zero", 8, 8, 16), F("cl_hs_trail", 16, 8, 4),
          F("cl_hs_exit", 24, 8, 8)),
        R("mipi_csi/dl_ctrl", 0xB038, F("dl_hs_prepare", 0, 8, 4), F("dl_hs_zero", 8, 8, 8), F("dl_hs_trail", 16, 8, 4),
          F("dl_hs_exit", 24, 8, 8)),
        R("mipi_csi/ulps_ctrl", 0xB03C, F("ulps_en", 0), F("ulps_exit", 1), F("ulps_active", 2), F("ulps_clk_en", 3)),
        R("mipi_csi/cpu_data", 0xB040, F("data", 0, 32)),
        R("mipi_csi/cpu_cmd", 0xB044, F("cmd", 0, 8), F("cmd_done", 30), F("cmd_valid", 31)),
        R("mipi_csi/cpu_cfg", 0xB048, F("cfg", 0, 16), RSV(31, 16)),
        R("mipi_csi/irq_mask", 0xB060,
          F("frame_start_irq", 0), F("frame_end_irq", 1), F("fifo_overflow_irq", 2), F("ulps_irq", 3),
          F("line_start_irq", 4), F("line_end_irq", 5), F("ecc_error_irq", 6), F("crc_error_irq", 7),
          F("packet_timeout_irq", 8), F("cpu_cmd_done_irq", 9)),
        R("mipi_csi/irq_pending", 0xB064),
        R("mipi_csi/irq_status", 0xB068),
        R("mipi_csi/gpio_ctrl", 0xB06C, F("gpio_oe", 0, 4), F("gpio_out", 4, 4), F("gpio_in", 8, 4), F("gpio_irq_en", 12)),
        R("mipi_csi/stat_ctrl", 0xB080, F("stat_en", 0), F("stat_clear", 1), F("stat_freeze", 2)),
        R("mipi_csi/stat_frame_cnt", 0xB084, *counter("frame_cnt")),
        R("mipi_csi/stat_byte_cnt", 0xB088, *counter("byte_cnt")),
        R("mipi_csi/stat_pad_cnt", 0xB08C, *counter("pad_cnt")),
        R("mipi_csi/stat_pkt_cnt", 0xB090, *counter("pkt_cnt")),
        R("mipi_csi/stat_inc_pkt_cnt", 0xB094, *counter("inc_pkt_cnt")),
        R("mipi_csi/stat_frame_period", 0xB098, F("frame_period", 0, 32)),
        R("mipi_csi/spg_cfg", 0xB0C0, F("spg_en", 0), F("spg_mode", 1, 2), F("spg_pattern", 4, 4), F("spg_frame_en", 8)),
        R("mipi_csi/spg_data", 0xB0C4, F("spg_data", 0, 32)),
    ]

    # The table's own order: the groups interleave.
    return bias + top_a + roi + top_b + ro_a + nfl + ro_b + afk + stc + ro_c + ehc + edf + erc + cpi + mipi


# --------------------------------------------------------------------------------------------
# The fusion camera board


def fusion_board_registers() -> List[Reg]:
    return [
        R("aps_ctrl", 0x5000, F("aps_en", 0, 1, 0)),
        R("aps_exposure", 0x5001, F("aps_auto_exposure_en", 0, 1, 1)),
        R("aps_shutter", 0x5002, F("aps_shutter_sweep_time", 0, 20, 102)),
        R("aps_white_balance", 0x5003, F("aps_auto_white_balance_en", 0, 1, 1)),
        R("aps_blk_level", 0x5004, F("aps_blk_level_offset", 0, 10, 50)),
        R("aps_auto_gain", 0x5005, F("aps_auto_gain_en", 0, 1, 1)),
        R("aps_gain_control", 0x5006, F("aps_gain_pgc", 0, 8, 0)),
        R("firmware_version", 0x6000),
        R("usb_serialnumber", 0x6001),
        R("camera_reset", 0x6002),
    ]


# --------------------------------------------------------------------------------------------
# Checks and output


def is_reserved(f: Field) -> bool:
    return f.name.startswith("Reserved_")


def check_table(name: str, regs: List[Reg], sensor: bool) -> None:
    errors = []
    seen_regs = set()
    seen_addr = set()
    for r in regs:
        if r.name in seen_regs:
            errors.append(f"{r.name}: duplicate register")
        seen_regs.add(r.name)
        if r.address in seen_addr:
            errors.append(f"{r.name}: duplicate address 0x{r.address:X}")
        seen_addr.add(r.address)
        if sensor and r.address % 4:
            errors.append(f"{r.name}: address 0x{r.address:X} is not a multiple of 4")
        used = 0
        names = set()
        for f in r.fields:
            if f.name in names:
                errors.append(f"{r.name}.{f.name}: duplicate field")
            names.add(f.name)
            if f.length < 1 or f.start < 0 or f.start + f.length > 32:
                errors.append(f"{r.name}.{f.name}: bits {f.start}+{f.length} outside 0..31")
                continue
            mask = ((1 << f.length) - 1) << f.start
            if used & mask:
                errors.append(f"{r.name}.{f.name}: overlaps another field")
            used |= mask
            if f.default >> f.length:
                errors.append(f"{r.name}.{f.name}: reset value 0x{f.default:X} does not fit")
            alias_names = set()
            for a, v in f.aliases:
                if a in alias_names:
                    errors.append(f"{r.name}.{f.name}.{a}: duplicate alias")
                alias_names.add(a)
                if v >> f.length:
                    errors.append(f"{r.name}.{f.name}.{a}: alias value does not fit")
            m = re.fullmatch(r"Reserved_(\d+)(?:_(\d+))?", f.name)
            if m and not (r.name == "reqy_qmon_ctrl" and f.name == "Reserved_31_16"):
                hi = int(m.group(1))
                lo = int(m.group(2)) if m.group(2) is not None else hi
                if (f.start, f.length) != (lo, hi - lo + 1):
                    errors.append(f"{r.name}.{f.name}: name does not match bits {f.start}+{f.length}")
    if errors:
        sys.exit(f"{name}:\n  " + "\n  ".join(errors))


def counts(regs: List[Reg]) -> Tuple[int, int, int]:
    fields = sum(len(r.fields) for r in regs)
    aliases = sum(len(f.aliases) for r in regs for f in r.fields)
    return len(regs), fields, aliases


def expect(name: str, what: str, got, want) -> None:
    if got != want:
        sys.exit(f"{name}: {what} is {got}, expected {want}")


def group_of(reg_name: str) -> str:
    return reg_name.split("/", 1)[0] + "/" if "/" in reg_name else ""


def group_runs(regs: List[Reg]) -> List[Tuple[str, int]]:
    runs: List[Tuple[str, int]] = []
    for r in regs:
        g = group_of(r.name)
        if runs and runs[-1][0] == g:
            runs[-1] = (g, runs[-1][1] + 1)
        else:
            runs.append((g, 1))
    return runs


def group_totals(regs: List[Reg]) -> Dict[str, int]:
    totals: Dict[str, int] = {}
    for r in regs:
        totals[group_of(r.name)] = totals.get(group_of(r.name), 0) + 1
    return totals


def fmt_value(v: int) -> str:
    return str(v) if v < 10 else f"0x{v:X}"


def emit(path: str, symbol: str, description: str, regs: List[Reg]) -> None:
    n_regs, n_fields, n_aliases = counts(regs)
    lines = [
        "// Generated by scripts/gen_register_tables.py. Do not edit: change the script and run it again.",
        f"// {description}: {n_regs} registers, {n_fields} fields, {n_aliases} aliases.",
        "",
        "#include <iterator>",
        "",
        '#include "quorvex/RegisterTables.h"',
        "",
        "namespace quorvex {",
        "",
        "namespace {",
        "constexpr uint32_t R = RegisterInfo::Register;",
        "constexpr uint32_t F = RegisterInfo::Field;",
    ]
    if n_aliases:
        lines.append("constexpr uint32_t A = RegisterInfo::Alias;")
    lines += ["}  // namespace", "", "// clang-format off", f"const RegisterInfo {symbol}[] = {{"]
    for r in regs:
        lines.append(f'    {{R, "{r.name}", 0x{r.address:X}, 0, 0}},')
        for f in r.fields:
            lines.append(f'    {{F, "{f.name}", {f.start}, {f.length}, {fmt_value(f.default)}}},')
            for a, v in f.aliases:
                lines.append(f'    {{A, "{a}", {fmt_value(v)}, 0, 0}},')
    lines += [
        "};",
        "// clang-format on",
        "",
        f"static_assert(std::size({symbol}) == {symbol}Count);",
        "",
        "}  // namespace quorvex",
        "",
    ]
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines))


def check_imx636(regs: List[Reg]) -> None:
    expect("IMX636", "register/field/alias counts", counts(regs), (742, 2011, 126))
    expect("IMX636", "groups", group_runs(regs),
           [("", 22), ("bias/", 7), ("roi/", 63), ("erc/", 511), ("edf/", 2), ("eoi/", 1), ("ro/", 100),
            ("mipi_csi/", 6), ("afk/", 11), ("stc/", 13), ("slvs/", 6)])
    expect("IMX636", "reserved fields", sum(is_reserved(f) for r in regs for f in r.fields), 1005)
    reserved_regs = [r for r in regs if r.name.split("/")[-1].startswith("Reserved_")]
    expect("IMX636", "reserved registers", len(reserved_regs), 234)
    for r in reserved_regs:
        expect("IMX636", f"{r.name} name", r.name.split("/")[-1], f"Reserved_{r.address:04X}")
    expect("IMX636", "fields per register", (min(len(r.fields) for r in regs), max(len(r.fields) for r in regs)),
           (1, 11))
    for r in regs:
        for f in r.fields:
            if f.aliases and not (r.name.startswith("roi/td_roi_") and f.name == "effective"):
                sys.exit(f"IMX636: {r.name}.{f.name} must not carry aliases")


def check_genx320(regs: List[Reg]) -> None:
    expect("GenX320", "register/field/alias counts", counts(regs), (226, 570, 0))
    expect("GenX320", "groups", group_totals(regs),
           {"bias/": 7, "": 35, "roi/": 20, "ro/": 29, "nfl/": 9, "afk/": 13, "stc/": 13, "ehc/": 11, "edf/": 6,
            "erc/": 42, "cpi/": 9, "mipi_csi/": 32})
    expect("GenX320", "first group", group_runs(regs)[0], ("bias/", 7))
    expect("GenX320", "reserved fields", sum(is_reserved(f) for r in regs for f in r.fields), 8)
    expect("GenX320", "registers without fields", [r.name for r in regs if not r.fields],
           ["erc/irq_status", "erc/irq_mask", "mipi_csi/irq_pending", "mipi_csi/irq_status"])
    expect("GenX320", "most fields in a register", max(len(r.fields) for r in regs), 16)


def check_board(regs: List[Reg]) -> None:
    expect("fusion board", "register/field/alias counts", counts(regs), (10, 7, 0))
    for a, b in zip(regs, regs[1:]):
        if b.address != a.address + 1 and b.address & 0xFFF:
            sys.exit(f"fusion board: {b.name} does not follow {a.name}")


def main() -> None:
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src", "device", "tables")

    tables = [
        ("Imx636RegisterTable.cpp", "imx636RegisterTable", "IMX636 event sensor", imx636_registers(), True,
         check_imx636),
        ("Genx320RegisterTable.cpp", "genx320RegisterTable", "GenX320 event sensor", genx320_registers(), True,
         check_genx320),
        ("FusionBoardRegisterTable.cpp", "fusionBoardRegisterTable", "Fusion camera board",
         fusion_board_registers(), False, check_board),
    ]
    for _, symbol, _, regs, sensor, check in tables:
        check_table(symbol, regs, sensor)
        check(regs)
    os.makedirs(out_dir, exist_ok=True)
    for file_name, symbol, description, regs, _, _ in tables:
        emit(os.path.join(out_dir, file_name), symbol, description, regs)
        print(f"{file_name}: {sum(counts(regs))} records")


if __name__ == "__main__":
    main()
