// The algorithm with the sample configuration's detection values and coordinate mapping, fed by
// the synthetic panel: node (tx, rx) maps to panel pixel x = 40 + 80 rx, y = 40 + 80 tx.
#pragma once

#include "alg_fixture.h"

#include <vector>

namespace algtest {

// The configured defaults that the detection stages read (distances already times 10).
inline void detection_defaults(touch_param& p) {
    p.mc_peak_thd_cur = 220;
    p.threshold1.mc_peak_thd = 220;
    p.threshold1.mc_neg_peak_thd = -220;
    p.threshold1.filter_noise = 100;
    p.threshold1.domain_noise = 100;
    p.threshold1.coor_cal_mode = 1;
    p.threshold1.coor_cal_reduce_level = 15;
    p.threshold1.coor_cal_reduce_level_edge = 15;
    p.threshold1.sc_rx_peak_thd = 80;
    p.threshold1.sc_tx_peak_thd = 70;
    p.threshold3.touch_up_threshold = 220;
    p.threshold3.touch_up_threshold_max = 400;
    p.threshold3.touch_up_threshold_min = 200;
    p.threshold3.island_th = 200;
    p.touch_down_threshold_cur = 300;
    p.touch_up_threshold_cur = 220;
    p.touch_up_threshold_step = 50;
    p.big_area_param.mc_area_thd = 300;
    p.big_area_param.mc_neg_area_thd = -300;
    p.edge.edge_area_peak_thd = 100;
    p.edge.edge_area_peak_num_thd = 9;
    p.edge_limit.cfg_lcd_base_edge = 2560;
    p.edge_limit.cfg_lcd_x_l_edge = 800;
    p.edge_limit.cfg_lcd_x_r_edge = 800;
    p.edge_limit.cfg_k_x_l_edge = 5100;
    p.edge_limit.cfg_k_x_r_edge = 5100;
    p.edge_limit.cfg_lcd_y_u_edge = 800;
    p.edge_limit.cfg_lcd_y_d_edge = 800;
    p.point_filter.abnormal_point_filter.abnormal_value = -100;
    p.flying_param.flying_line_th = 200;
}

// Edge stretching of one super-resolution coordinate with the defaults above, written out from
// the zone rules independently of the stage.
inline int stretch_x(int px, int x_res) {
    if (px < 800) {
        int d = 5100 * (800 - px) / 2560;
        if (d > 799) d = 799;
        return 799 - d;
    }
    if (px > x_res - 800) {
        int d = 5100 * (px - (x_res - 800)) / 2560;
        if (d > 799) d = 799;
        return x_res - 800 + d;
    }
    return px;
}

inline int stretch_y(int py, int y_res) {
    if (py < 800) {
        const int t = 800 - py;
        int d = (2560 + 8 * t) * t / 2560;
        if (d > 799) d = 799;
        return 800 - d;
    }
    if (py > y_res - 800) {
        const int t = py - (y_res - 800);
        int d = (2560 + 8 * t) * t / 2560;
        if (d > 799) d = 799;
        return y_res - 800 + d;
    }
    return py;
}

class DetectTest : public AlgTest {
  protected:
    void SetUp() override {
        AlgTest::SetUp();
        detection_defaults(param);
        std::vector<int32_t> x(720), y(720);
        for (int rx = 0; rx < 18; ++rx)
            for (int tx = 0; tx < 40; ++tx) {
                x[rx * 40 + tx] = 40 + 80 * rx;
                y[rx * 40 + tx] = 40 + 80 * tx;
            }
        alg_pass_mapping(x.data(), y.data());
        run();  // the first frame is the baseline
    }
    static touchsim::Touch finger(float x, float y, float amplitude = 600) {
        touchsim::Touch t;
        t.x = x;
        t.y = y;
        t.amplitude = amplitude;
        return t;
    }
    const block_record& block(int i) const { return ctx->blocks[i]; }
};

}  // namespace algtest
