// The touch daemon's entry points.
#pragma once

#include "common_data.h"
#include "kv_export.h"

struct hw_project_info;
struct touch_param;

#ifdef __cplusplus
extern "C" {
#endif

// Results of thp_daemon_main (and of hal_open: 0 or THP_START_NO_NODE).
#define THP_START_OK 0
#define THP_START_NO_NODE 6    // touch node, frame ring or another start-up step failed
#define THP_START_NO_CONFIG 3  // no hardware description in the configuration
#define THP_START_NO_MEMORY 2  // the algorithm could not be set up (memory, mapping tables)

// Brings up the daemon and runs the frame loop on the calling thread: one of the THP_START_*
// results when start-up fails, THP_START_OK when the frame loop ends. One daemon per device
// root: while one runs (it holds an advisory lock on the root folder), another returns
// THP_START_NO_NODE at once.
KV_EXPORT int thp_daemon_main(void);

// Answers or applies one command record; *forward tells the caller whether the record must still
// go to the driver.
KV_EXPORT int thp_daemon_cmd_process(struct common_data* data, int* forward);

// Status callback handed to the models library.
int send_kinora_cmd(int status);
// Tells the controller that start-up is complete (controller command 1004, value 1).
void thp_daemon_init_ready(void);
// Affinity and scheduling of the calling thread.
void locktocpu(unsigned cpu_mask);
void set_sched_policy(void);
// Writes the firmware-version text (at most 64 characters) to "/proc/tp_fw_version".
int thp_write_fw_version(const char* text);

// The daemon's panel description and parameter block.
struct hw_project_info* thp_daemon_hw_info(void);
struct touch_param* thp_daemon_param(void);

#ifdef __cplusplus
}
#endif
