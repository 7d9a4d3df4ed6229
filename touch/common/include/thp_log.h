// Module loggers of the touch daemon and algorithm. Each has its own tag and level; a message is
// formatted only when its level is at or below the module's level.
#pragma once

#include <stdint.h>

#include "kv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Levels: a module keeps a message whose level is at most its own. Every logger starts at
// THP_LOG_DETAIL; start-up sets THP_LOG_STATE.
enum thp_log_level {
    THP_LOG_ALWAYS = 0,
    THP_LOG_ERR = 1,     // texts begin "err"
    THP_LOG_WARN = 2,    // texts begin "warning"
    THP_LOG_STATE = 3,   // state changes
    THP_LOG_DETAIL = 4,  // per-frame and per-record detail
    THP_LOG_TRACE = 5,   // "Enter" and "Exit"
};

#define THP_LOG_FORMAT(fmt_index) __attribute__((format(printf, fmt_index, fmt_index + 1)))

void thp_hal_log(int level, const char* fmt, ...) THP_LOG_FORMAT(2);  // "[THP-HAL]"
void thp_dae_log(int level, const char* fmt, ...) THP_LOG_FORMAT(2);  // "[THP-DAE]"
void thp_app_log(int level, const char* fmt, ...) THP_LOG_FORMAT(2);  // "[THP-APP]"
void thp_alg_log(int level, const char* fmt, ...) THP_LOG_FORMAT(2);  // "[THP-ALG]"

void thp_hal_log_set_level(int level);
void thp_dae_log_set_level(int level);
void thp_app_log_set_level(int level);
void thp_alg_log_set_level(int level);

// Hex dump of a byte array through the HAL logger, 16 bytes a line.
void hal_log_array(const uint8_t* bytes, int count);

// Queues one formatted line for the save-log file. Default visibility: the palpo program exports
// it so that the models library's lines reach the file too; libpalpo keeps it local (version
// script).
KV_EXPORT void thp_log_callback(const char* line);

#ifdef __cplusplus
}
#endif
