// Figures, each as a share of the 480 Hz frame period (2083 us) with the heap allocations per
// frame:
//  - the edge filter (with the dead-point filter for every touching slot) on a 1440 x 3200 panel
//    at super-resolution 10, with 0, 2 and 10 touching slots, in portrait (camera zones) and in
//    landscape; half of the touches rest in edge zones (held and judged every frame), the others
//    move in the middle (followed as normal touches);
//  - fod_check_report with fingerprint support on and a finger resting on the sensor, so that the
//    sensor window of the difference map is counted every frame.
#include "alloc_counter.h"
#include "edge_keys.h"
#include "edge_state.h"
#include "frame_period.h"

#include "frame_data.h"
#include "thp_alg.h"
#include "thp_param.h"
#include "thp_stages.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kX = 14400;
constexpr int kY = 32000;

touch_param g_param;
point_report g_report;
int64_t g_now = 0;
std::vector<int32_t> g_map(18 * 40, 200);

int64_t bench_time() {
    return g_now;
}
int32_t* bench_map() {
    return g_map.data();
}
int bench_send(int, int) {
    return 0;
}

void set_up(int orientation) {
    std::memset(&g_param, 0, sizeof g_param);
    std::memset(&g_report, 0, sizeof g_report);
    touch_param& p = g_param;
    hw_project_info& hw = p.hw_project_copy;
    hw.x_res = kX;
    hw.y_res = kY;
    hw.super_resolution = 10;
    hw.hw.hal_row_num = 18;
    hw.hw.hal_col_num = 40;
    p.scan_rate = 480;
    p.panel_orientation = orientation;
    p.camera_mode = 1;
    filterbench::default_edge_keys(p, 10);
    tp_fod_param& f = p.fod_param;
    f.fod_lx = 5970;
    f.fod_ly = 24060;
    f.fod_x_size = f.fod_y_size = 2460;
    f.fod_rx_start = 7;
    f.fod_rx_end = 10;
    f.fod_tx_start = 33;
    f.fod_tx_end = 36;
    f.fod_area_overlap = 40;
    f.fod_peak_thd = 150;
    p.fod_support = 1;
    p.framecnt_after_resume = 1000;
    p.edge_zones_changed = 1;
    thp::filters::edge_state_reset();
    thp::filters::fod_state_reset();
    thp::filters::filter_set_sources(bench_time, bench_map, bench_send);
    g_now = 1000000;
    app_edge_filter_check(&g_param, &g_report);  // builds the zones
}

// Slot i at frame f: even slots rest in the top band (a zone in both orientations with camera
// mode: the top edge band in portrait, the corner zones' column in landscape), odd ones move in
// the middle.
void fill(int touching, int f) {
    g_report.release_all_request = 0;
    g_report.point_num = touching;
    for (int i = 0; i < REPORT_POINT_SLOTS; ++i) {
        report_point& r = g_report.points[i];
        if (i >= touching) {
            r.need_report = 0;
            r.touch_status = 0;
            continue;
        }
        r.need_report = 1;
        r.touch_status = f == 0 ? 1 : 2;
        r.id = i;
        r.point_cnt = f + 1;
        r.last_x = r.abs_x;
        r.last_y = r.abs_y;
        if (i % 2 == 0) {
            r.abs_x = 3000 + 900 * i;
            r.abs_y = 150;
            r.top = 0;
            r.bottom = 1;
            r.edge_row_num = 2;
            r.edge_row_sum = 300;
            r.edge_row2_sum = 200;
        } else {
            r.abs_x = 2000 + 900 * i + (f % 64) * 10;
            r.abs_y = 12000 + (f % 64) * 20;
            r.top = 10;
            r.bottom = 12;
            r.edge_row_num = 0;
        }
        r.raw_x = r.abs_x;
        r.raw_y = r.abs_y;
        r.move_dis = i % 2 == 0 ? 0 : 22;
        r.area = 5;
        r.peak = 600;
        r.peak_tx = 20;
        r.peak_rx = 8;
        r.left = 7;
        r.right = 9;
        r.angle = 20;
    }
}

void BM_EdgeFilterPerFrame(benchmark::State& state) {
    const int touching = static_cast<int>(state.range(0));
    set_up(static_cast<int>(state.range(1)));
    int f = 0;
    const long before = bench::heap_allocations.load();
    for (auto _ : state) {
        fill(touching, f);
        g_now += 2083;
        app_edge_filter_check(&g_param, &g_report);
        benchmark::DoNotOptimize(g_report.points[0].need_report);
        // Restart the touches now and then so that new touches are classified too.
        f = f == 255 ? 0 : f + 1;
    }
    state.counters["allocs_per_frame"] =
            static_cast<double>(bench::heap_allocations.load() - before) /
            static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = bench::period_fraction();
    thp::filters::filter_set_sources(nullptr, nullptr, nullptr);
}
BENCHMARK(BM_EdgeFilterPerFrame)
        ->ArgNames({"touching", "orientation"})
        ->ArgsProduct({{0, 2, 10}, {0, 1}});

void BM_FodCheckPerFrame(benchmark::State& state) {
    set_up(0);
    FRAME_DATA frame;
    std::memset(&frame, 0, sizeof frame);
    const int touching = static_cast<int>(state.range(0));
    int f = 0;
    const long before = bench::heap_allocations.load();
    for (auto _ : state) {
        fill(touching, f);
        g_report.points[0].abs_x = 7200;  // on the sensor
        g_report.points[0].abs_y = 25290;
        fod_check_report(&frame, &g_param, &g_report);
        benchmark::DoNotOptimize(g_param.fod_status);
        f = f == 255 ? 0 : f + 1;
    }
    state.counters["allocs_per_frame"] =
            static_cast<double>(bench::heap_allocations.load() - before) /
            static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = bench::period_fraction();
    thp::filters::filter_set_sources(nullptr, nullptr, nullptr);
}
BENCHMARK(BM_FodCheckPerFrame)->ArgName("touching")->Arg(1)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
