// Finger disconnection detection: one physical touch that was reported as two (a lift and a new
// down where the contact went on). Ghost tracks follow the blocks that no reported finger owns,
// phase records on the blocks link a lifted finger, its ghost and the finger created at the
// ghost's end, and two point-level detectors watch vanishing fingers and baseline refreshes.
// The detector only counts, logs and asks for a dump; it never changes the report.
#pragma once

#include "alg_context.h"

#define DISCONNECT_GHOSTS 12
#define DISCONNECT_NO_GHOST 12

// ghost_track.state
#define GHOST_STARTED 4    // started this frame
#define GHOST_ENDED 5      // ended (also the state of a free track)
#define GHOST_CONTINUED 6  // continued from the last frame

// One ghost track: a block that no reported finger owns, followed from frame to frame.
struct ghost_track {
    uint8_t active;
    int32_t frames;
    int32_t col;  // its block's position in the frame's unowned list
    int32_t path;
    int32_t shift_x, shift_y;
    int32_t pos2_x, pos2_y;  // raw block positions: two frames ago, the last frame, this frame
    int32_t pos1_x, pos1_y;
    int32_t pos_x, pos_y;
    int32_t filt1_x, filt1_y;  // filtered position: the last frame, this frame
    int32_t filt_x, filt_y;
    int64_t peak_sum;
    int32_t strong_frames;
    int32_t state;  // GHOST_STARTED, GHOST_CONTINUED or GHOST_ENDED
    uint8_t in_zone;
};

// Thresholds derived from the super-resolution factor a.
struct disconnect_thresholds {
    int32_t area;          // 80a, kept for diagnosis
    int32_t frames;        // 6
    int32_t ghost_frames;  // 1
    int32_t path;          // 40a
    int32_t ghost_path;    // 10a
    int32_t move;          // 4a/5
    int32_t ghost_step;    // 5a
    int32_t ghost_shift;   // 40a
    int32_t block_match;   // 480a
    int32_t zone_path;     // 160a
    int32_t zone_shift;    // 160a
    int32_t point_min;     // 160a
    int32_t point_max;     // 640a
    int32_t point_path;    // 80a
};

// The disconnection counters, by phase (12 to 19 are the game-mode phases).
struct disconnect_counters {
    int32_t total;
    int32_t phase2, phase3, phase7, phase9;
    int32_t phase12, phase13, phase17, phase19;
};

// The finger as last seen by the point-jump detector.
struct point_trace {
    struct track_point trace_points[3];  // newest first
    int32_t last_status;
    int32_t link_self;
    int32_t link_slot;
    int32_t link_flags;  // bit 1: linked to a new finger
    int32_t trace_count;
    int32_t gone_frames;
    int32_t saved_count;
};

// The detector's process-wide state (read by tests and the benchmark).
struct disconnect_detector {
    struct disconnect_thresholds thd;
    struct ghost_track ghosts[DISCONNECT_GHOSTS];
    struct ghost_track last_ghosts[DISCONNECT_GHOSTS];
    int32_t unowned[ALG_MAX_BLOCKS];
    int32_t unowned_num;
    int32_t last_unowned[ALG_MAX_BLOCKS];
    int32_t last_unowned_num;
    int32_t block_row[ALG_MAX_BLOCKS];  // position in the unowned list, -1 owned
    int32_t last_block_row[ALG_MAX_BLOCKS];
    int32_t block_slot[ALG_FINGER_SLOTS];  // owning slot of each of the first 12 blocks, -1 none
    int32_t last_block_slot[ALG_FINGER_SLOTS];
    uint8_t slot_detected[ALG_FINGER_SLOTS];
    uint8_t slot_reported[ALG_FINGER_SLOTS];
    int32_t hold_off;  // frames of the large-contact hold-off still to go
    struct point_trace gone_traces[ALG_FINGER_SLOTS];
    struct point_trace live_traces[ALG_FINGER_SLOTS];
    uint8_t traces_armed;
    struct disconnect_counters counters;
};

struct disconnect_detector* disconnect_detector_state(void);
// Everything back to its start values, the counters included (tests).
void disconnect_detector_reset(void);

// Phase records of a block.
void phase_init(struct block_record* blocks, int index);
void copy_phase_records(struct phase_record* to, const struct phase_record* from, int n);
// 0 when records 0 and 1 are kinds 1 and 2, 1 when records 1 and 2 are, else -1.
int phase_match(const struct block_record* blocks, int index, int key);
// Index of the first active ghost whose col is c, or DISCONNECT_NO_GHOST.
int ghost_lookup(const struct ghost_track* ghosts, int c);

int disconnect_get_total_cnt(void);
// Counts a chained disconnection: returns 19 in game mode, else 9.
int disconnect_count_phase(int game);
void disconnect_set_slot_detected(int slot, int flag);
int disconnect_get_slot_reported(int slot);

// The phase check of a finger being lifted (tracking calls it first when detection is on).
void disconnect_phase_check(struct alg_context* ctx, int slot);

// Stage 1 helpers: whether an ended ghost's track is exempt, given the frame's unowned count.
int ghost_exempt(const struct alg_context* ctx, const struct ghost_track* g, int unowned_num);

// Stage 3: the base-refresh and point-jump detectors.
void finger_delta_disconnect_detect(struct alg_context* ctx, const struct point_report* r);
void finger_point_disconnect_detect(struct alg_context* ctx, const struct point_report* r);
void point_traces_reset(void);
// Speed estimates of a trace (newest point first) and the jump threshold of a speed.
float trace_speed3(const struct track_point* pts, int32_t a, int reversed);
float trace_speed2(const struct track_point* pts, int32_t a, int reversed);
int32_t jump_threshold(float speed, int32_t a);
// Logs one counted disconnection of the point-jump detector.
void disconnect_count_point_phase(struct alg_context* ctx, int phase);
