/*
 * Checks the three built-in register tables (IMX636, GenX320 and the fusion board) against
 * expected names, addresses, bit ranges, reset values and counts. Each table is a flat run of
 * records in which a field belongs to the register before it and an alias to the field before it,
 * so parse() first rebuilds that nesting. The parameterised tests apply structural rules to each
 * table and check that a RegisterController resolves the same content by name. The remaining tests
 * pin details of a single table, or the lookup errors. Parsed results hold pointers into the
 * static tables and copy no records.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvex/RegisterTables.h"
#include "quorvex/hal/RegisterController.h"

namespace quorvex {
namespace {

// ---------------------------------------------------------------------------------------------
// A table read back into registers, fields and aliases.

struct TableField {
    // Points into the static table, so it stays valid after the parsed vector is gone.
    const RegisterInfo* record;
    std::vector<const RegisterInfo*> aliases;
};
struct TableRegister {
    // Also a pointer into the static table. For a register record, first is the address.
    const RegisterInfo* record;
    std::vector<TableField> fields;
    std::string name() const { return record->name; }
    // Linear search that gives the first match, or null when the register has no such field. The
    // result points into the fields vector, so it must not outlive or survive a change to this
    // register.
    const TableField* field(const std::string& name) const {
        for (const TableField& f : fields)
            if (name == f.record->name) return &f;
        return nullptr;
    }
};

// One test parameter: a table as the library exposes it, plus the totals expected of it. count is
// the library's number of records, while registers, fields and aliases are expectations written
// here, so a change to a table means updating them too.
struct Table {
    const char* label;
    const RegisterInfo* records;
    uint32_t count;
    const char* prefix;
    bool sensor;  // 32-bit registers at multiples of 4
    uint32_t registers, fields, aliases;
};

// The totals add up to 742 + 2011 + 126 = 2879 records. The 126 aliases are two for each of the 63
// region-of-interest mask registers.
const Table kImx636{
    "IMX636", imx636RegisterTable, imx636RegisterTableCount, imx636RegisterPrefix, true, 742, 2011, 126};
// Has no aliases at all, unlike the IMX636 table.
const Table kGenx320{
    "GenX320", genx320RegisterTable, genx320RegisterTableCount, genx320RegisterPrefix, true, 226, 570, 0};
// Not a sensor table: its addresses run consecutively (0x5000, 0x5001, ...), so the multiple-of-4
// rule is switched off. The totals give 10 + 7 = 17 records.
const Table kBoard{"fusion board",
                   fusionBoardRegisterTable,
                   fusionBoardRegisterTableCount,
                   fusionBoardRegisterPrefix,
                   false,
                   10,
                   7,
                   0};

// Fails the test (and returns what it could read) when a record is out of place.
std::vector<TableRegister> parse(const Table& t) {
    // The function returns a value, so fatal ASSERT macros cannot be used here. Each EXPECT that
    // guards a later access is therefore followed by a plain check of the same condition, and a
    // bad record is reported and skipped instead of crashing the run.
    std::vector<TableRegister> regs;
    for (uint32_t i = 0; i < t.count; ++i) {
        const RegisterInfo& r = t.records[i];
        EXPECT_NE(r.name, nullptr) << t.label << " record " << i;
        // The cases below print the name and callers build strings from it, so a record without
        // one must not get further.
        if (r.name == nullptr) continue;
        switch (r.kind) {
            case RegisterInfo::Register:
                // A register record carries its address in first and nothing else; the two other
                // numbers must stay zero.
                EXPECT_EQ(r.second, 0u) << r.name;
                EXPECT_EQ(r.third, 0u) << r.name;
                // Opens a new register. The field and alias records that follow attach to it until
                // the next register record.
                regs.push_back({&r, {}});
                break;
            case RegisterInfo::Field:
                EXPECT_FALSE(regs.empty()) << t.label << ": field " << r.name << " before any register";
                // In a field record first is the lowest bit, second the length in bits and third
                // the reset value.
                if (!regs.empty()) regs.back().fields.push_back({&r, {}});
                break;
            case RegisterInfo::Alias:
                // An alias record holds just a name and, in first, the field value that the name
                // stands for.
                EXPECT_EQ(r.second, 0u) << r.name;
                EXPECT_EQ(r.third, 0u) << r.name;
                // An alias needs a field in the current register. One that directly follows a
                // register record is an error, even if an earlier register had fields.
                EXPECT_TRUE(!regs.empty() && !regs.back().fields.empty())
                    << t.label << ": alias " << r.name << " before any field";
                if (!regs.empty() && !regs.back().fields.empty())
                    regs.back().fields.back().aliases.push_back(&r);
                break;
            default:
                // A record of unknown kind is left out of the result, so the record total in
                // CountsAndRecordLayout then fails as well.
                ADD_FAILURE() << t.label << " record " << i << " has kind " << r.kind;
        }
    }
    return regs;
}

// Returns the part of the name up to and including the first slash: "bias/bias_fo" gives "bias/",
// and "roi_ctrl", which has no slash, gives the empty group.
std::string groupOf(const std::string& name) {
    const auto slash = name.find('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// Groups in table order with their register counts (a group that comes back counts again).
std::vector<std::pair<std::string, int>> groupRuns(const std::vector<TableRegister>& regs) {
    // Each run is compared with the last one only. Registers in groups a, a, b, a thus give a:2,
    // b:1, a:1, which lets a caller see whether a group is kept together in the table.
    std::vector<std::pair<std::string, int>> runs;
    for (const TableRegister& r : regs) {
        const std::string g = groupOf(r.name());
        if (runs.empty() || runs.back().first != g)
            runs.emplace_back(g, 1);
        else
            ++runs.back().second;
    }
    return runs;
}

// rfind with position 0 can match only at the start, so this is a prefix test. It suits field
// names; reserved registers may carry a group prefix, which has to be cut off first.
bool isReserved(const TableField& f) { return std::string(f.record->name).rfind("Reserved_", 0) == 0; }

// ---------------------------------------------------------------------------------------------
// Every register name with its address. A format with a number in it stands for a numbered run:
// first..last, the address stepping by 4 (by_address: the number is the address itself).

struct NameEntry {
    // Either a complete name or a printf format with one conversion for an unsigned number. In a
    // complete name first and last are ignored.
    const char* format;
    uint32_t first, last, address;
    // Set for names that contain their own address, where the number has to advance by 4 together
    // with the address.
    bool by_address = false;
};

// Turns the half-open range of entries into a flat list of name and address pairs, keeping the
// order of the entries.
std::vector<std::pair<std::string, uint32_t>> expandNames(const NameEntry* begin, const NameEntry* end) {
    std::vector<std::pair<std::string, uint32_t>> names;
    for (const NameEntry* e = begin; e != end; ++e) {
        // A percent sign is what marks a numbered run; without one the entry yields exactly one
        // pair.
        if (std::string(e->format).find('%') == std::string::npos) {
            names.emplace_back(e->format, e->address);
            continue;
        }
        // For the run 0x6800 to 0x6B94 a step of 4 gives 0x394 / 4 + 1 = 230 names. With a step of
        // 1 the names would no longer match their addresses.
        const uint32_t step = e->by_address ? 4 : 1;
        // last is included. The run 0 to 39 at 0x2000 gives 40 registers, the final one at 0x2000
        // + 39 * 4 = 0x209C.
        for (uint32_t n = e->first, address = e->address; n <= e->last; n += step, address += 4) {
            char name[64];
            // The width in the format is a minimum, so "%02u" prints 07, 99 and then 100, which is
            // how the table spells its long families. Names over 63 characters would be cut.
            std::snprintf(name, sizeof name, e->format, n);
            names.emplace_back(name, address);
        }
    }
    return names;
}

// clang-format off
const NameEntry kImx636Names[] = {
    {"roi_ctrl", 0, 0, 0x4}, {"lifo_ctrl", 0, 0, 0xC}, {"lifo_status", 0, 0, 0x10},
    {"Reserved_0014", 0, 0, 0x14}, {"spare0", 0, 0, 0x18}, {"refractory_ctrl", 0, 0, 0x20},
    {"roi_win_ctrl", 0, 0, 0x34}, {"roi_win_start_addr", 0, 0, 0x38}, {"roi_win_end_addr", 0, 0, 0x3C},
    {"dig_pad2_ctrl", 0, 0, 0x44}, {"adc_control", 0, 0, 0x4C}, {"adc_status", 0, 0, 0x50},
    {"adc_misc_ctrl", 0, 0, 0x54}, {"temp_ctrl", 0, 0, 0x5C}, {"iph_mirr_ctrl", 0, 0, 0x74},
    {"gcd_ctrl1", 0, 0, 0x78}, {"reqy_qmon_ctrl", 0, 0, 0x88}, {"reqy_qmon_status", 0, 0, 0x8C},
    {"gcd_shadow_ctrl", 0, 0, 0x90}, {"gcd_shadow_status", 0, 0, 0x94}, {"gcd_shadow_counter", 0, 0, 0x98},
    {"stop_sequence_control", 0, 0, 0xC8}, {"bias/bias_fo", 0, 0, 0x1004}, {"bias/bias_hpf", 0, 0, 0x100C},
    {"bias/bias_diff_on", 0, 0, 0x1010}, {"bias/bias_diff", 0, 0, 0x1014},
    {"bias/bias_diff_off", 0, 0, 0x1018}, {"bias/bias_refr", 0, 0, 0x1020}, {"bias/bgen_ctrl", 0, 0, 0x1100},
    {"roi/td_roi_x%02u", 0, 39, 0x2000}, {"roi/td_roi_y%02u", 0, 22, 0x4000},
    {"erc/Reserved_6000", 0, 0, 0x6000}, {"erc/in_drop_rate_control", 0, 0, 0x6004},
    {"erc/reference_period", 0, 0, 0x6008}, {"erc/td_target_event_rate", 0, 0, 0x600C},
    {"erc/erc_enable", 0, 0, 0x6028}, {"erc/Reserved_602C", 0, 0, 0x602C},
    {"erc/t_dropping_control", 0, 0, 0x6050}, {"erc/h_dropping_control", 0, 0, 0x6060},
    {"erc/v_dropping_control", 0, 0, 0x6070}, {"erc/h_drop_lut_%02u", 0, 7, 0x6080},
    {"erc/v_drop_lut_%02u", 0, 7, 0x60C0}, {"erc/t_drop_lut_%02u", 0, 255, 0x6400},
    {"erc/Reserved_%04X", 0x6800, 0x6B94, 0x6800, true}, {"edf/pipeline_control", 0, 0, 0x7000},
    {"edf/trigger_in", 0, 0, 0x7004}, {"eoi/Reserved_8000", 0, 0, 0x8000}, {"ro/readout_ctrl", 0, 0, 0x9000},
    {"ro/ro_fsm_ctrl", 0, 0, 0x9004}, {"ro/time_base_ctrl", 0, 0, 0x9008}, {"ro/dig_ctrl", 0, 0, 0x900C},
    {"ro/dig_start_pos", 0, 0, 0x9010}, {"ro/dig_end_pos", 0, 0, 0x9014}, {"ro/ro_ctrl", 0, 0, 0x9028},
    {"ro/area_x%u_addr", 0, 4, 0x902C}, {"ro/area_y%u_addr", 0, 4, 0x9040}, {"ro/counter_ctrl", 0, 0, 0x9054},
    {"ro/counter_timer_threshold", 0, 0, 0x9058}, {"ro/digital_mask_pixel_%02u", 0, 63, 0x9100},
    {"ro/area_cnt%02u", 0, 15, 0x9200}, {"ro/evt_vector_cnt_val", 0, 0, 0x9244},
    {"mipi_csi/mipi_control", 0, 0, 0xB000}, {"mipi_csi/mipi_packet_size", 0, 0, 0xB020},
    {"mipi_csi/mipi_packet_timeout", 0, 0, 0xB024}, {"mipi_csi/mipi_frame_period", 0, 0, 0xB028},
    {"mipi_csi/mipi_line_blanking", 0, 0, 0xB02C}, {"mipi_csi/mipi_frame_blanking", 0, 0, 0xB030},
    {"afk/pipeline_control", 0, 0, 0xC000}, {"afk/param", 0, 0, 0xC004}, {"afk/filter_period", 0, 0, 0xC008},
    {"afk/invalidation", 0, 0, 0xC0C0}, {"afk/initialization", 0, 0, 0xC0C4},
    {"afk/shadow_ctrl", 0, 0, 0xC0D4}, {"afk/shadow_timer_threshold", 0, 0, 0xC0D8},
    {"afk/shadow_status", 0, 0, 0xC0DC}, {"afk/total_evt_count", 0, 0, 0xC0E0},
    {"afk/flicker_evt_count", 0, 0, 0xC0E4}, {"afk/vector_evt_count", 0, 0, 0xC0E8},
    {"stc/pipeline_control", 0, 0, 0xD000}, {"stc/stc_param", 0, 0, 0xD004},
    {"stc/trail_param", 0, 0, 0xD008}, {"stc/timestamping", 0, 0, 0xD00C}, {"stc/invalidation", 0, 0, 0xD0C0},
    {"stc/initialization", 0, 0, 0xD0C4}, {"stc/shadow_ctrl", 0, 0, 0xD0D4},
    {"stc/shadow_timer_threshold", 0, 0, 0xD0D8}, {"stc/shadow_status", 0, 0, 0xD0DC},
    {"stc/total_evt_count", 0, 0, 0xD0E0}, {"stc/stc_evt_count", 0, 0, 0xD0E4},
    {"stc/trail_evt_count", 0, 0, 0xD0E8}, {"stc/output_vector_count", 0, 0, 0xD0EC},
    {"slvs/slvs_control", 0, 0, 0xE000}, {"slvs/slvs_packet_size", 0, 0, 0xE020},
    {"slvs/slvs_packet_timeout", 0, 0, 0xE024}, {"slvs/slvs_line_blanking", 0, 0, 0xE02C},
    {"slvs/slvs_frame_blanking", 0, 0, 0xE030}, {"slvs/slvs_phy_logic_ctrl_00", 0, 0, 0xE150},
};
// Looked up by name, so the order of these entries does not have to follow the table, but they
// must expand to 226 names. Pairs such as roi_win_x0 at 0x400 and roi_win_x17 at 0x488 are written
// out singly, because a run always moves one number and 4 bytes at a time.
const NameEntry kGenx320Names[] = {
    {"bias/bias_pr_hv0", 0, 0, 0x1000}, {"bias/bias_fo_hv0", 0, 0, 0x1004},
    {"bias/bias_hpf_lv0", 0, 0, 0x1100}, {"bias/bias_diff_on_lv0", 0, 0, 0x1104},
    {"bias/bias_diff_lv0", 0, 0, 0x1108}, {"bias/bias_diff_off_lv0", 0, 0, 0x110C},
    {"bias/bias_refr_lv0", 0, 0, 0x1114}, {"refractory_ctrl", 0, 0, 0x20}, {"lifo_ctrl", 0, 0, 0x8},
    {"lifo_ton_status", 0, 0, 0x10}, {"iph_mirr_ctrl", 0, 0, 0x74}, {"gcd_ctrl", 0, 0, 0x78},
    {"gcd_ctrl2", 0, 0, 0x7C}, {"gcd_refr_ctrl", 0, 0, 0x80}, {"gcd_shadow_ctrl", 0, 0, 0x90},
    {"gcd_shadow_status", 0, 0, 0x94}, {"gcd_shadow_timer_ctrl", 0, 0, 0x98},
    {"gcd_shadow_cnt%u", 0, 4, 0xC4}, {"adc_control", 0, 0, 0x4C}, {"adc_status1", 0, 0, 0x50},
    {"adc_misc_ctrl", 0, 0, 0x54}, {"temp_ctrl", 0, 0, 0x5C}, {"roi_ctrl", 0, 0, 0x0},
    {"roi_master_ctrl", 0, 0, 0x34}, {"roi_win_x0", 0, 0, 0x400}, {"roi_win_y0", 0, 0, 0x404},
    {"roi_win_x17", 0, 0, 0x488}, {"roi_win_y17", 0, 0, 0x48C}, {"qmon_ctrl", 0, 0, 0x88},
    {"qmon_status", 0, 0, 0x8C}, {"ref_clk_ctrl", 0, 0, 0x200}, {"sys_clk_ctrl", 0, 0, 0x204},
    {"cpu_ss_clk_ctrl", 0, 0, 0x208}, {"rtc_clk_ctrl", 0, 0, 0x20C}, {"evt_icn_clk_ctrl", 0, 0, 0x210},
    {"pll_ctrl", 0, 0, 0x214}, {"sram_pd0", 0, 0, 0xBC}, {"sram_pd1", 0, 0, 0xC0},
    {"roi/td_roi_x%02u", 0, 9, 0x2000}, {"roi/td_roi_y%02u", 0, 9, 0x3000}, {"ro/readout_ctrl", 0, 0, 0x9000},
    {"ro/oor_ctrl", 0, 0, 0x900C}, {"ro/oor_start_pos", 0, 0, 0x9010}, {"ro/oor_end_pos", 0, 0, 0x9014},
    {"ro/ro_lp_ctrl", 0, 0, 0x9028}, {"ro/lp_x%u", 0, 4, 0x902C}, {"ro/lp_y%u", 0, 4, 0x9040},
    {"ro/shadow_ctrl", 0, 0, 0x9054}, {"ro/shadow_timer_threshold", 0, 0, 0x9058},
    {"ro/shadow_status", 0, 0, 0x905C}, {"ro/evt_cd_cnt", 0, 0, 0x9244}, {"ro/evt21_cd_cnt", 0, 0, 0x9248},
    {"ro/line_cd_cnt", 0, 0, 0x924C}, {"ro/time_base_ctrl", 0, 0, 0x9008},
    {"ro/digital_event_mask_ctrl00", 0, 0, 0x9100}, {"ro/digital_event_mask_data00", 0, 0, 0x9104},
    {"ro/digital_event_mask_ctrl15", 0, 0, 0x9178}, {"ro/digital_event_mask_data15", 0, 0, 0x917C},
    {"ro/sw_evt_bypass_msb", 0, 0, 0x9060}, {"ro/sw_evt_bypass_lsb", 0, 0, 0x9064},
    {"ro/sw_evt_bypass_ctrl", 0, 0, 0x9068}, {"nfl/pipeline_control", 0, 0, 0xE000},
    {"nfl/pipeline_status", 0, 0, 0xE004}, {"nfl/reference_period", 0, 0, 0xE008},
    {"nfl/min_pixel_event_threshold_on", 0, 0, 0xE00C}, {"nfl/min_pixel_event_threshold_off", 0, 0, 0xE010},
    {"nfl/max_pixel_event_threshold_off", 0, 0, 0xE014}, {"nfl/max_pixel_event_threshold_on", 0, 0, 0xE018},
    {"nfl/insert_drop_monitoring", 0, 0, 0xE01C}, {"nfl/pixel_events_in_window", 0, 0, 0xE020},
    {"afk/pipeline_control", 0, 0, 0xC000}, {"afk/pipeline_status", 0, 0, 0xC004},
    {"afk/afk_param", 0, 0, 0xC008}, {"afk/filter_period", 0, 0, 0xC00C}, {"afk/invalidation", 0, 0, 0xC0C0},
    {"afk/initialisation", 0, 0, 0xC0C4}, {"afk/shadow_ctrl", 0, 0, 0xC0D4},
    {"afk/shadow_timer_threshold", 0, 0, 0xC0D8}, {"afk/shadow_status", 0, 0, 0xC0DC},
    {"afk/total_evt_cnt", 0, 0, 0xC0E0}, {"afk/flicker_evt_cnt", 0, 0, 0xC0E4},
    {"afk/output_vector_cnt", 0, 0, 0xC0E8}, {"afk/perf_ctrl", 0, 0, 0xC0EC},
    {"stc/pipeline_control", 0, 0, 0xD000}, {"stc/stc_param", 0, 0, 0xD004},
    {"stc/trail_param", 0, 0, 0xD008}, {"stc/timestamping", 0, 0, 0xD00C}, {"stc/invalidation", 0, 0, 0xD0C0},
    {"stc/initialization", 0, 0, 0xD0C4}, {"stc/shadow_ctrl", 0, 0, 0xD0D4},
    {"stc/shadow_timer_threshold", 0, 0, 0xD0D8}, {"stc/shadow_status", 0, 0, 0xD0DC},
    {"stc/total_evt_count", 0, 0, 0xD0E0}, {"stc/stc_evt_count", 0, 0, 0xD0E4},
    {"stc/trail_evt_count", 0, 0, 0xD0E8}, {"stc/output_vector_count", 0, 0, 0xD0EC},
    {"ehc/pipeline_control", 0, 0, 0x4000}, {"ehc/pipeline_status", 0, 0, 0x4004},
    {"ehc/ehc_control", 0, 0, 0x4040}, {"ehc/bits_splitting", 0, 0, 0x4044},
    {"ehc/integration_period", 0, 0, 0x4048}, {"ehc/event_rate_threshold", 0, 0, 0x404C},
    {"ehc/initialisation", 0, 0, 0x4100}, {"ehc/flags", 0, 0, 0x4110}, {"ehc/irq_control", 0, 0, 0x4114},
    {"ehc/wake_up_period", 0, 0, 0x4118}, {"ehc/chicken0_bits", 0, 0, 0x41C0},
    {"edf/pipeline_control", 0, 0, 0x7000}, {"edf/pipeline_status", 0, 0, 0x7004},
    {"edf/control", 0, 0, 0x7044}, {"edf/event_injection", 0, 0, 0x7048},
    {"edf/output_interface_control", 0, 0, 0x704C}, {"edf/external_output_adapter", 0, 0, 0x7100},
    {"erc/pipeline_control", 0, 0, 0x6000}, {"erc/pipeline_status", 0, 0, 0x6004},
    {"erc/pipeline_flush", 0, 0, 0x6010}, {"erc/ahvt_dropping_control", 0, 0, 0x6014},
    {"erc/ref_period_flavor", 0, 0, 0x6020}, {"erc/delay_fifo_non_td_rsvd_area", 0, 0, 0x6024},
    {"erc/delay_fifo_size", 0, 0, 0x6028}, {"erc/td_target_event_count", 0, 0, 0x602C},
    {"erc/interest_level", 0, 0, 0x6030}, {"erc/monitoring_event_control", 0, 0, 0x6034},
    {"erc/irq_pending", 0, 0, 0x6038}, {"erc/irq_status", 0, 0, 0x603C}, {"erc/irq_mask", 0, 0, 0x6040},
    {"erc/irq_df_non_td_drop_cnt", 0, 0, 0x6044}, {"erc/irq_df_td_drop_cnt", 0, 0, 0x6048},
    {"erc/shadow_ctrl", 0, 0, 0x604C}, {"erc/shadow_timer_threshold", 0, 0, 0x6050},
    {"erc/shadow_status", 0, 0, 0x6054}, {"erc/stat_in_td_event_count", 0, 0, 0x6058},
    {"erc/stat_erc_td_event_count", 0, 0, 0x605C}, {"erc/stat_df_td_event_drop_count", 0, 0, 0x6060},
    {"erc/stat_df_non_td_event_drop_count", 0, 0, 0x6064},
    {"erc/stat_alldrop_td_event_drop_count", 0, 0, 0x6068},
    {"erc/stat_hdrop_td_event_drop_count", 0, 0, 0x606C},
    {"erc/stat_vdrop_td_event_drop_count", 0, 0, 0x6070},
    {"erc/stat_tdrop_td_event_drop_count", 0, 0, 0x6074}, {"erc/stat_other_drop_15_0", 0, 0, 0x6078},
    {"erc/stat_other_drop_31_16", 0, 0, 0x607C}, {"erc/snap_first_last_module_tag", 0, 0, 0x6080},
    {"erc/snap_avg_drop_rate", 0, 0, 0x6084}, {"erc/sram_power_down", 0, 0, 0x6090},
    {"erc/sram_read_write_cycle_timing", 0, 0, 0x6094}, {"erc/intlvl_read_bank_sel", 0, 0, 0x6098},
    {"erc/end_of_period_cycles_per_us", 0, 0, 0x609C}, {"erc/delay_fifo_flush_and_bypass", 0, 0, 0x60A0},
    {"erc/timestamp_from_th_td_only", 0, 0, 0x60A4}, {"erc/manual_td_avg_drop_rate", 0, 0, 0x60A8},
    {"erc/manual_td_evt_drop_rate", 0, 0, 0x60AC}, {"erc/force_immediate_change", 0, 0, 0x60B0},
    {"erc/reset_tdrop_counter_on_mtag_first", 0, 0, 0x60B4},
    {"erc/delay_fifo_bypass_wo_back_pressure", 0, 0, 0x60B8}, {"erc/nice_to_have", 0, 0, 0x60BC},
    {"cpi/pipeline_control", 0, 0, 0x8000}, {"cpi/pipeline_status", 0, 0, 0x8004},
    {"cpi/packet_size_control", 0, 0, 0x8008}, {"cpi/packet_time_control", 0, 0, 0x800C},
    {"cpi/frame_size_control", 0, 0, 0x8010}, {"cpi/frame_time_control", 0, 0, 0x8014},
    {"cpi/output_if_control", 0, 0, 0x8018}, {"cpi/pkt_self_test", 0, 0, 0x801C},
    {"cpi/pkt_self_test_data", 0, 0, 0x8020}, {"mipi_csi/csi_ctrl", 0, 0, 0xB000},
    {"mipi_csi/cpu_ctrl", 0, 0, 0xB004}, {"mipi_csi/lane_ctrl", 0, 0, 0xB008},
    {"mipi_csi/clk_ctrl", 0, 0, 0xB00C}, {"mipi_csi/frame_ctrl", 0, 0, 0xB010},
    {"mipi_csi/frame_cfg", 0, 0, 0xB014}, {"mipi_csi/frame_sync", 0, 0, 0xB018},
    {"mipi_csi/mid", 0, 0, 0xB01C}, {"mipi_csi/bl_line", 0, 0, 0xB020}, {"mipi_csi/bl_frame", 0, 0, 0xB024},
    {"mipi_csi/bl_frame_start", 0, 0, 0xB028}, {"mipi_csi/bl_frame_end", 0, 0, 0xB02C},
    {"mipi_csi/power", 0, 0, 0xB030}, {"mipi_csi/cl_ctrl", 0, 0, 0xB034}, {"mipi_csi/dl_ctrl", 0, 0, 0xB038},
    {"mipi_csi/ulps_ctrl", 0, 0, 0xB03C}, {"mipi_csi/cpu_data", 0, 0, 0xB040},
    {"mipi_csi/cpu_cmd", 0, 0, 0xB044}, {"mipi_csi/cpu_cfg", 0, 0, 0xB048},
    {"mipi_csi/irq_mask", 0, 0, 0xB060}, {"mipi_csi/irq_pending", 0, 0, 0xB064},
    {"mipi_csi/irq_status", 0, 0, 0xB068}, {"mipi_csi/gpio_ctrl", 0, 0, 0xB06C},
    {"mipi_csi/stat_ctrl", 0, 0, 0xB080}, {"mipi_csi/stat_frame_cnt", 0, 0, 0xB084},
    {"mipi_csi/stat_byte_cnt", 0, 0, 0xB088}, {"mipi_csi/stat_pad_cnt", 0, 0, 0xB08C},
    {"mipi_csi/stat_pkt_cnt", 0, 0, 0xB090}, {"mipi_csi/stat_inc_pkt_cnt", 0, 0, 0xB094},
    {"mipi_csi/stat_frame_period", 0, 0, 0xB098}, {"mipi_csi/spg_cfg", 0, 0, 0xB0C0},
    {"mipi_csi/spg_data", 0, 0, 0xB0C4},
};
// clang-format on

// The fields the drivers and the Biases tools name.
struct ListedField {
    // Full register name including its group, exactly as it appears in the table.
    const char* reg;
    const char* field;
    // Lowest bit, length in bits, and the reset value of the field itself, not shifted to its
    // place in the register.
    uint32_t start, len, reset;
};

// Checked with every_field_listed set, so a register named here needs a row for each of its
// fields, reserved ones included. Resets are per field: those of dig_pad2_ctrl combine as 0xCCF <<
// 20 | 0xF << 16 | 0xFCCF = 0xCCFFFCCF.
const ListedField kImx636DriverFields[] = {
    {"lifo_ctrl", "lifo_en", 0, 1, 0},
    {"lifo_ctrl", "lifo_out_en", 1, 1, 0},
    {"lifo_ctrl", "lifo_cnt_en", 2, 1, 0},
    {"lifo_ctrl", "Reserved_31_3", 3, 29, 0},
    {"dig_pad2_ctrl", "Reserved_15_0", 0, 16, 0xFCCF},
    {"dig_pad2_ctrl", "pad_sync", 16, 4, 0xF},
    {"dig_pad2_ctrl", "Reserved_31_20", 20, 12, 0xCCF},
    {"adc_control", "adc_en", 0, 1, 0},
    {"adc_control", "adc_clk_en", 1, 1, 0},
    {"adc_control", "adc_start", 2, 1, 0},
    {"adc_control", "Reserved_31_3", 3, 29, 0xEC8},
    {"adc_misc_ctrl", "Reserved_0", 0, 1, 0},
    {"adc_misc_ctrl", "adc_buf_cal_en", 1, 1, 0},
    {"adc_misc_ctrl", "Reserved_9_2", 2, 8, 0x84},
    {"adc_misc_ctrl", "adc_rng", 10, 2, 0},
    {"adc_misc_ctrl", "adc_temp", 12, 1, 0},
    {"adc_misc_ctrl", "Reserved_14_13", 13, 2, 0},
    {"temp_ctrl", "temp_buf_cal_en", 0, 1, 0},
    {"temp_ctrl", "temp_buf_en", 1, 1, 0},
    {"temp_ctrl", "Reserved_31_2", 2, 30, 0x20},
    {"iph_mirr_ctrl", "iph_mirr_en", 0, 1, 0},
    {"iph_mirr_ctrl", "iph_mirr_amp_en", 1, 1, 1},
    {"iph_mirr_ctrl", "Reserved_31_2", 2, 30, 0},
    {"ro/time_base_ctrl", "time_base_enable", 0, 1, 0},
    {"ro/time_base_ctrl", "time_base_mode", 1, 1, 0},
    {"ro/time_base_ctrl", "external_mode", 2, 1, 0},
    {"ro/time_base_ctrl", "external_mode_enable", 3, 1, 0},
    {"ro/time_base_ctrl", "Reserved_10_4", 4, 7, 0x64},
};
// Also a complete list for each register it names. This table leaves unused bits without a field:
// adc_misc_ctrl has nothing between bits 1 and 15, and ro/time_base_ctrl nothing at bits 12 to 15.
const ListedField kGenx320DriverFields[] = {
    {"lifo_ctrl", "lifo_en", 0, 1, 0},
    {"adc_control", "adc_en", 0, 1, 0},
    {"adc_control", "adc_clk_en", 1, 1, 0},
    {"adc_control", "adc_start", 2, 1, 0},
    {"adc_control", "adc_clk_div", 4, 16, 0x4E2},
    {"adc_misc_ctrl", "adc_buf_cal_en", 0, 1, 0},
    {"adc_misc_ctrl", "adc_cmp_cal_en", 1, 1, 0},
    {"adc_misc_ctrl", "adc_rng", 15, 2, 0},
    {"adc_misc_ctrl", "adc_temp", 17, 1, 0},
    {"temp_ctrl", "temp_buf_en", 0, 1, 0},
    {"temp_ctrl", "temp_buf_cal_en", 1, 1, 0},
    {"iph_mirr_ctrl", "iph_mirr_en", 0, 1, 0},
    {"ro/time_base_ctrl", "time_base_enable", 0, 1, 0},
    {"ro/time_base_ctrl", "time_base_mode", 1, 1, 0},
    {"ro/time_base_ctrl", "external_mode", 2, 1, 0},
    {"ro/time_base_ctrl", "external_mode_enable", 3, 1, 0},
    {"ro/time_base_ctrl", "us_counter_max", 4, 7, 0x32},
    {"ro/time_base_ctrl", "th_every_64us_en", 11, 1, 0},
    {"ro/time_base_ctrl", "time_base_srst", 16, 1, 0},
};
// Complete lists as well. Six of the registers share one layout: an 8-bit value, 20 reserved bits
// and a transfer bit at 28. The reserved part has a non-zero reset that differs between registers;
// for bias_diff the whole word is 0x1A150 << 8 | 0x4D = 0x1A1504D.
const ListedField kImx636BiasFields[] = {
    {"bias/bias_fo", "idac_ctl", 0, 8, 0},
    {"bias/bias_fo", "Reserved_27_8", 8, 20, 0x3A1E8},
    {"bias/bias_fo", "single_transfer", 28, 1, 0},
    {"bias/bias_hpf", "idac_ctl", 0, 8, 0},
    {"bias/bias_hpf", "Reserved_27_8", 8, 20, 0x3A1FF},
    {"bias/bias_hpf", "single_transfer", 28, 1, 0},
    {"bias/bias_diff_on", "idac_ctl", 0, 8, 0},
    {"bias/bias_diff_on", "Reserved_27_8", 8, 20, 0x1A163},
    {"bias/bias_diff_on", "single_transfer", 28, 1, 0},
    {"bias/bias_diff", "idac_ctl", 0, 8, 0x4D},
    {"bias/bias_diff", "Reserved_27_8", 8, 20, 0x1A150},
    {"bias/bias_diff", "single_transfer", 28, 1, 0},
    {"bias/bias_diff_off", "idac_ctl", 0, 8, 0},
    {"bias/bias_diff_off", "Reserved_27_8", 8, 20, 0x1A137},
    {"bias/bias_diff_off", "single_transfer", 28, 1, 0},
    {"bias/bias_refr", "idac_ctl", 0, 8, 0x14},
    {"bias/bias_refr", "Reserved_27_8", 8, 20, 0x38296},
    {"bias/bias_refr", "single_transfer", 28, 1, 0},
    {"bias/bgen_ctrl", "burst_transfer", 0, 1, 0},
    {"bias/bgen_ctrl", "Reserved_2_1", 1, 2, 0},
};

// The whole board table, record by record, in the order kind, name, first, second, third. The last
// three registers have no fields, which is allowed here.
const RegisterInfo kBoardRows[] = {
    {RegisterInfo::Register, "aps_ctrl", 0x5000, 0, 0},
    {RegisterInfo::Field, "aps_en", 0, 1, 0},
    {RegisterInfo::Register, "aps_exposure", 0x5001, 0, 0},
    {RegisterInfo::Field, "aps_auto_exposure_en", 0, 1, 1},
    {RegisterInfo::Register, "aps_shutter", 0x5002, 0, 0},
    {RegisterInfo::Field, "aps_shutter_sweep_time", 0, 20, 102},
    {RegisterInfo::Register, "aps_white_balance", 0x5003, 0, 0},
    {RegisterInfo::Field, "aps_auto_white_balance_en", 0, 1, 1},
    {RegisterInfo::Register, "aps_blk_level", 0x5004, 0, 0},
    {RegisterInfo::Field, "aps_blk_level_offset", 0, 10, 50},
    {RegisterInfo::Register, "aps_auto_gain", 0x5005, 0, 0},
    {RegisterInfo::Field, "aps_auto_gain_en", 0, 1, 1},
    {RegisterInfo::Register, "aps_gain_control", 0x5006, 0, 0},
    {RegisterInfo::Field, "aps_gain_pgc", 0, 8, 0},
    {RegisterInfo::Register, "firmware_version", 0x6000, 0, 0},
    {RegisterInfo::Register, "usb_serialnumber", 0x6001, 0, 0},
    {RegisterInfo::Register, "camera_reset", 0x6002, 0, 0},
};

// ---------------------------------------------------------------------------------------------

class RegisterTables : public ::testing::TestWithParam<Table> {};

// Totals after nesting must match both the expected figures and the library's own record count.
TEST_P(RegisterTables, CountsAndRecordLayout) {
    const Table& t = GetParam();
    const auto regs = parse(t);
    // Fatal, because the next line reads the first record and an empty table has none.
    ASSERT_FALSE(regs.empty());
    EXPECT_EQ(t.records[0].kind, uint32_t{RegisterInfo::Register}) << "a table begins with a register";
    size_t fields = 0, aliases = 0;
    for (const auto& r : regs) {
        // Counts what parse() managed to attach, not the raw records, so a misplaced record shows
        // up as a shortfall.
        fields += r.fields.size();
        for (const auto& f : r.fields) aliases += f.aliases.size();
    }
    EXPECT_EQ(regs.size(), t.registers);
    EXPECT_EQ(fields, t.fields);
    EXPECT_EQ(aliases, t.aliases);
    // Ties the nested view back to the flat one. If parse() skipped a record, the sum falls below
    // the table's count.
    EXPECT_EQ(regs.size() + fields + aliases, t.count);
}

// Bit arithmetic on each field, together with uniqueness at three levels: registers within a
// table, fields within a register and aliases within a field.
TEST_P(RegisterTables, FieldsFitTheirRegisterAndNamesAreUnique) {
    const Table& t = GetParam();
    std::set<std::string> reg_names;
    std::set<uint32_t> addresses;
    // The temporary vector lives until the loop ends, and the records it points to are static.
    for (const auto& r : parse(t)) {
        const uint32_t address = r.record->first;
        // insert() reports false in second when the key is already there, which makes each set a
        // duplicate check.
        EXPECT_TRUE(reg_names.insert(r.name()).second) << "duplicate register " << r.name();
        EXPECT_TRUE(addresses.insert(address).second) << "duplicate address of " << r.name();
        if (t.sensor) {
            EXPECT_EQ(address % 4, 0u) << r.name();
        }
        // Collects the bits claimed so far in this register. It is 64 bits wide to match the mask
        // arithmetic below.
        uint64_t used = 0;
        // Started afresh for each register, because names such as idac_ctl recur in many of them.
        std::set<std::string> field_names;
        for (const auto& f : r.fields) {
            const RegisterInfo& fr = *f.record;
            const std::string where = r.name() + "." + fr.name;
            EXPECT_TRUE(field_names.insert(fr.name).second) << "duplicate field " << where;
            // Fatal, as are the bounds on the next line, because the shifts below depend on them:
            // a length of 64 or more would make the shift undefined.
            ASSERT_GE(fr.second, 1u) << where;
            // The sum is formed in 64 bits so that a very large start plus length cannot wrap
            // round to a small number and pass.
            ASSERT_LE(uint64_t{fr.first} + fr.second, 32u) << where << " leaves bits 0..31";
            // A field at bit 16 with length 4 gives (16 - 1) << 16 = 0xF0000. The 64-bit one
            // matters for a full 32-bit field, since shifting a 32-bit value by 32 is undefined.
            const uint64_t mask = ((uint64_t{1} << fr.second) - 1) << fr.first;
            // Bits without a field are accepted; what must not happen is two fields sharing one.
            EXPECT_EQ(used & mask, 0u) << where << " overlaps another field";
            used |= mask;
            // Anything left after shifting out the field's length means the value is too large. A
            // 7-bit field accepts 0x32 but would reject 0x80. Widening keeps a shift by 32 valid.
            EXPECT_EQ(uint64_t{fr.third} >> fr.second, 0u) << where << " reset value does not fit";
            // Per field, since the same alias names are reused from one field to the next.
            std::set<std::string> alias_names;
            for (const RegisterInfo* a : f.aliases) {
                EXPECT_TRUE(alias_names.insert(a->name).second)
                    << "duplicate alias " << where << "." << a->name;
                // An alias is a value for its field, so it obeys the same limit as the reset:
                // 0xFFFF fits a 16-bit field, 0xFFFFFFFF does not.
                EXPECT_EQ(uint64_t{a->first} >> fr.second, 0u) << where << "." << a->name << " does not fit";
            }
        }
    }
}

// The controller's map holds exactly the table: every name resolves to its record's values.
TEST_P(RegisterTables, ControllerResolvesEveryName) {
    const Table& t = GetParam();
    // The first argument is null, which is enough here because the test does nothing but look
    // names up in the map built from the table.
    const RegisterController controller(nullptr, t.records, t.count, t.prefix);
    const RegisterMap& map = controller.getRegisterMap();
    const auto regs = parse(t);
    // Equal sizes plus a successful lookup of each name below mean the map has neither missing nor
    // extra registers.
    EXPECT_EQ(map.get_registers().size(), regs.size());
    for (const auto& r : regs) {
        // A name the map lacks throws, which ends the test as a failure, so no separate existence
        // check is needed.
        const Register& reg = map[r.name()];
        EXPECT_EQ(reg.get_address(), r.record->first) << r.name();
        // The same reasoning one level down: equal field counts and each field found by name rule
        // out extras.
        EXPECT_EQ(reg.get_fields().size(), r.fields.size()) << r.name();
        for (const auto& f : r.fields) {
            const Register::Field& field = reg[f.record->name];
            EXPECT_EQ(field.get_start(), f.record->first) << r.name() << "." << f.record->name;
            EXPECT_EQ(field.get_len(), f.record->second) << r.name() << "." << f.record->name;
            EXPECT_EQ(field.get_default_value(), f.record->third) << r.name() << "." << f.record->name;
            EXPECT_EQ(field.get_aliases().size(), f.aliases.size());
            // at() throws for an absent alias, where operator[] could not be used on a const map;
            // the size check before it rules out surplus ones.
            for (const RegisterInfo* a : f.aliases) EXPECT_EQ(field.get_aliases().at(a->name), a->first);
        }
    }
}

// Runs each TEST_P above once per table. The lambda supplies the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(AllTables, RegisterTables, ::testing::Values(kImx636, kGenx320, kBoard),
                         [](const auto& info) {
                             std::string name = info.param.label;
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "fusion board" becomes "fusion_board".
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

// Looks up each listed row in the parsed registers and compares start, length and reset. The list
// is the half-open range from begin to end. A fatal failure here returns from this helper alone;
// the calling test carries on with its next statement.
void expectListedFields(const std::vector<TableRegister>& regs, const ListedField* begin,
                        const ListedField* end, bool every_field_listed) {
    // Counts rows per register while the rows are checked, for the completeness test at the end.
    std::map<std::string, size_t> listed_per_register;
    for (const ListedField* l = begin; l != end; ++l) {
        ++listed_per_register[l->reg];
        const TableRegister* reg = nullptr;
        for (const auto& r : regs)
            if (r.name() == l->reg) reg = &r;
        // The pointer is used right after this, so a missing register has to stop the helper; the
        // same goes for the field below.
        ASSERT_NE(reg, nullptr) << l->reg;
        const TableField* f = reg->field(l->field);
        ASSERT_NE(f, nullptr) << l->reg << "." << l->field;
        EXPECT_EQ(f->record->first, l->start) << l->reg << "." << l->field;
        EXPECT_EQ(f->record->second, l->len) << l->reg << "." << l->field;
        EXPECT_EQ(f->record->third, l->reset) << l->reg << "." << l->field;
    }
    // With false, the listed fields must exist and match, but a register may have others.
    if (!every_field_listed) return;
    // Comparing counts is enough, because each listed field has already been found: five distinct
    // rows for a register with five fields leave none unlisted. A row entered twice would upset
    // the count.
    for (const auto& [name, n] : listed_per_register)
        for (const auto& r : regs)
            if (r.name() == name) {
                EXPECT_EQ(r.fields.size(), n) << name << " has fields that are not listed";
            }
}

// Stricter than the GenX320 counterpart: names and addresses are compared position by position, so
// moving a register within the table fails.
TEST(Imx636RegisterTable, RegisterNamesAddressesAndGroupsInOrder) {
    const auto regs = parse(kImx636);
    const auto names = expandNames(std::begin(kImx636Names), std::end(kImx636Names));
    // Must be fatal, as the loop indexes both vectors with the same counter.
    ASSERT_EQ(regs.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(regs[i].name(), names[i].first) << "register " << i;
        EXPECT_EQ(regs[i].record->first, names[i].second) << names[i].first;
    }
    // The counts add up to 742. Comparing runs instead of totals also requires each group to be in
    // one piece and the groups to come in this order. The 511 in "erc/" are 9 single registers,
    // 272 lookup registers and 230 reserved ones.
    const std::vector<std::pair<std::string, int>> groups{
        {"", 22},     {"bias/", 7},     {"roi/", 63}, {"erc/", 511}, {"edf/", 2}, {"eoi/", 1},
        {"ro/", 100}, {"mipi_csi/", 6}, {"afk/", 11}, {"stc/", 13},  {"slvs/", 6}};
    EXPECT_EQ(groupRuns(regs), groups);
}

// A reserved field is named after its bits, high bit first, and a reserved register after its
// address, so each name can be checked against the numbers in its own record.
TEST(Imx636RegisterTable, ReservedFieldsAndRegistersFollowTheNamingRules) {
    const auto regs = parse(kImx636);
    // The second number is optional: "Reserved_31_0" is a range, "Reserved_0" a single bit.
    const std::regex range("Reserved_(\\d+)(?:_(\\d+))?");
    size_t reserved_fields = 0, reserved_regs = 0;
    for (const auto& r : regs) {
        // Each register in this table has a field, if only a reserved one; the GenX320 table does
        // not follow that rule.
        EXPECT_GE(r.fields.size(), 1u) << r.name();
        EXPECT_LE(r.fields.size(), 11u) << r.name();
        // Cuts off the group so that "erc/Reserved_6000" and "Reserved_0014" can be treated alike.
        const std::string bare = r.name().substr(groupOf(r.name()).size());
        if (bare.rfind("Reserved_", 0) == 0) {
            ++reserved_regs;
            char expected[16];
            // Four upper-case hex digits padded with zeros: address 0x14 has to be called
            // Reserved_0014.
            std::snprintf(expected, sizeof expected, "Reserved_%04X", r.record->first);
            EXPECT_EQ(bare, expected);
        }
        for (const auto& f : r.fields) {
            if (!isReserved(f)) continue;
            // Counted ahead of the exception below, so that field is part of the total of 1005.
            ++reserved_fields;
            // The match refers to the characters of the name in the static table, so it stays
            // valid; matching a temporary string would leave it dangling.
            std::cmatch m;
            ASSERT_TRUE(std::regex_match(f.record->name, m, range)) << r.name() << "." << f.record->name;
            const uint32_t hi = std::stoul(m[1]);
            // A single number stands for both ends. "Reserved_0" gives high 0, low 0 and so length
            // 1, while "Reserved_31_3" gives start 3 and length 31 - 3 + 1 = 29.
            const uint32_t lo = m[2].matched ? std::stoul(m[2]) : hi;
            // By its name this field would start at bit 16 with length 16. The exception is tied
            // to the register as well, so a field of the same name elsewhere is still held to the
            // rule.
            if (r.name() == "reqy_qmon_ctrl" && std::string(f.record->name) == "Reserved_31_16") {
                EXPECT_EQ(f.record->first, 20u);  // the one field not named after its bits
                EXPECT_EQ(f.record->second, 12u);
                continue;
            }
            EXPECT_EQ(f.record->first, lo) << r.name() << "." << f.record->name;
            EXPECT_EQ(f.record->second, hi - lo + 1) << r.name() << "." << f.record->name;
        }
    }
    EXPECT_EQ(reserved_fields, 1005u);
    // The 230 from the long run at 0x6800 plus four others: Reserved_0014, erc/Reserved_6000,
    // erc/Reserved_602C and eoi/Reserved_8000.
    EXPECT_EQ(reserved_regs, 234u);

    size_t erc_reserved = 0;
    for (const auto& r : regs) {
        // The address limit leaves out the two reserved registers at 0x6000 and 0x602C, which are
        // not part of the long run.
        if (r.name().rfind("erc/Reserved_", 0) != 0 || r.record->first < 0x6800) continue;
        ++erc_reserved;
        // Exactly four, and fatal because the loop below indexes them. Each covers the low six
        // bits of one byte, so the top two bits of each byte have no field.
        ASSERT_EQ(r.fields.size(), 4u) << r.name();
        const char* expected[] = {"Reserved_5_0", "Reserved_13_8", "Reserved_21_16", "Reserved_29_24"};
        for (int k = 0; k < 4; ++k) EXPECT_STREQ(r.fields[k].record->name, expected[k]) << r.name();
    }
    EXPECT_EQ(erc_reserved, 230u);
}

// Samples the numbering at the ends of each family and where the number gains a digit; the two
// shorter families are checked in full.
TEST(Imx636RegisterTable, NumberedFamilies) {
    const auto regs = parse(kImx636);
    std::map<std::string, const TableRegister*> by_name;
    // The pointers refer to elements of regs, which is const and outlives the map.
    for (const auto& r : regs) by_name[r.name()] = &r;
    auto fieldsOf = [&](const std::string& reg) {
        // Reduces a register to name, start and length per field, in table order, so one
        // comparison covers the whole layout. An unknown register name throws from at() and fails
        // the test.
        std::vector<std::tuple<std::string, uint32_t, uint32_t>> out;
        for (const auto& f : by_name.at(reg)->fields)
            out.emplace_back(f.record->name, f.record->first, f.record->second);
        return out;
    };
    using Fields = std::vector<std::tuple<std::string, uint32_t, uint32_t>>;
    // Register N holds entries 2N and 2N + 1, one in each half word. Entry numbers have three
    // digits even though the register number starts with two.
    EXPECT_EQ(fieldsOf("erc/t_drop_lut_00"), (Fields{{"tlut000", 0, 9}, {"tlut001", 16, 9}}));
    EXPECT_EQ(fieldsOf("erc/t_drop_lut_99"), (Fields{{"tlut198", 0, 9}, {"tlut199", 16, 9}}));
    // Here the register number grows from two digits to three, 99 to 100, while the entries simply
    // go on from 199 to 200.
    EXPECT_EQ(fieldsOf("erc/t_drop_lut_100"), (Fields{{"tlut200", 0, 9}, {"tlut201", 16, 9}}));
    EXPECT_EQ(fieldsOf("erc/t_drop_lut_255"), (Fields{{"tlut510", 0, 9}, {"tlut511", 16, 9}}));
    // Four entries per register, one per byte: register N starts at entry 4N, so register 07 holds
    // 28 to 31.
    EXPECT_EQ(fieldsOf("erc/h_drop_lut_00"),
              (Fields{{"hlut00", 0, 5}, {"hlut01", 8, 5}, {"hlut02", 16, 5}, {"hlut03", 24, 5}}));
    EXPECT_EQ(fieldsOf("erc/v_drop_lut_07"),
              (Fields{{"vlut28", 0, 5}, {"vlut29", 8, 5}, {"vlut30", 16, 5}, {"vlut31", 24, 5}}));
    for (int i = 0; i < 64; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "ro/digital_mask_pixel_%02d", i);
        // x takes bits 0 to 10 and y bits 16 to 26, with the valid flag alone in the top bit.
        EXPECT_EQ(fieldsOf(name), (Fields{{"x", 0, 11}, {"y", 16, 11}, {"valid", 31, 1}})) << name;
    }
    for (int i = 0; i < 16; ++i) {
        char reg[32], field[32];
        std::snprintf(reg, sizeof reg, "ro/area_cnt%02d", i);
        std::snprintf(field, sizeof field, "area_cnt_val_%02d", i);
        // The number appears in the field name as well as in the register name, and both must
        // agree.
        EXPECT_EQ(fieldsOf(reg), (Fields{{field, 0, 32}}));
    }
    EXPECT_EQ(fieldsOf("Reserved_0014"), (Fields{{"Reserved_31_0", 0, 32}}));
    // The single field spans the whole register, so its reset value is the reset value of the full
    // word.
    EXPECT_EQ(by_name.at("Reserved_0014")->fields[0].record->third, 0xA0401806u);
}

// Goes through each field of the table: the "effective" fields of the roi/td_roi_ registers must
// have their two aliases, and any other field must have none.
TEST(Imx636RegisterTable, RegionOfInterestMasksCarryTheOnlyAliases) {
    size_t effective = 0;
    for (const auto& r : parse(kImx636)) {
        const bool roi = r.name().rfind("roi/td_roi_", 0) == 0;
        for (const auto& f : r.fields) {
            // Both conditions count, so a field called "effective" in some other register would be
            // required to have no aliases.
            const bool is_effective = roi && std::string(f.record->name) == "effective";
            if (!is_effective) {
                EXPECT_TRUE(f.aliases.empty()) << r.name() << "." << f.record->name;
                continue;
            }
            ++effective;
            // The last y register is half used. The x registers give 40 * 32 = 1280 mask bits and
            // the y registers 22 * 32 + 16 = 720.
            const uint32_t width = r.name() == "roi/td_roi_y22" ? 16 : 32;
            EXPECT_EQ(f.record->first, 0u);
            EXPECT_EQ(f.record->second, width) << r.name();
            EXPECT_EQ(f.record->third, 0u);
            // Fatal because the two aliases are read by index next; their order, enable before
            // disable, is part of the check.
            ASSERT_EQ(f.aliases.size(), 2u);
            EXPECT_STREQ(f.aliases[0]->name, "enable");
            EXPECT_EQ(f.aliases[0]->first, 0u);
            EXPECT_STREQ(f.aliases[1]->name, "disable");
            // Disabling means all ones over the field's own width, so the 16-bit field needs
            // 0xFFFF; the 32-bit value would not fit in it.
            EXPECT_EQ(f.aliases[1]->first, width == 32 ? 0xFFFFFFFFu : 0xFFFFu) << r.name();
        }
        if (r.name() == "roi/td_roi_y22") {
            // The mask field first, then six reserved fields for the upper half.
            ASSERT_EQ(r.fields.size(), 7u);
            for (size_t k = 1; k < 7; ++k) EXPECT_TRUE(isReserved(r.fields[k]));
        } else if (roi) {
            EXPECT_EQ(r.fields.size(), 1u) << r.name();
        }
    }
    // 40 x registers plus 23 y registers. Without this total the test would pass if the names
    // changed and no field matched.
    EXPECT_EQ(effective, 63u);
}

TEST(Imx636RegisterTable, FieldsTheDriversAndBiasToolsName) {
    const auto regs = parse(kImx636);
    expectListedFields(regs, std::begin(kImx636DriverFields), std::end(kImx636DriverFields), true);
    expectListedFields(regs, std::begin(kImx636BiasFields), std::end(kImx636BiasFields), true);
}

// Fields named by the register sequences' masked writes.
TEST(RegisterTables, MaskedWritesCoverNamedFields) {
    const RegisterController imx(nullptr, imx636RegisterTable, imx636RegisterTableCount,
                                 imx636RegisterPrefix);
    // Mask 0x400 means a one-bit field at bit 10.
    EXPECT_EQ(imx.getRegisterMap()["roi_ctrl"]["px_td_rstn"].get_mask(), 0x400u);
    EXPECT_EQ(imx.getRegisterMap()["ro/time_base_ctrl"]["time_base_enable"].get_mask(), 0x1u);
    const RegisterController genx(nullptr, genx320RegisterTable, genx320RegisterTableCount,
                                  genx320RegisterPrefix);
    // A reference into the map owned by genx, so the controller has to stay alive for as long as
    // it is used.
    const Register& roi_ctrl = genx.getRegisterMap()["roi_ctrl"];
    EXPECT_EQ(roi_ctrl["roi_td_en"].get_mask(), 0x400u);
    uint32_t covered = 0;
    // Keeps just bits 1 and 10 of each field's mask. roi_td_en accounts for 0x400, so some other
    // field has to supply 0x2; its name is left open.
    for (const auto& [name, field] : roi_ctrl.get_fields()) covered |= field.get_mask() & 0x402u;
    EXPECT_EQ(covered, 0x402u);
    EXPECT_EQ(genx.getRegisterMap()["mipi_csi/csi_ctrl"]["enable"].get_mask(), 0x1u);
}

// Checks by name and not by position, so registers may move within the table as long as names,
// addresses and group totals hold.
TEST(Genx320RegisterTable, RegisterNamesAddressesAndGroups) {
    const auto regs = parse(kGenx320);
    const auto names = expandNames(std::begin(kGenx320Names), std::end(kGenx320Names));
    ASSERT_EQ(names.size(), 226u);
    std::map<std::string, uint32_t> in_table;
    for (const auto& r : regs) in_table[r.name()] = r.record->first;
    for (const auto& [name, address] : names) {
        // Fatal, because operator[] on the next line would insert a zero entry for a missing name
        // and report a misleading address.
        ASSERT_EQ(in_table.count(name), 1u) << name;
        EXPECT_EQ(in_table[name], address) << name;
    }
    std::map<std::string, int> groups;
    // Totals per group, however often the table returns to it, unlike the runs used for the
    // IMX636. The expected figures add up to 226.
    for (const auto& r : regs) ++groups[groupOf(r.name())];
    const std::map<std::string, int> expected{{"bias/", 7}, {"", 35},     {"roi/", 20}, {"ro/", 29},
                                              {"nfl/", 9},  {"afk/", 13}, {"stc/", 13}, {"ehc/", 11},
                                              {"edf/", 6},  {"erc/", 42}, {"cpi/", 9},  {"mipi_csi/", 32}};
    EXPECT_EQ(groups, expected);
    // The one check on order: the table opens with the seven bias registers in an unbroken run.
    EXPECT_EQ(groupRuns(regs).front(), (std::pair<std::string, int>{"bias/", 7}));
}

TEST(Genx320RegisterTable, FieldRules) {
    const auto regs = parse(kGenx320);
    size_t reserved = 0, most = 0;
    std::vector<std::string> without_fields;
    for (const auto& r : regs) {
        most = std::max(most, r.fields.size());
        if (r.fields.empty()) without_fields.push_back(r.name());
        // The bool adds 1 for a reserved field and 0 for any other.
        for (const auto& f : r.fields) reserved += isReserved(f);
        if (r.name().rfind("roi/td_roi_", 0) == 0) {
            ASSERT_EQ(r.fields.size(), 1u) << r.name();
            EXPECT_STREQ(r.fields[0].record->name, "effective");
            EXPECT_EQ(r.fields[0].record->second, 32u);
            // These masks reset to all ones, whereas those of the IMX636 reset to zero.
            EXPECT_EQ(r.fields[0].record->third, 0xFFFFFFFFu);
        }
    }
    EXPECT_EQ(reserved, 8u);
    EXPECT_LE(most, 16u);
    // Registers without fields are legal here but have to be exactly these four, in table order.
    EXPECT_EQ(without_fields, (std::vector<std::string>{"erc/irq_status", "erc/irq_mask",
                                                        "mipi_csi/irq_pending", "mipi_csi/irq_status"}));
}

TEST(Genx320RegisterTable, FieldsTheDriverAndBiasToolName) {
    const auto regs = parse(kGenx320);
    expectListedFields(regs, std::begin(kGenx320DriverFields), std::end(kGenx320DriverFields), true);
    // Seven registers with two rows each: a 7-bit value, so at most 127, and a flag at bit 28.
    const ListedField biases[] = {
        {"bias/bias_pr_hv0", "bias_ctl", 0, 7, 61},     {"bias/bias_fo_hv0", "bias_ctl", 0, 7, 39},
        {"bias/bias_hpf_lv0", "bias_ctl", 0, 7, 0},     {"bias/bias_diff_on_lv0", "bias_ctl", 0, 7, 24},
        {"bias/bias_diff_lv0", "bias_ctl", 0, 7, 51},   {"bias/bias_diff_off_lv0", "bias_ctl", 0, 7, 19},
        {"bias/bias_refr_lv0", "bias_ctl", 0, 7, 82},   {"bias/bias_pr_hv0", "single", 28, 1, 0},
        {"bias/bias_fo_hv0", "single", 28, 1, 0},       {"bias/bias_hpf_lv0", "single", 28, 1, 0},
        {"bias/bias_diff_on_lv0", "single", 28, 1, 0},  {"bias/bias_diff_lv0", "single", 28, 1, 0},
        {"bias/bias_diff_off_lv0", "single", 28, 1, 0}, {"bias/bias_refr_lv0", "single", 28, 1, 0},
    };
    // The final argument is false because just these two fields per register are pinned; others
    // may exist beside them.
    expectListedFields(regs, std::begin(biases), std::end(biases), false);
}

TEST(FusionBoardRegisterTable, IsTheSeventeenRecordsInOrder) {
    // Fatal so that the loop cannot read past the end of a shorter table.
    ASSERT_EQ(fusionBoardRegisterTableCount, std::size(kBoardRows));
    for (size_t i = 0; i < std::size(kBoardRows); ++i) {
        const RegisterInfo& got = fusionBoardRegisterTable[i];
        const RegisterInfo& want = kBoardRows[i];
        EXPECT_EQ(got.kind, want.kind) << i;
        // Compares the characters; the two pointers refer to different arrays and may differ.
        EXPECT_STREQ(got.name, want.name) << i;
        EXPECT_EQ(got.first, want.first) << want.name;
        EXPECT_EQ(got.second, want.second) << want.name;
        EXPECT_EQ(got.third, want.third) << want.name;
    }
}

// Calls f and returns the message of the std::runtime_error it throws, or an empty string if it
// returns normally. Exceptions of other types, such as the std::out_of_range from a map's at(),
// pass through and fail the test.
template <typename F>
std::string runtimeErrorOf(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Pins the exact error texts for a missing register and a missing field, using names that exist in
// one table but not in the other, and confirms some values through the controller's map.
TEST(RegisterTables, LookUpsAcrossTables) {
    const RegisterController genx(nullptr, genx320RegisterTable, genx320RegisterTableCount,
                                  genx320RegisterPrefix);
    const RegisterMap& g = genx.getRegisterMap();
    EXPECT_EQ(g["ro/time_base_ctrl"]["us_counter_max"].get_start(), 4);
    EXPECT_EQ(g["ro/time_base_ctrl"]["us_counter_max"].get_len(), 7);
    // A register of the IMX636 that the GenX320 table does not have.
    EXPECT_EQ(runtimeErrorOf([&] { (void)g["dig_pad2_ctrl"]; }), "RegisterController: Register not found");
    // The register exists in both tables but this field only in the IMX636, so the error has to
    // come from the field lookup.
    EXPECT_EQ(runtimeErrorOf([&] { (void)g["lifo_ctrl"]["lifo_out_en"]; }), "Register: Field not found");
    // The same through the controller's own operations, which the drivers and tools call.
    RegisterController writer(nullptr, genx320RegisterTable, genx320RegisterTableCount,
                              genx320RegisterPrefix);
    // Neither register nor field exists here, and the message shows that the register is looked up
    // first. The controller has a null first argument, so the call must end in the lookup error
    // before any write.
    EXPECT_EQ(runtimeErrorOf([&] { writer.writeRegisterField("dig_pad2_ctrl", "pad_sync", 12); }),
              "RegisterController: Register not found");
    EXPECT_EQ(runtimeErrorOf([&] { writer.writeRegisterField("lifo_ctrl", "lifo_out_en", 1); }),
              "Register: Field not found");

    const RegisterController imx(nullptr, imx636RegisterTable, imx636RegisterTableCount,
                                 imx636RegisterPrefix);
    const RegisterMap& m = imx.getRegisterMap();
    EXPECT_EQ(m["roi/td_roi_y22"]["effective"].get_len(), 16);
    // The alias values depend on the register: 16 ones for the half-used last y register, 32 ones
    // for the x register below.
    EXPECT_EQ(m["roi/td_roi_y22"]["effective"].get_aliases().at("disable"), 0xFFFFu);
    EXPECT_EQ(m["roi/td_roi_x00"]["effective"].get_len(), 32);
    EXPECT_EQ(m["roi/td_roi_x00"]["effective"].get_aliases().at("disable"), 0xFFFFFFFFu);
    // Names are case-sensitive: the table has "roi_ctrl".
    EXPECT_EQ(runtimeErrorOf([&] { (void)m["Roi_ctrl"]; }), "RegisterController: Register not found");

    const RegisterController board(nullptr, fusionBoardRegisterTable, fusionBoardRegisterTableCount,
                                   fusionBoardRegisterPrefix);
    const RegisterMap& b = board.getRegisterMap();
    // Fatal, so the field's values are read only once the register is known to have its single
    // field.
    ASSERT_EQ(b["aps_blk_level"].get_fields().size(), 1u);
    EXPECT_EQ(b["aps_blk_level"]["aps_blk_level_offset"].get_len(), 10);
    EXPECT_EQ(b["aps_blk_level"]["aps_blk_level_offset"].get_default_value(), 50u);
    // Registers without field records must still be in the map, with an empty field list.
    for (const char* name : {"firmware_version", "usb_serialnumber", "camera_reset"})
        EXPECT_TRUE(b[name].get_fields().empty()) << name;
}

}  // namespace
}  // namespace quorvex
