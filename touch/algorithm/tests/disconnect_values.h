// Alpha and jitter filter values of the sample configuration (distances times 10) that the
// disconnection detection's ghost filters read, with the detection switched on.
#pragma once

#include "thp_param.h"

namespace algtest {

inline void disconnect_detection_values(touch_param& p) {
    auto& af = p.point_filter.alpha_filter;
    af.alpha_angle_const = 90;
    af.max_dis_th = 300;
    af.fast_touch_frames = 40;
    p.point_filter.alpha_coef.max_fail_dis = 80;
    p.point_filter.alpha_coef.move_dis_th = 400;
    p.jitter.move_jitter_lock_dis = 100;
    p.jitter.first_jitter_lock_dis = 300;
    p.jitter.first_jitter_stable_frame = 20;
    p.disconnect_param.is_disconnect_detect = 1;
}

}  // namespace algtest
