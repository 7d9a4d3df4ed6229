// The configured defaults of the baseline tracking keys, shared by the baseline tests.
#pragma once

#include "thp_param.h"

namespace algtest {

inline void base_trace_defaults(touch_param& p, int base_mode) {
    auto& bt = p.base_trace;
    bt.base_mode = base_mode;
    bt.base_refresh_cnt = 8;
    bt.base_raw_abnormal_thd = 2000;
    bt.base_raw_refresh_abnormal_thd = 700;
    bt.consis_noise_thd = 15;
    bt.consis_noise_edge_thd = 30;
    bt.mc_base_trace_rate = 12;
    bt.base_trace_frame_interval = 83;
    bt.mc_ghost_point_thd = 500;
}

}  // namespace algtest
