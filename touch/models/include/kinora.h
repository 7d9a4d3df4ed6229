// Touch-condition models: the daemon hands every raw frame to this library, which runs the
// glove, film and water-check models on their own threads and reports what they find as
// status codes through the callback given to initKinora.
#pragma once

#include <stdbool.h>

#include "kv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Codes sent through the status callback.
typedef enum kinora_status {
    KINORA_STATUS_SUSPENDED = 0,
    KINORA_STATUS_READY = 5,  // library ready, or touch resumed
    KINORA_STATUS_FILM_NONE = 100,
    KINORA_STATUS_FILM_SLIM = 101,
    KINORA_STATUS_FILM_THICK = 102,
    KINORA_STATUS_GLOVE_OFF = 200,
    KINORA_STATUS_GLOVE_ON = 201,
    KINORA_STATUS_WATER_NONE = 300,
    KINORA_STATUS_WATER_LITTLE = 301,
    KINORA_STATUS_WATER_MUCH = 302,
    KINORA_STATUS_WATER_CHECK_STARTED = 304,
} kinora_status;

// The daemon's status callback; a result of 0 or more counts as delivered.
typedef int (*kinora_cmd_func)(int status);

// 0, or -1 when the frame size is unusable or differs from the one in use since an earlier
// start (the library keeps its frame size until kinora_deinit).
KV_EXPORT int initKinora(int rows, int columns, kinora_cmd_func callback);
KV_EXPORT void updateData(int* frame, int pointCount);
KV_EXPORT void updateFingerStatus(bool down);
KV_EXPORT void updateSuspendStatus(bool suspend);
KV_EXPORT void updateWaterSensorCtrl(int ctrl);
// Waits for entry calls in progress on other threads and for the model workers: not to be
// called from the status callback, nor while holding a lock the callback takes.
KV_EXPORT int kinora_deinit(void);
KV_EXPORT void show_version(void);
KV_EXPORT int getDownThreshold(void);
KV_EXPORT void KINORA_THP_LOG(int level, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
KV_EXPORT void kinora_log_set_level(int level);

// Weak in this library: a process that carries the platform's own versions uses those.
KV_EXPORT int property_get(const char* key, char* value, const char* default_value);
KV_EXPORT int property_set(const char* key, const char* value);
KV_EXPORT void thp_log_callback(const char* line);

#ifdef __cplusplus
}
#endif
