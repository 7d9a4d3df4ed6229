// Stages of start-up and of the frame loop whose modules are built by later work (edge zones,
// fingerprint-on-display handling), with the headers of the mode checks, the command socket and
// the dumps. Each is called where the daemon needs it.
#pragma once

#include <stdbool.h>

#include "input_report.h"
#include "mode_check.h"
#include "thp_dump.h"
#include "thp_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

struct touch_param;
struct hw_project_info;
struct point_report;
struct FRAME_DATA;

// Event-report timer.
int event_report_timer_init(void);
void send_event_report_signal(struct touch_param* param, struct point_report* report);

// Edge zones and fingerprint-on-display.
void clear_zone_range(struct touch_param* param);
void app_edge_filter_check(struct touch_param* param, struct point_report* report);
void fod_check_report(struct FRAME_DATA* frame, struct touch_param* param,
                      struct point_report* report);

#ifdef __cplusplus
}
#endif
