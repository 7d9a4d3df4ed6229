// The configuration's default edge keys, distances scaled by the super-resolution factor s,
// shared by the filter tests and the filter benchmark.
#pragma once

#include "thp_param.h"

namespace filterbench {

// Scales distances by s but not times, counts or areas: with s = 10, edge_filting_move_distance is
// 1500. Other fields keep their values, so the caller must clear the block first; the bench does,
// and sets the remaining corner steps itself.
inline void default_edge_keys(touch_param& p, int s) {
    p.edge.edge_area_peak_num_thd = 9;
    p.edge.edge_filting_move_distance = 150 * s;
    p.edge.big_area_edge_filting_move_distance = 300 * s;
    p.edge.edge_trend_pixel = 45 * s;
    p.edge.edge_double_check_retaining_frame = 10;
    tp_edge_filter& e = p.edge_filter;
    // Limits are in microseconds: at 4167 per frame, 500000 is first exceeded after 120 periods
    // (500040).
    e.zone_edge_long_press_time_limit = 500000;
    e.zone_corner_report_time_limit = 500000;
    e.zone_corner_report_time_limit_after = 20000;
    e.zone_corner_report_time_limit_after_move = 200000;
    e.zone_edge_report_time_limit_after = 20000;
    e.zone_edge_report_time_limit_after_move = 500000;
    e.zone_normal_long_press_time_limit = 500000;
    e.zone_normal_up_time_limit = 200000;
    // Bounds on the glide's steps: 2 catch frames become 5.
    e.edge_catching_count_min = 5;
    e.edge_catching_count_max = 20;
    e.edge_catching_dis_min = 10 * s;
    e.edge_catching_dis_max = 20 * s;
    e.edge_trend_delta_min = 3 * s;
    e.edge_trend_delta_max = 20 * s;
    e.edge_trend_delta_src_min = 20 * s;
    e.edge_trend_delta_src_max = 40 * s;
    e.edge_trend_area_min = 3;
    e.edge_trend_area_middle = 7;
    e.edge_trend_area_max = 10;
    e.cornerfilter_area_step1 = 150 * s;
}

}  // namespace filterbench
