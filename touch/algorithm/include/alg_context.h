// The touch algorithm's one state record, alg_context. The context is allocated and zeroed once by
// alg_init and never freed. The records it is made of are defined with their stages, one header in
// each stage folder; each region of the context names the stage it belongs to.
#pragma once

#include "alg_limits.h"
#include "thp_alg.h"
// The stages' records, in the order a frame passes the stages.
#include "alg_frame_records.h"
#include "alg_baseline_records.h"
#include "alg_palm_water_records.h"
#include "alg_detect_records.h"
#include "alg_split_records.h"
#include "alg_block_records.h"
#include "alg_track_records.h"
#include "alg_filter_records.h"
#include "alg_disconnect_records.h"

#include <stddef.h>
#include <stdint.h>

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
    // 20. The frame as this frame's baseline refresh found it.
    struct alg_refreshed_frame refreshed;
};

// The context's layout: each stage record's size and its place in the context. The records are
// defined with their stages; these figures make sure that where a record is defined never changes
// the one object the stages share.
#define ALG_CONTEXT_RECORD_AT(member, type, offset, size)                                     \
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
ALG_CONTEXT_RECORD_AT(refreshed, struct alg_refreshed_frame, 727728, 12);
static_assert(sizeof(struct alg_context) == 727744, "the context keeps its size");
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
