// Touch node access: the node and its mappings, the request wrapper, the driver's sysfs and procfs
// writers, the copy-raw step and the per-frame report step.
#pragma once

#include "common_data.h"
#include "frame_data.h"
#include "touch_ioctl.h"

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hw_project_info;
struct touch_param;
struct point_report;

struct hal_context {
    struct FRAME_DATA frame_data;  // first: its address is the context's address
    struct hw_project_info* hw_info;
    uint8_t* frame_buf[TOUCH_MAX_BUFFERS];
    uint32_t frame_map_len;
    uint32_t raw_map_len;
    uint8_t* raw_buf[TOUCH_MAX_BUFFERS];
    uint32_t raw_index;
    uint32_t frames_per_wake;
    uint8_t cmd_read_buf[sizeof(struct common_data)];
    // Bounds of the mappings (counts as given by the driver, capped at TOUCH_MAX_BUFFERS).
    uint32_t frame_buf_num;
    uint32_t frame_buf_size;
    uint32_t raw_buf_num;
    uint32_t raw_buf_size;
};

#define TOUCH_SYSFS_CMD_DATA "/sys/class/touch/touch_dev/touch_thp_ic_cmd_data"
#define TOUCH_SYSFS_ABNORMAL_EVENT "/sys/class/touch/touch_dev/abnormal_event"
#define TOUCH_SYSFS_FINGER_STATUS "/sys/class/touch/touch_dev/touch_finger_status"
#define TOUCH_PROC_FW_VERSION "/proc/tp_fw_version"
#define TOUCH_PROC_LOCKDOWN_INFO "/proc/tp_lockdown_info"

// One copy-raw buffer's frame information block (120 bytes).
struct touch_frame_key_infor {
    int64_t time;                // 0
    int64_t frame_cnt;           // 8
    uint16_t ic_frame_cnt;       // 16
    uint16_t ic_head_cnt;        // 18
    int32_t point_num;           // 20
    int32_t mc_peak_num;         // 24
    int32_t mc_diff_max;         // 28
    int32_t mc_diff_min;         // 32
    int32_t hal_test_debug_cnt;  // 36
    int32_t active_keep_en;      // 40
    int32_t raw_data_size;       // 44
    int32_t raw_data_size_max;   // 48
    int32_t debug_words[16];     // 52
    int32_t report_point_num;    // 116
};

typedef int32_t* (*model_data_accessor)(void);

int hal_open(struct hw_project_info* info);
int hal_fops_open(struct hw_project_info* info);
struct hal_context* hal_get_context(void);
int korvan_touch_ioctl(unsigned nr, unsigned size, void* arg, int direction);

// Descriptor of the open touch node, or -1.
int hal_touch_fd(void);
// Opens a node or file read-write: waits 100 ms between attempts and logs every 50 failures;
// never gives up.
int file_access_and_open(const char* path);

void write_fw_version_str(const char* bytes, int length);  // "/proc/tp_fw_version"
int write_cmd_data_str(const char* bytes, int length);     // "touch_thp_ic_cmd_data"
void hal_write_abnormal_event(uint16_t a, uint16_t b, uint16_t c);
void hal_write_finger_status(bool down);
void hal_send_kinora_result(int status);

void hal_copy_raw_data_and_notify(model_data_accessor raw, model_data_accessor self, int columns,
                                  int rows, struct FRAME_DATA* frame);
// Size the copy-raw step writes for rows x columns: 3M + 3S + 864.
int hal_copy_raw_all_size(int columns, int rows);
void hal_abnormal_event_report(struct touch_param* param, struct point_report* report);
void hal_point_event_report(struct touch_param* param, struct point_report* report);
// Registers input reporting as the algorithm's report sink (its event-report timer writes through
// it); before event_report_timer_init.
void hal_register_report_sink(void);
// The input-report mutex, held while events are written (also by the release-all timer).
pthread_mutex_t* hal_input_report_mutex(void);

// Closes the node and the files and forgets the mappings (tests and tools).
void hal_close(void);

#ifdef __cplusplus
}
static_assert(sizeof(touch_frame_key_infor) == 120);
static_assert(offsetof(touch_frame_key_infor, ic_frame_cnt) == 16);
static_assert(offsetof(touch_frame_key_infor, point_num) == 20);
static_assert(offsetof(touch_frame_key_infor, hal_test_debug_cnt) == 36);
static_assert(offsetof(touch_frame_key_infor, active_keep_en) == 40);
static_assert(offsetof(touch_frame_key_infor, raw_data_size) == 44);
static_assert(offsetof(touch_frame_key_infor, raw_data_size_max) == 48);
static_assert(offsetof(touch_frame_key_infor, debug_words) == 52);
static_assert(offsetof(touch_frame_key_infor, report_point_num) == 116);
static_assert(offsetof(hal_context, frame_data) == 0);
#endif
