// The panel records of the touch stack: the driver's hardware record (hw_info), the panel
// description built from it and the configuration (hw_project_info), and the parameter block that
// holds every configuration value and the runtime mode fields (touch_param).
//
// All three are written into dump files and read back by the tools, so their layouts are fixed
// byte for byte (little-endian, packed: 32-bit fields may start at any offset).
//
// touch_param is one 2344-byte block seen through overlays: the runtime fields are members of
// the block itself (tp->suspended), and each configuration section is an overlay of the whole
// block named after the section, so a value is reached by its key path
// (tp->threshold1.filter_noise, tp->point_filter.alpha_filter.max_dis_th). Where a key has two
// destinations, the key's own name is the working value that modes change and "<key>_cfg" the
// configured value that resets restore; the three alpha limits keep a copy multiplied by the
// super-resolution factor as "<key>_sr", and the second destination of
// super_resolution.normal_super_resolution is cur_super_resolution.
//
// Read and write the packed fields directly (super_report_active excepted, see its accessors
// below); a pointer or reference to a 32-bit field may be misaligned.
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)

// Filled by the touch driver (hardware-information request).
struct hw_info {
    uint16_t x_resolution;            // 0
    uint16_t y_resolution;            // 2
    // This is the 16-bit count given by the driver. hw_project_hw keeps its own one-byte
    // hal_row_num, which can hold at most 255, so the two are separate values in separate bytes
    // and writing one leaves the other as it was.
    uint16_t rx_num;                  // 4: rows
    uint16_t tx_num;                  // 6: columns
    uint8_t super_resolution_factor;  // 8
    // The unit is pages, not bytes, so code that needs a length must multiply by 4096. A value of
    // 2 means 8192 bytes for each frame buffer, and with frame_data_buf_size 16 the buffers
    // together take 2 x 16 x 4096 = 131072 bytes.
    uint8_t frame_data_page_size;     // 9: pages of 4096 bytes per frame buffer
    uint8_t frame_data_buf_size;      // 10: number of frame buffers
    // The copy-raw buffers have their own page count and buffer count, independent of the frame
    // buffers' pair above. Their total length is found the same way, as pages x buffers x page
    // size.
    uint8_t raw_data_page_size;       // 11: pages per copy-raw buffer
    uint8_t raw_data_buf_size;        // 12: number of copy-raw buffers
    // These are eight bytes with no room for a terminator when all of them are used, so handle
    // them as a byte array of fixed length. The field starts at the odd offset 13.
    char lockdown_info[8];            // 13
    // Bound any print or copy of this name by 64 characters, for example with "%.64s". A name that
    // fills the array would otherwise run on into driver_version, which starts at the next byte.
    char config_file_name[64];        // 21: not necessarily terminated
    char driver_version[64];          // 85
    // This array is 65 bytes, one more than the two before it. That brings the record to 149 + 65
    // = 214 bytes, and hw_project_info places its own first field right there.
    char fw_version[65];              // 149
};

// The hw section of the configuration as kept in hw_project_info (hwp->hw.hal_row_num).
struct hw_project_hw {
    // The padding spans the driver record (214 bytes) and hw_info_valid (one byte), so hal_row_num
    // lands on 215. The bytes belong to the other view of hw_project_info and are not spare.
    uint8_t reserved_0[215];
    uint8_t hal_row_num;  // 215
    uint8_t hal_col_num;  // 216
    uint8_t reserved_217[1];
    // The three 16-bit counts fill 218 to 223 and so end where x_res begins in the other view.
    // Widening one of them would run into the scaled resolutions.
    uint16_t hal_node_num;   // 218
    uint16_t hal_snode_num;  // 220
    uint16_t hal_nnode_num;  // 222
    // These 18 bytes are x_res, y_res, max_res and min_res (16 bytes) plus super_resolution (2
    // bytes) in the other view. Clearing them through this structure would wipe the computed
    // resolutions.
    uint8_t reserved_224[18];
    // The three flip flags are exactly the bytes that the other view skips as reserved_242,
    // between the super-resolution factor and the version text.
    uint8_t x_flip;   // 242: 0 or 1
    uint8_t y_flip;   // 243: 0 or 1
    uint8_t xy_flip;  // 244: 0 or 1
    // The first 64 of these bytes are config_version in the other view, and the remaining five
    // have no name in either view.
    uint8_t reserved_245[69];
    // This is the count that goes with the normalisation table, which holds rows x columns x
    // frequencies values. It must agree with the size the table was allocated for, or an index
    // built from it leaves the buffer.
    uint8_t scan_freq_num;  // 314
    uint8_t reserved_315[29];
    // This overlay ends at 345 bytes, shorter than the 360 of the whole description. Use
    // hw_project_info for sizes and copies, since sizeof(hw_project_hw) would cut off
    // normalize_k_list.
    uint8_t kb_raw_normalize;  // 344: 0 or 1
};

// The panel description is one 360-byte block with two interleaved views: the driver record with
// the derived values, and the hw section of the configuration. The named fields of the two views
// do not share bytes, so each can be filled without disturbing the other. A new field must take
// bytes that are reserved in both views.
struct hw_project_info {
    union {
        // The byte view gives dumps and copies a plain array to work on. It also keeps the union
        // at 360 bytes or more, even if the structures beside it become shorter.
        uint8_t bytes[360];
        struct {
            // Because the driver record is embedded at offset 0, the first 214 bytes of a dumped
            // description have the same layout as hw_info itself.
            struct hw_info info;    // 0: as the driver gave it
            uint8_t hw_info_valid;  // 214: 1 once the configuration was loaded
            // These nine bytes hold hal_row_num, hal_col_num, one unnamed byte and the three node
            // counts of the hw view, ending exactly at 224.
            uint8_t reserved_215[9];
            // The product is kept in 32 bits because it outgrows the 16-bit panel values. A
            // display width of 1080 with a factor of 100, for instance, gives 108000, which is
            // above 65535.
            int32_t x_res;              // 224: SR x hw.display_x_resolution
            int32_t y_res;              // 228: SR x hw.display_y_resolution
            // The two values are ordered by size and not by axis. With x_res 10800 and y_res
            // 24000, max_res is 24000 and min_res is 10800, and exchanging the axes would give the
            // same pair.
            int32_t max_res;            // 232: the larger of the two
            int32_t min_res;            // 236: the smaller of the two
            // The four resolutions above are already multiplied by this factor. When it changes
            // they have to be computed again together, or coordinates and limits end up in
            // different scales.
            uint16_t super_resolution;  // 240: super-resolution factor SR
            uint8_t reserved_242[3];
            // The text needs 14 characters and a terminator when the numbers fit their widths, as
            // in "2000-01-02-003". The widths are minimums, but even four 32-bit numbers of 11
            // characters with three dashes take 47, so the array is large enough for whatever
            // values are printed.
            char config_version[64];  // 245: "%04d-%02d-%02d-%03d" of ini_file_version
            // The hw view's scan_freq_num (314) and kb_raw_normalize (344) lie inside this range,
            // so it must not be cleared or reused as spare space.
            uint8_t reserved_309[43];
            // An eight-byte pointer closes the block at 360. A plain copy of the structure copies
            // the address and not the table, so both copies then refer to one buffer. In a
            // description read back from a dump the address belongs to the process that wrote it
            // and must not be followed.
            int32_t* normalize_k_list;  // 352: per-frequency normalisation K table
        };
        // The view starts at offset 0 of the description, like the others, which is why its first
        // member is padding. A path such as hwp->hw.x_flip therefore needs no base offset.
        struct hw_project_hw hw;
    };
};

// Configuration sections of touch_param; each overlays the whole block.
struct tp_threshold3 {
    // In the section overlays, "reserved" means that the bytes are not named in this section. Here
    // 0 to 79 hold frame-skip counts, peak thresholds and area limits of other sections, so do not
    // clear a section as a whole or store new values in its gaps.
    uint8_t reserved_0[80];
    // This is the working value and shares its four bytes with
    // touch_param.touch_down_threshold_cur. A write through either name is seen through the other,
    // so there is nothing to keep in step.
    int32_t touch_down_threshold;  // 80
    uint8_t reserved_84[8];
    // A reset reads this value to undo what a mode did to touch_down_threshold. Code for a
    // temporary change must therefore leave it alone, or the configured setting is lost until the
    // configuration is loaded again.
    int32_t touch_down_threshold_cfg;  // 92
    // The gap covers 96 to 159, where the alpha filter's angle values, the filter switches and the
    // Kalman limits are kept.
    uint8_t reserved_96[64];
    int32_t touch_up_threshold;      // 160
    // The maximum and minimum bound the game-mode range, and touch_up_threshold_step at 176 is
    // derived from them. Changing either limit without computing the step again leaves the levels
    // wrongly spaced.
    int32_t touch_up_threshold_max;  // 164
    int32_t touch_up_threshold_min;  // 168
    int32_t touch_up_threshold_cfg;  // 172
    // These four bytes are touch_up_threshold_step in the runtime view.
    uint8_t reserved_176[4];
    // This is a pointer of eight bytes at offset 180, which is not a multiple of eight. Read it
    // through the packed structure. The number of elements is not stored next to it, and the
    // address has no meaning in a block loaded from a dump.
    int32_t* touch_up_threshold_expert;  // 180
    int32_t touch_film_down_diff_thp;    // 188
    int32_t touch_glove_up_diff_thd;     // 192
    int32_t touch_glove_down_diff_thp;   // 196
    // The 120 bytes from 200 to 319 hold the coordinate settings, the whole jitter section and two
    // noise thresholds.
    uint8_t reserved_200[120];
    int32_t island_th;  // 320
};

// The three values of this section are far apart, at 1, 1874 and 2239. It shows that a section is
// a set of key names and not a contiguous region, so it cannot be saved or restored by copying a
// single range.
struct tp_project_infor {
    uint8_t reserved_0[1];
    uint8_t use_diff_frame;  // 1
    uint8_t reserved_2[1872];
    // The value fills the four bytes that follow suspended and suspend_changed. It starts at 1874,
    // an even offset that is not a multiple of four.
    int32_t project_vendor_id;  // 1874
    // The 361 bytes are expert_mode_flag (1 byte) and the embedded hw_project_copy (360 bytes).
    uint8_t reserved_1878[361];
    // This is the first byte after the embedded panel description, so it would be overwritten if
    // hw_project_info grew by one byte without the block being laid out again.
    uint8_t ic_frame_data_check_log_num;  // 2239
};

// These are the configured factors for normal use and for games. The factor in use is kept apart
// from them in cur_super_resolution, four bytes before the first one, so switching it does not
// lose a configured number.
struct tp_super_resolution {
    uint8_t reserved_0[1776];
    int32_t normal_super_resolution;  // 1776
    int32_t game_super_resolution_0;  // 1780
    int32_t game_super_resolution_1;  // 1784
};

struct tp_hw {
    uint8_t reserved_0[2301];
    // Four bytes at the odd offset 2301, between disconnect_dump_request and mode_1028_value.
    // Passing its address to a function that takes an ordinary int pointer would hand over a
    // misaligned pointer.
    int32_t cpu_mask;  // 2301
};

// This section reaches further than the other overlays: its first value is at offset 3 and its
// last ends at 2342, one byte before the end of the block. Most of what lies between belongs to
// other sections.
struct tp_threshold1 {
    uint8_t reserved_0[3];
    // The configured switch sits right after the runtime byte kinora_ctrl_active at offset 2. They
    // are different values, so a change to the running state belongs in that byte and not here.
    uint8_t need_kinora_ctrl;  // 3
    // These bytes are framecnt_after_resume, a counter that changes at run time. Clearing them
    // through this overlay would restart the count.
    uint8_t reserved_4[4];
    // There are two separate frame counts, this one and skip_boot_on_frame_num. Both are
    // configuration values, while the running count they sit beside is framecnt_after_resume at
    // offset 4.
    int32_t skip_first_frame_num;    // 8
    int32_t skip_boot_on_frame_num;  // 12
    uint8_t reserved_16[12];
    // This is the same storage as touch_param.mc_peak_thd_cur. The detection threshold in effect
    // may therefore differ from the configured one, which is kept four bytes further on.
    int32_t mc_peak_thd;      // 28
    int32_t mc_peak_thd_cfg;  // 32
    int32_t mc_neg_peak_thd;  // 36
    int32_t sc_touch_thd;     // 40
    int32_t sc_rx_peak_thd;   // 44
    int32_t sc_tx_peak_thd;   // 48
    // The last eight bytes of this gap, 68 to 75, are the configured palm areas mc_area_thd_cfg
    // and mc_neg_area_thd_cfg of big_area_param.
    uint8_t reserved_52[24];
    int32_t filter_line_gap;  // 76
    uint8_t reserved_80[120];
    // The three coordinate settings fill 200 to 211, directly before the jitter section. The last
    // two are separate reduce levels, the second being the one for the edge.
    int32_t coor_cal_mode;               // 200
    int32_t coor_cal_reduce_level;       // 204
    int32_t coor_cal_reduce_level_edge;  // 208
    // The gap is exactly the jitter section: it starts with jitter_stable_xy_move at 212 and ends
    // with the pointer at 304 to 311.
    uint8_t reserved_212[100];
    int32_t filter_noise;  // 312
    int32_t domain_noise;  // 316
    // A gap of 1920 bytes separates the two parts of this section. The values after it sit close
    // to the end of the block, beyond the embedded panel description.
    uint8_t reserved_320[1920];
    int32_t water_filter_sc_peak_threshold;  // 2240
    int32_t water_filter_mc_peak_threshold;  // 2244
    uint8_t reserved_2248[91];
    // This ends at 2342, and replay_mode takes the last byte of the block. There is no room behind
    // it to add another value to this section.
    int32_t game_idle_thd;  // 2339
};

// Unlike most sections, this one is nearly contiguous, from 212 to 311. Its two gaps are the step
// values that the runtime view derives from its limits.
struct tp_jitter {
    uint8_t reserved_0[212];
    int32_t jitter_stable_xy_move;            // 212
    // This working distance has three related values: a separate one for game mode, a maximum and
    // minimum for the game-mode levels, and the configured copy at 240 that a reset restores.
    int32_t first_jitter_lock_dis;            // 216
    int32_t first_jitter_lock_dis_game_mode;  // 220
    // The maximum and minimum are the inputs of first_jitter_lock_dis_step. They are stored
    // maximum first, so do not treat the two fields as an ascending array.
    int32_t first_jitter_lock_dis_max;        // 224
    int32_t first_jitter_lock_dis_min;        // 228
    int32_t first_jitter_stable_frame;        // 232
    // These four bytes are first_jitter_lock_dis_step in the runtime view, in the middle of the
    // group it is derived from.
    uint8_t reserved_236[4];
    int32_t first_jitter_lock_dis_cfg;             // 240
    // The pointer fills 244 to 251 and is not aligned to eight bytes. Any copy of the parameter
    // block shares the table it points to, so the table has to outlive the copies.
    int32_t* touch_first_jitter_lock_dis_expert;   // 244
    int32_t first_jitter_stable_frame_game_mode;   // 252
    // The normal distance has no configured copy, while the game-mode one below has. A mode that
    // changed this field would have nothing in this section to restore it from.
    int32_t stable_jitter_lock_dis;                // 256
    int32_t stable_jitter_lock_dis_game_mode;      // 260
    // A reset restores stable_jitter_lock_dis_game_mode from here, so a temporary change goes into
    // that field and leaves this one as it was loaded.
    int32_t stable_jitter_lock_dis_game_mode_cfg;  // 264
    int32_t up_jitter_lock_dis;                    // 268
    int32_t big_thumb_lock_dis;                    // 272
    int32_t big_thumb_area_thd;                    // 276
    // The move distance is arranged like the first-touch distance above: a working value, a
    // maximum and minimum for the levels, a derived step and a configured copy. A change to how
    // one group is handled usually needs the same look at the other.
    int32_t move_jitter_lock_dis;                  // 280
    int32_t move_jitter_pre_count;                 // 284
    int32_t move_jitter_lock_dis_max;              // 288
    int32_t move_jitter_lock_dis_min;              // 292
    // These four bytes are move_jitter_lock_dis_step in the runtime view.
    uint8_t reserved_296[4];
    int32_t move_jitter_lock_dis_cfg;     // 300
    // This is a pointer although its name has no "_expert" ending like the other three tables, and
    // it is easy to mistake for a distance. It is a separate value from move_jitter_lock_dis.
    int32_t* touch_move_jitter_lock_dis;  // 304
};

// The angle values at 96 to 123 are unscaled. The second part, 1126 to 1145, holds two further
// settings and the scaled copies of the limits, about a thousand bytes away, so both parts have to
// be visited when a limit changes.
struct tp_point_filter_alpha_filter {
    uint8_t reserved_0[96];
    // After this value changes, alpha_angle_const_sr has to be computed again, because code that
    // uses the scaled copy does not see the change. A value of 30 with a factor of 10, for
    // example, needs 300 in the copy.
    int32_t alpha_angle_const;      // 96
    int32_t alpha_angle_const_max;  // 100
    int32_t alpha_angle_const_min;  // 104
    // The configured value is kept unscaled and has no "_sr" partner. Restoring from it therefore
    // takes two steps: copy it to alpha_angle_const, then compute that field's scaled copy.
    int32_t alpha_angle_const_cfg;  // 108
    // These four bytes are alpha_angle_step in the runtime view, derived from the maximum and
    // minimum just above.
    uint8_t reserved_112[4];
    // The pointer ends at 123, directly before the filter switches of tp_point_filter_function_en.
    // A build with pointers of another size would move every later field of this overlay.
    int32_t* touch_smooth_threshold_expert;  // 116
    uint8_t reserved_124[1002];
    int32_t max_dis_th;                // 1126
    int32_t fast_touch_frames;         // 1130
    // The three scaled copies keep the order of their sources: working value, maximum, minimum.
    // They depend on the super-resolution factor as well as on the limits, so a change of the
    // factor makes all three out of date.
    int32_t alpha_angle_const_sr;      // 1134
    int32_t alpha_angle_const_max_sr;  // 1138
    int32_t alpha_angle_const_min_sr;  // 1142
};

// The section has two parts: the peak limits at 324 to 331 and the move and trend settings at 822
// to 845. The second part ends exactly where the edge_filter section starts.
struct tp_edge {
    uint8_t reserved_0[324];
    int32_t edge_area_peak_thd;      // 324
    int32_t edge_area_peak_num_thd;  // 328
    uint8_t reserved_332[490];
    int32_t edge_area_axis_thd;                   // 822
    int32_t edge_filting_move_distance;           // 826
    // The big-area case has its own move distance next to the ordinary one, so tuning one of them
    // does not affect the other.
    int32_t big_area_edge_filting_move_distance;  // 830
    int32_t edge_trend_pixel;                     // 834
    int32_t edge_double_check_retaining_frame;    // 838
    int32_t edge_coor_optimize_en;                // 842
};

// The section mixes configured rates with bytes that the runtime view changes while reports are
// sent. Its gaps at 1747 and 1752 are the live flag and interval of the super report, so the
// section must not be copied as one block.
struct tp_report_rate {
    uint8_t reserved_0[1679];
    int32_t rate_game;    // 1679
    // super_report_interval_us is computed from this rate and super_report_rate. If either is
    // changed the interval has to be computed again, or reports keep the old pace.
    int32_t rate_normal;  // 1683
    uint8_t reserved_1687[59];
    // This is the configured permission, one byte before super_report_active, which is the live
    // state. They are separate bytes, so turning the report off for a while does not alter the
    // configuration.
    uint8_t super_report_en;  // 1746
    // This byte is super_report_active, which is read from other threads. Touching it through this
    // name would bypass the atomic accessors at the end of the structures.
    uint8_t reserved_1747[1];
    // This is a multiplier for rate_normal and not a rate in hertz, as the interval formula shows:
    // with 2 and a normal rate of 240 the product is 480 reports a second.
    int32_t super_report_rate;  // 1748
    uint8_t reserved_1752[4];
    int32_t cof_cur;    // 1756
    int32_t cof_last1;  // 1760
    int32_t cof_last2;  // 1764
    // The last of the four coefficients ends at 1771, directly before cur_super_resolution.
    int32_t cof_max;    // 1768
};

// Several thresholds here come in threes: the working value, an "_lgm" value and a "_cfg" value.
// Each has its own storage, so overwriting the working one loses neither of the other two.
// Thresholds with a single field have no copy to go back to.
struct tp_water_check {
    uint8_t reserved_0[437];
    // This is the value to compare against. The two fields after it are sources for it, and
    // changing them has no effect on this one until something copies them here.
    int32_t water_peak_thd;                  // 437
    int32_t water_peak_thd_lgm;              // 441
    int32_t water_peak_thd_cfg;              // 445
    int32_t water_dynamic_high_thd;          // 449
    int32_t water_dynamic_high_thd_lgm;      // 453
    int32_t water_dynamic_high_thd_cfg;      // 457
    int32_t water_dynamic_low_thd;           // 461
    int32_t water_dynamic_low_thd_lgm;       // 465
    int32_t water_dynamic_low_thd_cfg;       // 469
    // This threshold and water_check_thd stand between two groups of three but have one field
    // each, so the section cannot be walked in steps of three.
    int32_t water_pocket_thd;                // 473
    int32_t water_check_thd;                 // 477
    // The finger threshold is switched like the water ones, with its own "_lgm" and "_cfg" values.
    // When one group is switched or restored, check whether this one has to follow.
    int32_t finger_touch_thd;                // 481
    int32_t finger_touch_thd_lgm;            // 485
    int32_t finger_touch_thd_cfg;            // 489
    int32_t water_peak_sum_thd;              // 493
    int32_t water_sc_tx_thd;                 // 497
    int32_t water_sc_rx_thd;                 // 501
    int32_t water_sc_dynamic_thd_ratio;      // 505
    int32_t water_sc_dynamic_thd_ratio_lgm;  // 509
    int32_t water_sc_dynamic_thd_ratio_cfg;  // 513
    // These bytes are water_drop_blocks, a runtime value in the middle of the configured ones.
    uint8_t reserved_517[4];
    int32_t gaussian_kernel_core;  // 521
    // The two upper and lower pairs end at 540, and the runtime bytes water_lgm_state and
    // water_film_state follow at 541 and 542. In both pairs the upper threshold is stored first.
    int32_t water_lgm_upper_thd;   // 525
    int32_t water_lgm_lower_thd;   // 529
    int32_t water_film_upper_thd;  // 533
    int32_t water_film_lower_thd;  // 537
};

// The thirteen values run without a gap from 558 to 609, ending where the contiguous part of
// big_area_param begins. Inserting one would shift the next section, so a new value needs a place
// elsewhere in the block.
struct tp_edge_limit {
    uint8_t reserved_0[558];
    int32_t cfg_lcd_base_edge;  // 558
    int32_t cfg_lcd_x_l_edge;   // 562
    int32_t cfg_lcd_x_r_edge;   // 566
    int32_t cfg_k_x_l_edge;     // 570
    int32_t cfg_k_x_r_edge;     // 574
    int32_t cfg_lcd_y_u_edge;   // 578
    int32_t cfg_lcd_y_d_edge;   // 582
    int32_t cfg_k_y_u_edge;     // 586
    int32_t cfg_k_y_d_edge;     // 590
    int32_t cfg_k_x_mid_left;   // 594
    int32_t cfg_k_x_mid_right;  // 598
    int32_t cfg_k_y_mid_up;     // 602
    int32_t cfg_k_y_mid_down;   // 606
};

// The palm settings are contiguous from 610 to 693, but three values are kept near the start of
// the block: touch_size_thd and the two configured area thresholds.
struct tp_big_area_param {
    uint8_t reserved_0[16];
    int32_t touch_size_thd;  // 16
    uint8_t reserved_20[48];
    // This configured value and the next are far from their working counterparts: mc_area_thd is
    // at 634 and mc_neg_area_thd at 638, both 566 bytes further on. They belong together although
    // other sections lie between them.
    int32_t mc_area_thd_cfg;      // 68
    int32_t mc_neg_area_thd_cfg;  // 72
    uint8_t reserved_76[534];
    int32_t bigarea_peak_cnt;           // 610
    int32_t bigarea_peak_thr;           // 614
    int32_t bigarea_rect_thr;           // 618
    int32_t bigarea_retaining_timeout;  // 622
    int32_t mc_touch_area_thr;          // 626
    int32_t sc_touch_area_thr;          // 630
    // These two are the working thresholds. A reset has to restore both, from 68 and 72, because
    // the positive and the negative area have separate values.
    int32_t mc_area_thd;                // 634
    int32_t mc_neg_area_thd;            // 638
    // The counts and the coefficients each have a "filter" and a "nofilter" version, laid out as
    // count, count, coefficient, coefficient. Take the count and the coefficient from the same
    // version, which means skipping one field.
    int32_t palm_info_cnt_filter;       // 642
    int32_t palm_info_cnt_nofilter;     // 646
    int32_t palm_info_coe_filter;       // 650
    int32_t palm_info_coe_nofilter;     // 654
    int32_t palm_big_area_thd_min;      // 658
    int32_t palm_peak_thd_min;          // 662
    // Levels 1 and 2 each have a positive and a negative area number, stored level by level.
    // Changing one level means looking at two adjacent fields.
    int32_t palm_area_num_level1;       // 666
    int32_t palm_neg_area_num_level1;   // 670
    int32_t palm_area_num_level2;       // 674
    int32_t palm_neg_area_num_level2;   // 678
    int32_t palm_pos_neg_area_sum;      // 682
    int32_t palm_pos_area_sum_radio;    // 686
    // The final palm value ends at 693, and float_proc starts at the next byte.
    int32_t palm_retain_time;           // 690
};

// The sensor area is described twice: in coordinates by a position and a size, and in sensor lines
// by start and end numbers. Nothing in this layout ties the two together, so moving the area means
// changing both descriptions.
struct tp_fod_param {
    uint8_t reserved_0[380];
    int32_t fod_lx;            // 380
    int32_t fod_ly;            // 384
    int32_t fod_x_size;        // 388
    int32_t fod_y_size;        // 392
    // The receive range counts rows and the transmit range columns, matching rx_num and tx_num of
    // hw_info. Unlike the coordinates above, these are start and end numbers and not a start and a
    // size.
    int32_t fod_rx_start;      // 396
    int32_t fod_rx_end;        // 400
    int32_t fod_tx_start;      // 404
    int32_t fod_tx_end;        // 408
    int32_t fod_area_overlap;  // 412
    // The configured part ends at 419 and the runtime part starts at 420 with fod_status, so
    // writing past this field would change which report slots count as held.
    int32_t fod_peak_thd;      // 416
};

// The baseline settings are contiguous from 332 to 375. The four bytes after them, up to fod_lx at
// 380, are not named by any overlay.
struct tp_base_trace {
    uint8_t reserved_0[332];
    int32_t base_mode;                      // 332
    int32_t base_refresh_cnt;               // 336
    int32_t base_raw_abnormal_thd;          // 340
    int32_t base_raw_refresh_abnormal_thd;  // 344
    // There are two consistency limits, one general and one for the edge. Code that judges a node
    // has to pick one by the node's position, since neither is derived from the other here.
    int32_t consis_noise_thd;               // 348
    int32_t consis_noise_edge_thd;          // 352
    int32_t mc_base_trace_rate;             // 356
    int32_t base_trace_frame_interval;      // 360
    int32_t mc_ghost_point_thd;             // 364
    int32_t sc_water_det_water_th;          // 368
    int32_t sc_water_det_normal_th;         // 372
};

// Twenty 32-bit values fill 694 to 773 without a gap. A field added or removed here would move the
// alpha_coef values that start at 774.
struct tp_float_proc {
    uint8_t reserved_0[694];
    int32_t project_sum_max;         // 694
    int32_t target_max_diff;         // 698
    int32_t line_search_norm_thd;    // 702
    int32_t line_search_tx_thd_sub;  // 706
    int32_t line_search_rx_thd_sub;  // 710
    int32_t domain_boundary_thd;     // 714
    int32_t domain_paek_thd;         // 718
    int32_t diff_pos_thd;            // 722
    int32_t diff_neg_thd;            // 726
    int32_t pro_diff_sum_thd;        // 730
    int32_t domain_center_thd;       // 734
    // The three limits are stored from maximum to minimum. Code that takes them as an array gets
    // them in descending order, the opposite of the area limits in edge_filter.
    int32_t prosum_rx_thd_max;       // 738
    int32_t prosum_rx_thd_middle;    // 742
    int32_t prosum_rx_thd_min;       // 746
    int32_t big_rect_size;           // 750
    int32_t domain_size_thd;         // 754
    int32_t domain_dis_pitch;        // 758
    int32_t domain_pitch_line;       // 762
    int32_t domain_width_thd;        // 766
    int32_t domain_height_thd;       // 770
};

// The values run from 846 to 961 without a gap. They begin with time limits, continue with
// catching and trend limits, and end with the game-mode sizes.
struct tp_edge_filter {
    uint8_t reserved_0[846];
    int32_t zone_edge_long_press_time_limit;           // 846
    int32_t zone_corner_report_time_limit;             // 850
    // Corner and edge zones each have an "_after" and an "_after_move" limit. The corner pair
    // comes first, so the offsets do not follow the order of the other edge values.
    int32_t zone_corner_report_time_limit_after;       // 854
    int32_t zone_corner_report_time_limit_after_move;  // 858
    int32_t zone_edge_report_time_limit_after;         // 862
    int32_t zone_edge_report_time_limit_after_move;    // 866
    int32_t zone_normal_long_press_time_limit;         // 870
    int32_t zone_normal_up_time_limit;                 // 874
    int32_t edge_catching_count_min;                   // 878
    int32_t edge_catching_count_max;                   // 882
    int32_t edge_catching_dis_min;                     // 886
    int32_t edge_catching_dis_max;                     // 890
    // The trend has two delta ranges, this one and the "_src" one below, each stored minimum
    // first. A test must use both ends of one range and not mix them.
    int32_t edge_trend_delta_min;                      // 894
    int32_t edge_trend_delta_max;                      // 898
    int32_t edge_trend_delta_src_min;                  // 902
    int32_t edge_trend_delta_src_max;                  // 906
    // The areas are stored minimum, middle, maximum. The middle one divides the range into two
    // parts.
    int32_t edge_trend_area_min;                       // 910
    int32_t edge_trend_area_middle;                    // 914
    int32_t edge_trend_area_max;                       // 918
    int32_t cornerfilter_area_step1;                   // 922
    int32_t cornerfilter_area_step2;                   // 926
    int32_t cornerfilter_area_step3;                   // 930
    // The game sizes are split by how the panel is held, and the vertical and horizontal groups do
    // not have the same members. A loop over one group cannot be reused for the other.
    int32_t game_long_side_for_vertical;               // 934
    int32_t game_corner_long_size_for_vertical;        // 938
    int32_t game_corner_short_size_for_vertical;       // 942
    int32_t game_long_side_for_horizon;                // 946
    int32_t game_short_size_for_horizon;               // 950
    int32_t game_dead_short_size_for_horizon;          // 954
    int32_t game_new_corner_size;                      // 958
};

// Two values at 774 and 778 make up the section. The padding before them lets the structure start
// at offset 0 like the other members of tp_point_filter, so the key path gives the right address.
struct tp_point_filter_alpha_coef {
    uint8_t reserved_0[774];
    int32_t max_fail_dis;  // 774
    int32_t move_dis_th;   // 778
};

// The eight values fill 782 to 813, with separate edge and centre limits. The eight bytes after
// them, up to edge_area_axis_thd at 822, have no name in the overlays.
struct tp_point_filter_skip_first_frame {
    uint8_t reserved_0[782];
    int32_t edge_gesture_optimize_en;  // 782
    int32_t edge_pixel;                // 786
    int32_t edge_value;                // 790
    int32_t edge_channel;              // 794
    int32_t center_value;              // 798
    int32_t center_channel;            // 802
    int32_t center_area;               // 806
    int32_t center_delta_channel;      // 810
};

// The two values at 962 and 966 stand between the game sizes of edge_filter and the remedy
// section, with no space on either side.
struct tp_point_filter_glove_edge_pixel {
    uint8_t reserved_0[962];
    int32_t glove_x_edge_pixel;  // 962
    int32_t glove_y_edge_pixel;  // 966
};

// The related limits are not always neighbours here: remedy_value_min is at 970, while the middle
// and maximum values are at 998 and 1002. Use the names and do not step from one to the next.
struct tp_point_filter_remedy {
    uint8_t reserved_0[970];
    int32_t remedy_value_min;           // 970
    int32_t remedy_area_min;            // 974
    int32_t remedy_area_max;            // 978
    int32_t remedy_delta_tx_min;        // 982
    int32_t remedy_delta_tx_middle;     // 986
    int32_t remedy_delta_tx_max;        // 990
    // The receive direction has a minimum only, while the transmit direction above has minimum,
    // middle and maximum, so the two directions cannot be handled by one loop over three limits.
    int32_t remedy_delta_rx_min;        // 994
    int32_t remedy_value_middle;        // 998
    int32_t remedy_value_max;           // 1002
    int32_t remedy_reference_value;     // 1006
    int32_t remedy_reference_coef_min;  // 1010
    int32_t remedy_reference_coef_max;  // 1014
};

// The three coefficients are stored maximum first, in the reverse order of the area and delta
// limits in the neighbouring sections.
struct tp_point_filter_tail_abnormal {
    uint8_t reserved_0[1018];
    int32_t tail_abnormal_coef_max;     // 1018
    int32_t tail_abnormal_coef_middle;  // 1022
    int32_t tail_abnormal_coef_min;     // 1026
};

// Here both directions have a full set of minimum, middle and maximum, transmit first. The section
// fills 1030 to 1069.
struct tp_point_filter_abnormal_point_filter {
    uint8_t reserved_0[1030];
    int32_t abnormal_point_area;             // 1030
    int32_t abnormal_point_value;            // 1034
    int32_t abnormal_point_delta_tx_min;     // 1038
    int32_t abnormal_point_delta_tx_middle;  // 1042
    int32_t abnormal_point_delta_tx_max;     // 1046
    int32_t abnormal_point_delta_rx_min;     // 1050
    int32_t abnormal_point_delta_rx_middle;  // 1054
    int32_t abnormal_point_delta_rx_max;     // 1058
    int32_t abnormal_point_filter_cnt;       // 1062
    int32_t abnormal_value;                  // 1066
};

// The structure's name repeats the key path point_filter.point_filter: the outer name is the union
// of filter sections and the inner one this section. The values fill 1070 to 1125.
struct tp_point_filter_point_filter {
    uint8_t reserved_0[1070];
    int32_t point_filter_coef;          // 1070
    int32_t point_filter_area_min;      // 1074
    // The numbered areas stand between the minimum and the maximum, so the five fields from
    // point_filter_area_min on form one list in the order minimum, 3, 4, 5, maximum.
    int32_t point_filter_area_3;        // 1078
    int32_t point_filter_area_4;        // 1082
    int32_t point_filter_area_5;        // 1086
    int32_t point_filter_area_max;      // 1090
    int32_t point_filter_delta_tx_min;  // 1094
    int32_t point_filter_delta_tx_max;  // 1098
    int32_t point_filter_delta_rx_min;  // 1102
    int32_t point_filter_delta_rx_max;  // 1106
    int32_t point_filter_cnt;           // 1110
    // Three thresholds, small, ordinary and big, close the section. The big one ends at 1125, and
    // the second part of the alpha filter's settings follows.
    int32_t point_filter_small_thd;     // 1114
    int32_t point_filter_thd;           // 1118
    int32_t point_filter_big_thd;       // 1122
};

// The five switches are full 32-bit values, not bytes, and fill 124 to 143. A one-byte write would
// change part of a switch and could leave it set.
struct tp_point_filter_function_en {
    uint8_t reserved_0[124];
    int32_t landlock_filter_en;       // 124
    int32_t jitter_process_en;        // 128
    int32_t kalman_filter_smooth_en;  // 132
    int32_t alpha_filter_en;          // 136
    int32_t jitter_filter_en;         // 140
};

// The limits are stored as a minimum pair and then a maximum pair, so lamda and q alternate. The
// section ends at 159, directly before the working touch_up_threshold.
struct tp_point_filter_kalman_filter {
    uint8_t reserved_0[144];
    int32_t finger_kalman_lamda_div_min;  // 144
    int32_t finger_kalman_q_div_min;      // 148
    int32_t finger_kalman_lamda_div_max;  // 152
    int32_t finger_kalman_q_div_max;      // 156
};

// The values fill 1146 to 1201, after the scaled alpha limits. The value limits run minimum,
// levels 1 to 3, maximum.
struct tp_point_filter_misc_point_filter {
    uint8_t reserved_0[1146];
    int32_t misc_filter_area_2;           // 1146
    int32_t misc_filter_area_3;           // 1150
    int32_t misc_filter_value_min;        // 1154
    int32_t misc_filter_value_level1;     // 1158
    int32_t misc_filter_value_level2;     // 1162
    int32_t misc_filter_value_level3;     // 1166
    int32_t misc_filter_value_max;        // 1170
    // The receive limits have a middle step and the transmit limits do not. The coefficient pair
    // that follows is a minimum and a maximum.
    int32_t misc_filter_delta_rx_min;     // 1174
    int32_t misc_filter_delta_rx_middle;  // 1178
    int32_t misc_filter_delta_rx_max;     // 1182
    int32_t misc_filter_delta_tx_min;     // 1186
    int32_t misc_filter_delta_tx_max;     // 1190
    int32_t misc_filter_coef_min;         // 1194
    int32_t misc_filter_coef_max;         // 1198
};

// The levels run from 3 down to 1 and do not share one pattern: level 3 has three values, level 2
// has five and level 1 has one. Address them by name.
struct tp_point_filter_nf_noise {
    uint8_t reserved_0[1202];
    int32_t nf_noise_level3_r2;      // 1202
    int32_t nf_noise_level3_r1;      // 1206
    int32_t nf_noise_level3_r0;      // 1210
    // Level 2 alone has extra "_min" values, and they stand between its r1 and r0 fields. A copy
    // of the level 3 order, r2, r1, r0, would read the wrong field here.
    int32_t nf_noise_level2_r2;      // 1214
    int32_t nf_noise_level2_r1;      // 1218
    int32_t nf_noise_level2_r2_min;  // 1222
    int32_t nf_noise_level2_r1_min;  // 1226
    int32_t nf_noise_level2_r0;      // 1230
    int32_t nf_noise_level1_r0;      // 1234
    int32_t nf_filter_thd;           // 1238
};

// Six limits exist both per millisecond and without a time unit. The layout does not keep the two
// forms in step, so a change to one is not visible in the other.
struct tp_flying_param {
    uint8_t reserved_0[1242];
    // The first five per-millisecond limits have their counterparts 64 bytes further on: this one
    // at 1306, moving_speed_th at 1310 and so on. The sixth, max_acceler_th_per_ms, breaks that
    // distance.
    int32_t moving_normal_th_per_ms;      // 1242
    int32_t moving_speed_th_per_ms;       // 1246
    int32_t moving_acceler_th_per_ms;     // 1250
    int32_t flying_line_th_per_ms;        // 1254
    int32_t max_speed_th_per_ms;          // 1258
    int32_t fly_abnormal_edge_thd;        // 1262
    int32_t fly_abnormal_edge_thd_last;   // 1266
    int32_t fly_abnormal_angle_min;       // 1270
    int32_t fly_abnormal_angle_max;       // 1274
    int32_t fly_abnormal_angle_min_last;  // 1278
    // The frame limits are stored minimum, ordinary, maximum, and the ordinary one has no ending
    // in its name.
    int32_t max_fly_th_per_frame_min;     // 1282
    int32_t max_fly_th_per_frame;         // 1286
    int32_t max_fly_th_per_frame_max;     // 1290
    int32_t fly_last_dis_min_th;          // 1294
    int32_t fly_abnormal_peak_th;         // 1298
    // This is the per-millisecond limit that was placed apart from its group. Its counterpart
    // max_acceler_th is 24 bytes further on, not 64.
    int32_t max_acceler_th_per_ms;        // 1302
    int32_t moving_normal_th;             // 1306
    int32_t moving_speed_th;              // 1310
    int32_t moving_acceler_th;            // 1314
    int32_t flying_line_th;               // 1318
    int32_t max_speed_th;                 // 1322
    int32_t max_acceler_th;               // 1326
};

// One flag at 2272 is the whole section. The request to write a disconnect dump is a separate
// runtime value, disconnect_dump_request at 2297.
struct tp_disconnect_param {
    uint8_t reserved_0[2272];
    uint8_t is_disconnect_detect;  // 2272
};

// Five values fill 1330 to 1349. The runtime edge zones start at the next byte, with
// edge_zones_changed.
struct tp_adapt {
    uint8_t reserved_0[1330];
    int32_t adapt_quick_click_time;  // 1330
    int32_t adapt_quick_slow_speed;  // 1334
    int32_t adapt_range_thd;         // 1338
    int32_t adapt_click_range_thd;   // 1342
    int32_t adapt_override_dis_thd;  // 1346
};

// The section has three parts: 1597 to 1608, 2248 to 2255 and 2264 to 2271. The doze settings for
// the game performance mode are in the second part, away from the normal and game ones.
struct tp_idle_time {
    uint8_t reserved_0[1597];
    // This is also touch_param.idle_time_active, the delay in effect. Reading it does not tell
    // what was configured, for which idle_normal_cfg is kept.
    int32_t idle_normal;      // 1597
    int32_t idle_game;        // 1601
    int32_t idle_normal_cfg;  // 1605
    uint8_t reserved_1609[639];
    int32_t idle_game_performance;       // 2248
    int32_t doze_time_game_performance;  // 2252
    // These eight bytes are idle_baseline_time_game_performance and the runtime doze_time_add.
    uint8_t reserved_2256[8];
    int32_t idle_scan_cycle;  // 2264
    int32_t idle_scan_time;   // 2268
};

// The baseline interval mirrors idle_time: a working value, one for games, a configured copy, and
// a performance value in a later part of the block.
struct tp_idle_baseline_time {
    uint8_t reserved_0[1609];
    // This is the same storage as touch_param.idle_baseline_time_active. A change of doze mode
    // that writes idle_normal usually has this field to consider as well.
    int32_t idle_baseline_time_normal;      // 1609
    int32_t idle_baseline_time_game;        // 1613
    int32_t idle_baseline_time_normal_cfg;  // 1617
    uint8_t reserved_1621[635];
    int32_t idle_baseline_time_game_performance;  // 2256
};

// The enable flag takes one byte at 1827, which puts the 32-bit values after it on multiples of
// four. The section ends at 1855, directly before model_raw_range.
struct tp_adapt_lgm_thres {
    uint8_t reserved_0[1827];
    uint8_t adapt_lgm_thres_en;      // 1827
    int32_t lgm_intervals;           // 1828
    int32_t lgm_level_th_max;        // 1832
    int32_t lgm_level_th_min;        // 1836
    // The four minimums are limits for thresholds that live in other sections. They do not change
    // those thresholds by themselves, so both places matter when one of them is tuned.
    int32_t adapt_mc_peak_thd_min;   // 1840
    int32_t adapt_mc_touch_thd_min;  // 1844
    int32_t adapt_down_thd_min;      // 1848
    int32_t adapt_up_thd_min;        // 1852
};

// The range is stored corner by corner, receive before transmit: top row, top column, then bottom
// row, bottom column. It ends at 1871, and suspended is the next byte.
struct tp_model_raw_range {
    uint8_t reserved_0[1856];
    int32_t model_rx_top;     // 1856
    int32_t model_tx_top;     // 1860
    int32_t model_rx_bottom;  // 1864
    int32_t model_tx_bottom;  // 1868
};

struct tp_dump_mode {
    uint8_t reserved_0[1741];
    int32_t dump_frame_cnt;  // 1741
};

// save_log_init reads this byte at start-up and starts the writer when it is not zero. As that
// happens once, a later change of the byte does not start or stop the log.
struct tp_save_log_mode {
    uint8_t reserved_0[1745];
    uint8_t save_log_mode;  // 1745
};

// This second union exists because these keys have two levels, such as
// point_filter.remedy.remedy_area_min. Its members start at offset 0 of the whole block and not at
// the start of a filter region, so their padding counts from the block's first byte.
union tp_point_filter {
    tp_point_filter_alpha_filter alpha_filter;
    tp_point_filter_alpha_coef alpha_coef;
    tp_point_filter_skip_first_frame skip_first_frame;
    tp_point_filter_glove_edge_pixel glove_edge_pixel;
    tp_point_filter_remedy remedy;
    tp_point_filter_tail_abnormal tail_abnormal;
    tp_point_filter_abnormal_point_filter abnormal_point_filter;
    tp_point_filter_point_filter point_filter;
    tp_point_filter_function_en function_en;
    tp_point_filter_kalman_filter kalman_filter;
    tp_point_filter_misc_point_filter misc_point_filter;
    tp_point_filter_nf_noise nf_noise;
};

// The parameter block is a union of a byte array, the runtime fields and the section overlays,
// with each configured value stored once and reachable by its key path. Two names may stand for
// the same bytes, as with threshold1.mc_peak_thd and mc_peak_thd_cur. Before placing a new field,
// check that its bytes are reserved in all the overlays, not just in the one being edited.
struct touch_param {
    union {
        // The byte view serves whole-block copies and dumps. Pointers inside the block are copied
        // as addresses, so a copy is independent in its numbers but not in its expert tables.
        uint8_t bytes[2344];
        struct {
            // This flag is the first byte of the block. Offset 1 after it is not free: it holds
            // project_infor.use_diff_frame.
            uint8_t param_changed;  // 0
            uint8_t reserved_1[1];
            uint8_t kinora_ctrl_active;  // 2
            uint8_t reserved_3[1];
            int32_t framecnt_after_resume;  // 4
            uint8_t reserved_8[20];
            // The runtime view gives the working thresholds a "_cur" name at the offset their
            // section uses. Both names are checked against the same number by the assertions
            // below, here 28.
            int32_t mc_peak_thd_cur;  // 28: working threshold1.mc_peak_thd
            uint8_t reserved_32[48];
            int32_t touch_down_threshold_cur;  // 80: working threshold3.touch_down_threshold
            // The configured down threshold (92) and the alpha angle values from 96 to 111 lie in
            // these reserved bytes.
            uint8_t reserved_84[28];
            // A range divided into n levels has n - 1 gaps, hence the divisor. With a maximum of
            // 60, a minimum of 20 and 5 levels, the step is 40 / 4 = 10 and the levels are 20, 30,
            // 40, 50 and 60. The formula needs at least two levels.
            int32_t alpha_angle_step;  // 112: (alpha_angle_const_max - _min) / (game_mode_step_num
                                       // - 1)
            uint8_t reserved_116[44];
            int32_t touch_up_threshold_cur;  // 160: working threshold3.touch_up_threshold
            uint8_t reserved_164[12];
            // A whole-number division drops the remainder, so the last level may stay below the
            // maximum. With limits 400 and 190 and 5 levels the step is 210 / 4 = 52, and four
            // steps from the minimum reach 398.
            int32_t touch_up_threshold_step;  // 176: (touch_up_threshold_max - _min) /
                                              // (game_mode_step_num - 1)
            uint8_t reserved_180[56];
            // This step is scaled, unlike the alpha and touch-up steps above. Adding it to an
            // unscaled distance would mix two units.
            int32_t first_jitter_lock_dis_step;  // 236: scaled (first_jitter_lock_dis_max - _min) /
                                                 // (game_mode_step_num - 1)
            uint8_t reserved_240[56];
            int32_t move_jitter_lock_dis_step;  // 296: scaled (move_jitter_lock_dis_max - _min) /
                                                // (game_mode_step_num - 1)
            uint8_t reserved_300[120];
            // Test a slot with a 64-bit shift, as in 1ULL << i, since a plain int shift cannot
            // reach slots 32 and up. Slots 0 and 3 held give the value 9, and 0 means that no slot
            // is held. The field is at offset 420, so it is not aligned to eight bytes.
            uint64_t fod_status;  // 420: bit i set = report slot i held by the sensor area
            // It holds one of the FOD_SUPPORT values. Compare with the named constants and do not
            // just test for non-zero, because 3 is accepted too and keeps the area check off
            // unless a slot is still held.
            int32_t fod_support;  // 428
            uint8_t fod_resume_pressed;  // 432
            uint8_t fod_resume_check;    // 433
            // This is a single flag for the sensor area, while fod_status tells which slots hold
            // it. The two are stored separately, so code that clears one has to decide about the
            // other.
            uint8_t fod_down;            // 434
            uint8_t fod_base_saved;     // 435
            uint8_t skip_report_frame;  // 436
            // The 80 bytes are the water_check thresholds from water_peak_thd to
            // water_sc_dynamic_thd_ratio_cfg.
            uint8_t reserved_437[80];
            int32_t water_drop_blocks;  // 517
            uint8_t reserved_521[20];
            // The two state bytes directly follow the upper and lower thresholds of the same names
            // in water_check.
            uint8_t water_lgm_state;      // 541
            uint8_t water_film_state;     // 542
            int32_t water_flag;           // 543
            int32_t water_sc_check_mode;  // 547
            int32_t water_move_level;     // 551
            // This flag speaks for one frame, while water_mode at 1634 is the mode itself. A stale
            // value here would carry one frame's decision into the next.
            uint8_t water_rule_flag;        // 555: the water rules forced water mode this frame
            uint8_t water_refresh_request;  // 556: the water rules ask the baseline to refresh
            // This long gap holds configuration from edge_limit at 558 to adapt, which ends at
            // 1349.
            uint8_t reserved_557[793];
            // The edge filter works from a copy of this flag taken for the frame, so a zone update
            // that arrives meanwhile does not change the answer halfway through.
            uint8_t edge_zones_changed;  // 1350
            uint8_t edge_zones_applied;  // 1351: copy of edge_zones_changed taken by the edge
                                         // filter for the frame
            int32_t edge_zone_count;     // 1352
            // The table has room for 12 zones of five values, 240 bytes in all, so edge_zone_count
            // must stay within 0 to 12. A row gives two corners and not a start and a size: type 1
            // from (0, 0) to (100, 2400) is stored as 1, 0, 0, 100, 2400.
            int32_t edge_zones[12][5];   // 1356: type, start x, start y, end x, end y
            uint8_t reserved_1596[1];
            // This is where idle_time.idle_normal is stored. A mode that shortens the delay
            // overwrites it, and idle_normal_cfg at 1605, inside the reserved bytes below, is what
            // brings it back.
            int32_t idle_time_active;  // 1597: doze delay in effect, ms (working
                                       // idle_time.idle_normal)
            uint8_t reserved_1601[8];
            // The game interval and the configured interval follow inside the reserved bytes, at
            // 1613 and 1617.
            int32_t idle_baseline_time_active;  // 1609: idle-baseline interval in effect (working
                                                // idle_baseline_time.idle_baseline_time_normal)
            uint8_t reserved_1613[8];
            int32_t panel_orientation;   // 1621
            int32_t edgefilter_level;    // 1625
            uint8_t game_mode;           // 1629
            // This 32-bit value is not the same as the one-byte expert_mode_flag at 1878. A change
            // of expert mode may concern both.
            int32_t expert_mode;         // 1630
            int32_t water_mode;          // 1634
            int32_t water_check_state;   // 1638
            // The enable switch and the current pocket_value are separate fields, so a value may
            // be stored while the mode is switched off.
            int32_t pocket_mode_enable;  // 1642
            int32_t pocket_value;        // 1646
            uint8_t palm_detected;       // 1650
            int32_t hand_detect_state;   // 1651
            int32_t typing_mode;         // 1655
            int32_t camera_mode;         // 1659
            int32_t cur_scan_mode_flag;  // 1663
            int32_t charging;            // 1667
            int32_t game_report_switch;  // 1671
            int32_t scan_rate;           // 1675
            uint8_t reserved_1679[8];
            // The fields named by a mode number hold the value of that mode. They are not stored
            // in numeric order, 1073 coming after 1075 for example, so an offset cannot be
            // computed from the number.
            int32_t mode_1074_value;  // 1687
            int32_t mode_1075_value;  // 1691
            // The value stays 1 for the length of a test dump, so code that starts or ends such a
            // dump must also return it to another value on its error paths.
            int32_t test_trigger;     // 1695: 1 while a test-mode dump runs
            int32_t mode_1073_value;  // 1699
            int32_t breakline_mode;   // 1703
            int32_t mode_1080_value;  // 1707
            uint8_t reserved_1711[4];
            int32_t mode_1012_value;  // 1715
            int32_t alg_debug_level;  // 1719
            int32_t film_state;       // 1723
            int32_t glove_state;      // 1727
            uint8_t mode_1006_flag;   // 1731
            uint8_t reserved_1732[1];
            int32_t mode_1076_value;  // 1733
            int32_t mode_1007_value;  // 1737
            // The six bytes are configuration: dump_frame_cnt (4), save_log_mode (1) and
            // super_report_en (1).
            uint8_t reserved_1741[6];
            // Use touch_param_super_report and touch_param_set_super_report for this byte. A plain
            // access from another thread would be a data race. As it is one byte wide, the odd
            // offset 1747 causes no alignment trouble for the atomic operations.
            uint8_t super_report_active;  // 1747
            uint8_t reserved_1748[4];
            // With super_report_rate 2 and rate_normal 240 the product is 480 and the interval
            // 1000000 / 480 = 2083 microseconds, the remainder being dropped. A zero must be
            // treated as "no interval" and not passed on as a timer period or used as a divisor.
            int32_t super_report_interval_us;  // 1752: 1000000 / (super_report_rate * rate_normal),
                                               // 0 when the product is 0
            uint8_t reserved_1756[16];
            // This is the factor in effect. It is stored apart from the configured normal and game
            // factors that fill the 12 reserved bytes after it.
            int32_t cur_super_resolution;  // 1772: second destination of
                                           // super_resolution.normal_super_resolution
            uint8_t reserved_1776[12];
            int32_t kinora_state;              // 1788
            uint8_t alg_test_flag;             // 1792
            int32_t normalize_scan_type;       // 1793
            // The two requests are separate bytes, for the K and the B data, and
            // normalize_request_active is a third. Setting one of them leaves the other two as
            // they are.
            uint8_t normalize_k_request;       // 1797
            uint8_t normalize_b_request;       // 1798
            uint8_t normalize_request_active;  // 1799
            uint8_t study_touch_seen;          // 1800
            int32_t quiet_frame_count;         // 1801
            // The three counters are 32-bit values at odd offsets from 1801 on, so increment them
            // through the structure and not through a pointer.
            int32_t stable_count;              // 1805
            int32_t stable_after_touch_count;  // 1809
            uint8_t normal_study_enabled;      // 1813
            int32_t raw_revert_count;          // 1814
            int32_t raw_mutation_count;        // 1818
            uint8_t raw_revert_enabled;        // 1822
            // Type 17 is FRAME_TYPE_NORMALIZE_B. As those frames are not handed to the algorithm,
            // this count does not tell how many frames the algorithm processed.
            int32_t frame_type17_cnt;          // 1823
            // The 45 bytes are the adapt_lgm_thres section (29 bytes) and model_raw_range (16
            // bytes).
            uint8_t reserved_1827[45];
            // The flag affects how other commands are taken. While it is set, for example, an
            // accepted SET mode 10 value sets FOD_SUPPORT_ON, even when the value was 3.
            uint8_t suspended;        // 1872
            // The state and the fact that it changed are kept apart. Code that reacts to a change
            // must look at this byte, since suspended looks the same on the first and the later
            // frames of a suspend.
            uint8_t suspend_changed;  // 1873
            uint8_t reserved_1874[4];
            uint8_t expert_mode_flag;         // 1878
            // The copy lets the algorithm and the dumps carry the panel description inside one
            // block. It is a snapshot, so a later change to the source is not seen here until the
            // next copy. It starts at the odd offset 1879, which puts its x_res at 2103 and its K
            // table pointer at 2231.
            hw_project_info hw_project_copy;  // 1879: copy of hw_project_info made when the block
                                              // is handed to the algorithm
            uint8_t reserved_2239[21];
            // The time is kept apart from the idle_time values, so an extra delay can be changed
            // without touching the configured ones.
            int32_t doze_time_add;  // 2260
            // The 33 bytes contain idle_scan_cycle, idle_scan_time and is_disconnect_detect.
            uint8_t reserved_2264[33];
            int32_t disconnect_dump_request;  // 2297
            uint8_t reserved_2301[4];
            int32_t mode_1028_value;      // 2305: cleared at load
            int32_t mode_2006_value;      // 2309
            // The five values take 20 bytes, 2313 to 2332. The mode is element 3 and the value
            // element 4, so a reader of dumps finds them at 2325 and 2329.
            int32_t last_generic_cmd[5];  // 2313: counter, 8, 0, mode, value
            uint8_t touch_static;         // 2333
            uint8_t touch_boost;          // 2334
            // The counter ends at 2338, and the four reserved bytes after it are
            // threshold1.game_idle_thd.
            int32_t touch_event_cnt;      // 2335
            uint8_t reserved_2339[4];
            // This is the last byte of the block. A field placed after it would raise the size
            // above 2344 and stop the build at the size assertion.
            uint8_t replay_mode;  // 2343: 1 for every frame replayed from a dump; cleared at load
        };
        // The overlays begin here. Each covers the block from its first byte, so their order in
        // this list has no effect on the layout. A new section needs a member here whose name
        // matches the configuration section.
        tp_threshold3 threshold3;
        tp_project_infor project_infor;
        tp_super_resolution super_resolution;
        // This is the touch_param section with the CPU mask. The panel's hw section has another
        // type and is reached through hw_project_copy.
        tp_hw hw;
        tp_threshold1 threshold1;
        tp_jitter jitter;
        tp_edge edge;
        tp_report_rate report_rate;
        tp_water_check water_check;
        tp_edge_limit edge_limit;
        tp_big_area_param big_area_param;
        tp_fod_param fod_param;
        tp_base_trace base_trace;
        tp_float_proc float_proc;
        tp_edge_filter edge_filter;
        tp_flying_param flying_param;
        tp_disconnect_param disconnect_param;
        tp_adapt adapt;
        tp_idle_time idle_time;
        tp_idle_baseline_time idle_baseline_time;
        tp_adapt_lgm_thres adapt_lgm_thres;
        tp_model_raw_range model_raw_range;
        tp_dump_mode dump_mode;
        tp_save_log_mode save_log_mode;
        // This member is itself a union, which gives the three-part paths such as
        // tp->point_filter.alpha_filter.max_dis_th.
        tp_point_filter point_filter;
    };
};

#pragma pack(pop)

// super_report_active is written by commands and read by the event-report timer's ticks, which run
// on their own threads without the command lock: every read and write goes through these two,
// atomic on the byte. The flag orders nothing by itself; the report and the timer's state are
// guarded by their locks (touch/daemon/include/thp_locks.h).
inline bool touch_param_super_report(const touch_param* p) {
    // The relaxed load gives a whole, current byte but no ordering with other data, so a true
    // result does not mean that the interval or the timer state written beside it is visible yet.
    // Take their lock before using them.
    return __atomic_load_n(&p->super_report_active, __ATOMIC_RELAXED) != 0;
}
inline void touch_param_set_super_report(touch_param* p, bool on) {
    // The flag is stored as exactly 1 or 0, so dumps show a uniform value. The conditional yields
    // an int, hence the cast to the one-byte type of the field.
    __atomic_store_n(&p->super_report_active, static_cast<uint8_t>(on ? 1 : 0), __ATOMIC_RELAXED);
}

// The size is part of the contract with the driver, which fills the record. A changed length would
// also move hw_info_valid and everything after it in hw_project_info.
static_assert(sizeof(hw_info) == 214);
// The offset assertions turn the layout comments into build errors. A field that is added, removed
// or resized shifts its neighbours and fails here, instead of producing dumps that the tools read
// wrongly.
static_assert(offsetof(hw_info, x_resolution) == 0);
static_assert(offsetof(hw_info, y_resolution) == 2);
static_assert(offsetof(hw_info, rx_num) == 4);
static_assert(offsetof(hw_info, tx_num) == 6);
static_assert(offsetof(hw_info, super_resolution_factor) == 8);
static_assert(offsetof(hw_info, frame_data_page_size) == 9);
static_assert(offsetof(hw_info, frame_data_buf_size) == 10);
static_assert(offsetof(hw_info, raw_data_page_size) == 11);
static_assert(offsetof(hw_info, raw_data_buf_size) == 12);
static_assert(offsetof(hw_info, lockdown_info) == 13);
static_assert(offsetof(hw_info, config_file_name) == 21);
static_assert(offsetof(hw_info, driver_version) == 85);
static_assert(offsetof(hw_info, fw_version) == 149);

// The byte array already guarantees at least 360, so this assertion fails only when a view has
// become too long. A view that became too short is caught by the offset checks.
static_assert(sizeof(hw_project_info) == 360);
static_assert(offsetof(hw_project_info, info) == 0);
static_assert(offsetof(hw_project_info, hw_info_valid) == 214);
// The nested path checks two things at once: the field's place within hw_project_hw and that this
// overlay starts at offset 0 of the description.
static_assert(offsetof(hw_project_info, hw.hal_row_num) == 215);
static_assert(offsetof(hw_project_info, hw.hal_col_num) == 216);
static_assert(offsetof(hw_project_info, hw.hal_node_num) == 218);
static_assert(offsetof(hw_project_info, hw.hal_snode_num) == 220);
static_assert(offsetof(hw_project_info, hw.hal_nnode_num) == 222);
static_assert(offsetof(hw_project_info, x_res) == 224);
static_assert(offsetof(hw_project_info, y_res) == 228);
static_assert(offsetof(hw_project_info, max_res) == 232);
static_assert(offsetof(hw_project_info, min_res) == 236);
static_assert(offsetof(hw_project_info, super_resolution) == 240);
static_assert(offsetof(hw_project_info, hw.x_flip) == 242);
static_assert(offsetof(hw_project_info, hw.y_flip) == 243);
static_assert(offsetof(hw_project_info, hw.xy_flip) == 244);
static_assert(offsetof(hw_project_info, config_version) == 245);
static_assert(offsetof(hw_project_info, hw.scan_freq_num) == 314);
static_assert(offsetof(hw_project_info, hw.kb_raw_normalize) == 344);
// The pointer has to start at 352 to end at 360 with eight-byte pointers. It is the last field, so
// a different pointer size would not show up in this check.
static_assert(offsetof(hw_project_info, normalize_k_list) == 352);

// Here too the byte array sets the lower bound, and the assertion reports a view that grew. The
// runtime view reaches exactly 2344 and the longest section overlay 2343.
static_assert(sizeof(touch_param) == 2344);
static_assert(offsetof(touch_param, param_changed) == 0);
static_assert(offsetof(touch_param, kinora_ctrl_active) == 2);
static_assert(offsetof(touch_param, framecnt_after_resume) == 4);
// This check and the one for threshold1.mc_peak_thd both demand 28. Together they prove that the
// two names share their storage, so change them as a pair.
static_assert(offsetof(touch_param, mc_peak_thd_cur) == 28);
static_assert(offsetof(touch_param, touch_down_threshold_cur) == 80);
static_assert(offsetof(touch_param, alpha_angle_step) == 112);
static_assert(offsetof(touch_param, touch_up_threshold_cur) == 160);
static_assert(offsetof(touch_param, touch_up_threshold_step) == 176);
static_assert(offsetof(touch_param, first_jitter_lock_dis_step) == 236);
static_assert(offsetof(touch_param, move_jitter_lock_dis_step) == 296);
static_assert(offsetof(touch_param, fod_status) == 420);
static_assert(sizeof(touch_param::fod_status) == 8);  // one bit per report slot
static_assert(offsetof(touch_param, fod_support) == 428);
static_assert(offsetof(touch_param, fod_base_saved) == 435);
static_assert(offsetof(touch_param, skip_report_frame) == 436);
static_assert(offsetof(touch_param, fod_resume_pressed) == 432);
static_assert(offsetof(touch_param, fod_resume_check) == 433);
static_assert(offsetof(touch_param, fod_down) == 434);
static_assert(offsetof(touch_param, water_drop_blocks) == 517);
static_assert(offsetof(touch_param, water_lgm_state) == 541);
static_assert(offsetof(touch_param, water_film_state) == 542);
static_assert(offsetof(touch_param, water_flag) == 543);
static_assert(offsetof(touch_param, water_sc_check_mode) == 547);
static_assert(offsetof(touch_param, water_move_level) == 551);
static_assert(offsetof(touch_param, edge_zones_changed) == 1350);
static_assert(offsetof(touch_param, edge_zones_applied) == 1351);
static_assert(offsetof(touch_param, edge_zone_count) == 1352);
// With 12 x 5 values of four bytes the table ends at 1596. A larger table would push
// idle_time_active away from 1597 and fail the next check.
static_assert(offsetof(touch_param, edge_zones) == 1356);
static_assert(offsetof(touch_param, idle_time_active) == 1597);
static_assert(offsetof(touch_param, idle_baseline_time_active) == 1609);
static_assert(offsetof(touch_param, panel_orientation) == 1621);
static_assert(offsetof(touch_param, edgefilter_level) == 1625);
static_assert(offsetof(touch_param, game_mode) == 1629);
static_assert(offsetof(touch_param, expert_mode) == 1630);
static_assert(offsetof(touch_param, water_mode) == 1634);
static_assert(offsetof(touch_param, water_check_state) == 1638);
static_assert(offsetof(touch_param, pocket_mode_enable) == 1642);
static_assert(offsetof(touch_param, pocket_value) == 1646);
static_assert(offsetof(touch_param, palm_detected) == 1650);
static_assert(offsetof(touch_param, hand_detect_state) == 1651);
static_assert(offsetof(touch_param, typing_mode) == 1655);
static_assert(offsetof(touch_param, camera_mode) == 1659);
static_assert(offsetof(touch_param, cur_scan_mode_flag) == 1663);
static_assert(offsetof(touch_param, charging) == 1667);
static_assert(offsetof(touch_param, game_report_switch) == 1671);
static_assert(offsetof(touch_param, scan_rate) == 1675);
static_assert(offsetof(touch_param, mode_1074_value) == 1687);
static_assert(offsetof(touch_param, mode_1075_value) == 1691);
static_assert(offsetof(touch_param, test_trigger) == 1695);
static_assert(offsetof(touch_param, mode_1073_value) == 1699);
static_assert(offsetof(touch_param, breakline_mode) == 1703);
static_assert(offsetof(touch_param, mode_1080_value) == 1707);
static_assert(offsetof(touch_param, mode_1012_value) == 1715);
static_assert(offsetof(touch_param, alg_debug_level) == 1719);
static_assert(offsetof(touch_param, film_state) == 1723);
static_assert(offsetof(touch_param, glove_state) == 1727);
static_assert(offsetof(touch_param, mode_1006_flag) == 1731);
static_assert(offsetof(touch_param, mode_1076_value) == 1733);
static_assert(offsetof(touch_param, mode_1007_value) == 1737);
// One byte after super_report_en at 1746. The fixed place keeps the live flag from overlapping the
// configured switch.
static_assert(offsetof(touch_param, super_report_active) == 1747);
static_assert(offsetof(touch_param, super_report_interval_us) == 1752);
static_assert(offsetof(touch_param, cur_super_resolution) == 1772);
static_assert(offsetof(touch_param, kinora_state) == 1788);
static_assert(offsetof(touch_param, alg_test_flag) == 1792);
static_assert(offsetof(touch_param, normalize_scan_type) == 1793);
static_assert(offsetof(touch_param, normalize_k_request) == 1797);
static_assert(offsetof(touch_param, normalize_b_request) == 1798);
static_assert(offsetof(touch_param, normalize_request_active) == 1799);
static_assert(offsetof(touch_param, study_touch_seen) == 1800);
static_assert(offsetof(touch_param, quiet_frame_count) == 1801);
static_assert(offsetof(touch_param, stable_count) == 1805);
static_assert(offsetof(touch_param, stable_after_touch_count) == 1809);
static_assert(offsetof(touch_param, normal_study_enabled) == 1813);
static_assert(offsetof(touch_param, raw_revert_count) == 1814);
static_assert(offsetof(touch_param, raw_mutation_count) == 1818);
static_assert(offsetof(touch_param, raw_revert_enabled) == 1822);
static_assert(offsetof(touch_param, frame_type17_cnt) == 1823);
static_assert(offsetof(touch_param, suspended) == 1872);
static_assert(offsetof(touch_param, suspend_changed) == 1873);
static_assert(offsetof(touch_param, expert_mode_flag) == 1878);
// The embedded description must end at 2238, because ic_frame_data_check_log_num is checked to be
// at 2239. If sizeof(hw_project_info) changes, both numbers are affected.
static_assert(offsetof(touch_param, hw_project_copy) == 1879);
static_assert(offsetof(touch_param, doze_time_add) == 2260);
static_assert(offsetof(touch_param, disconnect_dump_request) == 2297);
static_assert(offsetof(touch_param, mode_1028_value) == 2305);
static_assert(offsetof(touch_param, mode_2006_value) == 2309);
static_assert(offsetof(touch_param, last_generic_cmd) == 2313);
static_assert(offsetof(touch_param, touch_static) == 2333);
static_assert(offsetof(touch_param, touch_boost) == 2334);
static_assert(offsetof(touch_param, touch_event_cnt) == 2335);
static_assert(offsetof(touch_param, replay_mode) == 2343);
static_assert(offsetof(touch_param, water_rule_flag) == 555);
static_assert(offsetof(touch_param, water_refresh_request) == 556);
// From here on the checks use section paths. They compare with the offset in the whole block, so
// they also fail if an overlay stops starting at byte 0.
static_assert(offsetof(touch_param, threshold3.touch_down_threshold) == 80);
static_assert(offsetof(touch_param, threshold3.touch_down_threshold_cfg) == 92);
static_assert(offsetof(touch_param, threshold3.touch_up_threshold) == 160);
static_assert(offsetof(touch_param, threshold3.touch_up_threshold_max) == 164);
static_assert(offsetof(touch_param, threshold3.touch_up_threshold_min) == 168);
static_assert(offsetof(touch_param, threshold3.touch_up_threshold_cfg) == 172);
static_assert(offsetof(touch_param, threshold3.touch_up_threshold_expert) == 180);
// The eight bytes between this field and the pointer at 180 tie the layout to 64-bit pointers.
// With four-byte pointers this field would move to 184 and the build would stop here.
static_assert(offsetof(touch_param, threshold3.touch_film_down_diff_thp) == 188);
static_assert(offsetof(touch_param, threshold3.touch_glove_up_diff_thd) == 192);
static_assert(offsetof(touch_param, threshold3.touch_glove_down_diff_thp) == 196);
static_assert(offsetof(touch_param, threshold3.island_th) == 320);
static_assert(offsetof(touch_param, project_infor.use_diff_frame) == 1);
static_assert(offsetof(touch_param, project_infor.project_vendor_id) == 1874);
static_assert(offsetof(touch_param, project_infor.ic_frame_data_check_log_num) == 2239);
static_assert(offsetof(touch_param, super_resolution.normal_super_resolution) == 1776);
static_assert(offsetof(touch_param, super_resolution.game_super_resolution_0) == 1780);
static_assert(offsetof(touch_param, super_resolution.game_super_resolution_1) == 1784);
static_assert(offsetof(touch_param, hw.cpu_mask) == 2301);
static_assert(offsetof(touch_param, threshold1.need_kinora_ctrl) == 3);
static_assert(offsetof(touch_param, threshold1.skip_first_frame_num) == 8);
static_assert(offsetof(touch_param, threshold1.skip_boot_on_frame_num) == 12);
static_assert(offsetof(touch_param, threshold1.mc_peak_thd) == 28);
static_assert(offsetof(touch_param, threshold1.mc_peak_thd_cfg) == 32);
static_assert(offsetof(touch_param, threshold1.mc_neg_peak_thd) == 36);
static_assert(offsetof(touch_param, threshold1.sc_touch_thd) == 40);
static_assert(offsetof(touch_param, threshold1.sc_rx_peak_thd) == 44);
static_assert(offsetof(touch_param, threshold1.sc_tx_peak_thd) == 48);
static_assert(offsetof(touch_param, threshold1.filter_line_gap) == 76);
static_assert(offsetof(touch_param, threshold1.coor_cal_mode) == 200);
static_assert(offsetof(touch_param, threshold1.coor_cal_reduce_level) == 204);
static_assert(offsetof(touch_param, threshold1.coor_cal_reduce_level_edge) == 208);
static_assert(offsetof(touch_param, threshold1.filter_noise) == 312);
static_assert(offsetof(touch_param, threshold1.domain_noise) == 316);
static_assert(offsetof(touch_param, threshold1.water_filter_sc_peak_threshold) == 2240);
static_assert(offsetof(touch_param, threshold1.water_filter_mc_peak_threshold) == 2244);
// The four-byte value ends at 2342, so it stays clear of replay_mode at 2343. The two checks
// belong to different views, and the compiler would not otherwise notice an overlap.
static_assert(offsetof(touch_param, threshold1.game_idle_thd) == 2339);
static_assert(offsetof(touch_param, jitter.jitter_stable_xy_move) == 212);
static_assert(offsetof(touch_param, jitter.first_jitter_lock_dis) == 216);
static_assert(offsetof(touch_param, jitter.first_jitter_lock_dis_game_mode) == 220);
static_assert(offsetof(touch_param, jitter.first_jitter_lock_dis_max) == 224);
static_assert(offsetof(touch_param, jitter.first_jitter_lock_dis_min) == 228);
static_assert(offsetof(touch_param, jitter.first_jitter_stable_frame) == 232);
static_assert(offsetof(touch_param, jitter.first_jitter_lock_dis_cfg) == 240);
static_assert(offsetof(touch_param, jitter.touch_first_jitter_lock_dis_expert) == 244);
// As with the touch-up table, the distance from 244 to 252 is the width of the pointer in between.
static_assert(offsetof(touch_param, jitter.first_jitter_stable_frame_game_mode) == 252);
static_assert(offsetof(touch_param, jitter.stable_jitter_lock_dis) == 256);
static_assert(offsetof(touch_param, jitter.stable_jitter_lock_dis_game_mode) == 260);
static_assert(offsetof(touch_param, jitter.stable_jitter_lock_dis_game_mode_cfg) == 264);
static_assert(offsetof(touch_param, jitter.up_jitter_lock_dis) == 268);
static_assert(offsetof(touch_param, jitter.big_thumb_lock_dis) == 272);
static_assert(offsetof(touch_param, jitter.big_thumb_area_thd) == 276);
static_assert(offsetof(touch_param, jitter.move_jitter_lock_dis) == 280);
static_assert(offsetof(touch_param, jitter.move_jitter_pre_count) == 284);
static_assert(offsetof(touch_param, jitter.move_jitter_lock_dis_max) == 288);
static_assert(offsetof(touch_param, jitter.move_jitter_lock_dis_min) == 292);
static_assert(offsetof(touch_param, jitter.move_jitter_lock_dis_cfg) == 300);
static_assert(offsetof(touch_param, jitter.touch_move_jitter_lock_dis) == 304);
static_assert(offsetof(touch_param, point_filter.alpha_filter.alpha_angle_const) == 96);
static_assert(offsetof(touch_param, point_filter.alpha_filter.alpha_angle_const_max) == 100);
static_assert(offsetof(touch_param, point_filter.alpha_filter.alpha_angle_const_min) == 104);
static_assert(offsetof(touch_param, point_filter.alpha_filter.alpha_angle_const_cfg) == 108);
static_assert(offsetof(touch_param, point_filter.alpha_filter.touch_smooth_threshold_expert) ==
              116);
static_assert(offsetof(touch_param, point_filter.alpha_filter.max_dis_th) == 1126);
static_assert(offsetof(touch_param, point_filter.alpha_filter.fast_touch_frames) == 1130);
// The three scaled copies are checked one by one because they have to line up with nothing else in
// this view: misc_point_filter, which starts right after them at 1146, is a different overlay.
static_assert(offsetof(touch_param, point_filter.alpha_filter.alpha_angle_const_sr) == 1134);
static_assert(offsetof(touch_param, point_filter.alpha_filter.alpha_angle_const_max_sr) == 1138);
static_assert(offsetof(touch_param, point_filter.alpha_filter.alpha_angle_const_min_sr) == 1142);
static_assert(offsetof(touch_param, edge.edge_area_peak_thd) == 324);
static_assert(offsetof(touch_param, edge.edge_area_peak_num_thd) == 328);
static_assert(offsetof(touch_param, edge.edge_area_axis_thd) == 822);
static_assert(offsetof(touch_param, edge.edge_filting_move_distance) == 826);
static_assert(offsetof(touch_param, edge.big_area_edge_filting_move_distance) == 830);
static_assert(offsetof(touch_param, edge.edge_trend_pixel) == 834);
static_assert(offsetof(touch_param, edge.edge_double_check_retaining_frame) == 838);
static_assert(offsetof(touch_param, edge.edge_coor_optimize_en) == 842);
static_assert(offsetof(touch_param, report_rate.rate_game) == 1679);
static_assert(offsetof(touch_param, report_rate.rate_normal) == 1683);
// The runtime view leaves this byte reserved. An overlap between a configured value and a runtime
// field does not fail to compile by itself, so such pairs rely on both offsets being written down.
static_assert(offsetof(touch_param, report_rate.super_report_en) == 1746);
static_assert(offsetof(touch_param, report_rate.super_report_rate) == 1748);
static_assert(offsetof(touch_param, report_rate.cof_cur) == 1756);
static_assert(offsetof(touch_param, report_rate.cof_last1) == 1760);
static_assert(offsetof(touch_param, report_rate.cof_last2) == 1764);
static_assert(offsetof(touch_param, report_rate.cof_max) == 1768);
static_assert(offsetof(touch_param, water_check.water_peak_thd) == 437);
static_assert(offsetof(touch_param, water_check.water_peak_thd_lgm) == 441);
static_assert(offsetof(touch_param, water_check.water_peak_thd_cfg) == 445);
static_assert(offsetof(touch_param, water_check.water_dynamic_high_thd) == 449);
static_assert(offsetof(touch_param, water_check.water_dynamic_high_thd_lgm) == 453);
static_assert(offsetof(touch_param, water_check.water_dynamic_high_thd_cfg) == 457);
static_assert(offsetof(touch_param, water_check.water_dynamic_low_thd) == 461);
static_assert(offsetof(touch_param, water_check.water_dynamic_low_thd_lgm) == 465);
static_assert(offsetof(touch_param, water_check.water_dynamic_low_thd_cfg) == 469);
static_assert(offsetof(touch_param, water_check.water_pocket_thd) == 473);
static_assert(offsetof(touch_param, water_check.water_check_thd) == 477);
static_assert(offsetof(touch_param, water_check.finger_touch_thd) == 481);
static_assert(offsetof(touch_param, water_check.finger_touch_thd_lgm) == 485);
static_assert(offsetof(touch_param, water_check.finger_touch_thd_cfg) == 489);
static_assert(offsetof(touch_param, water_check.water_peak_sum_thd) == 493);
static_assert(offsetof(touch_param, water_check.water_sc_tx_thd) == 497);
static_assert(offsetof(touch_param, water_check.water_sc_rx_thd) == 501);
static_assert(offsetof(touch_param, water_check.water_sc_dynamic_thd_ratio) == 505);
static_assert(offsetof(touch_param, water_check.water_sc_dynamic_thd_ratio_lgm) == 509);
static_assert(offsetof(touch_param, water_check.water_sc_dynamic_thd_ratio_cfg) == 513);
static_assert(offsetof(touch_param, water_check.gaussian_kernel_core) == 521);
static_assert(offsetof(touch_param, water_check.water_lgm_upper_thd) == 525);
static_assert(offsetof(touch_param, water_check.water_lgm_lower_thd) == 529);
static_assert(offsetof(touch_param, water_check.water_film_upper_thd) == 533);
static_assert(offsetof(touch_param, water_check.water_film_lower_thd) == 537);
static_assert(offsetof(touch_param, edge_limit.cfg_lcd_base_edge) == 558);
static_assert(offsetof(touch_param, edge_limit.cfg_lcd_x_l_edge) == 562);
static_assert(offsetof(touch_param, edge_limit.cfg_lcd_x_r_edge) == 566);
static_assert(offsetof(touch_param, edge_limit.cfg_k_x_l_edge) == 570);
static_assert(offsetof(touch_param, edge_limit.cfg_k_x_r_edge) == 574);
static_assert(offsetof(touch_param, edge_limit.cfg_lcd_y_u_edge) == 578);
static_assert(offsetof(touch_param, edge_limit.cfg_lcd_y_d_edge) == 582);
static_assert(offsetof(touch_param, edge_limit.cfg_k_y_u_edge) == 586);
static_assert(offsetof(touch_param, edge_limit.cfg_k_y_d_edge) == 590);
static_assert(offsetof(touch_param, edge_limit.cfg_k_x_mid_left) == 594);
static_assert(offsetof(touch_param, edge_limit.cfg_k_x_mid_right) == 598);
static_assert(offsetof(touch_param, edge_limit.cfg_k_y_mid_up) == 602);
static_assert(offsetof(touch_param, edge_limit.cfg_k_y_mid_down) == 606);
static_assert(offsetof(touch_param, big_area_param.touch_size_thd) == 16);
// The configured areas at 68 and 72 and their working values at 634 and 638 are checked
// separately, as no fixed distance between them is assumed elsewhere in this layout.
static_assert(offsetof(touch_param, big_area_param.mc_area_thd_cfg) == 68);
static_assert(offsetof(touch_param, big_area_param.mc_neg_area_thd_cfg) == 72);
static_assert(offsetof(touch_param, big_area_param.bigarea_peak_cnt) == 610);
static_assert(offsetof(touch_param, big_area_param.bigarea_peak_thr) == 614);
static_assert(offsetof(touch_param, big_area_param.bigarea_rect_thr) == 618);
static_assert(offsetof(touch_param, big_area_param.bigarea_retaining_timeout) == 622);
static_assert(offsetof(touch_param, big_area_param.mc_touch_area_thr) == 626);
static_assert(offsetof(touch_param, big_area_param.sc_touch_area_thr) == 630);
static_assert(offsetof(touch_param, big_area_param.mc_area_thd) == 634);
static_assert(offsetof(touch_param, big_area_param.mc_neg_area_thd) == 638);
static_assert(offsetof(touch_param, big_area_param.palm_info_cnt_filter) == 642);
static_assert(offsetof(touch_param, big_area_param.palm_info_cnt_nofilter) == 646);
static_assert(offsetof(touch_param, big_area_param.palm_info_coe_filter) == 650);
static_assert(offsetof(touch_param, big_area_param.palm_info_coe_nofilter) == 654);
static_assert(offsetof(touch_param, big_area_param.palm_big_area_thd_min) == 658);
static_assert(offsetof(touch_param, big_area_param.palm_peak_thd_min) == 662);
static_assert(offsetof(touch_param, big_area_param.palm_area_num_level1) == 666);
static_assert(offsetof(touch_param, big_area_param.palm_neg_area_num_level1) == 670);
static_assert(offsetof(touch_param, big_area_param.palm_area_num_level2) == 674);
static_assert(offsetof(touch_param, big_area_param.palm_neg_area_num_level2) == 678);
static_assert(offsetof(touch_param, big_area_param.palm_pos_neg_area_sum) == 682);
static_assert(offsetof(touch_param, big_area_param.palm_pos_area_sum_radio) == 686);
static_assert(offsetof(touch_param, big_area_param.palm_retain_time) == 690);
static_assert(offsetof(touch_param, fod_param.fod_lx) == 380);
static_assert(offsetof(touch_param, fod_param.fod_ly) == 384);
static_assert(offsetof(touch_param, fod_param.fod_x_size) == 388);
static_assert(offsetof(touch_param, fod_param.fod_y_size) == 392);
static_assert(offsetof(touch_param, fod_param.fod_rx_start) == 396);
static_assert(offsetof(touch_param, fod_param.fod_rx_end) == 400);
static_assert(offsetof(touch_param, fod_param.fod_tx_start) == 404);
static_assert(offsetof(touch_param, fod_param.fod_tx_end) == 408);
static_assert(offsetof(touch_param, fod_param.fod_area_overlap) == 412);
// The value must end at 419 because fod_status is checked at 420 in the runtime view.
static_assert(offsetof(touch_param, fod_param.fod_peak_thd) == 416);
static_assert(offsetof(touch_param, base_trace.base_mode) == 332);
static_assert(offsetof(touch_param, base_trace.base_refresh_cnt) == 336);
static_assert(offsetof(touch_param, base_trace.base_raw_abnormal_thd) == 340);
static_assert(offsetof(touch_param, base_trace.base_raw_refresh_abnormal_thd) == 344);
static_assert(offsetof(touch_param, base_trace.consis_noise_thd) == 348);
static_assert(offsetof(touch_param, base_trace.consis_noise_edge_thd) == 352);
static_assert(offsetof(touch_param, base_trace.mc_base_trace_rate) == 356);
static_assert(offsetof(touch_param, base_trace.base_trace_frame_interval) == 360);
static_assert(offsetof(touch_param, base_trace.mc_ghost_point_thd) == 364);
static_assert(offsetof(touch_param, base_trace.sc_water_det_water_th) == 368);
static_assert(offsetof(touch_param, base_trace.sc_water_det_normal_th) == 372);
static_assert(offsetof(touch_param, float_proc.project_sum_max) == 694);
static_assert(offsetof(touch_param, float_proc.target_max_diff) == 698);
static_assert(offsetof(touch_param, float_proc.line_search_norm_thd) == 702);
static_assert(offsetof(touch_param, float_proc.line_search_tx_thd_sub) == 706);
static_assert(offsetof(touch_param, float_proc.line_search_rx_thd_sub) == 710);
static_assert(offsetof(touch_param, float_proc.domain_boundary_thd) == 714);
static_assert(offsetof(touch_param, float_proc.domain_paek_thd) == 718);
static_assert(offsetof(touch_param, float_proc.diff_pos_thd) == 722);
static_assert(offsetof(touch_param, float_proc.diff_neg_thd) == 726);
static_assert(offsetof(touch_param, float_proc.pro_diff_sum_thd) == 730);
static_assert(offsetof(touch_param, float_proc.domain_center_thd) == 734);
static_assert(offsetof(touch_param, float_proc.prosum_rx_thd_max) == 738);
static_assert(offsetof(touch_param, float_proc.prosum_rx_thd_middle) == 742);
static_assert(offsetof(touch_param, float_proc.prosum_rx_thd_min) == 746);
static_assert(offsetof(touch_param, float_proc.big_rect_size) == 750);
static_assert(offsetof(touch_param, float_proc.domain_size_thd) == 754);
static_assert(offsetof(touch_param, float_proc.domain_dis_pitch) == 758);
static_assert(offsetof(touch_param, float_proc.domain_pitch_line) == 762);
static_assert(offsetof(touch_param, float_proc.domain_width_thd) == 766);
static_assert(offsetof(touch_param, float_proc.domain_height_thd) == 770);
static_assert(offsetof(touch_param, edge_filter.zone_edge_long_press_time_limit) == 846);
static_assert(offsetof(touch_param, edge_filter.zone_corner_report_time_limit) == 850);
static_assert(offsetof(touch_param, edge_filter.zone_corner_report_time_limit_after) == 854);
static_assert(offsetof(touch_param, edge_filter.zone_corner_report_time_limit_after_move) == 858);
static_assert(offsetof(touch_param, edge_filter.zone_edge_report_time_limit_after) == 862);
static_assert(offsetof(touch_param, edge_filter.zone_edge_report_time_limit_after_move) == 866);
static_assert(offsetof(touch_param, edge_filter.zone_normal_long_press_time_limit) == 870);
static_assert(offsetof(touch_param, edge_filter.zone_normal_up_time_limit) == 874);
static_assert(offsetof(touch_param, edge_filter.edge_catching_count_min) == 878);
static_assert(offsetof(touch_param, edge_filter.edge_catching_count_max) == 882);
static_assert(offsetof(touch_param, edge_filter.edge_catching_dis_min) == 886);
static_assert(offsetof(touch_param, edge_filter.edge_catching_dis_max) == 890);
static_assert(offsetof(touch_param, edge_filter.edge_trend_delta_min) == 894);
static_assert(offsetof(touch_param, edge_filter.edge_trend_delta_max) == 898);
static_assert(offsetof(touch_param, edge_filter.edge_trend_delta_src_min) == 902);
static_assert(offsetof(touch_param, edge_filter.edge_trend_delta_src_max) == 906);
static_assert(offsetof(touch_param, edge_filter.edge_trend_area_min) == 910);
static_assert(offsetof(touch_param, edge_filter.edge_trend_area_middle) == 914);
static_assert(offsetof(touch_param, edge_filter.edge_trend_area_max) == 918);
static_assert(offsetof(touch_param, edge_filter.cornerfilter_area_step1) == 922);
static_assert(offsetof(touch_param, edge_filter.cornerfilter_area_step2) == 926);
static_assert(offsetof(touch_param, edge_filter.cornerfilter_area_step3) == 930);
static_assert(offsetof(touch_param, edge_filter.game_long_side_for_vertical) == 934);
static_assert(offsetof(touch_param, edge_filter.game_corner_long_size_for_vertical) == 938);
static_assert(offsetof(touch_param, edge_filter.game_corner_short_size_for_vertical) == 942);
static_assert(offsetof(touch_param, edge_filter.game_long_side_for_horizon) == 946);
static_assert(offsetof(touch_param, edge_filter.game_short_size_for_horizon) == 950);
static_assert(offsetof(touch_param, edge_filter.game_dead_short_size_for_horizon) == 954);
static_assert(offsetof(touch_param, edge_filter.game_new_corner_size) == 958);
// The filter sections are checked through two overlay levels, the point_filter union and the
// section inside it. The result is still an offset in the whole block.
static_assert(offsetof(touch_param, point_filter.alpha_coef.max_fail_dis) == 774);
static_assert(offsetof(touch_param, point_filter.alpha_coef.move_dis_th) == 778);
static_assert(offsetof(touch_param, point_filter.skip_first_frame.edge_gesture_optimize_en) == 782);
static_assert(offsetof(touch_param, point_filter.skip_first_frame.edge_pixel) == 786);
static_assert(offsetof(touch_param, point_filter.skip_first_frame.edge_value) == 790);
static_assert(offsetof(touch_param, point_filter.skip_first_frame.edge_channel) == 794);
static_assert(offsetof(touch_param, point_filter.skip_first_frame.center_value) == 798);
static_assert(offsetof(touch_param, point_filter.skip_first_frame.center_channel) == 802);
static_assert(offsetof(touch_param, point_filter.skip_first_frame.center_area) == 806);
static_assert(offsetof(touch_param, point_filter.skip_first_frame.center_delta_channel) == 810);
static_assert(offsetof(touch_param, point_filter.glove_edge_pixel.glove_x_edge_pixel) == 962);
static_assert(offsetof(touch_param, point_filter.glove_edge_pixel.glove_y_edge_pixel) == 966);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_value_min) == 970);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_area_min) == 974);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_area_max) == 978);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_delta_tx_min) == 982);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_delta_tx_middle) == 986);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_delta_tx_max) == 990);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_delta_rx_min) == 994);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_value_middle) == 998);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_value_max) == 1002);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_reference_value) == 1006);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_reference_coef_min) == 1010);
static_assert(offsetof(touch_param, point_filter.remedy.remedy_reference_coef_max) == 1014);
static_assert(offsetof(touch_param, point_filter.tail_abnormal.tail_abnormal_coef_max) == 1018);
static_assert(offsetof(touch_param, point_filter.tail_abnormal.tail_abnormal_coef_middle) == 1022);
static_assert(offsetof(touch_param, point_filter.tail_abnormal.tail_abnormal_coef_min) == 1026);
static_assert(offsetof(touch_param, point_filter.abnormal_point_filter.abnormal_point_area) ==
              1030);
static_assert(offsetof(touch_param, point_filter.abnormal_point_filter.abnormal_point_value) ==
              1034);
static_assert(offsetof(touch_param,
                       point_filter.abnormal_point_filter.abnormal_point_delta_tx_min) == 1038);
static_assert(offsetof(touch_param,
                       point_filter.abnormal_point_filter.abnormal_point_delta_tx_middle) == 1042);
static_assert(offsetof(touch_param,
                       point_filter.abnormal_point_filter.abnormal_point_delta_tx_max) == 1046);
static_assert(offsetof(touch_param,
                       point_filter.abnormal_point_filter.abnormal_point_delta_rx_min) == 1050);
static_assert(offsetof(touch_param,
                       point_filter.abnormal_point_filter.abnormal_point_delta_rx_middle) == 1054);
static_assert(offsetof(touch_param,
                       point_filter.abnormal_point_filter.abnormal_point_delta_rx_max) == 1058);
static_assert(offsetof(touch_param, point_filter.abnormal_point_filter.abnormal_point_filter_cnt) ==
              1062);
static_assert(offsetof(touch_param, point_filter.abnormal_point_filter.abnormal_value) == 1066);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_coef) == 1070);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_area_min) == 1074);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_area_3) == 1078);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_area_4) == 1082);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_area_5) == 1086);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_area_max) == 1090);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_delta_tx_min) == 1094);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_delta_tx_max) == 1098);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_delta_rx_min) == 1102);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_delta_rx_max) == 1106);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_cnt) == 1110);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_small_thd) == 1114);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_thd) == 1118);
static_assert(offsetof(touch_param, point_filter.point_filter.point_filter_big_thd) == 1122);
// The switches at 124 lie in the padding of the alpha_filter overlay, right behind its pointer at
// 116. If that pointer were moved or followed by a new field, these checks would still pass, so
// compare the two overlays by hand.
static_assert(offsetof(touch_param, point_filter.function_en.landlock_filter_en) == 124);
static_assert(offsetof(touch_param, point_filter.function_en.jitter_process_en) == 128);
static_assert(offsetof(touch_param, point_filter.function_en.kalman_filter_smooth_en) == 132);
static_assert(offsetof(touch_param, point_filter.function_en.alpha_filter_en) == 136);
static_assert(offsetof(touch_param, point_filter.function_en.jitter_filter_en) == 140);
static_assert(offsetof(touch_param, point_filter.kalman_filter.finger_kalman_lamda_div_min) == 144);
static_assert(offsetof(touch_param, point_filter.kalman_filter.finger_kalman_q_div_min) == 148);
static_assert(offsetof(touch_param, point_filter.kalman_filter.finger_kalman_lamda_div_max) == 152);
static_assert(offsetof(touch_param, point_filter.kalman_filter.finger_kalman_q_div_max) == 156);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_area_2) == 1146);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_area_3) == 1150);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_value_min) == 1154);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_value_level1) ==
              1158);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_value_level2) ==
              1162);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_value_level3) ==
              1166);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_value_max) == 1170);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_delta_rx_min) ==
              1174);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_delta_rx_middle) ==
              1178);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_delta_rx_max) ==
              1182);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_delta_tx_min) ==
              1186);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_delta_tx_max) ==
              1190);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_coef_min) == 1194);
static_assert(offsetof(touch_param, point_filter.misc_point_filter.misc_filter_coef_max) == 1198);
static_assert(offsetof(touch_param, point_filter.nf_noise.nf_noise_level3_r2) == 1202);
static_assert(offsetof(touch_param, point_filter.nf_noise.nf_noise_level3_r1) == 1206);
static_assert(offsetof(touch_param, point_filter.nf_noise.nf_noise_level3_r0) == 1210);
static_assert(offsetof(touch_param, point_filter.nf_noise.nf_noise_level2_r2) == 1214);
static_assert(offsetof(touch_param, point_filter.nf_noise.nf_noise_level2_r1) == 1218);
static_assert(offsetof(touch_param, point_filter.nf_noise.nf_noise_level2_r2_min) == 1222);
static_assert(offsetof(touch_param, point_filter.nf_noise.nf_noise_level2_r1_min) == 1226);
static_assert(offsetof(touch_param, point_filter.nf_noise.nf_noise_level2_r0) == 1230);
static_assert(offsetof(touch_param, point_filter.nf_noise.nf_noise_level1_r0) == 1234);
static_assert(offsetof(touch_param, point_filter.nf_noise.nf_filter_thd) == 1238);
static_assert(offsetof(touch_param, flying_param.moving_normal_th_per_ms) == 1242);
static_assert(offsetof(touch_param, flying_param.moving_speed_th_per_ms) == 1246);
static_assert(offsetof(touch_param, flying_param.moving_acceler_th_per_ms) == 1250);
static_assert(offsetof(touch_param, flying_param.flying_line_th_per_ms) == 1254);
static_assert(offsetof(touch_param, flying_param.max_speed_th_per_ms) == 1258);
static_assert(offsetof(touch_param, flying_param.fly_abnormal_edge_thd) == 1262);
static_assert(offsetof(touch_param, flying_param.fly_abnormal_edge_thd_last) == 1266);
static_assert(offsetof(touch_param, flying_param.fly_abnormal_angle_min) == 1270);
static_assert(offsetof(touch_param, flying_param.fly_abnormal_angle_max) == 1274);
static_assert(offsetof(touch_param, flying_param.fly_abnormal_angle_min_last) == 1278);
static_assert(offsetof(touch_param, flying_param.max_fly_th_per_frame_min) == 1282);
static_assert(offsetof(touch_param, flying_param.max_fly_th_per_frame) == 1286);
static_assert(offsetof(touch_param, flying_param.max_fly_th_per_frame_max) == 1290);
static_assert(offsetof(touch_param, flying_param.fly_last_dis_min_th) == 1294);
static_assert(offsetof(touch_param, flying_param.fly_abnormal_peak_th) == 1298);
// This offset lies outside the run of the other per-millisecond limits, and the check preserves
// that irregular place for dumps and tools.
static_assert(offsetof(touch_param, flying_param.max_acceler_th_per_ms) == 1302);
static_assert(offsetof(touch_param, flying_param.moving_normal_th) == 1306);
static_assert(offsetof(touch_param, flying_param.moving_speed_th) == 1310);
static_assert(offsetof(touch_param, flying_param.moving_acceler_th) == 1314);
static_assert(offsetof(touch_param, flying_param.flying_line_th) == 1318);
static_assert(offsetof(touch_param, flying_param.max_speed_th) == 1322);
static_assert(offsetof(touch_param, flying_param.max_acceler_th) == 1326);
static_assert(offsetof(touch_param, disconnect_param.is_disconnect_detect) == 2272);
static_assert(offsetof(touch_param, adapt.adapt_quick_click_time) == 1330);
static_assert(offsetof(touch_param, adapt.adapt_quick_slow_speed) == 1334);
static_assert(offsetof(touch_param, adapt.adapt_range_thd) == 1338);
static_assert(offsetof(touch_param, adapt.adapt_click_range_thd) == 1342);
static_assert(offsetof(touch_param, adapt.adapt_override_dis_thd) == 1346);
// The number has to equal the one checked for idle_time_active, since both names stand for the
// delay in effect. Moving one alone would leave modes writing a field that is no longer the one in
// use.
static_assert(offsetof(touch_param, idle_time.idle_normal) == 1597);
static_assert(offsetof(touch_param, idle_time.idle_game) == 1601);
static_assert(offsetof(touch_param, idle_time.idle_normal_cfg) == 1605);
static_assert(offsetof(touch_param, idle_time.idle_game_performance) == 2248);
static_assert(offsetof(touch_param, idle_time.doze_time_game_performance) == 2252);
static_assert(offsetof(touch_param, idle_time.idle_scan_cycle) == 2264);
static_assert(offsetof(touch_param, idle_time.idle_scan_time) == 2268);
// The same pairing holds for idle_baseline_time_active, which is also checked at 1609.
static_assert(offsetof(touch_param, idle_baseline_time.idle_baseline_time_normal) == 1609);
static_assert(offsetof(touch_param, idle_baseline_time.idle_baseline_time_game) == 1613);
static_assert(offsetof(touch_param, idle_baseline_time.idle_baseline_time_normal_cfg) == 1617);
static_assert(offsetof(touch_param, idle_baseline_time.idle_baseline_time_game_performance) ==
              2256);
static_assert(offsetof(touch_param, adapt_lgm_thres.adapt_lgm_thres_en) == 1827);
static_assert(offsetof(touch_param, adapt_lgm_thres.lgm_intervals) == 1828);
static_assert(offsetof(touch_param, adapt_lgm_thres.lgm_level_th_max) == 1832);
static_assert(offsetof(touch_param, adapt_lgm_thres.lgm_level_th_min) == 1836);
static_assert(offsetof(touch_param, adapt_lgm_thres.adapt_mc_peak_thd_min) == 1840);
static_assert(offsetof(touch_param, adapt_lgm_thres.adapt_mc_touch_thd_min) == 1844);
static_assert(offsetof(touch_param, adapt_lgm_thres.adapt_down_thd_min) == 1848);
static_assert(offsetof(touch_param, adapt_lgm_thres.adapt_up_thd_min) == 1852);
static_assert(offsetof(touch_param, model_raw_range.model_rx_top) == 1856);
static_assert(offsetof(touch_param, model_raw_range.model_tx_top) == 1860);
static_assert(offsetof(touch_param, model_raw_range.model_rx_bottom) == 1864);
static_assert(offsetof(touch_param, model_raw_range.model_tx_bottom) == 1868);
static_assert(offsetof(touch_param, dump_mode.dump_frame_cnt) == 1741);
// The byte lies between dump_frame_cnt, which ends at 1744, and super_report_en at 1746. Widening
// it to 32 bits would overlap that switch and the live report flag.
static_assert(offsetof(touch_param, save_log_mode.save_log_mode) == 1745);
