// Mode checks of the frame loop (doze and active scan, pocket, normalisation requests, the model
// water check), the doze and idle-baseline timers, the water-proof property and the
// firmware-version text.
//
// The checks run on the frame-loop thread under the command lock. The two timer handlers run on
// threads of their own and take the command lock for their whole pass, so they never see a
// command half applied and never interleave with a frame's checks. The flags both sides write are
// single bytes written whole.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct touch_param;
struct point_report;

// Creates the doze timer, then the idle-baseline timer (one-shot POSIX timers whose expiry runs
// the handler on a new thread); 0, or -1 when one cannot be created.
int thp_daemon_timer_init(void);
// Deletes both timers again: for a start-up that fails after creating them (never armed then).
// Not under the command lock (a timer's handler takes it).
void thp_daemon_timer_exit(void);

// Once per frame, in this order in the frame loop (the water control also while suspended).
void thp_water_sensor_control(struct touch_param* param);
void thp_pocket_mode_check(struct touch_param* param, struct point_report* report);
void raw_normalize_cmd_interface(struct touch_param* param);
int thp_daemon_doze_check(struct point_report* report, struct touch_param* param);

// At start-up and on SET mode 100.
void vendor_update_water_proof_cloud_status(struct touch_param* param);

// Clears the doze-active flag (resume).
void thp_doze_active_clear(void);

// The timer handlers (called by the timers; tests call them directly).
void thp_set_doze_mode_func(void);
void thp_idle_baseline_update(void);

// Module state for tests: the doze-active flag, the two armed marks, the resend counter.
uint8_t thp_doze_active(void);
uint8_t thp_doze_timer_marked(void);
uint8_t thp_idle_baseline_timer_marked(void);
int32_t thp_doze_resend_count(void);
// Stops both timers and clears every flag and counter (tests).
void thp_mode_check_reset(void);

// The water-proof property and the status its first character selects.
#define WATER_PROOF_PROP "persist.vendor.hostprocess.waterproof"

// Values of the scan-mode command (IC_CMD_SCAN_MODE, cmd_channel.h).
#define SCAN_MODE_ACTIVE 0
#define SCAN_MODE_DOZE 1

// Frames the controller may stay in active scan after the doze command before it is sent again.
#define DOZE_RESEND_FRAMES 15

#ifdef __cplusplus
}
#endif
