// The driver command channel ("touch-cmd-fi" fills an eight-slot ring, "touch-cmd-fo" empties it)
// and the controller command builders.
#pragma once

#include "common_data.h"

#ifdef __cplusplus
extern "C" {
#endif

struct touch_param;

#define CMD_RING_SLOTS 8

int hal_cmd_init(void);
// Stops "touch-cmd-fi" (joined): for a start-up that fails after hal_cmd_init, before
// "touch-cmd-fo" runs.
void hal_cmd_exit(void);
int hal_get_commont_data(struct common_data* dest);
// The oldest record, copied out of the ring; valid until the next call (one consumer).
struct common_data* hal_cmd_pop(void);

// Controller commands (the mode of the record sent to the controller) that have no feature number
// of their own in thp_cmd.h (CMD_MODE_REPORT_RATE, CMD_MODE_CALIBRATION_STATUS and
// CMD_MODE_GAME_IDLE_THD are sent under their feature numbers).
#define IC_CMD_TOUCH_BOOST 200  // value 1: the first touch after boot
#define IC_CMD_SCAN_MODE 1000   // 0 active scan, 1 doze scan
#define IC_CMD_FOD 1001         // 1 a finger rests on the sensor area, 0 it left
#define IC_CMD_INIT_READY 1004  // value 1: start-up complete
#define IC_CMD_NORMALIZE_SCAN 1068
#define IC_CMD_NORMALIZE_K 1069
#define IC_CMD_NORMALIZE_B 1070
#define IC_CMD_IDLE_BASELINE 1071

int hal_send_ic_cmd(int mode, int value);
int hal_send_ic_cmd_3(int mode, int first, int second, int third);
int hal_send_pocket_state(int value);
int hal_send_common_data(struct common_data* data);

typedef void (*thp_cmd_consumer)(void);
int thp_daemon_cmd_init(struct touch_param* param, thp_cmd_consumer consumer);
void thp_daemon_cmd_consume(void);
// The parameter block registered by thp_daemon_cmd_init (NULL before).
struct touch_param* thp_daemon_cmd_param(void);

// Records read and records waiting in the ring (tests).
int hal_cmd_ring_count(void);

#ifdef __cplusplus
}
#endif
