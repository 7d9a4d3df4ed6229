// The split's part of the algorithm context: the domain split's work buffers and the
// floating-ground work record.
#pragma once

#include "alg_limits.h"

#include <stdint.h>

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
