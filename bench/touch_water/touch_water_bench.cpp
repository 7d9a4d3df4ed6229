// The algorithm's whole pipeline on wet and palm frames: water beads with a finger moving across
// them (water mode with its rules every frame) and a resting palm, on the 18 x 40 sample panel and
// a 2500-node panel, as a percentage of the 480 Hz frame period (2083 us), with the heap
// allocations made per frame once started and the share of frames in water mode or with a palm.
#include "alg_frames.h"
#include "alloc_counter.h"
#include "frame_period.h"

#include "alg_context.h"
#include "frame_data.h"
#include "thp_alg.h"
#include "thp_param.h"

#include "touchsim/gestures_water.h"
#include "touchsim/panel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kFrames = 64;

touch_param g_param;
hw_project_info g_hw;

using bench::PreparedFrames;

enum class Scene { Water, Palm };

// The baseline frame first, then the scene's frames.
PreparedFrames prepare(const touchsim::PanelGeometry& g, Scene scene) {
    touchsim::PanelOptions options;
    options.noise_sigma = 8;
    touchsim::SyntheticPanel panel(g, options);
    const float w = static_cast<float>(g.x_res), h = static_cast<float>(g.y_res);
    PreparedFrames out;
    for (int f = 0; f <= kFrames; ++f) {
        std::vector<touchsim::Touch> touches;
        if (f > 0 && scene == Scene::Water) {
            touches = touchsim::wet_beads(g);
            touchsim::Touch finger;
            finger.x = w * 0.5f;
            finger.y = h * 0.2f + h * 0.6f * static_cast<float>(f) / kFrames;
            finger.amplitude = 1000;
            touches.push_back(finger);
        } else if (f > 0) {
            touches = touchsim::palm(w * 0.5f, h * 0.6f, 10, 480)[0].touches;
        }
        touchsim::PanelScan scan = panel.scan(touches);
        out.raw.emplace_back(scan.raw.begin(), scan.raw.end());
        out.self.emplace_back(scan.self.begin(), scan.self.end());
    }
    out.self2.assign(static_cast<size_t>(g.self_lines()), 0);
    return out;
}

void water_and_palm_values(touch_param& p) {
    bench::sample_values(p);
    algtest::sample_water_values(p);
}

void run_scene(benchmark::State& state, const touchsim::PanelGeometry& g, Scene scene) {
    if (!bench::start_algorithm(g, g_param, g_hw, water_and_palm_values)) {
        state.SkipWithError("panel refused");
        return;
    }
    PreparedFrames frames = prepare(g, scene);
    long water = 0, palm = 0;
    bench::play_frames(state, g_param, frames, [&] {
        water += g_param.water_mode;
        palm += g_param.palm_detected;
    });
    const double n = static_cast<double>(state.iterations());
    state.counters["water_mode_share"] = static_cast<double>(water) / n;
    state.counters["palm_share"] = static_cast<double>(palm) / n;
}

// 50 x 50 nodes at the sample panel's pitch of 80 pixels, so that a bead stays one node.
touchsim::PanelGeometry nodes_2500() {
    touchsim::PanelGeometry g;
    g.rows = 50;
    g.columns = 50;
    g.x_res = 4000;
    g.y_res = 4000;
    return g;
}

void BM_WaterSamplePanel(benchmark::State& state) {
    run_scene(state, touchsim::PanelGeometry{}, Scene::Water);
}
BENCHMARK(BM_WaterSamplePanel);

void BM_PalmSamplePanel(benchmark::State& state) {
    run_scene(state, touchsim::PanelGeometry{}, Scene::Palm);
}
BENCHMARK(BM_PalmSamplePanel);

void BM_Water2500Nodes(benchmark::State& state) {
    run_scene(state, nodes_2500(), Scene::Water);
}
BENCHMARK(BM_Water2500Nodes);

void BM_Palm2500Nodes(benchmark::State& state) {
    run_scene(state, nodes_2500(), Scene::Palm);
}
BENCHMARK(BM_Palm2500Nodes);

}  // namespace

BENCHMARK_MAIN();
