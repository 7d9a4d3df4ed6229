// Command records as a driver, a socket client or the service may send them: arbitrary bytes
// (up to one 520-byte record) through thp_daemon_cmd_process against a registered parameter block
// of the sample panel. No handler may read or write beyond the record or the block.
#include "cmd_channel.h"
#include "common_data.h"
#include "thp_alg.h"
#include "thp_daemon.h"
#include "thp_log.h"
#include "thp_param.h"

#include <stdlib.h>

#include <cstdint>
#include <cstring>

namespace {

hw_project_info g_hw;
touch_param g_param;

bool set_up() {
    static char root[] = "/tmp/touch_cmd_fuzz.XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("DEVICE_ROOT", root, 1);  // answers go nowhere real
    setenv("KV_LOG_QUIET", "1", 1);
    thp_dae_log_set_level(0);
    thp_hal_log_set_level(0);
    thp_alg_log_set_level(0);
    thp_app_log_set_level(0);
    std::memset(&g_hw, 0, sizeof g_hw);
    g_hw.info.x_resolution = 1440;
    g_hw.info.y_resolution = 3200;
    g_hw.info.rx_num = 18;
    g_hw.info.tx_num = 40;
    g_hw.info.super_resolution_factor = 10;
    g_hw.hw_info_valid = 1;
    g_hw.hw.hal_row_num = 18;
    g_hw.hw.hal_col_num = 40;
    g_hw.hw.hal_node_num = 720;
    g_hw.hw.hal_snode_num = 58;
    g_hw.x_res = 14400;
    g_hw.y_res = 32000;
    g_hw.max_res = 32000;
    g_hw.min_res = 14400;
    g_hw.super_resolution = 10;
    std::memset(&g_param, 0, sizeof g_param);
    g_param.threshold3.touch_down_threshold_cfg = 300;
    g_param.threshold3.touch_up_threshold_cfg = 220;
    g_param.threshold1.mc_peak_thd_cfg = 220;
    if (alg_init(&g_hw) != 0) return false;
    alg_pass_param(&g_param);
    return thp_daemon_cmd_init(&g_param, nullptr) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    if (!ready) return 0;
    common_data record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
    int forward = 0;
    thp_daemon_cmd_process(&record, &forward);
    return 0;
}
