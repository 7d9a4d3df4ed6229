// The sample configuration's values that the detection stages read (distances already times the
// super-resolution factor 10), shared by the algorithm's tests and its benchmarks.
#pragma once

#include "thp_param.h"

namespace algtest {

// The palm detection's keys as configured by default.
inline void sample_palm_values(touch_param& p) {
    auto& b = p.big_area_param;
    b.bigarea_retaining_timeout = 20;
    b.palm_info_cnt_filter = 52;
    b.palm_info_coe_filter = 6;
    b.palm_big_area_thd_min = 200;
    b.palm_peak_thd_min = 500;
    b.palm_area_num_level1 = 110;
    b.palm_neg_area_num_level1 = 30;
    b.palm_pos_area_sum_radio = 3;
}

// The water keys as configured by default, with the loader's normal copies.
inline void sample_water_values(touch_param& p) {
    auto& w = p.water_check;
    w.water_peak_thd = w.water_peak_thd_cfg = 350;
    w.water_peak_thd_lgm = 280;
    w.water_dynamic_high_thd = w.water_dynamic_high_thd_cfg = 500;
    w.water_dynamic_high_thd_lgm = 450;
    w.water_dynamic_low_thd = w.water_dynamic_low_thd_cfg = 400;
    w.water_dynamic_low_thd_lgm = 350;
    w.water_pocket_thd = 380;
    w.water_check_thd = 100;
    w.finger_touch_thd = w.finger_touch_thd_cfg = 700;
    w.finger_touch_thd_lgm = 620;
    w.water_peak_sum_thd = 2000;
    w.water_sc_tx_thd = 70;
    w.water_sc_rx_thd = 80;
    w.water_sc_dynamic_thd_ratio = w.water_sc_dynamic_thd_ratio_cfg = 16;
    w.water_sc_dynamic_thd_ratio_lgm = 14;
    w.gaussian_kernel_core = 8;
    w.water_lgm_upper_thd = 800;
    w.water_lgm_lower_thd = 650;
    w.water_film_upper_thd = 800;
    w.water_film_lower_thd = 650;
}

inline void sample_detection_values(touch_param& p) {
    p.cur_super_resolution = 10;
    p.mc_peak_thd_cur = 220;
    p.threshold1.mc_peak_thd = 220;
    p.threshold1.mc_neg_peak_thd = -220;
    p.threshold1.filter_noise = 100;
    p.threshold1.domain_noise = 100;
    p.threshold1.coor_cal_mode = 1;
    p.threshold1.coor_cal_reduce_level = 15;
    p.threshold1.coor_cal_reduce_level_edge = 15;
    p.threshold3.island_th = 200;
    p.touch_down_threshold_cur = 300;
    p.touch_up_threshold_cur = 220;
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
    sample_palm_values(p);
}

// The self-capacitance peak thresholds and the touch-up slider of the same configuration.
inline void sample_peak_values(touch_param& p) {
    p.threshold1.sc_rx_peak_thd = 80;
    p.threshold1.sc_tx_peak_thd = 70;
    p.threshold3.touch_up_threshold = 220;
    p.threshold3.touch_up_threshold_max = 400;
    p.threshold3.touch_up_threshold_min = 200;
    p.touch_up_threshold_step = 50;
}

// Game mode with super report on: a report tick between the frames of a 120 Hz panel (twice
// the rate, every 4166 us), with the sample smoothing weights.
inline void sample_super_report_values(touch_param& p) {
    p.game_mode = 1;
    p.super_report_active = 1;
    p.report_rate.super_report_rate = 2;
    p.report_rate.rate_normal = 120;
    p.super_report_interval_us = 4166;
    p.report_rate.cof_cur = 375;
    p.report_rate.cof_last1 = 750;
    p.report_rate.cof_last2 = 125;
    p.report_rate.cof_max = 1000;
}

// The flying-point limits that finger tracking reads (distances times 10).
inline void sample_flying_values(touch_param& p) {
    auto& fp = p.flying_param;
    fp.max_speed_th = 2200;
    fp.moving_speed_th = 50;
    fp.max_acceler_th = 250;
    fp.max_fly_th_per_frame_min = 1800;
    fp.max_fly_th_per_frame = 2000;
    fp.max_fly_th_per_frame_max = 4800;
    fp.fly_last_dis_min_th = 300;
    fp.fly_abnormal_peak_th = 400;
    fp.fly_abnormal_angle_min = 45;
    fp.fly_abnormal_angle_max = 170;
    fp.fly_abnormal_angle_min_last = 30;
    fp.fly_abnormal_edge_thd = 3000;
    fp.fly_abnormal_edge_thd_last = 2500;
}

}  // namespace algtest
