// The blocks' part of the algorithm context: the block records with their coordinates and shape,
// and the block search's claim map.
#pragma once

#include "alg_disconnect_records.h"
#include "alg_limits.h"

#include <stdint.h>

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

// One node of the block search's claim map.
struct node_claim {
    int32_t whole_mark;
    int32_t count;  // peaks whose area reached the node; 1 = claimed
    int32_t owner;  // peak index, -1 none
    uint64_t mask;  // peaks that reached the node
};
