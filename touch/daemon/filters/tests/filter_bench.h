// A small bench for the report filters: a parameter block with a 1080 x 2400 pixel panel at
// super-resolution 10 (40 rows, 18 columns) and the default edge keys, a point report that is
// rewritten frame by frame the way the algorithm rewrites it, a frame clock at 240 Hz, and a
// recorder of the controller commands the filters send.
#pragma once

#include "edge_keys.h"
#include "edge_state.h"
#include "thp_alg.h"
#include "thp_param.h"
#include "thp_stages.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace filterbench {

inline int64_t g_now = 0;
inline std::vector<std::pair<int, int>> g_commands;  // mode, value
inline std::vector<int32_t> g_map;

inline int64_t bench_time() {
    return g_now;
}
inline int32_t* bench_map() {
    return g_map.data();
}
inline int bench_send(int mode, int value) {
    g_commands.emplace_back(mode, value);
    return 0;
}

constexpr int kS = 10;
constexpr int kX = 10800;
constexpr int kY = 24000;
constexpr int kRows = 40;
constexpr int kCols = 18;
constexpr int64_t kPeriodUs = 4167;  // 240 Hz

// Shape of one contact as the algorithm reports it (defaults: a small clean finger).
struct Shape {
    int32_t edge_row_sum = 0, edge_row2_sum = 0, edge_col_sum = 0, edge_col2_sum = 0;
    int32_t edge_row_num = 0, edge_row2_num = 0, edge_col_num = 0, edge_col2_num = 0;
    int32_t edge_area = 0, corner_sum = 0, corner2_sum = 0;
    int32_t area = 4, peak = 500, peak_tx = 8, peak_rx = 20;
    int32_t left = 7, top = 19, right = 9, bottom = 21;
    int32_t angle = 0;
};

struct Finger {
    int slot;
    int32_t x, y;
    Shape shape{};
};

class Bench {
  public:
    Bench() {
        std::memset(&p, 0, sizeof p);
        std::memset(&report, 0, sizeof report);
        hw_project_info& hw = p.hw_project_copy;
        hw.x_res = kX;
        hw.y_res = kY;
        hw.super_resolution = kS;
        hw.hw.hal_row_num = kRows;
        hw.hw.hal_col_num = kCols;
        p.scan_rate = 240;
        default_edge_keys(p, kS);
        tp_edge_filter& e = p.edge_filter;
        e.cornerfilter_area_step2 = 280 * kS;
        e.cornerfilter_area_step3 = 400 * kS;
        tp_fod_param& f = p.fod_param;
        f.fod_lx = 597 * kS;
        f.fod_ly = 2000 * kS;
        f.fod_x_size = 246 * kS;
        f.fod_y_size = 246 * kS;
        f.fod_rx_start = 30;
        f.fod_rx_end = 33;
        f.fod_tx_start = 8;
        f.fod_tx_end = 11;
        f.fod_area_overlap = 40;
        f.fod_peak_thd = 150;
        p.framecnt_after_resume = 100;
        g_now = 1000000;
        g_commands.clear();
        g_map.assign(kRows * kCols, 0);
        thp::filters::edge_state_reset();
        thp::filters::fod_state_reset();
        thp::filters::filter_set_sources(bench_time, bench_map, bench_send);
    }
    ~Bench() { thp::filters::filter_set_sources(nullptr, nullptr, nullptr); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Rebuild the zone table on the next frame.
    void zones_changed() { p.edge_zones_changed = 1; }

    // One algorithm frame with these fingers: downs, moves, ups of fingers that left, or a
    // release-all when none is left. lift_as_up: a finger that left is reported as an up in a
    // normal frame even when it was the last one.
    void alg_frame(const std::vector<Finger>& fingers, bool lift_as_up = false) {
        g_now += kPeriodUs;
        report.release_all_request = 0;
        if (fingers.empty() && !lift_as_up) {
            report.release_all_request = 1;
            int count = 0;
            for (int i = 0; i < REPORT_POINT_SLOTS; ++i) {
                report_point& r = report.points[i];
                r.need_report = 0;
                if (r.touch_status == 0) continue;
                r.touch_status = 0;
                r.need_report = 1;
                ++count;
            }
            present_.clear();
            report.point_num = count;
            return;
        }
        int count = 0;
        std::map<int, std::pair<int32_t, int32_t>> now;
        for (int i = 0; i < REPORT_POINT_SLOTS; ++i) {
            report.points[i].need_report = 0;
            report.points[i].touch_status = 0;
        }
        for (const Finger& f : fingers) {
            report_point& r = report.points[f.slot];
            const bool was = present_.count(f.slot) != 0;
            r.last_x = was ? r.abs_x : f.x;
            r.last_y = was ? r.abs_y : f.y;
            // The algorithm's own distance, from where the finger was (not where it was shown).
            r.move_dis = was ? std::abs(f.x - present_[f.slot].first) +
                                         std::abs(f.y - present_[f.slot].second)
                             : 0;
            r.abs_x = r.raw_x = f.x;
            r.abs_y = r.raw_y = f.y;
            r.point_cnt = was ? r.point_cnt + 1 : 1;
            r.need_report = 1;
            r.touch_status = was ? 2 : 1;
            r.id = f.slot;
            apply(r, f.shape);
            now[f.slot] = {f.x, f.y};
            ++count;
        }
        for (const auto& [slot, unused] : present_) {
            if (now.count(slot) != 0) continue;
            report.points[slot].need_report = 1;
            report.points[slot].touch_status = 0;
            ++count;
        }
        present_ = now;
        report.point_num = count;
    }

    // The edge filter over the frame.
    void edge() { app_edge_filter_check(&p, &report); }

    void frame(const std::vector<Finger>& fingers, bool lift_as_up = false) {
        alg_frame(fingers, lift_as_up);
        edge();
    }

    // What the report step would send for a slot this frame: -1 nothing, else touch_status.
    int sent(int slot) const {
        const report_point& r = report.points[slot];
        return r.need_report ? r.touch_status : -1;
    }

    touch_param p;
    point_report report;

  private:
    static void apply(report_point& r, const Shape& s) {
        r.edge_row_sum = s.edge_row_sum;
        r.edge_row2_sum = s.edge_row2_sum;
        r.edge_col_sum = s.edge_col_sum;
        r.edge_col2_sum = s.edge_col2_sum;
        r.edge_row_num = s.edge_row_num;
        r.edge_row2_num = s.edge_row2_num;
        r.edge_col_num = s.edge_col_num;
        r.edge_col2_num = s.edge_col2_num;
        r.edge_area = s.edge_area;
        r.corner_sum = s.corner_sum;
        r.corner2_sum = s.corner2_sum;
        r.area = s.area;
        r.peak = s.peak;
        r.peak_tx = s.peak_tx;
        r.peak_rx = s.peak_rx;
        r.left = s.left;
        r.top = s.top;
        r.right = s.right;
        r.bottom = s.bottom;
        r.angle = s.angle;
    }

    std::map<int, std::pair<int32_t, int32_t>> present_;
};

}  // namespace filterbench
