// The detection's part of the algorithm context: environment flags, peaks, line peaks, the
// frame summary and the connected domains (with the fields the split and the floating-ground
// processing keep on each domain).
#pragma once

#include "alg_limits.h"

#include <stdint.h>

// Environment flags of the environment check, headed by touch_present; all cleared on the first
// frame after a resume.
struct alg_env_flags {
    uint8_t touch_present;
    uint8_t reserved[7];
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
