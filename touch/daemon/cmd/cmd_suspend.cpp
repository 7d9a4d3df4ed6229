// SET mode 27: suspend (value non-zero) or resume of the panel.
#include "input_report.h"
#include "kinora_seam.h"
#include "mode_check.h"
#include "thp_alg.h"
#include "thp_cmd.h"
#include "thp_param.h"
#include "thp_socket.h"
#include "thp_stages.h"

#include <pthread.h>

#include <cstring>

extern "C" {

void user_cmd_suspend(struct touch_param* p, int v) {
    const bool suspend = v != 0;
    alg_pass_suspend_state(suspend ? 1 : 0);
    edge_filter_enter_suspend(suspend);
    // The library's status callback enters thp_daemon_cmd_process again on this thread.
    kinora_update_suspend_status(suspend);
    if (suspend) {
        p->fod_status = 0;
        InputReportLock lock;
        release_all(true);
        return;
    }
    thp_doze_active_clear();
    if (p->water_mode == 1) {
        common_data record;
        std::memset(&record, 0, sizeof record);
        record.mode = CMD_MODE_WATER_CHECK_REQUEST;
        record.size = 1;
        record.value[0] = 1;
        send_socket_data_to_client(-1, &record);
    }
    p->fod_status = 0;
}

}  // extern "C"
