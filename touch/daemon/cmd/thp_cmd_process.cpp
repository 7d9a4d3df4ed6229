// Command dispatch. Handlers of the individual modes come with the command work; until then every
// registered record is logged and left to the driver.
#include "cmd_channel.h"
#include "thp_daemon.h"
#include "thp_log.h"

extern "C" {

int thp_daemon_cmd_process(struct common_data* data, int* forward) {
    if (forward != nullptr) *forward = 1;
    touch_param* param = thp_daemon_cmd_param();
    if (data == nullptr || param == nullptr) {
        thp_dae_log(3, "%s:common data is %p, touch param is %p\n", "thp_daemon_cmd_process",
                    static_cast<void*>(data), static_cast<void*>(param));
        return -1;
    }
    thp_dae_log(3, "%s:type:%d, mode:%d, size:%d, value[0]:%d", "thp_daemon_cmd_process", data->cmd,
                data->mode, data->size, data->value[0]);
    return 0;
}

}  // extern "C"
