#include "kinora_seam.h"
#include "thp_log.h"

extern "C" {

KV_WEAK_EXPORT int initKinora(int rows, int columns, kinora_cmd_func callback);
KV_WEAK_EXPORT void updateData(int* frame, int point_count);

int kinora_linked(void) {
    return initKinora != nullptr ? 1 : 0;
}

int kinora_init(int rows, int columns, kinora_cmd_func callback) {
    if (initKinora == nullptr) {
        thp_dae_log(THP_LOG_STATE, "%s:models library not linked", "thp_daemon_init");
        return -1;
    }
    return initKinora(rows, columns, callback);
}

void kinora_update_data(int32_t* frame, int point_count) {
    if (updateData != nullptr) updateData(frame, point_count);
}

}  // extern "C"
