// The configuration keys: every key the parameter loader reads, in the order it reads them, with
// its default, its destinations in touch_param and how the value is stored. The loader and its
// tests read this one table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "thp_param.h"

// The kind tells the loader what a row means beyond its default and offsets. Rows of kind
// KEY_VALUE are fully described by the table; the other kinds need handling of their own, and most
// of those rows have no destination at all. A new kind therefore needs matching work in the
// loader, and in count_arrays if it holds more than one value.
enum config_key_kind : uint8_t {
    // Built by KEY1 with one destination or KEY2 with two. The row's flags then decide scaling,
    // the 0 or 1 conversion and how a negative value is treated.
    KEY_VALUE,       // one integer stored at its destinations
    // This is the first row of the table, so the divisor, 5 by default, is known before any later
    // key is read. Its row has offsets of -1 and a width of 0.
    KEY_STEP_NUM,    // threshold3.game_mode_step_num: divisor of the step values, not stored
    // SR is 10 by default. Its row must stay ahead of the first row that carries an SR flag,
    // normal_super_resolution, because those rows need the factor when they are read.
    KEY_SUPER_RES,   // project_infor.super_resolution: the super-resolution factor SR
    // The row's single def field cannot hold four numbers, so it is 0 and the real default is
    // noted beside the row. count_arrays counts this key as an array.
    KEY_VERSION,     // project_infor.ini_file_version: four values, the version text
    // The default is 2. The row names no offset, so the choice of layout reaches the program
    // through the loader's handling of this kind and not through a plain store.
    KEY_FRAME_TYPE,  // project_infor.frame_data_type: selects the frame layout
    // Twelve of these rows have no offset in touch_param; hw.cpu_mask is the exception and is
    // built by KEY_HW_VALUE. The geometry defaults agree with one another: 40 columns by 18 rows
    // give 720 nodes, and 40 + 18 gives the 58 of hal_snode_num. Change them together.
    KEY_HW,          // hw section: panel geometry in hw_project_info (and hw.cpu_mask)
    // The two mapping rows come after hw.hal_node_num because that key sets their length, 720
    // values with the default. The length depends on configuration, so the row's count stays 0.
    KEY_MAPPING,     // mapping tables of hw.hal_node_num values
    // The row's offset is that of the pointer member, not of the ten values, and def fills all ten
    // when the key is absent. The function-like macro KEY_TABLE shares this name without conflict,
    // since the macro expands only where a parenthesis follows.
    KEY_TABLE,       // table of 10 values behind a pointer in touch_param
    // It is 1 by default and sits directly before the three sc_ thresholds it gates. Moving it
    // below them would leave the gate unread when they are reached.
    KEY_SELF_SCAN,   // threshold1.config_self_scan_support: gates the self-scan thresholds
};

// These are bits to be combined with |. The result is an int that is converted back to uint8_t
// inside braces, which the compiler accepts because it is a constant that fits. One more bit, 1 <<
// 7, is free; a value of 256 would be rejected as a narrowing conversion.
enum config_key_flag : uint8_t {
    // A configured 2 is stored as 1, so code that compares the byte with 1 works for any non-zero
    // setting.
    KEY_BOOL = 1 << 0,            // byte that receives 1 for any non-zero value
    // Used for distances written in the configuration in unscaled units. With SR at 10, the
    // default of 30 for jitter.first_jitter_lock_dis is stored as 300.
    KEY_SR_FIRST = 1 << 1,        // first destination multiplied by SR
    // Independent of KEY_SR_FIRST. alpha_angle_const sets this bit alone, so with SR at 10 its
    // default stays 90 in the first member and becomes 900 in the _sr one. move_jitter_lock_dis
    // sets both bits, so both members hold 100 and user_cmd_reset_mode can copy the _cfg value
    // back without scaling it again.
    KEY_SR_SECOND = 1 << 2,       // second destination multiplied by SR
    // For the three rows that set this, the 0 in def is a placeholder and not the default. If
    // super_resolution is 10 and game_super_resolution_0 is absent, the latter becomes 10.
    KEY_DEFAULT_SR = 1 << 3,      // default is SR
    // Used by the idle time rows. A configured -1 for idle_normal therefore gives the default
    // 1000, while 0 is a valid setting and is kept.
    KEY_NOT_NEGATIVE = 1 << 4,    // a negative value counts as not configured
    // Set on threshold1.need_kinora_ctrl alone. The extra member is not listed in that row's dest,
    // so destinations_disjoint does not cover this second write; keep other keys off it by hand.
    KEY_SEEDS_KINORA = 1 << 5,    // also seeds kinora_ctrl_active
    // Set on sc_touch_thd, sc_rx_peak_thd and sc_tx_peak_thd. The gate's row comes just before
    // them, so its value is known by then.
    KEY_SELF_SCAN_ONLY = 1 << 6,  // read only when config_self_scan_support is set
};

// One row of the table. The macros below fill it by position, so reordering, adding or removing a
// field means changing each macro to match. Keep the members to literal types, because the checks
// at the end of the header walk the rows at compile time.
struct config_key {
    // The section and the key joined by a dot, as in "jitter.up_jitter_lock_dis". A nested section
    // keeps its own dots, as in "point_filter.alpha_filter.max_dis_th". It points to a string
    // literal, so nobody frees it.
    const char* path;
    // Written before any scaling: a row with KEY_SR_FIRST and 30 here stores 300 when SR is 10.
    // With KEY_DEFAULT_SR this field is not the default.
    int32_t def;      // default (the fill value of a table; 0 for the version and mappings)
    // Two slots let one key fill both a working member and its configured copy, such as
    // touch_up_threshold and touch_up_threshold_cfg. Offsets are signed 16-bit so that -1 can mark
    // an empty slot, which limits a destination to the first 32768 bytes of touch_param.
    int16_t dest[2];  // byte offsets in touch_param, -1 for none
    // One width serves both slots, so the two members of a KEY2 row must have the same size. It is
    // 0 for rows that have no destination.
    uint8_t width;    // bytes at each destination
    // Kept as a plain byte; compare it with the enumerators, as count_arrays does.
    uint8_t kind;     // config_key_kind
    // Zero means the value is stored as read, with no scaling and no condition. All seven bits
    // defined above fit in this byte.
    uint8_t flags;    // config_key_flag bits
    // It is 10 for the four KEY_TABLE rows and 0 elsewhere, including the version and the
    // mappings, which also hold several values but get their length from their kind or from
    // hal_node_num.
    uint8_t count;    // elements of a KEY_TABLE
};

// The member may be a dotted path such as jitter.move_jitter_lock_dis, and the offset is then
// counted from the start of touch_param, not from the inner struct. The cast to int16_t does not
// check the range, so touch_param's destinations must stay below 32768.
#define TP_OFF(member) static_cast<int16_t>(offsetof(touch_param, member))
// The operand of sizeof is never evaluated, so the null pointer is not read; only the member's
// type matters. Taking the width from the type means a row follows along when its member changes
// size.
#define TP_WIDTH(member) static_cast<uint8_t>(sizeof(static_cast<touch_param*>(nullptr)->member))
// KEY1(jitter, up_jitter_lock_dis, 30, KEY_SR_FIRST) becomes the path "jitter.up_jitter_lock_dis",
// default 30, that member's offset and -1, its size, KEY_VALUE, the flag and a count of 0. The
// section and key in the configuration must therefore be spelled exactly like the members of
// touch_param.
#define KEY1(sec, key, def, flags) \
    { #sec "." #key, def, {TP_OFF(sec.key), -1 }, TP_WIDTH(sec.key), KEY_VALUE, flags, 0 }
// The second member is given by its full path from touch_param, because it need not lie in the
// same section: normal_super_resolution also fills the top-level cur_super_resolution. The width
// comes from the first member alone, so choose a second one of the same size.
#define KEY2(sec, key, second, def, flags)                                                 \
    {                                                                                      \
#sec "." #key, def,                                                                \
                {TP_OFF(sec.key), TP_OFF(second) }, TP_WIDTH(sec.key), KEY_VALUE, flags, 0 \
    }
// Differs from KEY1 in its kind only: the row belongs to the hw section yet has a real offset in
// touch_param. hw.cpu_mask is the one row built with it.
#define KEY_HW_VALUE(sec, key, def, flags) \
    { #sec "." #key, def, {TP_OFF(sec.key), -1 }, TP_WIDTH(sec.key), KEY_HW, flags, 0 }
// Takes no flags, so a table row never asks for SR scaling: touch_first_jitter_lock_dis_expert has
// a fill of 30 and no flag, while first_jitter_lock_dis, also 30, is marked for scaling. Inside
// the expansion the word KEY_TABLE is the enumerator, as a macro is not expanded again within
// itself.
#define KEY_TABLE(sec, key, fill) \
    { #sec "." #key, fill, {TP_OFF(sec.key), -1 }, TP_WIDTH(sec.key), KEY_TABLE, 0, 10 }
// For keys that have no offset in touch_param. The section and key serve as text only, so the
// compiler does not check them against any member and a misspelling here goes unnoticed. The last
// argument is the kind, not flags as in KEY1.
#define KEY_SPECIAL(sec, key, def, kind) \
    { #sec "." #key, def, {-1, -1 }, 0, kind, 0, 0 }

// Row order is part of the contract, since keys are read from top to bottom. super_resolution must
// precede the rows with SR flags, hal_node_num the mappings, and config_self_scan_support the
// three sc_ thresholds behind it. To add a key, add its member to touch_param, put the row after
// whatever it depends on, and update the counts asserted below. Being inline, the array is a
// single object shared by all sources that include the header; being constexpr, it can be checked
// during compilation.
inline constexpr config_key kConfigKeys[] = {
        KEY_SPECIAL(threshold3, game_mode_step_num, 5, KEY_STEP_NUM),
        KEY2(threshold3, touch_down_threshold, threshold3.touch_down_threshold_cfg, 300, 0),
        KEY2(threshold3, touch_up_threshold, threshold3.touch_up_threshold_cfg, 220, 0),
        KEY1(threshold3, touch_up_threshold_max, 400, 0),
        KEY1(threshold3, touch_up_threshold_min, 200, 0),
        KEY_TABLE(threshold3, touch_up_threshold_expert, 220),
        KEY1(threshold3, touch_film_down_diff_thp, 40, 0),
        KEY1(threshold3, touch_glove_down_diff_thp, 130, 0),
        KEY1(threshold3, touch_glove_up_diff_thd, 70, 0),
        KEY1(threshold3, island_th, 200, 0),
        KEY_SPECIAL(project_infor, super_resolution, 10, KEY_SUPER_RES),
        KEY_SPECIAL(project_infor, ini_file_version, 0,
                    KEY_VERSION),  // default {2023, 6, 14, 88880}
        KEY1(project_infor, use_diff_frame, 0, KEY_BOOL),
        KEY1(project_infor, project_vendor_id, 5, 0),
        KEY1(project_infor, ic_frame_data_check_log_num, 7, 0),
        KEY_SPECIAL(project_infor, frame_data_type, 2, KEY_FRAME_TYPE),
        KEY2(super_resolution, normal_super_resolution, cur_super_resolution, 0, KEY_DEFAULT_SR),
        KEY1(super_resolution, game_super_resolution_0, 0, KEY_DEFAULT_SR),
        KEY1(super_resolution, game_super_resolution_1, 0, KEY_DEFAULT_SR),
        KEY_SPECIAL(hw, hal_col_num, 40, KEY_HW),
        KEY_SPECIAL(hw, hal_row_num, 18, KEY_HW),
        KEY_SPECIAL(hw, hal_node_num, 720, KEY_HW),
        KEY_SPECIAL(hw, hal_snode_num, 58, KEY_HW),
        KEY_SPECIAL(hw, hal_nnode_num, 240, KEY_HW),
        KEY_SPECIAL(hw, display_x_resolution, 1440, KEY_HW),
        KEY_SPECIAL(hw, display_y_resolution, 3200, KEY_HW),
        KEY_SPECIAL(hw, x_flip, 0, KEY_HW),
        KEY_SPECIAL(hw, y_flip, 0, KEY_HW),
        KEY_SPECIAL(hw, xy_flip, 0, KEY_HW),
        KEY_SPECIAL(hw, scan_freq_num, 3, KEY_HW),
        KEY_SPECIAL(hw, kb_raw_normalize, 0, KEY_HW),
        KEY_HW_VALUE(hw, cpu_mask, 14, 0),
        KEY_SPECIAL(mapping, default_mapping_x, 0, KEY_MAPPING),
        KEY_SPECIAL(mapping, default_mapping_y, 0, KEY_MAPPING),
        KEY1(threshold1, need_kinora_ctrl, 0, KEY_BOOL | KEY_SEEDS_KINORA),
        KEY1(threshold1, filter_noise, 100, 0),
        KEY1(threshold1, domain_noise, 100, 0),
        KEY1(threshold1, skip_first_frame_num, 1, 0),
        KEY1(threshold1, skip_boot_on_frame_num, 10, 0),
        KEY1(threshold1, coor_cal_mode, 1, 0),
        KEY1(threshold1, coor_cal_reduce_level, 15, 0),
        KEY1(threshold1, coor_cal_reduce_level_edge, 15, 0),
        KEY2(threshold1, mc_peak_thd, threshold1.mc_peak_thd_cfg, 220, 0),
        KEY1(threshold1, mc_neg_peak_thd, -220, 0),
        KEY1(threshold1, filter_line_gap, 100, 0),
        KEY1(threshold1, water_filter_sc_peak_threshold, 300, 0),
        KEY1(threshold1, water_filter_mc_peak_threshold, 300, 0),
        KEY1(threshold1, game_idle_thd, 0, 0),
        KEY_SPECIAL(threshold1, config_self_scan_support, 1, KEY_SELF_SCAN),
        KEY1(threshold1, sc_touch_thd, 200, KEY_SELF_SCAN_ONLY),
        KEY1(threshold1, sc_rx_peak_thd, 80, KEY_SELF_SCAN_ONLY),
        KEY1(threshold1, sc_tx_peak_thd, 70, KEY_SELF_SCAN_ONLY),
        KEY1(jitter, jitter_stable_xy_move, 3, KEY_SR_FIRST),
        KEY1(jitter, first_jitter_lock_dis, 30, KEY_SR_FIRST),
        KEY1(jitter, first_jitter_lock_dis_game_mode, 20, KEY_SR_FIRST),
        KEY1(jitter, first_jitter_lock_dis_max, 50, KEY_SR_FIRST),
        KEY1(jitter, first_jitter_lock_dis_min, 10, KEY_SR_FIRST),
        KEY1(jitter, first_jitter_stable_frame, 20, 0),
        KEY1(jitter, first_jitter_stable_frame_game_mode, 40, 0),
        KEY_TABLE(jitter, touch_first_jitter_lock_dis_expert, 30),
        KEY1(jitter, stable_jitter_lock_dis, 15, KEY_SR_FIRST),
        KEY2(jitter, stable_jitter_lock_dis_game_mode, jitter.stable_jitter_lock_dis_game_mode_cfg,
             10, KEY_SR_FIRST | KEY_SR_SECOND),
        KEY1(jitter, up_jitter_lock_dis, 30, KEY_SR_FIRST),
        KEY1(jitter, big_thumb_area_thd, 25, 0),
        KEY1(jitter, big_thumb_lock_dis, 60, KEY_SR_FIRST),
        KEY1(jitter, move_jitter_pre_count, 20, 0),
        KEY1(jitter, move_jitter_lock_dis_max, 12, KEY_SR_FIRST),
        KEY1(jitter, move_jitter_lock_dis_min, 2, KEY_SR_FIRST),
        KEY2(jitter, move_jitter_lock_dis, jitter.move_jitter_lock_dis_cfg, 10,
             KEY_SR_FIRST | KEY_SR_SECOND),
        KEY_TABLE(jitter, touch_move_jitter_lock_dis, 2),
        KEY2(point_filter.alpha_filter, alpha_angle_const,
             point_filter.alpha_filter.alpha_angle_const_sr, 90, KEY_SR_SECOND),
        KEY2(point_filter.alpha_filter, alpha_angle_const_max,
             point_filter.alpha_filter.alpha_angle_const_max_sr, 200, KEY_SR_SECOND),
        KEY2(point_filter.alpha_filter, alpha_angle_const_min,
             point_filter.alpha_filter.alpha_angle_const_min_sr, 20, KEY_SR_SECOND),
        KEY_TABLE(point_filter.alpha_filter, touch_smooth_threshold_expert, 90),
        KEY1(point_filter.alpha_filter, max_dis_th, 30, KEY_SR_FIRST),
        KEY1(point_filter.alpha_filter, fast_touch_frames, 40, 0),
        KEY1(edge, edge_area_peak_thd, 100, 0),
        KEY1(edge, edge_area_peak_num_thd, 9, 0),
        KEY1(edge, edge_area_axis_thd, 100, KEY_SR_FIRST),
        KEY1(edge, edge_filting_move_distance, 150, KEY_SR_FIRST),
        KEY1(edge, big_area_edge_filting_move_distance, 300, KEY_SR_FIRST),
        KEY1(edge, edge_trend_pixel, 45, KEY_SR_FIRST),
        KEY1(edge, edge_double_check_retaining_frame, 10, 0),
        KEY1(edge, edge_coor_optimize_en, 0, 0),
        KEY1(report_rate, rate_normal, 120, 0),
        KEY1(report_rate, rate_game, 240, 0),
        KEY1(report_rate, super_report_en, 0, KEY_BOOL),
        KEY1(report_rate, super_report_rate, 2, 0),
        KEY1(report_rate, cof_cur, 375, 0),
        KEY1(report_rate, cof_last1, 750, 0),
        KEY1(report_rate, cof_last2, 125, 0),
        KEY1(report_rate, cof_max, 1000, 0),
        KEY2(water_check, water_peak_thd, water_check.water_peak_thd_cfg, 350, 0),
        KEY1(water_check, water_peak_thd_lgm, 280, 0),
        KEY2(water_check, water_dynamic_high_thd, water_check.water_dynamic_high_thd_cfg, 500, 0),
        KEY1(water_check, water_dynamic_high_thd_lgm, 450, 0),
        KEY2(water_check, water_dynamic_low_thd, water_check.water_dynamic_low_thd_cfg, 400, 0),
        KEY1(water_check, water_dynamic_low_thd_lgm, 350, 0),
        KEY1(water_check, water_pocket_thd, 380, 0),
        KEY1(water_check, water_check_thd, 100, 0),
        KEY2(water_check, finger_touch_thd, water_check.finger_touch_thd_cfg, 700, 0),
        KEY1(water_check, finger_touch_thd_lgm, 620, 0),
        KEY1(water_check, water_peak_sum_thd, 2000, 0),
        KEY1(water_check, water_sc_tx_thd, 70, 0),
        KEY1(water_check, water_sc_rx_thd, 80, 0),
        KEY2(water_check, water_sc_dynamic_thd_ratio, water_check.water_sc_dynamic_thd_ratio_cfg,
             16, 0),
        KEY1(water_check, water_sc_dynamic_thd_ratio_lgm, 14, 0),
        KEY1(water_check, gaussian_kernel_core, 8, 0),
        KEY1(water_check, water_lgm_upper_thd, 800, 0),
        KEY1(water_check, water_lgm_lower_thd, 650, 0),
        KEY1(water_check, water_film_upper_thd, 800, 0),
        KEY1(water_check, water_film_lower_thd, 650, 0),
        KEY1(edge_limit, cfg_lcd_base_edge, 256, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_lcd_x_l_edge, 80, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_lcd_x_r_edge, 80, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_k_x_l_edge, 510, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_k_x_r_edge, 510, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_lcd_y_u_edge, 80, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_lcd_y_d_edge, 80, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_k_y_u_edge, 510, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_k_y_d_edge, 510, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_k_x_mid_left, 256, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_k_x_mid_right, 256, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_k_y_mid_up, 256, KEY_SR_FIRST),
        KEY1(edge_limit, cfg_k_y_mid_down, 256, KEY_SR_FIRST),
        KEY1(big_area_param, bigarea_peak_cnt, 35, 0),
        KEY1(big_area_param, bigarea_peak_thr, 300, 0),
        KEY1(big_area_param, bigarea_rect_thr, 100, 0),
        KEY1(big_area_param, bigarea_retaining_timeout, 20, 0),
        KEY1(big_area_param, mc_touch_area_thr, 150, 0),
        KEY1(big_area_param, sc_touch_area_thr, 300, 0),
        KEY2(big_area_param, mc_area_thd, big_area_param.mc_area_thd_cfg, 300, 0),
        KEY2(big_area_param, mc_neg_area_thd, big_area_param.mc_neg_area_thd_cfg, -300, 0),
        KEY1(big_area_param, palm_info_cnt_filter, 52, 0),
        KEY1(big_area_param, palm_info_cnt_nofilter, 95, 0),
        KEY1(big_area_param, palm_info_coe_filter, 6, 0),
        KEY1(big_area_param, palm_info_coe_nofilter, 3, 0),
        KEY1(big_area_param, palm_big_area_thd_min, 200, 0),
        KEY1(big_area_param, palm_peak_thd_min, 500, 0),
        KEY1(big_area_param, palm_area_num_level1, 110, 0),
        KEY1(big_area_param, palm_neg_area_num_level1, 30, 0),
        KEY1(big_area_param, palm_area_num_level2, 70, 0),
        KEY1(big_area_param, palm_neg_area_num_level2, 30, 0),
        KEY1(big_area_param, palm_pos_neg_area_sum, 120, 0),
        KEY1(big_area_param, palm_pos_area_sum_radio, 3, 0),
        KEY1(big_area_param, palm_retain_time, 40, 0),
        KEY1(big_area_param, touch_size_thd, 100, 0),
        KEY1(fod_param, fod_lx, 597, KEY_SR_FIRST),
        KEY1(fod_param, fod_ly, 2406, KEY_SR_FIRST),
        KEY1(fod_param, fod_x_size, 246, KEY_SR_FIRST),
        KEY1(fod_param, fod_y_size, 246, KEY_SR_FIRST),
        KEY1(fod_param, fod_rx_start, 7, 0),
        KEY1(fod_param, fod_rx_end, 10, 0),
        KEY1(fod_param, fod_tx_start, 33, 0),
        KEY1(fod_param, fod_tx_end, 36, 0),
        KEY1(fod_param, fod_area_overlap, 40, 0),
        KEY1(fod_param, fod_peak_thd, 150, 0),
        KEY1(base_trace, base_mode, 2, 0),
        KEY1(base_trace, base_refresh_cnt, 8, 0),
        KEY1(base_trace, sc_water_det_water_th, 150, 0),
        KEY1(base_trace, sc_water_det_normal_th, 200, 0),
        KEY1(base_trace, base_raw_abnormal_thd, 2000, 0),
        KEY1(base_trace, base_raw_refresh_abnormal_thd, 700, 0),
        KEY1(base_trace, consis_noise_thd, 15, 0),
        KEY1(base_trace, consis_noise_edge_thd, 30, 0),
        KEY1(base_trace, mc_base_trace_rate, 12, 0),
        KEY1(base_trace, base_trace_frame_interval, 83, 0),
        KEY1(base_trace, mc_ghost_point_thd, 500, 0),
        KEY1(float_proc, project_sum_max, 512, 0),
        KEY1(float_proc, target_max_diff, 896, 0),
        KEY1(float_proc, line_search_norm_thd, 96, 0),
        KEY1(float_proc, line_search_tx_thd_sub, 400, 0),
        KEY1(float_proc, line_search_rx_thd_sub, 200, 0),
        KEY1(float_proc, domain_boundary_thd, 54, 0),
        KEY1(float_proc, domain_paek_thd, 150, 0),
        KEY1(float_proc, diff_pos_thd, 700, 0),
        KEY1(float_proc, diff_neg_thd, -100, 0),
        KEY1(float_proc, pro_diff_sum_thd, 300, 0),
        KEY1(float_proc, domain_center_thd, 100, 0),
        KEY1(float_proc, prosum_rx_thd_max, 192, 0),
        KEY1(float_proc, prosum_rx_thd_middle, 128, 0),
        KEY1(float_proc, prosum_rx_thd_min, 48, 0),
        KEY1(float_proc, big_rect_size, 30, 0),
        KEY1(float_proc, domain_size_thd, 7, 0),
        KEY1(float_proc, domain_dis_pitch, 40, 0),
        KEY1(float_proc, domain_pitch_line, 6, 0),
        KEY1(float_proc, domain_width_thd, 9, 0),
        KEY1(float_proc, domain_height_thd, 9, 0),
        KEY1(edge_filter, zone_edge_long_press_time_limit, 500000, 0),
        KEY1(edge_filter, zone_corner_report_time_limit, 500000, 0),
        KEY1(edge_filter, zone_corner_report_time_limit_after, 20000, 0),
        KEY1(edge_filter, zone_corner_report_time_limit_after_move, 200000, 0),
        KEY1(edge_filter, zone_edge_report_time_limit_after, 20000, 0),
        KEY1(edge_filter, zone_edge_report_time_limit_after_move, 500000, 0),
        KEY1(edge_filter, zone_normal_long_press_time_limit, 500000, 0),
        KEY1(edge_filter, zone_normal_up_time_limit, 200000, 0),
        KEY1(edge_filter, edge_catching_count_min, 5, 0),
        KEY1(edge_filter, edge_catching_count_max, 20, 0),
        KEY1(edge_filter, edge_catching_dis_min, 10, KEY_SR_FIRST),
        KEY1(edge_filter, edge_catching_dis_max, 20, KEY_SR_FIRST),
        KEY1(edge_filter, edge_trend_delta_min, 3, KEY_SR_FIRST),
        KEY1(edge_filter, edge_trend_delta_max, 20, KEY_SR_FIRST),
        KEY1(edge_filter, edge_trend_delta_src_min, 20, KEY_SR_FIRST),
        KEY1(edge_filter, edge_trend_delta_src_max, 40, KEY_SR_FIRST),
        KEY1(edge_filter, edge_trend_area_min, 3, 0),
        KEY1(edge_filter, edge_trend_area_middle, 7, 0),
        KEY1(edge_filter, edge_trend_area_max, 10, 0),
        KEY1(edge_filter, cornerfilter_area_step1, 150, KEY_SR_FIRST),
        KEY1(edge_filter, cornerfilter_area_step2, 280, KEY_SR_FIRST),
        KEY1(edge_filter, cornerfilter_area_step3, 400, KEY_SR_FIRST),
        KEY1(edge_filter, game_long_side_for_vertical, 60, KEY_SR_FIRST),
        KEY1(edge_filter, game_corner_long_size_for_vertical, 400, KEY_SR_FIRST),
        KEY1(edge_filter, game_corner_short_size_for_vertical, 250, KEY_SR_FIRST),
        KEY1(edge_filter, game_long_side_for_horizon, 60, KEY_SR_FIRST),
        KEY1(edge_filter, game_short_size_for_horizon, 70, KEY_SR_FIRST),
        KEY1(edge_filter, game_dead_short_size_for_horizon, 7, KEY_SR_FIRST),
        KEY1(edge_filter, game_new_corner_size, 210, KEY_SR_FIRST),
        KEY1(point_filter.alpha_coef, max_fail_dis, 8, KEY_SR_FIRST),
        KEY1(point_filter.alpha_coef, move_dis_th, 40, KEY_SR_FIRST),
        KEY1(point_filter.skip_first_frame, edge_gesture_optimize_en, 0, 0),
        KEY1(point_filter.skip_first_frame, edge_pixel, 120, KEY_SR_FIRST),
        KEY1(point_filter.skip_first_frame, edge_value, 380, 0),
        KEY1(point_filter.skip_first_frame, edge_channel, 6, 0),
        KEY1(point_filter.skip_first_frame, center_value, 600, 0),
        KEY1(point_filter.skip_first_frame, center_channel, 6, 0),
        KEY1(point_filter.skip_first_frame, center_area, 7, 0),
        KEY1(point_filter.skip_first_frame, center_delta_channel, 1, 0),
        KEY1(point_filter.glove_edge_pixel, glove_x_edge_pixel, 120, KEY_SR_FIRST),
        KEY1(point_filter.glove_edge_pixel, glove_y_edge_pixel, 160, KEY_SR_FIRST),
        KEY1(point_filter.remedy, remedy_value_min, 400, 0),
        KEY1(point_filter.remedy, remedy_area_min, 2, 0),
        KEY1(point_filter.remedy, remedy_area_max, 4, 0),
        KEY1(point_filter.remedy, remedy_delta_tx_min, 1, 0),
        KEY1(point_filter.remedy, remedy_delta_tx_middle, 5, 0),
        KEY1(point_filter.remedy, remedy_delta_tx_max, 6, 0),
        KEY1(point_filter.remedy, remedy_delta_rx_min, 2, 0),
        KEY1(point_filter.remedy, remedy_value_middle, 500, 0),
        KEY1(point_filter.remedy, remedy_value_max, 650, 0),
        KEY1(point_filter.remedy, remedy_reference_value, 300, 0),
        KEY1(point_filter.remedy, remedy_reference_coef_min, 8, 0),
        KEY1(point_filter.remedy, remedy_reference_coef_max, 9, 0),
        KEY1(point_filter.tail_abnormal, tail_abnormal_coef_max, 9, 0),
        KEY1(point_filter.tail_abnormal, tail_abnormal_coef_middle, 8, 0),
        KEY1(point_filter.tail_abnormal, tail_abnormal_coef_min, 7, 0),
        KEY1(point_filter.abnormal_point_filter, abnormal_point_area, 3, 0),
        KEY1(point_filter.abnormal_point_filter, abnormal_point_value, 500, 0),
        KEY1(point_filter.abnormal_point_filter, abnormal_point_delta_tx_min, 1, 0),
        KEY1(point_filter.abnormal_point_filter, abnormal_point_delta_tx_middle, 5, 0),
        KEY1(point_filter.abnormal_point_filter, abnormal_point_delta_tx_max, 6, 0),
        KEY1(point_filter.abnormal_point_filter, abnormal_point_delta_rx_min, 2, 0),
        KEY1(point_filter.abnormal_point_filter, abnormal_point_delta_rx_middle, 3, 0),
        KEY1(point_filter.abnormal_point_filter, abnormal_point_delta_rx_max, 4, 0),
        KEY1(point_filter.abnormal_point_filter, abnormal_point_filter_cnt, 1, 0),
        KEY1(point_filter.abnormal_point_filter, abnormal_value, -100, 0),
        KEY1(point_filter.point_filter, point_filter_cnt, 2, 0),
        KEY1(point_filter.point_filter, point_filter_coef, 4, 0),
        KEY1(point_filter.point_filter, point_filter_small_thd, 400, 0),
        KEY1(point_filter.point_filter, point_filter_thd, 500, 0),
        KEY1(point_filter.point_filter, point_filter_big_thd, 650, 0),
        KEY1(point_filter.point_filter, point_filter_area_min, 1, 0),
        KEY1(point_filter.point_filter, point_filter_area_3, 3, 0),
        KEY1(point_filter.point_filter, point_filter_area_4, 4, 0),
        KEY1(point_filter.point_filter, point_filter_area_5, 5, 0),
        KEY1(point_filter.point_filter, point_filter_area_max, 7, 0),
        KEY1(point_filter.point_filter, point_filter_delta_tx_min, 3, 0),
        KEY1(point_filter.point_filter, point_filter_delta_tx_max, 4, 0),
        KEY1(point_filter.point_filter, point_filter_delta_rx_min, 0, 0),
        KEY1(point_filter.point_filter, point_filter_delta_rx_max, 1, 0),
        KEY1(point_filter.function_en, landlock_filter_en, 1, 0),
        KEY1(point_filter.function_en, jitter_process_en, 1, 0),
        KEY1(point_filter.function_en, kalman_filter_smooth_en, 1, 0),
        KEY1(point_filter.function_en, alpha_filter_en, 1, 0),
        KEY1(point_filter.function_en, jitter_filter_en, 0, 0),
        KEY1(point_filter.kalman_filter, finger_kalman_lamda_div_min, 100, 0),
        KEY1(point_filter.kalman_filter, finger_kalman_q_div_min, 25, 0),
        KEY1(point_filter.kalman_filter, finger_kalman_lamda_div_max, 20000, 0),
        KEY1(point_filter.kalman_filter, finger_kalman_q_div_max, 5000, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_area_2, 2, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_area_3, 3, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_value_min, 350, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_value_level1, 400, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_value_level2, 450, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_value_level3, 500, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_value_max, 550, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_delta_rx_min, 1, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_delta_rx_middle, 2, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_delta_rx_max, 3, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_delta_tx_min, 4, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_delta_tx_max, 6, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_coef_min, 8, 0),
        KEY1(point_filter.misc_point_filter, misc_filter_coef_max, 9, 0),
        KEY1(point_filter.nf_noise, nf_noise_level3_r2, 60, 0),
        KEY1(point_filter.nf_noise, nf_noise_level3_r1, 60, 0),
        KEY1(point_filter.nf_noise, nf_noise_level3_r0, 60, 0),
        KEY1(point_filter.nf_noise, nf_noise_level2_r2, 50, 0),
        KEY1(point_filter.nf_noise, nf_noise_level2_r1, 50, 0),
        KEY1(point_filter.nf_noise, nf_noise_level2_r2_min, 30, 0),
        KEY1(point_filter.nf_noise, nf_noise_level2_r1_min, 20, 0),
        KEY1(point_filter.nf_noise, nf_noise_level2_r0, 11, 0),
        KEY1(point_filter.nf_noise, nf_noise_level1_r0, 20, 0),
        KEY1(point_filter.nf_noise, nf_filter_thd, 550, 0),
        KEY1(flying_param, moving_normal_th_per_ms, 2, KEY_SR_FIRST),
        KEY1(flying_param, moving_speed_th_per_ms, 5, KEY_SR_FIRST),
        KEY1(flying_param, moving_acceler_th_per_ms, 6, KEY_SR_FIRST),
        KEY1(flying_param, flying_line_th_per_ms, 20, KEY_SR_FIRST),
        KEY1(flying_param, max_speed_th_per_ms, 220, KEY_SR_FIRST),
        KEY1(flying_param, fly_abnormal_edge_thd, 300, KEY_SR_FIRST),
        KEY1(flying_param, fly_abnormal_edge_thd_last, 250, KEY_SR_FIRST),
        KEY1(flying_param, fly_abnormal_angle_min, 45, 0),
        KEY1(flying_param, fly_abnormal_angle_max, 170, 0),
        KEY1(flying_param, fly_abnormal_angle_min_last, 30, 0),
        KEY1(flying_param, max_fly_th_per_frame_min, 180, KEY_SR_FIRST),
        KEY1(flying_param, max_fly_th_per_frame, 200, KEY_SR_FIRST),
        KEY1(flying_param, max_fly_th_per_frame_max, 480, KEY_SR_FIRST),
        KEY1(flying_param, fly_last_dis_min_th, 30, KEY_SR_FIRST),
        KEY1(flying_param, fly_abnormal_peak_th, 400, 0),
        KEY1(flying_param, max_acceler_th_per_ms, 25, KEY_SR_FIRST),
        KEY1(flying_param, moving_normal_th, 2, KEY_SR_FIRST),
        KEY1(flying_param, moving_speed_th, 5, KEY_SR_FIRST),
        KEY1(flying_param, moving_acceler_th, 6, KEY_SR_FIRST),
        KEY1(flying_param, flying_line_th, 20, KEY_SR_FIRST),
        KEY1(flying_param, max_speed_th, 220, KEY_SR_FIRST),
        KEY1(flying_param, max_acceler_th, 25, KEY_SR_FIRST),
        KEY1(disconnect_param, is_disconnect_detect, 0, KEY_BOOL),
        KEY1(adapt, adapt_click_range_thd, 150, KEY_SR_FIRST),
        KEY1(adapt, adapt_range_thd, 300, KEY_SR_FIRST),
        KEY1(adapt, adapt_override_dis_thd, 30, KEY_SR_FIRST),
        KEY1(adapt, adapt_quick_click_time, 100000, 0),
        KEY1(adapt, adapt_quick_slow_speed, 18, KEY_SR_FIRST),
        KEY2(idle_time, idle_normal, idle_time.idle_normal_cfg, 1000, KEY_NOT_NEGATIVE),
        KEY1(idle_time, idle_game, 30000, KEY_NOT_NEGATIVE),
        KEY1(idle_time, idle_game_performance, 0, KEY_NOT_NEGATIVE),
        KEY1(idle_time, doze_time_game_performance, 0, KEY_NOT_NEGATIVE),
        KEY1(idle_time, idle_scan_cycle, 0, KEY_NOT_NEGATIVE),
        KEY1(idle_time, idle_scan_time, 0, KEY_NOT_NEGATIVE),
        KEY2(idle_baseline_time, idle_baseline_time_normal,
             idle_baseline_time.idle_baseline_time_normal_cfg, 0, KEY_NOT_NEGATIVE),
        KEY1(idle_baseline_time, idle_baseline_time_game, 0, KEY_NOT_NEGATIVE),
        KEY1(idle_baseline_time, idle_baseline_time_game_performance, 0, KEY_NOT_NEGATIVE),
        KEY1(adapt_lgm_thres, adapt_lgm_thres_en, 0, KEY_BOOL),
        KEY1(adapt_lgm_thres, lgm_intervals, 6, 0),
        KEY1(adapt_lgm_thres, lgm_level_th_max, 950, 0),
        KEY1(adapt_lgm_thres, lgm_level_th_min, 500, 0),
        KEY1(adapt_lgm_thres, adapt_mc_peak_thd_min, 180, 0),
        KEY1(adapt_lgm_thres, adapt_mc_touch_thd_min, 180, 0),
        KEY1(adapt_lgm_thres, adapt_down_thd_min, 250, 0),
        KEY1(adapt_lgm_thres, adapt_up_thd_min, 180, 0),
        KEY1(model_raw_range, model_rx_top, 0, 0),
        KEY1(model_raw_range, model_tx_top, 1, 0),
        KEY1(model_raw_range, model_rx_bottom, 2, 0),
        KEY1(model_raw_range, model_tx_bottom, 2, 0),
        KEY1(dump_mode, dump_frame_cnt, 0, 0),
        KEY1(save_log_mode, save_log_mode, 0, KEY_BOOL),
};

#undef KEY1
#undef KEY2
#undef KEY_HW_VALUE
#undef KEY_TABLE
#undef KEY_SPECIAL
#undef TP_OFF
#undef TP_WIDTH

// Derived from the array, so loops over the table follow its length without a second number to
// maintain.
inline constexpr size_t kConfigKeyCount = sizeof(kConfigKeys) / sizeof(kConfigKeys[0]);

namespace config_key_checks {

// Counts the rows that hold several values instead of one integer. A new kind of that sort must be
// added to the condition, or the total asserted below will miss it.
constexpr size_t count_arrays() {
    size_t n = 0;
    for (const config_key& k : kConfigKeys)
        if (k.kind == KEY_VERSION || k.kind == KEY_MAPPING || k.kind == KEY_TABLE) ++n;
    return n;
}

// True when no byte of touch_param is the destination of two keys.
constexpr bool destinations_disjoint() {
    // One mark for each byte of touch_param. The empty braces set them all to false, which the
    // compile-time evaluation needs before it reads any of them.
    bool used[sizeof(touch_param)] = {};
    for (const config_key& k : kConfigKeys) {
        // Both slots are checked against the same marks, so a KEY2 row that names one member twice
        // is caught as well as two different rows that collide.
        for (int16_t off : k.dest) {
            // Skips empty slots, and with them the rows built by KEY_SPECIAL, which have no
            // destination.
            if (off < 0) continue;
            // Must come before the marking loop, which would otherwise index past the end of used.
            // The sum is done in int, so a large offset plus its width cannot wrap.
            if (off + k.width > static_cast<int>(sizeof(touch_param))) return false;
            // The end is exclusive: a 4-byte member at offset 2339 marks bytes 2339 to 2342 and
            // leaves 2343 alone. Marking bytes and not just starting offsets also finds partial
            // overlaps.
            for (int b = off; b < off + k.width; ++b) {
                if (used[b]) return false;
                used[b] = true;
            }
        }
    }
    // Reached when every destination lies inside touch_param and no byte was claimed twice.
    return true;
}

// Finds the highest byte that a row's dest covers, or -1 if there were no destinations. The
// subtraction of 1 turns the exclusive end into the last byte: 2339 + 4 - 1 = 2342. Pinning this
// number below makes the build fail if a layout change in touch_param moves the end of the
// configured area.
constexpr int last_destination_byte() {
    int last = -1;
    for (const config_key& k : kConfigKeys)
        for (int16_t off : k.dest)
            if (off >= 0 && off + k.width - 1 > last) last = off + k.width - 1;
    return last;
}

}  // namespace config_key_checks

// Catches a row lost or added by accident. Change the number on purpose, together with the table.
static_assert(kConfigKeyCount == 352);
// The seven are the version, the two mappings and the four tables of ten.
static_assert(config_key_checks::count_arrays() == 7);
// Two keys sharing a byte would make the later one silently overwrite the earlier, so the build
// stops instead. KEY_TABLE rows are checked for the pointer member they name, not for the values
// it points to.
static_assert(config_key_checks::destinations_disjoint());
// threshold1.game_idle_thd at 2339 ends the keys; byte 2343 is the runtime replay_mode.
static_assert(config_key_checks::last_destination_byte() == 2342);
