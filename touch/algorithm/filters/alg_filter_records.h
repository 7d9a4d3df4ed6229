// The point filters' part of the algorithm context: the Kalman filter, the locks and the jitter
// filter, the alpha filter and the adaptive areas.
#pragma once

#include "alg_track_records.h"
#include "alg_limits.h"

#include <stdint.h>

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
static_assert(sizeof(struct kalman_state) == 51 * 4, "the Kalman record is 51 floats");
static_assert(sizeof(struct kalman_tune) == 6 * 4, "the Kalman tuning is six words");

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
