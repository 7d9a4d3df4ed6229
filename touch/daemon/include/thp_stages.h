// Stages of start-up and of the frame loop (edge zones and the report filters, fingerprint-on-
// display handling), with the headers of the mode checks, the command socket and the dumps. Each is
// called where the daemon needs it.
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

// Edge zones (filters/edge_zones.cpp): a table of 12 rectangles sorted by type.
void clear_zone_range(void);
void add_zone_range(int type, int left, int top, int right, int bottom);
// 1 when a zone of type 0, 1 or 2 holds the point (bounds included).
int point_in_zone_range(int x, int y);

// The edge filter over the frame's report (filters/edge_filter.cpp), and its suspend hook.
void app_edge_filter_check(struct touch_param* param, struct point_report* report);
void edge_filter_enter_suspend(bool suspend);

// Fingerprint-on-display handling (filters/fod_check.cpp); always returns 0.
int fod_check_report(struct FRAME_DATA* frame, struct touch_param* param,
                     struct point_report* report);
// Controller command 1001 with v (1 a finger rests on the sensor area, 0 it left).
void fod_write_downup(int v);

#ifdef __cplusplus
}
#endif
