// The command path of the daemon as the command targets use it: the algorithm set up for the
// sample panel (18 x 40) and a parameter block registered with the command handlers. Logs are off.
#pragma once

#include "cmd_channel.h"
#include "thp_alg.h"
#include "thp_log.h"
#include "thp_param.h"

#include <stdlib.h>

#include <cstring>

// The parameter block the sample daemon registers.
inline touch_param& sample_daemon_param() {
    static touch_param param;
    return param;
}

inline bool set_up_sample_daemon() {
    static hw_project_info hw;
    touch_param& param = sample_daemon_param();
    setenv("KV_LOG_QUIET", "1", 1);
    thp_dae_log_set_level(0);
    thp_hal_log_set_level(0);
    thp_alg_log_set_level(0);
    thp_app_log_set_level(0);
    std::memset(&hw, 0, sizeof hw);
    hw.info.x_resolution = 1440;
    hw.info.y_resolution = 3200;
    hw.info.rx_num = 18;
    hw.info.tx_num = 40;
    hw.info.super_resolution_factor = 10;
    hw.hw_info_valid = 1;
    hw.hw.hal_row_num = 18;
    hw.hw.hal_col_num = 40;
    hw.hw.hal_node_num = 720;
    hw.hw.hal_snode_num = 58;
    hw.x_res = 14400;
    hw.y_res = 32000;
    hw.max_res = 32000;
    hw.min_res = 14400;
    hw.super_resolution = 10;
    std::memset(&param, 0, sizeof param);
    param.threshold3.touch_down_threshold_cfg = 300;
    param.threshold3.touch_up_threshold_cfg = 220;
    param.threshold1.mc_peak_thd_cfg = 220;
    if (alg_init(&hw) != 0) return false;
    alg_pass_param(&param);
    return thp_daemon_cmd_init(&param, nullptr) == 0;
}
