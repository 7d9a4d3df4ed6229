// Touch-condition models: the daemon hands every raw frame to this library, which runs the
// glove, film and water-check models on their own threads and reports what they find as
// status codes through the callback given to initKinora.
#pragma once

#include <stdbool.h>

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

#define KINORA_API __attribute__((visibility("default")))

KINORA_API int initKinora(int rows, int columns, kinora_cmd_func callback);
KINORA_API void updateData(int* frame, int pointCount);
KINORA_API void updateFingerStatus(bool down);
KINORA_API void updateSuspendStatus(bool suspend);
KINORA_API void updateWaterSensorCtrl(int ctrl);
KINORA_API int kinora_deinit(void);
KINORA_API void show_version(void);
KINORA_API int getDownThreshold(void);
KINORA_API void KINORA_THP_LOG(int level, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
KINORA_API void kinora_log_set_level(int level);

// Weak in this library: a process that carries the platform's own versions uses those.
KINORA_API int property_get(const char* key, char* value, const char* default_value);
KINORA_API int property_set(const char* key, const char* value);
KINORA_API void thp_log_callback(const char* line);

#ifdef __cplusplus
}
#endif
