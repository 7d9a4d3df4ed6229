// Finger tracking, the point history rings, the Kalman filter and the point filter chain.
#pragma once

#include "alg_context.h"

// History rings of track points.
void finger_history_clear(struct point_history* ring);
void finger_history_push(struct point_history* ring, const struct track_point* point);
// The n-th most recent entry (0 the newest), or null when the ring does not hold it.
struct track_point* finger_history_get(struct point_history* ring, int n);
const struct track_point* finger_history_get(const struct point_history* ring, int n);
// Forgets the newest entries so that `count` entries remain (never fewer than one).
void finger_history_rewind(struct point_history* ring, int32_t count);

// Tracking.
void register_raw_up(struct alg_context* ctx, int slot);
void finger_slot_init(struct alg_context* ctx, int slot, const struct block_record* block);
int finger_jump_check(struct alg_context* ctx, int slot, int dis, const struct block_record* block,
                      int drop);
// The assignment of finger rows to block columns that maximises the total weight; rows <= n.
// weights[r * n + c]; assigned[r] receives the column of row r. Returns false when it could not
// finish within its iteration bound (then nothing is assigned).
bool kuhn_munkres_assign(const int32_t* weights, int rows, int n, int32_t* assigned);

// Kalman filter.
void kalman_smooth(struct alg_context* ctx);
void kalman_tune_update(struct alg_context* ctx, int slot);
void kalman_predict_cov(struct alg_context* ctx, int slot);
void kalman_adapt_lambda(struct alg_context* ctx, int slot);

// Steps of curve_smooth, in chain order.
void point_filter(struct alg_context* ctx);
void misc_point_filter(struct alg_context* ctx);
void charger_noise_filter(struct alg_context* ctx);
void charger_noise_reset(void);
// Takes a new finger out before it is reported.
void cancel_new_finger(struct alg_context* ctx, int slot);
// The cancel filters' counts back to zero (tests).
void cancel_filters_reset(void);
void first_frame_skip(struct alg_context* ctx);
int32_t skip_first_frame_count(struct alg_context* ctx, int slot);
// 1 drops a finger that lifted while held back, 0 reports its down after all.
int remedy_decide(struct alg_context* ctx, int slot);
void forced_detection_update(struct alg_context* ctx);
void point_speed_estimate(struct alg_context* ctx);
void nf_hold_count_update(struct alg_context* ctx);
void landlock_filter(struct alg_context* ctx);
void jitter_process(struct alg_context* ctx);
void jitter_lock_update(struct alg_context* ctx, int slot);
// Moves T's position from the lock point towards it; mode 1 for the landlock, 0 for the axes.
void jitter_release_blend(struct alg_context* ctx, int slot, int32_t n, int32_t c,
                          struct track_point* T, int32_t lock_x, int32_t lock_y, int mode);
void alpha_filter(struct alg_context* ctx);
// The alpha filter's path of one record: started at (x, y), or moved there (the expert-mode angle
// only when asked); the newest path point is the output.
void alpha_path_start(struct alpha_state& a, int id, int32_t x, int32_t y);
void alpha_path_move(struct alg_context* ctx, struct alpha_state& a, int id, int32_t x, int32_t y,
                     bool expert_angle);
void jitter_filter(struct alg_context* ctx);
int32_t jitter_filter_threshold(struct alg_context* ctx, struct jitter_state* table, int slot);
int lift_trend(const struct alg_context* ctx, int slot);
void jitter_offset_decay(struct alg_context* ctx, struct jitter_state* table, int slot);
// The offset decay without its edge step.
void jitter_offset_settle(const struct alg_context* ctx, struct jitter_state* state);
// Keeps the working lock distances above the moving lock distance (+2 SR, +SR).
void jitter_raise_lock_distances(struct touch_param* p, int32_t sr);
// Lock and follow of one record whose threshold is chosen; updates (x, y).
void jitter_follow(const struct alg_context* ctx, struct jitter_state* state, int32_t* x,
                   int32_t* y);
int edge_approach(const struct alg_context* ctx, int slot);
bool near_border(const struct alg_context* ctx, int32_t x, int32_t y);
void output_copy(struct alg_context* ctx);

// The filter angle of a finger's adaptive area (0: none).
int32_t adapt_area_filter_const(struct alg_context* ctx, int slot);

// Disconnection hooks of the tracking.
void disconnect_set_slot_reported(int slot, int reported);

// True when this frame's fingers came from a scripted point path (test hook, alg_script.h).
bool tracking_frame_scripted(void);

// Puts the process-wide state of tracking back to its start values (tests).
void alg_track_statics_reset(void);
