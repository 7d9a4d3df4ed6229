// The touch algorithm's one state record, alg_context, and the records it is made of. The
// context is allocated and zeroed once by alg_init and never freed. Each region below belongs to
// the stage named in its comment; regions whose stages are still empty hold only the fields that
// the pipeline and the report already use.
#pragma once

#include "thp_alg.h"

#include <stddef.h>
#include <stdint.h>

#define ALG_MAX_NODES 2500
#define ALG_MAX_LINES 100
#define ALG_MAX_PANEL_LINES 50  // rows or columns: the per-line tables of the domain split
#define ALG_FINGER_SLOTS 12
#define ALG_MAX_PEAKS 32
#define ALG_HISTORY_LEN 40
#define ALG_ADAPT_AREAS 10
#define ALG_MAX_DOMAINS 32
#define ALG_MAX_BLOCKS 32

// Environment flags of the environment check, headed by touch_present; all cleared on the first
// frame after a resume.
struct alg_env_flags {
    uint8_t touch_present;
    uint8_t reserved[7];
};

// Frame fields the algorithm keeps, the frame-set index and the baseline bookkeeping.
struct alg_frame_info {
    int64_t frame_cnt;
    int32_t frame_set;  // always 0: every "set" array is used at index 0
    uint8_t frame_type;
    uint8_t freq_group;    // bits 4-6 of the base-trace flags (base mode 2)
    uint8_t ic_water_bit;  // bit 7 of the base-trace flags (base mode 2)
    uint8_t reserved_15;
    int32_t freq_no;
    int32_t noise_M;
    int32_t noise[6];      // noise_r0 to noise_r3 and the two words after them
    int32_t raw_flatness;  // base mode 2
    // Baseline bookkeeping.
    int64_t base_time_us;
    int32_t base_state;
    int32_t base_freq;
    int32_t base_raw_flatness;
};

// One peak of the peak search.
struct mc_peak_point {
    int32_t rx;
    int32_t tx;
    int32_t value;
    int32_t block_id;
    int32_t domain_label;
    int32_t region_tag;
    int32_t ref_value;
    uint64_t touch_mask;
    uint8_t valid;
    uint8_t keep;
    uint8_t in_whole_block;
    uint8_t split_mark;
    uint8_t split_mark2;
    uint8_t in_split_domain;
    uint8_t segment_peak;
};

// One tracked phase of a block, used by the disconnection detection.
struct phase_record {
    int32_t kind;
    int32_t id;
    int32_t partner;
    int32_t count;
    int32_t dis;
    int32_t peak_avg;
    int32_t x;
    int32_t y;
    int32_t down_cnt;
    int32_t edge_corner_flag;
};

// One candidate touch point: the area of the difference map that belongs to one finger.
struct block_record {
    int32_t left, top, right, bottom;  // left and top start at 2147483647, right and bottom at 0
    int32_t box_extra[2];              // cleared with the box
    int32_t center_tx, center_rx;
    int32_t pos_count;
    int32_t pos_sum;
    int32_t peak_value;
    int32_t peak_tx, peak_rx;
    int32_t untouched;
    int32_t block_no;  // 1 to 12; 0 marks a dropped block
    int32_t domain_label;
    float fx, fy;
    int32_t edge_row_sum, edge_row2_sum;
    int32_t edge_col_sum, edge_col2_sum;
    int32_t edge_row_num, edge_row2_num;
    int32_t edge_col_num, edge_col2_num;
    int32_t edge_area;  // 0, 1 or 2
    int32_t corner_sum, corner2_sum;
    int32_t corner_num, corner2_num;
    int32_t px, py;
    int32_t angle;
    int32_t angle_next;
    int32_t major, minor;
    float axis_ratio;
    uint8_t weak;
    uint8_t owned;
    uint8_t lift_exempt;
    struct phase_record phase_records[3];
    int32_t phase_count;
    int32_t match_slot;  // 12: no finger slot
    int32_t finger_path;
    int32_t finger_frames;
    int32_t block_role;
};

// One segment of a split domain: its box, the cut line and two words nobody writes.
struct domain_segment {
    int32_t left, top, right, bottom;
    int32_t line_first_row, line_last_row, line_first_col, line_last_col;
    int32_t reserved[2];
};

// One 8-connected island of touched nodes.
struct connected_domain {
    int32_t left, top, right, bottom;
    int32_t joined_count;  // nodes joined after the seed
    int32_t height, width;
    int32_t label;  // record index + 1
    int32_t peak_id[ALG_MAX_PEAKS];
    uint64_t peak_mask;
    int32_t peak_num;
    int32_t prev_peak_num;
    int32_t max_peak_value, max_peak_id, max_peak_tx, max_peak_rx;
    int32_t min_peak_value, min_peak_id, min_peak_tx, min_peak_rx;
    uint64_t overlap_mask;  // previous-frame table only
    int32_t overlap_num;
    uint8_t on_edge;
    uint8_t edge_filled;
    uint8_t apart_pair;
    uint8_t apart_along_rx;
    uint8_t apart_along_tx;
    uint8_t whole_block;
    // Domain split.
    uint8_t gapped;
    uint8_t split_made;
    uint8_t split_mark2_on;
    uint8_t split_settled;
    uint8_t segments_ready;
    uint8_t was_whole;
    uint8_t was_gapped;
    uint8_t was_split;
    uint8_t was_split3;
    uint8_t slot_hold;
    int32_t kept_split_code;
    uint8_t wide_edge;
    int32_t split_code;
    int32_t last_split_code;
    struct domain_segment segments[10];
    int32_t segment_num;
    int32_t last_segment_num;
    int32_t narrow_line_num;
    // Floating-ground processing.
    uint8_t float_candidate;
    uint8_t float_combined;
    uint8_t float_added;
    int32_t float_edge;  // 3 left, 4 right, 1 top, 2 bottom border, 0 inside
};

// One row or column of a domain's box in the split profiles.
struct split_line_entry {
    int32_t extent;  // last minus first non-zero position
    int32_t count;
    int32_t sum;
    int32_t average;
    int32_t max;
    int32_t line;
    int32_t first;
    int32_t unused_7;
    int32_t line_again;
    int32_t last;
    int32_t unused_10;
};

// One diagonal line of a domain's box.
struct split_diag_entry {
    float length;  // first to last non-zero node, 0 with fewer than two
    int32_t max_row, max_col, max;
    int32_t count, sum, average;
    int32_t unused_7;
    int32_t start_row, start_col;
    int32_t unused_10;
    int32_t end_row, end_col;
    int32_t unused_13;
};

// Work buffers of the domain split, set up once and reused by every frame.
struct domain_split_work {
    int32_t overlap_scratch[8];
    int32_t split_records[10][106];  // per domain; the last word is 1 when taken whole
    int32_t stat_sum, stat_count, stat_average;
    uint8_t stat_empty_diag;  // a counted diagonal entry without a non-zero node
    struct split_line_entry rx_profile[ALG_MAX_PANEL_LINES];
    struct split_line_entry tx_profile[ALG_MAX_PANEL_LINES];
    float centre_row, centre_col;
    int32_t centre_row_int, centre_row_round, centre_col_int, centre_col_round;
    // This frame's split thresholds and those of the last frame that had a domain.
    float axis_sum_ratio, axis_max_ratio, diag_sum_ratio, diag_max_ratio;
    float last_axis_sum_ratio, last_axis_max_ratio, last_diag_sum_ratio, last_diag_max_ratio;
    uint8_t too_large;  // the panel has more lines than the profiles hold: no split
    // Rows (first, last) and columns (first, last) the profiles were last filled over; every other
    // profile entry is zero.
    int32_t profile_rows_used[2];
    int32_t profile_cols_used[2];
};

// Work record of the floating-ground processing, zeroed by every call.
struct float_work_record {
    int32_t smooth_copy[ALG_MAX_NODES];
    int32_t row_proj[ALG_MAX_PANEL_LINES];
    int32_t col_proj[ALG_MAX_PANEL_LINES];
    int32_t row_weight[ALG_MAX_PANEL_LINES];
    int32_t col_weight[ALG_MAX_PANEL_LINES];
    int32_t row_norm[ALG_MAX_PANEL_LINES];
    int32_t col_norm[ALG_MAX_PANEL_LINES];
    int32_t row_proj_max;
    int32_t col_proj_max;
    int32_t union_box[4];  // top, bottom, left, right
    int32_t float_shape;   // 0, 1 wide, 2 tall
};
static_assert(sizeof(struct float_work_record) == 11228, "float_work is 11228 bytes");
static_assert(sizeof(struct split_line_entry) == 11 * 4, "a line entry is 11 words");
static_assert(sizeof(struct split_diag_entry) == 14 * 4, "a diagonal entry is 14 words");
static_assert(sizeof(((struct domain_split_work*)0)->split_records[0]) == 424,
              "a split record is 424 bytes");

// One node of the block search's claim map.
struct node_claim {
    int32_t whole_mark;
    int32_t count;  // peaks whose area reached the node; 1 = claimed
    int32_t owner;  // peak index, -1 none
    uint64_t mask;  // peaks that reached the node
};

#define ALG_SC_PEAK_MAX 24

// Line peaks of the first self-capacitance difference.
struct alg_sc_peaks {
    int32_t tx_list[ALG_SC_PEAK_MAX];
    int32_t rx_list[ALG_SC_PEAK_MAX];
    int32_t tx_neg_list[ALG_SC_PEAK_MAX];
    int32_t rx_neg_list[ALG_SC_PEAK_MAX];
    int32_t tx_num;
    int32_t rx_num;
    int32_t tx_neg_num;
    int32_t rx_neg_num;
    int32_t product;
    int32_t neg_product;
    uint8_t tx_flag[ALG_SC_PEAK_MAX];
    uint8_t rx_flag[ALG_SC_PEAK_MAX];
};

// The peak search's per-frame summary, copied as one block into tp_key_debug_infor.
struct alg_frame_summary {
    int32_t mc_peak_num;
    int32_t neg_peak_num;
    int32_t diff_max_rx;
    int32_t diff_max_tx;
    int32_t diff_max;
    int32_t diff_min_rx;
    int32_t diff_min_tx;
    int32_t diff_min;
    int32_t pos_area_num;
    int32_t neg_area_num;
    int32_t diff_max2;
    int32_t diff_min2;
};

// One tracked position of a finger (46 words).
struct track_point {
    int64_t time;  // µs
    int32_t id;
    int32_t pos_count;
    int32_t pos_sum;
    float direction;
    float turn;
    float speed;
    float speed_change;
    float move_dis;
    float max_move_dis;
    float move_sum;
    int32_t dx;
    int32_t dy;
    int32_t x;
    int32_t y;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t center_tx;
    int32_t center_rx;
    int32_t edge_row_sum;
    int32_t edge_row2_sum;
    int32_t edge_col_sum;
    int32_t edge_col2_sum;
    int32_t edge_row_num;
    int32_t edge_row2_num;
    int32_t edge_col_num;
    int32_t edge_col2_num;
    int32_t edge_area;
    int32_t corner_sum;
    int32_t corner2_sum;
    int32_t corner_num;
    int32_t corner2_num;
    int32_t peak_value;
    int32_t peak_tx;
    int32_t peak_rx;
    int32_t block_no;
    int32_t domain_label;
    int32_t remedy;
    int32_t angle;
    int32_t angle_next;
    int32_t major;
    int32_t minor;
    int32_t spare;
};

// A ring of the last 40 track points.
struct point_history {
    int32_t count;   // pushes since the last clear
    int32_t newest;  // (count - 1) mod 40
    struct track_point entries[ALG_HISTORY_LEN];
};

// State of a finger slot; the field stays a 32-bit word of the slot record.
enum finger_state : int32_t {
    SLOT_UP = 0,    // free
    SLOT_DOWN = 1,  // created this frame
    SLOT_MOVE = 2,  // matched in a later frame
};
static_assert(sizeof(enum finger_state) == 4, "a slot state is one 32-bit word");

// One finger of the tracking.
struct finger_slot {
    enum finger_state state;
    int32_t down_frames;
    struct point_history history;
    int32_t out_x, out_y;
    int32_t raw_x, raw_y;
    int32_t last_raw_x, last_raw_y;
    int32_t last2_raw_x, last2_raw_y;
    int32_t alt_pos[2];
    int32_t hold_pos[2];
    int32_t down_pos[2];
    int32_t remedy_drop;
    int32_t remedy_drop_copy;
    int32_t skip_count;  // first-frame skip frames still to go
    int32_t reserved_word;
    int32_t report_frames;
    uint8_t changed;
    uint8_t use_alt_pos;
    uint8_t use_hold_pos;
    uint8_t skip_hold;
    uint8_t noise_mark;
    int32_t area_type;
    int32_t area_check_state;
    int32_t flag_word;  // not used
    int64_t update_time;
    int64_t down_time;
    int64_t up_time;
    int32_t speed0, speed1, speed2;  // the last three speed samples
    int32_t speed_avg, speed_avg_prev, speed_avg_prev2;
    float down_max_dis;  // largest distance from the touch-down point (adaptive areas)
};

// The output copy of one finger, read by the point report.
struct output_slot {
    struct point_history history;
    enum finger_state state;  // the finger's state, copied by the output copy
    int32_t changed;
};

// The Kalman filter's record of one finger (51 floats).
struct kalman_state {
    float X[4];         // x, vx, y, vy
    float prev_out[2];  // the filter's output of the previous frame
    float Q[16];        // process noise, row by row
    float R[8];         // r² at 0 and 3, r at 4 and 7
    float lambda;       // fading factor
    float prev_lambda;
    float P[16];             // covariance
    float innovation_ms[2];  // mean-square innovation per axis
    float w;                 // process-noise level
};

// The Kalman filter's tuning of one finger.
struct kalman_tune {
    float q_div;
    float lamda_div;
    float prev_q_div;
    float prev_lamda_div;
    float noise;  // measurement noise r, 1.0 every frame
    int32_t hold;
};

// Work matrices of the Kalman filter, shared by all fingers and rebuilt by every call.
struct kalman_work {
    float I[16];
    float F[16];
    float predicted[4];
    float innovation[2];
    float FPFt[16];
    float P_pred[16];
    float gain[8];
    float KH[16];
};

// Lock and jitter-filter state of one finger: the landlock and axis locks, then the jitter filter.
struct jitter_state {
    int32_t in_x, in_y;          // input of the jitter filter
    int32_t lock_out_x, lock_out_y;  // last output of the landlock or the jitter filter
    int32_t land_age;            // frames since down (landlock)
    int32_t land_lim_x, land_lim_y;  // landlock half-size
    int32_t land_frames;         // frames the landlock has held the finger
    uint8_t land_locked;
    uint8_t land_release;        // landlock catch-up running
    int32_t land_x0, land_y0;    // the lock point
    int32_t land_release_cnt;
    int32_t pre_cnt_x, pre_cnt_y;  // frames the axis stayed near its anchor
    int32_t lock_frames_x, lock_frames_y;
    int32_t release_cnt_x, release_cnt_y;
    int32_t anchor_x, anchor_y;
    int32_t lock_x, lock_y;      // the pinned coordinates
    int32_t lock_dis_x, lock_dis_y;  // half-width of each axis lock
    int32_t lock_dist;           // distance from the output to the lock point (diagnosis)
    int32_t lock_dev_x, lock_dev_y;
    uint8_t locked_x, locked_y;
    uint8_t release_x, release_y;
    // Jitter filter.
    int32_t jf_down_x, jf_down_y;  // position at down
    int32_t offset_x, offset_y;    // landing offset
    int32_t lock_thd;
    int32_t last_lock_thd;
    int32_t jf_in_x, jf_in_y;      // input after the offset
    int32_t jf_frames;             // frames since down, at most scan_rate
    int32_t avg_dx, avg_dy;        // running mean of the output movement per axis
    int32_t lift_trend;            // 0, 1 or 2
    uint8_t landing;
    uint8_t landing_prev;
    uint8_t big_thumb;
};

// Alpha-filter state of one finger: the filtered path and its gain.
struct alpha_state {
    struct point_history path;
    int32_t push_count;
    int32_t turn_acc;  // curvature accumulator, -16 to 16
    int32_t frames;    // frames since down, at most 250
    float coef;        // gain k, 0 to 32
    float start_x, start_y;
    float last_out_x, last_out_y;
    float prev_x, prev_y;
    float out_copy_x, out_copy_y;
};

// One adaptive area: a screen area where fingers behaved in a recognisable way, with the type
// that sets the thresholds and the filter constant of fingers touching down inside it.
struct adapt_area {
    uint8_t active;
    int32_t x, y;           // centre, screen coordinates
    int32_t range;          // a touch-down closer than this belongs to the area
    int32_t count;          // observations that confirmed the current type
    int32_t pending_count;  // consecutive observations of pending_type
    int64_t last_time;      // finger time of the last confirmation or the creation
    int32_t type;           // 0 normal, 1 quick click, 2 slow drag, 3 press in place
    int32_t pending_type;   // candidate type being observed; ADAPT_NO_TYPE: none
};
#define ADAPT_NO_TYPE (-1)

// Baseline refresh and compensation: this frame's decisions, the refresh hold-back, the tests of
// base modes 1 and 2 and the tilt test's scratch maps.
struct alg_base_refresh {
    uint8_t compensate_request;
    uint8_t refresh_request;
    int32_t refresh_delay;    // consecutive frames a refresh request has been held back
    int32_t base_consis_sum;  // line-consistency noise of base_map (mode 1)
    int32_t raw_consis_sum;   // and of raw_map
    int32_t corner_ghost_flag;
    int32_t edge_ghost_flag;
    int32_t neg_peak_flag;
    int32_t flatness_flag;  // mode 2
    int32_t raw_tilt_flag;  // mode 2
    int32_t grad_map[ALG_MAX_NODES];
    int32_t row_max[ALG_MAX_PANEL_LINES];
};

// Base trace mode 1: the common-mode-free map, its gradients, the segment flags and the row
// classes; all rebuilt every frame. Panels over 50 rows or columns run without this mode.
struct base_trace1_state {
    uint8_t usable;  // the panel fits the per-line tables (set at set-up)
    int32_t trace_diff_map[ALG_MAX_NODES];
    int32_t row_mode_map[ALG_MAX_NODES];
    int32_t grad1_map[ALG_MAX_NODES];
    int32_t grad2_map[ALG_MAX_NODES];
    int32_t trace_node_flags[ALG_MAX_NODES];
    int32_t trace_fit_map[ALG_MAX_NODES];
    int32_t trace_row_flags[ALG_MAX_PANEL_LINES];
    int32_t trace_col_flags[ALG_MAX_PANEL_LINES];
    int32_t trace_row_count[ALG_MAX_PANEL_LINES];
    int32_t trace_row_center[ALG_MAX_PANEL_LINES];
    int32_t trace_row_class[ALG_MAX_PANEL_LINES];
    int32_t trace_side;
    // Scanner registers.
    int32_t seg_start;  // S
    int32_t seg_end;    // E (0: not set)
    int32_t scan_x;
    int32_t scan_state;  // 1000: searching
    int32_t strong_edge;
    int32_t row_segment;
};

// Palm state of the palm detection.
struct alg_palm_state {
    uint8_t palm_active;  // a palm is in force
    int32_t palm_hold;    // frames the detection is still held after the last detecting frame
    int32_t reserved[6];
};

struct alg_context {
    // 1. Environment flags.
    struct alg_env_flags env;
    // 2. Geometry.
    int32_t tx_num;
    int32_t rx_num;
    int32_t tx_res;
    int32_t rx_res;
    int32_t x_res;
    int32_t y_res;
    int32_t super_resolution_factor;
    uint8_t x_flip;
    uint8_t y_flip;
    uint8_t xy_flip;
    float tx_pitch;
    float rx_pitch;
    // 3. The daemon's parameter block.
    struct touch_param* param;
    // 4. Node maps.
    int32_t diff_map[ALG_MAX_NODES];
    int32_t last_smooth_map[ALG_MAX_NODES];
    int32_t smooth_map[ALG_MAX_NODES];
    int32_t raw_diff_map[ALG_MAX_NODES];
    int32_t raw_map[ALG_MAX_NODES];
    int32_t base_map[ALG_MAX_NODES];
    // 5.
    uint8_t base_ready;
    // 6. First self-capacitance set.
    int32_t sc_diff[ALG_MAX_LINES];
    int32_t last_sc_diff[ALG_MAX_LINES];
    int32_t sc_raw_diff[ALG_MAX_LINES];
    int32_t sc_raw[ALG_MAX_LINES];
    int32_t sc_base[ALG_MAX_LINES];
    // 7. Second self-capacitance set.
    int32_t sc2_diff[ALG_MAX_LINES];
    int32_t sc2_base_work[ALG_MAX_LINES];
    int32_t sc2_raw_diff[ALG_MAX_LINES];
    int32_t sc2_raw[ALG_MAX_LINES];
    int32_t sc2_base[ALG_MAX_LINES];
    // 8. Frame information and baseline bookkeeping.
    struct alg_frame_info frame_info;
    struct alg_base_refresh base_refresh;
    // 9. Floating-ground domain state.
    struct float_work_record float_work;
    uint8_t float_too_large;  // the panel has more lines than the projections hold
    // Runtime words of the difference step and the water stages that the parameter block has
    // no place for.
    int32_t base_flatness_saved;
    uint8_t diff_smoothed;
    // 10. Self-capacitance valid byte and the byte copied with it.
    uint8_t sc_valid;
    uint8_t ic_ms_time_low;
    // 11. Blocks, domains, split and coordinate records.
    struct block_record blocks[ALG_MAX_BLOCKS];
    int32_t block_num;
    int32_t valid_block_num;
    int32_t last_block_num;
    struct connected_domain domains[ALG_MAX_DOMAINS];
    int32_t domain_num;
    struct connected_domain last_domains[ALG_MAX_DOMAINS];
    int32_t last_domain_num;
    struct domain_split_work split_work;       // the domain split's buffers
    struct node_claim claims[ALG_MAX_NODES];  // the block search's claim map
    float shape_map[ALG_MAX_NODES];           // the contact-ellipse step's work map
    // 12. Coordinate mapping tables.
    int32_t mapping_x[ALG_MAX_NODES];
    int32_t mapping_y[ALG_MAX_NODES];
    // 13. Peaks and the frame summary; palm state.
    struct mc_peak_point peak_list[ALG_MAX_PEAKS];
    struct mc_peak_point neg_peak_list[ALG_MAX_PEAKS];
    struct alg_frame_summary summary;  // summary.mc_peak_num is mc_peak_num
    uint8_t peak_hold_active;
    uint8_t peak_hold_edge;
    struct alg_sc_peaks sc_peaks;
    // Previous frame's peaks and counts (end-of-frame backup).
    struct mc_peak_point last_peak_list[ALG_MAX_PEAKS];
    int32_t last_peak_num;
    int32_t last_diff_max;
    int32_t last_sc_tx_peak_num;
    int32_t last_sc_rx_peak_num;
    struct alg_palm_state palm;
    // 14. Work maps (heap blocks of node_num values).
    int32_t* domain_label_map;
    int32_t* block_map;
    int32_t* last_block_map;
    // 15. Tracking, fingers and point filters.
    struct finger_slot finger_slots[ALG_FINGER_SLOTS];
    uint64_t finger_mask;
    int32_t finger_num;
    int32_t last_finger_num;
    struct output_slot output_slots[ALG_FINGER_SLOTS];
    struct kalman_state kalman[ALG_FINGER_SLOTS];
    struct kalman_tune kalman_tunes[ALG_FINGER_SLOTS];
    struct kalman_work kalman_work;
    uint16_t nf_hold_count;    // frames left of the noise hold
    uint16_t noise_level;      // the frame's charger-noise level 0 to 3
    uint8_t forced_detection;  // set by the point filters, cleared on suspend
    struct jitter_state jitter[ALG_FINGER_SLOTS];
    struct alpha_state alpha[ALG_FINGER_SLOTS];
    // The filter bypass: only the output copy runs. The parameter block has no byte for it and no
    // command sets it; it belongs to the algorithm (tests and diagnosis set it).
    uint8_t filter_bypass;
    // 16. Adaptive areas and the panel orientation.
    struct adapt_area adapt_areas[ALG_ADAPT_AREAS];
    int32_t adapt_orientation;
    // 17. Disconnection-detection and report state.
    int32_t disconnect_state[16];  // word 0: length of the large-contact hold-off (frames)
    // The previous frame's whole block table with its phase records (the water rules keep their
    // own shorter copy).
    struct block_record phase_last_blocks[ALG_MAX_BLOCKS];
    struct alpha_state ghost_alpha[ALG_FINGER_SLOTS];    // filters of the 12 ghost tracks
    struct jitter_state ghost_jitter[ALG_FINGER_SLOTS];
    // Normalisation study work areas: the K and B tables of the frame's frequency (null: none),
    // raw minus B, 10000 minus B, the quiet and power-on snapshots and the difference buffer.
    const int32_t* norm_k_table;
    const int32_t* norm_b_table;
    int32_t calib_raw_map[ALG_MAX_NODES];
    int32_t calib_ref_map[ALG_MAX_NODES];
    int32_t quiet_raw_map[ALG_MAX_NODES];
    int32_t power_on_raw_map[ALG_MAX_NODES];
    int32_t consist_diff_map[ALG_MAX_NODES];
    // 18. The per-frame information block.
    struct tp_key_debug_infor key_debug;
    // 19. Base trace mode 1.
    struct base_trace1_state base_trace1;
};

// The context's layout: each stage record's size and its place in the context. The records are
// defined with their stages; these figures make sure that where a record is defined never changes
// the one object the stages share.
#define ALG_CONTEXT_RECORD_AT(member, type, offset, size)                                 \
    static_assert(offsetof(struct alg_context, member) == (offset) && sizeof(type) == (size), \
                  #member " keeps its place and size")
ALG_CONTEXT_RECORD_AT(env, struct alg_env_flags, 0, 8);
ALG_CONTEXT_RECORD_AT(frame_info, struct alg_frame_info, 64064, 80);
ALG_CONTEXT_RECORD_AT(base_refresh, struct alg_base_refresh, 64144, 10236);
ALG_CONTEXT_RECORD_AT(float_work, struct float_work_record, 74380, 11228);
ALG_CONTEXT_RECORD_AT(blocks, struct block_record, 85620, 296);
ALG_CONTEXT_RECORD_AT(domains, struct connected_domain, 95104, 672);
ALG_CONTEXT_RECORD_AT(split_work, struct domain_split_work, 138124, 8764);
ALG_CONTEXT_RECORD_AT(claims, struct node_claim, 146888, 24);
ALG_CONTEXT_RECORD_AT(peak_list, struct mc_peak_point, 236888, 48);
ALG_CONTEXT_RECORD_AT(summary, struct alg_frame_summary, 239960, 48);
ALG_CONTEXT_RECORD_AT(sc_peaks, struct alg_sc_peaks, 240012, 456);
ALG_CONTEXT_RECORD_AT(palm, struct alg_palm_state, 242024, 32);
ALG_CONTEXT_RECORD_AT(finger_slots, struct finger_slot, 242080, 7528);
ALG_CONTEXT_RECORD_AT(output_slots, struct output_slot, 332432, 7376);
ALG_CONTEXT_RECORD_AT(kalman, struct kalman_state, 420944, 204);
ALG_CONTEXT_RECORD_AT(kalman_tunes, struct kalman_tune, 423392, 24);
ALG_CONTEXT_RECORD_AT(kalman_work, struct kalman_work, 423680, 376);
ALG_CONTEXT_RECORD_AT(jitter, struct jitter_state, 424064, 164);
ALG_CONTEXT_RECORD_AT(alpha, struct alpha_state, 426032, 7416);
ALG_CONTEXT_RECORD_AT(adapt_areas, struct adapt_area, 515032, 40);
ALG_CONTEXT_RECORD_AT(phase_last_blocks, struct block_record, 515500, 296);
static_assert(sizeof(struct phase_record) == 40, "a phase record keeps its size");
ALG_CONTEXT_RECORD_AT(key_debug, struct tp_key_debug_infor, 665952, 744);
ALG_CONTEXT_RECORD_AT(base_trace1, struct base_trace1_state, 666696, 61032);
static_assert(sizeof(struct alg_context) == 727728, "the context keeps its size");
#undef ALG_CONTEXT_RECORD_AT

// The context (null before alg_init).
struct alg_context* alg_ctx(void);
// The algorithm's copy of hw_project_info and the frame being processed.
struct hw_project_info* alg_hw_info(void);
struct FRAME_DATA* alg_current_frame(void);
void alg_set_current_frame(struct FRAME_DATA* frame);

// Set-up internals.
int alg_init_core(struct hw_project_info* block);
int alg_init_param(struct alg_context* ctx, struct hw_project_info* block);
void alg_pass_param_core(struct touch_param* p);
void alg_pass_suspend_state_core(int suspend);

// Pipeline.
struct point_report* alg_compute_points_core(struct FRAME_DATA* frame);
void alg_fod_get_poweron_base(struct FRAME_DATA* frame);
void clear_frame_counts(struct alg_context* ctx);
int copy_frame_to_context(struct FRAME_DATA* frame);
// fod_base_restored of the power-on base handling (not part of the parameter block's layout).
uint8_t alg_fod_base_restored(void);
// Forgets the power-on backup (tests).
void alg_poweron_base_reset(void);

// Empty pipeline hooks.
void alg_base_delta_hook(long result);
void alg_noise_filter_hook(struct alg_context* ctx);

// Fills tp_key_debug_infor from the frame's report (every frame).
void alg_fill_key_debug_infor(struct alg_context* ctx, struct point_report* report);
// The one point report.
struct point_report* alg_point_report(void);
// Counts the rebuilds of the report in place (every frame, and the suspend's release): a reader
// on another thread tells with it whether the report is still the one it saw.
uint32_t alg_point_report_build(void);
// Suspend released every finger: no slot of the report shows a touch any more.
void alg_report_forget_touches(void);
// The event-report timer's state (tests): points still to deliver, timer running; reset disarms
// it, forgets the insertion table and waits for the ticks under way (not under the command lock:
// a tick's finger notice may wait for it).
extern "C" int event_report_timer_busy(void);
extern "C" int event_report_timer_armed(void);
extern "C" void event_report_timer_reset(void);
// Suspend: the timer stops and forgets what it had still to deliver; a frame with points after
// the resume arms it again.
extern "C" void event_report_timer_stop(void);

static_assert(sizeof(struct track_point) == 46 * 4, "a track point is 46 words");
static_assert(sizeof(struct kalman_state) == 51 * 4, "the Kalman record is 51 floats");
static_assert(sizeof(struct kalman_tune) == 6 * 4, "the Kalman tuning is six words");

// Stages, in pipeline order.
int32_t get_base_delta(struct alg_context* ctx);
void update_lgm_thresholds(struct alg_context* ctx);
void base_trace_mode1(struct alg_context* ctx);
void diff_smooth_3x3(struct alg_context* ctx);
void sc_diff_iir(struct alg_context* ctx);
void search_mc_peak_point(int disconnect_detect);
void search_sc_line_peak(void);
void touch_environment_check(void);
void base_compensate(struct alg_context* ctx);
void normalize_study_checks(struct FRAME_DATA* frame, struct alg_context* ctx);
void water_sts_check(struct alg_context* ctx);
void palm_process(int pass);
void filter_noise(int32_t* map, int tx_num, int rx_num, int threshold);
void neg_sc_suppress(void);
void filter_peak_by_touchthd(int max_peaks);
int search_connected_domain(struct alg_context* ctx);
int match_peak_with_domain(struct alg_context* ctx);
void refine_domains(struct alg_context* ctx);
void float_proc(struct alg_context* ctx);
void domain_split(struct alg_context* ctx);
void search_block_from_peak(struct alg_context* ctx);
int findout_peak(struct alg_context* ctx);
void caculate_coordinates(struct alg_context* ctx);
void mapping_axis(struct alg_context* ctx);
void weak_point_pass(struct alg_context* ctx);
int32_t process_finger(struct alg_context* ctx);
void curve_smooth(struct alg_context* ctx);
void backup_last_info(struct alg_context* ctx);

// Helpers of the detection stages.
int frame_hold_check(struct alg_context* ctx);
void peak_spread_check(void);
int peak_valley_check(int tx1, int rx1, int tx2, int rx2, int valley, int peak_mean);
int peak_neighbour_max(int tx, int rx);
int32_t peak_spread_score_get(void);
void check_peak_merge(struct alg_context* ctx);
void contact_ellipse(struct alg_context* ctx);
void water_block_rules(struct alg_context* ctx);
void satellite_block_filter(struct alg_context* ctx);
void weak_new_block_filter(struct alg_context* ctx);
void whole_domain_release(struct alg_context* ctx);
// Host test hooks from the environment (debug level, block table log); the block table log of
// the frame.
void alg_test_hooks_from_env(struct touch_param* p);
void alg_block_trace(const struct alg_context* ctx);
// Puts the process-wide state of the detection stages back to its start values (tests).
void alg_detect_statics_reset(void);

// Baseline refresh and compensation: the tests of base modes 1 and 2 and the refresh step.
void consis_noise_sum(struct alg_context* ctx);
void ghost_point_check(struct alg_context* ctx);
void edge_ghost_check(struct alg_context* ctx);
int raw_flat_check(struct alg_context* ctx);
int diff_tilt_check(struct alg_context* ctx, int32_t* bound);
void base_refresh(struct alg_context* ctx, int mode);

// Base trace mode 1 and its segment search.
void base_trace1_setup(struct alg_context* ctx);
void row_mode_remove(int32_t* out, const int32_t* in, int32_t* mode, int c);
void trace_segment_search(struct alg_context* ctx);
void trace_segment_heal(struct alg_context* ctx);
int trace_edge_quiet_check(const int32_t* g2, int column, int n);
int trace_tail_quiet_check(const struct alg_context* ctx, const int32_t* g2, int column);
void trace_classify_and_correct(struct alg_context* ctx);
void trace_row_analyse(struct alg_context* ctx, int row);
int trace_row_classify(struct alg_context* ctx, int row);
void fit_profile_row(int32_t* out, const int32_t* in, const int32_t* profile,
                     const int32_t* fit, int c);
void trace_segment_correct(int32_t* out, const int32_t* diff_row, const int32_t* trace_row, int c);
void trace_first_column_fix(struct alg_context* ctx);

// Adaptive areas and the threshold ladder.
void adapt_area_match(struct alg_context* ctx);
void adapt_type_check(struct alg_context* ctx);
void adapt_lgm_reset(void);  // the ladder's process-wide state back to its start (tests)

// Set-up helpers of other stages.
void adapt_area_init(struct alg_context* ctx);
void adapt_area_clear(struct alg_context* ctx);
void adapt_area_set_rotation(struct alg_context* ctx, int orientation);
void domain_split_buffers_init(struct alg_context* ctx);

// Completion line of a stage when alg_debug_level is 2: "<stage>:<stage> OK" (the stage logs
// under its own name).
void alg_stage_ok(const char* stage);
