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
int hal_get_commont_data(struct common_data* dest);
// The oldest record, copied out of the ring; valid until the next call (one consumer).
struct common_data* hal_cmd_pop(void);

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
