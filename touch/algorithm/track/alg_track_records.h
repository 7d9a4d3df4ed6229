// The tracking's part of the algorithm context: track points, their rings, the finger slots and
// their output copies.
#pragma once

#include "alg_limits.h"

#include <stdint.h>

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
static_assert(sizeof(struct track_point) == 46 * 4, "a track point is 46 words");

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
