// Command processing: every request to the touch stack is one common_data record, answered or
// applied by thp_daemon_cmd_process (thp_daemon.h) under one process-wide recursive command lock.
//
// The frame loop holds the same lock while it runs the steps of one frame, so a command that
// changes several fields (edge zones, a threshold set, the idle times) is never seen half applied.
// The command lock comes first in the daemon's lock order (thp_locks.h).
#pragma once

#include "common_data.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct touch_param;

// Longest answer written at value: 10 bytes for the "%d\n" answers, 512 for the texts.
#define CMD_ANSWER_SHORT 10
#define CMD_ANSWER_LONG 512
// Edge zones the table holds; values per zone group of a long-value record.
#define CMD_EDGE_ZONES_MAX 12
#define CMD_EDGE_ZONE_GROUP 8

// Feature numbers with a meaning of their own in the dispatch.
#define CMD_MODE_EDGE_FILTER 15
#define CMD_MODE_SUSPEND 27
#define CMD_MODE_MODEL_STATUS 1015
#define CMD_MODE_CALIBRATION_STATUS 1016
#define CMD_MODE_WATER_CHECK_REQUEST 1072
#define CMD_MODE_REPORT_RATE 1011
#define CMD_MODE_GAME_IDLE_THD 1084
#define CMD_MODE_GENERIC_FIRST 2001
#define CMD_MODE_GENERIC_LAST 2999
#define CMD_MODE_IC_FIRST 3000
#define CMD_MODE_IC_LAST 3999
#define CMD_MODE_TOUCH_BOOST 10001

// Calibration status bits (one word per process), sent as controller command 1016.
#define CALIBRATION_SLIM_FILM 0x1
#define CALIBRATION_THICK_FILM 0x2
#define CALIBRATION_GLOVE 0x4
#define CALIBRATION_WATER 0x8

// The command lock (recursive). The frame loop takes it around the steps of one frame.
void thp_cmd_lock(void);
void thp_cmd_unlock(void);

// Handlers (each with the record, the parameter block and the forward flag to clear).
int user_cmd_get_cur_value(struct common_data* data, struct touch_param* param, int* forward);
void user_cmd_set_cur_value(struct common_data* data, struct touch_param* param, int* forward);
void user_cmd_reset_mode(struct touch_param* param);
void user_cmd_set_long_value(struct common_data* data, struct touch_param* param);
// Commands 8 and 9: handled here for modes below 3000, passed to the controller for 3000-3999.
void hal_htc_ic_send_common_data(struct common_data* data, struct touch_param* param);
// Builds the game-mode edge zones and tells the algorithm the orientation.
void update_game_edgefilter(struct touch_param* param);
// SET mode 1015 with a models status code.
void user_cmd_model_status(struct touch_param* param, int value);
// SET mode 27: suspend (value non-zero) or resume.
void user_cmd_suspend(struct touch_param* param, int value);

// Writes text (cut to limit bytes with its terminator) at value, sets size to its length and
// writes the whole record to the driver's answer file.
void cmd_write_answer(struct common_data* data, int limit, const char* text);
// The acknowledgement "begin1 <mode> <value> end1 w" with cmd 9.
void cmd_acknowledge(struct common_data* data, int value);

// Process-wide state of the command path (tests and the service's diagnostics).
uint32_t thp_cmd_calibration_status(void);
uint32_t thp_cmd_ic_command_count(void);
// Back to the state at load (tests).
void thp_cmd_state_reset(void);

#ifdef __cplusplus
}

// The command lock for one scope.
class CmdLock {
  public:
    CmdLock() { thp_cmd_lock(); }
    ~CmdLock() { thp_cmd_unlock(); }
    CmdLock(const CmdLock&) = delete;
    CmdLock& operator=(const CmdLock&) = delete;
};
#endif
