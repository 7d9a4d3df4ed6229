// alg_compute_points on prepared frames of close fingers (two one pitch apart moving side by
// side, three in a row) and of a floating-ground touch in landscape game mode, as a percentage of
// the 480 Hz frame period (2083 us), with the heap allocations made per frame once started.
#include "alg_frames.h"
#include "alloc_counter.h"
#include "frame_period.h"

#include "alg_context.h"
#include "frame_data.h"
#include "thp_alg.h"
#include "thp_param.h"

#include "touchsim/gestures_split.h"
#include "touchsim/panel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Frames with touches; prepare() puts one baseline frame in front, which makes 65.
constexpr int kFrames = 64;

touch_param g_param;
hw_project_info g_hw;

using bench::PreparedFrames;

enum class Scene { MergedPair, ThreeInARow, FloatingGround };

std::vector<touchsim::Touch> touches_of(Scene scene, const touchsim::PanelGeometry& g, int f) {
    switch (scene) {
        // The whole gesture is built anew on each call and one step taken from it. Its length is
        // 64 * 1000 / 480 = 133, the 64 frames in whole milliseconds.
        case Scene::MergedPair:
            return touchsim::close_pair(g, 400, 1000, 1600, 1.0f, kFrames * 1000 / 480, 480)
                    [static_cast<size_t>(f % kFrames)]
                            .touches;
        // Only the first step of the gesture is used, so the three fingers stand still and f has
        // no effect.
        case Scene::ThreeInARow:
            return touchsim::three_in_row(g, 700, 1600, 1.0f, 10, 480)[0].touches;
        case Scene::FloatingGround: {
            touchsim::Touch t;
            t.x = 720;
            t.y = 1640;
            t.amplitude = 1000;
            return {t};
        }
    }
    // Reached only with a value outside the enumeration; it gives such a scene no touches.
    return {};
}

// Scans all frames ahead of the timed loop, so the simulated panel's cost stays out of the figure.
// Frame 0 has no touch; frame f uses step f - 1, so frame 64 shows step 63.
PreparedFrames prepare(const touchsim::PanelGeometry& g, Scene scene) {
    touchsim::PanelOptions options;
    options.noise_sigma = 8;
    // The options must be complete before the panel is constructed from them; the other scenes
    // keep the default float values.
    if (scene == Scene::FloatingGround) {
        options.float_gain = 0.9f;
        options.float_spread = 1.3f;
        options.float_line_neg = 0.04f;
    }
    touchsim::SyntheticPanel panel(g, options);
    PreparedFrames out;
    for (int f = 0; f <= kFrames; ++f) {
        touchsim::PanelScan scan =
                panel.scan(f == 0 ? std::vector<touchsim::Touch>{} : touches_of(scene, g, f - 1));
        out.raw.emplace_back(scan.raw.begin(), scan.raw.end());
        out.self.emplace_back(scan.self.begin(), scan.self.end());
    }
    // One zeroed block of self lines serves the whole set of frames, unlike raw and self, which
    // hold a block per frame.
    out.self2.assign(static_cast<size_t>(g.self_lines()), 0);
    return out;
}

void run_scene(benchmark::State& state, Scene scene) {
    const touchsim::PanelGeometry g;
    if (!bench::start_algorithm(g, g_param, g_hw)) {
        state.SkipWithError("panel refused");
        return;
    }
    // Set after start_algorithm, which is handed the same g_param, and before the first frame is
    // played.
    if (scene == Scene::FloatingGround) {
        g_param.game_mode = 1;
        g_param.panel_orientation = 1;
        g_param.water_mode = 1;
    }
    PreparedFrames frames = prepare(g, scene);
    bench::BlockCount count;
    // The counter runs as a callback inside play_frames, so its report has to wait until the
    // frames have been played.
    bench::play_frames(state, g_param, frames, [&] { count(); });
    count.report(state);
}

void BM_MergedPair(benchmark::State& state) {
    run_scene(state, Scene::MergedPair);
}
BENCHMARK(BM_MergedPair);

void BM_ThreeInARow(benchmark::State& state) {
    run_scene(state, Scene::ThreeInARow);
}
BENCHMARK(BM_ThreeInARow);

void BM_FloatingGround(benchmark::State& state) {
    run_scene(state, Scene::FloatingGround);
}
BENCHMARK(BM_FloatingGround);

}  // namespace

BENCHMARK_MAIN();
