// Stages of start-up and of the frame loop whose modules are built by later work: mode checks
// and timers, input reporting, dumps and their triggers, the command socket, edge zones and
// fingerprint-on-display handling. Each is called where the daemon needs it.
#pragma once

#include <stdbool.h>

#include "input_report.h"

#ifdef __cplusplus
extern "C" {
#endif

struct touch_param;
struct hw_project_info;
struct point_report;
struct FRAME_DATA;

// Command socket.
int start_socket_thread(void);

// Mode checks and timers.
int thp_daemon_timer_init(void);  // doze and idle-baseline timers
int thp_daemon_doze_check(struct point_report* report, struct touch_param* param);
void thp_pocket_mode_check(struct touch_param* param, struct point_report* report);
void thp_water_sensor_control(struct touch_param* param);
void raw_normalize_cmd_interface(struct touch_param* param);
void vendor_update_water_proof_cloud_status(struct touch_param* param);

// Event-report timer.
int event_report_timer_init(void);
void send_event_report_signal(struct touch_param* param, struct point_report* report);

// Edge zones and fingerprint-on-display.
void clear_zone_range(struct touch_param* param);
void app_edge_filter_check(struct touch_param* param, struct point_report* report);
void fod_check_report(struct FRAME_DATA* frame, struct touch_param* param,
                      struct point_report* report);

// Dumps and their triggers.
int thp_get_event_init(void);
void thp_dump_trigger_reset(struct touch_param* param);
int disconnect_dump_pthread_init(void);
int thp_disconnect_dump_init(void);
void thp_disconnect_dump_signal(void);
void thp_test_mode(struct hw_project_info* info, struct touch_param* param,
                   struct point_report* report, struct FRAME_DATA* frame);
void thp_dump_frame_data(struct hw_project_info* info, struct touch_param* param,
                         struct FRAME_DATA* frame, struct point_report* report);
void thp_breakline_history(struct hw_project_info* info, struct touch_param* param,
                           struct FRAME_DATA* frame, struct point_report* report);

#ifdef __cplusplus
}
#endif
