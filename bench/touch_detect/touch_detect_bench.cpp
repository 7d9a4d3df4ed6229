// The algorithm's pipeline with its detection stages (difference frame, peaks, noise filter,
// domains, blocks, coordinates) on prepared synthetic frames of moving fingers, as a percentage of
// the 480 Hz frame period (2083 us), with the heap allocations made per frame once started.
#include "alg_context.h"
#include "frame_data.h"
#include "thp_alg.h"
#include "thp_log.h"
#include "thp_param.h"

#include "touchsim/panel.h"

#include <benchmark/benchmark.h>
#include <log_capture.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Every heap allocation of the process is counted.
extern "C" void* malloc(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

namespace {

constexpr double kFramePeriodSeconds = 1.0 / 480.0;
constexpr int kFrames = 64;

benchmark::Counter period_fraction() {
    return benchmark::Counter(
            kFramePeriodSeconds / 100.0,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

touch_param g_param;
hw_project_info g_hw;

// The sample configuration's detection values (distances times the factor 10).
void detection_values(touch_param& p) {
    p.cur_super_resolution = 10;
    p.mc_peak_thd_cur = p.threshold1.mc_peak_thd = 220;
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
    p.edge_limit.cfg_lcd_x_l_edge = p.edge_limit.cfg_lcd_x_r_edge = 800;
    p.edge_limit.cfg_k_x_l_edge = p.edge_limit.cfg_k_x_r_edge = 5100;
    p.edge_limit.cfg_lcd_y_u_edge = p.edge_limit.cfg_lcd_y_d_edge = 800;
    p.point_filter.abnormal_point_filter.abnormal_value = -100;
    p.flying_param.flying_line_th = 200;
}

// A fresh algorithm for a panel of rows x columns (1440 x 3200 pixels, factor 10).
bool start_algorithm(const touchsim::PanelGeometry& g) {
    log_stderr_set_quiet(1);
    thp_alg_log_set_level(3);
    alg_context** cell = get_alg_context_cell();
    if (*cell != nullptr) {
        std::free((*cell)->domain_label_map);
        std::free((*cell)->block_map);
        std::free((*cell)->last_block_map);
        std::free(*cell);
        *cell = nullptr;
    }
    std::memset(static_cast<void*>(&g_hw), 0, sizeof g_hw);
    g_hw.hw.hal_row_num = static_cast<uint8_t>(g.rows);
    g_hw.hw.hal_col_num = static_cast<uint8_t>(g.columns);
    g_hw.hw.hal_node_num = static_cast<uint16_t>(g.nodes());
    g_hw.hw.hal_snode_num = static_cast<uint16_t>(g.self_lines());
    g_hw.x_res = g.x_res * 10;
    g_hw.y_res = g.y_res * 10;
    g_hw.super_resolution = 10;
    pthread_mutex_destroy(&alg_point_report()->lock);
    if (alg_init(&g_hw) != 0) return false;
    std::memset(static_cast<void*>(&g_param), 0, sizeof g_param);
    detection_values(g_param);
    alg_pass_param(&g_param);
    alg_detect_statics_reset();
    std::vector<int32_t> x(static_cast<size_t>(g.nodes())), y(x.size());
    for (int rx = 0; rx < g.rows; ++rx)
        for (int tx = 0; tx < g.columns; ++tx) {
            x[static_cast<size_t>(rx * g.columns + tx)] = static_cast<int32_t>(g.node_x(rx));
            y[static_cast<size_t>(rx * g.columns + tx)] = static_cast<int32_t>(g.node_y(tx));
        }
    alg_pass_mapping(x.data(), y.data());
    return true;
}

struct PreparedFrames {
    std::vector<std::vector<int32_t>> raw, self;
    std::vector<int32_t> self2;
};

// The baseline frame first, then frames of fingers spread over the panel, each moving a little.
PreparedFrames prepare(const touchsim::PanelGeometry& g, int fingers) {
    touchsim::PanelOptions options;
    options.noise_sigma = 8;
    touchsim::SyntheticPanel panel(g, options);
    PreparedFrames out;
    for (int f = 0; f <= kFrames; ++f) {
        std::vector<touchsim::Touch> touches;
        for (int i = 0; f > 0 && i < fingers; ++i) {
            touchsim::Touch t;
            const int columns = fingers < 5 ? fingers : 5;
            t.x = static_cast<float>(g.x_res) * (static_cast<float>(i % columns) + 0.5f) /
                  static_cast<float>(columns);
            t.y = static_cast<float>(g.y_res) * (i < 5 ? 0.3f : 0.7f) + static_cast<float>(f * 3);
            t.amplitude = 700;
            touches.push_back(t);
        }
        touchsim::PanelScan scan = panel.scan(touches);
        out.raw.emplace_back(scan.raw.begin(), scan.raw.end());
        out.self.emplace_back(scan.self.begin(), scan.self.end());
    }
    out.self2.assign(static_cast<size_t>(g.self_lines()), 0);
    return out;
}

void run_detection(benchmark::State& state, const touchsim::PanelGeometry& g, int fingers) {
    if (!start_algorithm(g)) {
        state.SkipWithError("panel refused");
        return;
    }
    PreparedFrames frames = prepare(g, fingers);
    FRAME_DATA frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    frame.ic_cnt = 2;
    frame.rate_flag = 1;
    frame.report_rate = 240;
    frame.self_data1 = frames.self2.data();
    frame.raw_data = frames.raw[0].data();
    frame.self_data0 = frames.self[0].data();
    alg_attach_frame_info(&g_param, &frame);
    alg_compute_points(&frame);  // the baseline

    long blocks = 0;
    size_t next = 1;
    const long before = g_allocations.load();
    for (auto _ : state) {
        frame.raw_data = frames.raw[next].data();
        frame.self_data0 = frames.self[next].data();
        frame.time += 2083333;
        frame.frame_cnt += 1;
        next = next == static_cast<size_t>(kFrames) ? 1 : next + 1;
        benchmark::DoNotOptimize(alg_compute_points(&frame));
        blocks += (*get_alg_context_cell())->block_num;
    }
    state.counters["allocs_per_frame"] = static_cast<double>(g_allocations.load() - before) /
                                         static_cast<double>(state.iterations());
    state.counters["blocks_per_frame"] =
            static_cast<double>(blocks) / static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = period_fraction();
}

// args: fingers on the 18 x 40 sample panel
void BM_DetectSamplePanel(benchmark::State& state) {
    run_detection(state, touchsim::PanelGeometry{}, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_DetectSamplePanel)->Arg(1)->Arg(5)->Arg(10);

// args: fingers on a 50 x 50 panel (2500 nodes, the largest the algorithm takes)
void BM_Detect2500Nodes(benchmark::State& state) {
    touchsim::PanelGeometry g;
    g.rows = 50;
    g.columns = 50;
    run_detection(state, g, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_Detect2500Nodes)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
