// alg_compute_points in base mode 2 and base mode 1 on prepared frames of a drifting, row-noisy
// panel with ten moving fingers, as a percentage of the 480 Hz frame period (2083 us), with the
// heap allocations made per frame once started. The whole algorithm must stay under 1 % of the
// period on the 18 x 40 panel and under 2 % on the 2500-node panel, with 10 fingers, in both base
// modes and without allocating; ratio_to_goal is the measured share over that goal (<= 1 meets it).
#include "alg_frames.h"
#include "base_trace_values.h"
#include "alloc_counter.h"
#include "frame_period.h"

#include "alg_context.h"
#include "frame_data.h"
#include "thp_alg.h"
#include "thp_param.h"

#include "touchsim/panel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kFrames = 64;

touch_param g_param;
hw_project_info g_hw;

template <int Mode>
void values(touch_param& p) {
    bench::sample_values(p);
    algtest::base_trace_defaults(p, Mode);
}

using bench::PreparedFrames;

PreparedFrames prepare(const touchsim::PanelGeometry& g, int fingers) {
    touchsim::PanelOptions options;
    options.noise_sigma = 8;
    options.drift_per_frame = -0.2f;
    options.row_noise_sigma = 20;
    options.report_flatness = true;
    return bench::spread_fingers(g, fingers, options, kFrames);
}

// goal_pct: the case's limit in percent of the frame period.
void run_pipeline(benchmark::State& state, const touchsim::PanelGeometry& g, int fingers,
                  void (*set_values)(touch_param&), double goal_pct) {
    if (!bench::start_algorithm(g, g_param, g_hw, set_values)) {
        state.SkipWithError("panel refused");
        return;
    }
    PreparedFrames frames = prepare(g, fingers);
    bench::BlockCount count;
    bench::play_frames(state, g_param, frames, [&] { count(); });
    count.report(state);
    state.counters["ratio_to_goal"] = benchmark::Counter(
            bench::kFramePeriodSeconds * goal_pct / 100.0,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// arg: base mode (2 or 1); 10 fingers on the 18 x 40 sample panel
void BM_BaselineSamplePanel10(benchmark::State& state) {
    run_pipeline(state, touchsim::PanelGeometry{}, 10, state.range(0) == 1 ? values<1> : values<2>,
                 1.0);
}
BENCHMARK(BM_BaselineSamplePanel10)->Arg(2)->Arg(1);

// arg: base mode; 10 fingers on a 50 x 50 panel (2500 nodes)
void BM_Baseline2500Nodes10(benchmark::State& state) {
    touchsim::PanelGeometry g;
    g.rows = 50;
    g.columns = 50;
    run_pipeline(state, g, 10, state.range(0) == 1 ? values<1> : values<2>, 2.0);
}
BENCHMARK(BM_Baseline2500Nodes10)->Arg(2)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
