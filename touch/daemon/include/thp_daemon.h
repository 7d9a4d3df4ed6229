// The touch daemon's entry points.
#pragma once

#include "common_data.h"
#include "kv_export.h"

struct hw_project_info;
struct touch_param;

#ifdef __cplusplus
extern "C" {
#endif

// Brings up the daemon and runs the frame loop on the calling thread: 6 when the touch node or the
// frame ring cannot be set up (or another start-up step fails), 3 without a configuration, 2 when
// memory is missing, 0 when the frame loop ends.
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

// Set to skip SCHED_FIFO (tests and the demo): a spinning thread can never starve the machine.
#define THP_NO_SCHED_FIFO_ENV "KV_NO_SCHED_FIFO"

#ifdef __cplusplus
}
#endif
