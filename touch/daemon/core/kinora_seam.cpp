/*
 * Forwards start-up, frame data and status changes to a models library that may be absent from the
 * process. Its functions are declared weak, so each wrapper tests the address before the call.
 * Without the library, initialisation returns -1 and the updates do nothing, so callers need no
 * test of their own.
 */
#include "kinora_seam.h"
#include "thp_log.h"

extern "C" {

KV_WEAK_EXPORT int initKinora(int rows, int columns, kinora_cmd_func callback);
KV_WEAK_EXPORT void updateData(int* frame, int point_count);
KV_WEAK_EXPORT void updateFingerStatus(bool down);
KV_WEAK_EXPORT void updateSuspendStatus(bool suspend);
KV_WEAK_EXPORT void updateWaterSensorCtrl(int ctrl);

int kinora_linked(void) {
    return initKinora != nullptr ? 1 : 0;
}

int kinora_init(int rows, int columns, kinora_cmd_func callback) {
    if (initKinora == nullptr) {
        thp_dae_log(THP_LOG_STATE, "%s:models library not linked", "thp_daemon_init");
        return -1;
    }
    // The library's own result goes back to the caller unchanged.
    return initKinora(rows, columns, callback);
}

void kinora_update_data(int32_t* frame, int point_count) {
    if (updateData != nullptr) updateData(frame, point_count);
}

void kinora_update_finger_status(bool down) {
    if (updateFingerStatus != nullptr) updateFingerStatus(down);
}

void kinora_update_suspend_status(bool suspend) {
    if (updateSuspendStatus != nullptr) updateSuspendStatus(suspend);
}

void kinora_update_water_sensor_ctrl(int ctrl) {
    if (updateWaterSensorCtrl != nullptr) updateWaterSensorCtrl(ctrl);
}

}  // extern "C"
