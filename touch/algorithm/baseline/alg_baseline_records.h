// The baseline's part of the algorithm context: refresh and compensation, and base trace mode 1.
#pragma once

#include "alg_limits.h"

#include <stdint.h>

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

// The frame as this frame's baseline refresh found it, before the refresh emptied it (all zero on
// a frame without a refresh): its peak count and largest difference. The disconnection detection
// judges a refresh frame by these, as the frame's blocks and summary are empty after it.
struct alg_refreshed_frame {
    uint8_t taken;
    int32_t peak_num;
    int32_t diff_max;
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
