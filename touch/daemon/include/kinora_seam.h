// The daemon's calls into the models library. The library's entries are referenced weakly: when
// libkinora is linked they are its own, otherwise the calls do nothing.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*kinora_cmd_func)(int status);

// initKinora(rows, columns, callback); -1 when the library is not linked.
int kinora_init(int rows, int columns, kinora_cmd_func callback);
// updateData(frame, point count).
void kinora_update_data(int32_t* frame, int point_count);
// 1 when the models library is linked.
int kinora_linked(void);
// updateFingerStatus(down), updateSuspendStatus(suspend) and updateWaterSensorCtrl(ctrl); each
// does nothing when the library is not linked.
void kinora_update_finger_status(bool down);
void kinora_update_suspend_status(bool suspend);
void kinora_update_water_sensor_ctrl(int ctrl);

#ifdef __cplusplus
}
#endif
