// The algorithm's pipeline with its detection stages (difference frame, peaks, noise filter,
// domains, blocks, coordinates) on prepared synthetic frames of moving fingers, as a percentage of
// the 480 Hz frame period (2083 us), with the heap allocations made per frame once started.
#include "alg_bench.h"
#include "alloc_counter.h"
#include "frame_period.h"

#include "alg_context.h"
#include "frame_data.h"
#include "thp_alg.h"
#include "thp_param.h"

#include "touchsim/panel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kFrames = 64;

touch_param g_param;
hw_project_info g_hw;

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
    if (!bench::start_algorithm(g, g_param, g_hw)) {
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
    const long before = bench::heap_allocations.load();
    for (auto _ : state) {
        frame.raw_data = frames.raw[next].data();
        frame.self_data0 = frames.self[next].data();
        frame.time += 2083333;
        frame.frame_cnt += 1;
        next = next == static_cast<size_t>(kFrames) ? 1 : next + 1;
        benchmark::DoNotOptimize(alg_compute_points(&frame));
        blocks += (*get_alg_context_cell())->block_num;
    }
    state.counters["allocs_per_frame"] =
            static_cast<double>(bench::heap_allocations.load() - before) /
            static_cast<double>(state.iterations());
    state.counters["blocks_per_frame"] =
            static_cast<double>(blocks) / static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = bench::period_fraction();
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
