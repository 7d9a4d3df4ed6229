// The domain split's measuring pieces and the floating-ground processing's pieces, open to the
// tests: split thresholds, line profiles, valley searches, the direction choice and the cuts.
#pragma once

#include "alg_context.h"

// Split directions.
enum split_dir : int32_t {
    SPLIT_NONE = 0,
    SPLIT_TX = 10,    // along one TX line (a column)
    SPLIT_RX = 11,    // along one RX line (a row)
    SPLIT_POSI = 12,  // diagonal rising to the right
    SPLIT_NEG = 13,   // diagonal rising to the left
};

// What a valley search found.
struct split_valley {
    int32_t sum;
    int32_t max;
    int32_t row;        // axis result: the row (mode 2) or 0
    int32_t col;        // axis result: the column (mode 3) or 0
    int32_t direction;  // diagonal result: -1 rising to the right, +1 rising to the left, 0 none
    int32_t start_row, start_col, end_row, end_col;
    int32_t second_line;  // diagonal: the entry index of the second line, -1 none
    int32_t second_start_row, second_start_col, second_end_row, second_end_col;
};

#define SPLIT_DIAG_MAX 100

void set_split_ratios(struct alg_context* ctx, int domain, int kind);
void split_profile_step(struct alg_context* ctx, int domain);
int build_diag_profile(struct alg_context* ctx, int domain, struct split_diag_entry* entries,
                       int direction);
int find_axis_valley(struct alg_context* ctx, int domain, int a, int b, struct split_valley* result,
                     int mode);
int find_diag_valley(struct alg_context* ctx, int domain, int a, int b,
                     const struct split_diag_entry* entries, int direction,
                     struct split_valley* result);
void repeat_axis_valley(struct alg_context* ctx, int domain, int a, int b, int mode);
void repeat_diag_valley(struct alg_context* ctx, int domain, int a, int b,
                        const struct split_diag_entry* entries, int direction);
// The cut kind for one pair of peaks from its axis and diagonal results (either may be null).
int32_t split_direction_choice(const struct alg_context* ctx, const struct split_valley* axis,
                               const struct split_valley* diag);
void split_raise_axis(struct alg_context* ctx);
void split_raise_diag(struct alg_context* ctx);
void split_clear_tx_line(struct alg_context* ctx, const struct connected_domain* d, int col);
void split_clear_rx_line(struct alg_context* ctx, const struct connected_domain* d, int row);
void split_clear_diag(struct alg_context* ctx, const struct split_valley* cut, int32_t kind);
// Fills the segments from sorted, distinct cut lines (kind SPLIT_TX: columns, SPLIT_RX: rows).
void split_fill_segments(struct alg_context* ctx, struct connected_domain* d, const int32_t* cuts,
                         int count, int32_t kind);
int32_t split_region_tag(const struct split_valley* cut, int32_t kind, int row, int col);

// Floating ground: the line count of a profile and the join of neighbouring domains.
int float_line_count(const int32_t* profile, int n, int32_t threshold);
