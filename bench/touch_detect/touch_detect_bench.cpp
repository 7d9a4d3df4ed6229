// The algorithm's pipeline with its detection stages (difference frame, peaks, noise filter,
// domains, blocks, coordinates) on prepared synthetic frames of moving fingers, as a percentage of
// the 480 Hz frame period (2083 us), with the heap allocations made per frame once started.
#include "alg_frames.h"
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

using bench::PreparedFrames;

// The baseline frame first, then frames of fingers spread over the panel, each moving a little.
PreparedFrames prepare(const touchsim::PanelGeometry& g, int fingers) {
    touchsim::PanelOptions options;
    options.noise_sigma = 8;
    return bench::spread_fingers(g, fingers, options, kFrames);
}

void run_detection(benchmark::State& state, const touchsim::PanelGeometry& g, int fingers) {
    if (!bench::start_algorithm(g, g_param, g_hw)) {
        state.SkipWithError("panel refused");
        return;
    }
    PreparedFrames frames = prepare(g, fingers);
    bench::BlockCount count;
    bench::play_frames(state, g_param, frames, [&] { count(); });
    count.report(state);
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
