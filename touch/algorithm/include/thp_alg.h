// The touch algorithm's interface to the daemon: set-up, per-frame entry, accessors and the
// records it shares (point_report, tp_key_debug_infor).
#pragma once

#include <pthread.h>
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

#define REPORT_POINT_SLOTS 12
#define ABNORMAL_POINT_MAX 10

// One slot of the point report: 43 signed 32-bit words.
struct report_point {
    int32_t need_report;   // 0
    int32_t point_cnt;     // 1
    int32_t touch_status;  // 2: 1 down, 2 move, 0 up
    int32_t id;            // 3
    int32_t reserved_4;    // 4
    int32_t abs_x;         // 5
    int32_t abs_y;         // 6
    int32_t last_x;        // 7
    int32_t last_y;        // 8
    int32_t raw_x;         // 9
    int32_t raw_y;         // 10
    int32_t move_dis;      // 11
    int32_t move_sum;      // 12
    int32_t area;          // 13
    int32_t reserved_14[3];  // 14-16
    int32_t peak;          // 17
    int32_t peak_tx;       // 18
    int32_t peak_rx;       // 19
    uint8_t flags[4];      // 20: byte 0 power-on fingerprint flag, byte 1 width-report flag
    int32_t edge_sums[4];  // 21-24
    int32_t edge_nums[4];  // 25-28
    int32_t edge_area;     // 29
    int32_t corner_sum;    // 30
    int32_t corner2_sum;   // 31
    int32_t corner_num;    // 32
    int32_t corner2_num;   // 33
    int32_t box[4];        // 34-37: left, top, right, bottom
    int32_t ellipse[4];    // 38-41
    int32_t domain_label;  // 42
};

struct point_report {
    struct report_point points[REPORT_POINT_SLOTS];
    uint16_t abnormal_points[ABNORMAL_POINT_MAX][3];
    int32_t abnormal_num;
    int32_t point_num;
    int32_t last_point_num;
    int32_t reported_num;
    uint8_t palm_gesture;
    uint8_t release_all_request;
    uint8_t release_all_force;
    pthread_mutex_t lock;
    uint8_t lock_held;
};

// Per-frame algorithm information block (744 bytes), copied into dumps and the copy-raw buffer.
struct tp_key_debug_infor {
    int32_t open_marker;      // 0: 123456
    int32_t close_marker;     // 4: 654321, written last
    int32_t finger_num;       // 8
    int32_t points[12][10];   // 12: one 40-byte record per slot
    int32_t frame_summary[12];  // 492
    int32_t reserved_540[2];  // 540
    int32_t fill_count;       // 548
    int32_t touch_down_threshold;  // 552
    int32_t touch_up_threshold;    // 556
    int32_t mode_1028_value;  // 560
    char version_id[64];      // 564
    uint16_t edge_value0;     // 628
    uint16_t edge_value1;     // 630
    int32_t point_num;        // 632
    int32_t generic_cmd[5];   // 636
    int32_t mode_2006_value;  // 656
    int32_t check_log_num;    // 660
    int32_t* raw_map;         // 664
    int32_t* sc_raw;          // 672
    int32_t* smooth_map;      // 680
    int32_t* raw_diff_map;    // 688
    int32_t* diff_map;        // 696
    int32_t* base_map;        // 704
    int32_t* sc_raw_diff;     // 712
    int32_t* sc_raw_diff2;    // 720
    int32_t* sc_diff;         // 728
    int32_t* sc_base;         // 736
};

#define TP_KEY_DEBUG_OPEN_MARKER 123456
#define TP_KEY_DEBUG_CLOSE_MARKER 654321
#define TP_KEY_DEBUG_SCAN_TYPE_WORD 164

// Set-up.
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

// Suspend and orientation.
void alg_pass_suspend_state(bool suspend);
void alg_set_orientation(int orientation);

// Accessors.
int32_t* alg_get_base_map(void);
int32_t* alg_get_self_base(int which);
int32_t* alg_get_map(int which);
int alg_get_mc_peak_num(void);
int64_t alg_get_frame_time_us(void);
int32_t* alg_get_model_raw_data(void);
int32_t* alg_get_model_self_data(void);

// Finger disconnection detection.
void disconnect_detect_init(struct touch_param* param);
void finger_disconnect_detect(struct point_report* report);

#ifdef __cplusplus
}
static_assert(sizeof(report_point) == 43 * 4);
static_assert(offsetof(report_point, abs_x) == 5 * 4);
static_assert(offsetof(report_point, peak) == 17 * 4);
static_assert(offsetof(report_point, flags) == 20 * 4);
static_assert(offsetof(report_point, domain_label) == 42 * 4);
static_assert(sizeof(tp_key_debug_infor) == 744);
static_assert(offsetof(tp_key_debug_infor, points) == 12);
static_assert(offsetof(tp_key_debug_infor, frame_summary) == 492);
static_assert(offsetof(tp_key_debug_infor, fill_count) == 548);
static_assert(offsetof(tp_key_debug_infor, version_id) == 564);
static_assert(offsetof(tp_key_debug_infor, edge_value0) == 628);
static_assert(offsetof(tp_key_debug_infor, point_num) == 632);
static_assert(offsetof(tp_key_debug_infor, generic_cmd) == 636);
static_assert(offsetof(tp_key_debug_infor, check_log_num) == 660);
static_assert(offsetof(tp_key_debug_infor, raw_map) == 664);
static_assert(offsetof(tp_key_debug_infor, diff_map) == 696);
static_assert(offsetof(tp_key_debug_infor, sc_raw_diff2) == 720);
static_assert(offsetof(tp_key_debug_infor, sc_base) == 736);
#endif
