// The touch algorithm's interface to the daemon: set-up, the per-frame entry, accessors, and the
// records it shares with the daemon (point_report, report_point, tp_key_debug_infor).
#pragma once

#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hw_project_info;
struct hw_info;
struct touch_param;
struct FRAME_DATA;
struct alg_context;

#define REPORT_POINT_SLOTS 12
#define ABNORMAL_POINT_MAX 10

#define THP_BUILD_VERSION "2023.11.07-0001-0001"
#define ALG_VERSION_LEN 64

// One slot of the point report: 43 signed 32-bit words. Words 4 and 14 to 16 stay 0.
struct report_point {
    int32_t need_report;     // 0: the slot carries an event this frame
    int32_t point_cnt;       // 1: output points since the down
    int32_t touch_status;    // 2: 1 down, 2 move, 0 up
    int32_t id;              // 3: slot number = touch id
    int32_t reserved_4;      // 4
    int32_t abs_x;           // 5: reported position, super-resolution units
    int32_t abs_y;           // 6
    int32_t last_x;          // 7: previous reported (or inserted) position
    int32_t last_y;          // 8
    int32_t raw_x;           // 9: tracked position before the point filters
    int32_t raw_y;           // 10
    int32_t move_dis;        // 11
    int32_t move_sum;        // 12
    int32_t area;            // 13: the block's pos_count
    int32_t reserved_14[3];  // 14-16
    int32_t peak;            // 17
    int32_t peak_tx;         // 18
    int32_t peak_rx;         // 19
    uint8_t flags[4];        // 20: byte 0 power-on fingerprint flag, byte 1 width-report flag
    int32_t edge_row_sum;    // 21
    int32_t edge_row2_sum;   // 22
    int32_t edge_col_sum;    // 23
    int32_t edge_col2_sum;   // 24
    int32_t edge_row_num;    // 25: logged as edge_len
    int32_t edge_row2_num;   // 26
    int32_t edge_col_num;    // 27
    int32_t edge_col2_num;   // 28
    int32_t edge_area;       // 29
    int32_t corner_sum;      // 30
    int32_t corner2_sum;     // 31
    int32_t corner_num;      // 32
    int32_t corner2_num;     // 33
    int32_t left;            // 34
    int32_t top;             // 35
    int32_t right;           // 36
    int32_t bottom;          // 37
    int32_t angle;           // 38
    int32_t angle_next;      // 39: the word after angle in the block record
    int32_t major;           // 40
    int32_t minor;           // 41
    int32_t domain_label;    // 42
};

#define REPORT_FLAG_POWERON_FOD 0
#define REPORT_FLAG_WIDTH 1

// The algorithm's one output record, rebuilt in place every frame.
struct point_report {
    struct report_point points[REPORT_POINT_SLOTS];
    uint16_t abnormal_points[ABNORMAL_POINT_MAX][3];
    int32_t abnormal_num;
    int32_t point_num;       // slots with an event this frame
    int32_t last_point_num;  // point_num of the previous report step (written by the daemon)
    int32_t reported_num;    // slots the daemon sent (written by the daemon)
    uint8_t palm_gesture;
    uint8_t release_all_request;
    uint8_t release_all_force;
    pthread_mutex_t lock;  // held while the report is rebuilt in super-report mode
    uint8_t lock_held;
};

// Per-frame algorithm information block (744 bytes, little-endian), copied byte for byte into
// dumps and the copy-raw buffer. Pointers are addresses in the daemon's process.
struct tp_key_debug_infor {
    int32_t open_marker;           // 0: 123456
    int32_t close_marker;          // 4: 654321, written last
    int32_t finger_num;            // 8
    int32_t points[12][10];        // 12: one 40-byte record per slot
    int32_t frame_summary[12];     // 492: the peak search's summary from mc_peak_num on
    int32_t reserved_540[2];       // 540
    int32_t fill_count;            // 548
    int32_t touch_down_threshold;  // 552
    int32_t touch_up_threshold;    // 556
    int32_t mode_1028_value;       // 560
    char version_id[64];           // 564: "%s-id:%d\n"
    uint16_t edge_value0;          // 628
    uint16_t edge_value1;          // 630
    int32_t point_num;             // 632: written every frame
    int32_t generic_cmd[5];        // 636: counter, code 8, word 0, mode, value
    int32_t mode_2006_value;       // 656
    int32_t check_log_num;         // 660
    int32_t* raw_map;              // 664
    int32_t* sc_raw;               // 672
    int32_t* smooth_map;           // 680
    int32_t* raw_diff_map;         // 688
    int32_t* diff_map;             // 696
    int32_t* base_map;             // 704
    int32_t* sc_raw_diff;          // 712
    int32_t* sc_raw_diff2;         // 720: sc_raw_diff again
    int32_t* sc_diff;              // 728
    int32_t* sc_base;              // 736
};

#define TP_KEY_DEBUG_OPEN_MARKER 123456
#define TP_KEY_DEBUG_CLOSE_MARKER 654321
#define TP_KEY_DEBUG_SCAN_TYPE_WORD 164

// Set-up, once, in this order. alg_init returns 0, or -1 when the panel does not fit the
// algorithm or its state cannot be allocated: the algorithm cannot run then.
int alg_init(struct hw_project_info* info);
void alg_pass_param(struct touch_param* param);
void alg_pass_mapping(const int32_t* x_table, const int32_t* y_table);
const char* alg_get_version(struct hw_project_info* info);
void alg_hardware_param_log(struct hw_info* info);
void alg_set_hal_handle(void* handle);
void alg_register_log_level_setter(void* setter);

// Per frame.
void alg_attach_frame_info(struct touch_param* param, struct FRAME_DATA* frame);
struct point_report* alg_compute_points(struct FRAME_DATA* frame);
void alg_event_report_log(struct point_report* report);

// Suspend (bit 0: 1 suspend, 0 resume; so 2 means resume), orientation, replay.
void alg_pass_suspend_state(int suspend);
void alg_set_orientation(int orientation);
void alg_load_base_data(const int32_t* base, const int32_t* self_base, const int32_t* self_base2);

// Accessors: no lock; values of the current or the previous frame.
int32_t* alg_get_base_map(void);
int32_t* alg_get_self_base(int which);
int32_t* alg_get_map(int which);
int alg_get_mc_peak_num(void);
int64_t alg_get_frame_time_us(void);
int32_t* alg_get_model_raw_data(void);
int32_t* alg_get_model_self_data(void);

// The cell that holds the one alg_context (null until alg_init).
struct alg_context** get_alg_context_cell(void);

// The point report.
struct point_report* alg_input_report(struct alg_context* ctx);
int point_report_lock_init(void);

// Event-report timer (super-report mode).
int event_report_timer_init(void);
void send_event_report_signal(struct touch_param* param, struct point_report* report);
// One tick of the timer (run on the timer's thread; the value is ignored).
void event_report_timer_func(union sigval value);
// Non-zero once event_report_timer_init created the timer: the report step hands super-report
// frames to it only then.
int event_report_timer_created(void);
// Super report ends: writes at once what the timer still owed for the report it was armed for
// (the remaining points of each slot, ending on the frame's own point, and the ups), then stops
// it. It takes the input-report mutex, then the point_report mutex, and so returns only once no
// tick is in its pass over the report; a tick that comes later finds the timer stopped. Called by
// every command that switches super report off, under the command lock. (The suspend's stop,
// event_report_timer_stop, forgets instead: the suspend releases every finger.)
void event_report_timer_finish(void);

// Finger disconnection detection.
void disconnect_detect_init(struct touch_param* param);
void finger_disconnect_detect(struct point_report* report);
// The disconnection statistics "total:phase counts" (answer of GET mode 1083).
const char* get_disconnect_detect_info(void);

#ifdef __cplusplus
}

static_assert(sizeof(report_point) == 43 * 4);
static_assert(offsetof(report_point, need_report) == 0 * 4);
static_assert(offsetof(report_point, point_cnt) == 1 * 4);
static_assert(offsetof(report_point, touch_status) == 2 * 4);
static_assert(offsetof(report_point, id) == 3 * 4);
static_assert(offsetof(report_point, abs_x) == 5 * 4);
static_assert(offsetof(report_point, abs_y) == 6 * 4);
static_assert(offsetof(report_point, last_x) == 7 * 4);
static_assert(offsetof(report_point, last_y) == 8 * 4);
static_assert(offsetof(report_point, raw_x) == 9 * 4);
static_assert(offsetof(report_point, raw_y) == 10 * 4);
static_assert(offsetof(report_point, move_dis) == 11 * 4);
static_assert(offsetof(report_point, move_sum) == 12 * 4);
static_assert(offsetof(report_point, area) == 13 * 4);
static_assert(offsetof(report_point, peak) == 17 * 4);
static_assert(offsetof(report_point, peak_tx) == 18 * 4);
static_assert(offsetof(report_point, peak_rx) == 19 * 4);
static_assert(offsetof(report_point, flags) == 20 * 4);
static_assert(offsetof(report_point, edge_row_sum) == 21 * 4);
static_assert(offsetof(report_point, edge_row_num) == 25 * 4);
static_assert(offsetof(report_point, edge_area) == 29 * 4);
static_assert(offsetof(report_point, corner2_num) == 33 * 4);
static_assert(offsetof(report_point, left) == 34 * 4);
static_assert(offsetof(report_point, bottom) == 37 * 4);
static_assert(offsetof(report_point, angle) == 38 * 4);
static_assert(offsetof(report_point, minor) == 41 * 4);
static_assert(offsetof(report_point, domain_label) == 42 * 4);

static_assert(sizeof(tp_key_debug_infor) == 744);
static_assert(offsetof(tp_key_debug_infor, open_marker) == 0);
static_assert(offsetof(tp_key_debug_infor, close_marker) == 4);
static_assert(offsetof(tp_key_debug_infor, finger_num) == 8);
static_assert(offsetof(tp_key_debug_infor, points) == 12);
static_assert(offsetof(tp_key_debug_infor, frame_summary) == 492);
static_assert(offsetof(tp_key_debug_infor, reserved_540) == 540);
static_assert(offsetof(tp_key_debug_infor, fill_count) == 548);
static_assert(offsetof(tp_key_debug_infor, touch_down_threshold) == 552);
static_assert(offsetof(tp_key_debug_infor, touch_up_threshold) == 556);
static_assert(offsetof(tp_key_debug_infor, mode_1028_value) == 560);
static_assert(offsetof(tp_key_debug_infor, version_id) == 564);
static_assert(offsetof(tp_key_debug_infor, edge_value0) == 628);
static_assert(offsetof(tp_key_debug_infor, edge_value1) == 630);
static_assert(offsetof(tp_key_debug_infor, point_num) == 632);
static_assert(offsetof(tp_key_debug_infor, generic_cmd) == 636);
static_assert(offsetof(tp_key_debug_infor, mode_2006_value) == 656);
static_assert(offsetof(tp_key_debug_infor, check_log_num) == 660);
static_assert(offsetof(tp_key_debug_infor, raw_map) == 664);
static_assert(offsetof(tp_key_debug_infor, sc_raw) == 672);
static_assert(offsetof(tp_key_debug_infor, smooth_map) == 680);
static_assert(offsetof(tp_key_debug_infor, raw_diff_map) == 688);
static_assert(offsetof(tp_key_debug_infor, diff_map) == 696);
static_assert(offsetof(tp_key_debug_infor, base_map) == 704);
static_assert(offsetof(tp_key_debug_infor, sc_raw_diff) == 712);
static_assert(offsetof(tp_key_debug_infor, sc_raw_diff2) == 720);
static_assert(offsetof(tp_key_debug_infor, sc_diff) == 728);
static_assert(offsetof(tp_key_debug_infor, sc_base) == 736);
#endif
