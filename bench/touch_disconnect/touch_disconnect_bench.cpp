// Figures against the 480 Hz frame period (2083 us), with the heap allocations per frame once
// started:
//  - finger_disconnect_detect with twelve unowned blocks moving on the 18 x 40 panel: twelve
//    ghost tracks matched, filtered and extended every frame, the point-jump detector over twelve
//    slots;
//  - normalize_study_checks on a normalised panel (K and B tables of three frequencies, raw maps
//    about 10000 with noise): every check, the three flatness measures and the stability
//    comparison.
#include "alg_bench.h"
#include "disconnect_values.h"
#include "alloc_counter.h"
#include "frame_period.h"

#include "alg_context.h"
#include "alg_disconnect.h"
#include "alg_normalize.h"
#include "frame_data.h"
#include "thp_alg.h"
#include "thp_param.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int kFrames = 64;

touch_param g_param;
hw_project_info g_hw;

void detection_on(touch_param& p) {
    bench::sample_values(p);
    algtest::disconnect_detection_values(p);
    p.scan_rate = 480;
}

// Block i of twelve at frame f: a 4 x 3 grid, each moving down and back up (no jump at the loop).
block_record ghost_block(int i, int f) {
    const int swing = f <= kFrames / 2 ? f : kFrames - f;
    block_record b{};
    b.block_no = i + 1;
    b.px = 1800 + (i % 4) * 3600;
    b.py = 4000 + (i / 4) * 9000 + swing * 60;
    b.peak_value = 250;
    b.peak_tx = b.py / 800;
    b.peak_rx = b.px / 800;
    b.left = b.right = b.peak_tx;
    b.top = b.bottom = b.peak_rx;
    b.pos_count = 6;
    b.match_slot = ALG_FINGER_SLOTS;
    return b;
}

void BM_FingerDisconnectDetect12Ghosts(benchmark::State& state) {
    const touchsim::PanelGeometry g;
    if (!bench::start_algorithm(g, g_param, g_hw, detection_on)) {
        state.SkipWithError("panel refused");
        return;
    }
    alg_context* ctx = *get_alg_context_cell();
    disconnect_detector_reset();
    disconnect_detect_init(&g_param);
    point_report* report = alg_point_report();
    int f = 1;
    auto next = [&] {
        ctx->last_block_num = ctx->block_num;
        ctx->block_num = 12;
        for (int i = 0; i < 12; ++i) ctx->blocks[i] = ghost_block(i, f);
        f = f == kFrames ? 1 : f + 1;
        finger_disconnect_detect(report);
    };
    for (int k = 0; k < 4; ++k) next();
    long ghosts = 0;
    const long before = bench::heap_allocations.load();
    for (auto _ : state) {
        next();
        for (const ghost_track& t : disconnect_detector_state()->ghosts) ghosts += t.active;
    }
    state.counters["allocs_per_frame"] =
            static_cast<double>(bench::heap_allocations.load() - before) /
            static_cast<double>(state.iterations());
    state.counters["ghosts_per_frame"] =
            static_cast<double>(ghosts) / static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = bench::period_fraction();
}
BENCHMARK(BM_FingerDisconnectDetect12Ghosts);

void BM_NormalizeStudyChecks(benchmark::State& state) {
    const touchsim::PanelGeometry g;
    if (!bench::start_algorithm(g, g_param, g_hw)) {
        state.SkipWithError("panel refused");
        return;
    }
    alg_context* ctx = *get_alg_context_cell();
    const int nodes = g.nodes();
    std::vector<int32_t> k_list(3 * nodes, 1024), b_list(3 * nodes, 40);
    g_param.hw_project_copy.hw.kb_raw_normalize = 1;
    g_param.hw_project_copy.hw.scan_freq_num = 3;
    g_param.hw_project_copy.normalize_k_list = k_list.data();
    g_param.scan_rate = 480;
    normalize_state_reset();
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 6);
    std::vector<std::vector<int32_t>> raws(kFrames, std::vector<int32_t>(nodes));
    for (auto& raw : raws)
        for (int32_t& v : raw) v = 10000 + static_cast<int32_t>(noise(rng));
    FRAME_DATA frame{};
    frame.normalize_b_list = b_list.data();
    frame.fw_status_normal = 1;
    frame.normalize_B_complete = 1;
    frame.freq_no = 1;
    ctx->frame_info.freq_no = 1;
    int f = 0;
    auto next = [&] {
        g_param.framecnt_after_resume += 1;
        std::copy(raws[f].begin(), raws[f].end(), ctx->raw_map);
        f = (f + 1) % kFrames;
        normalize_study_checks(&frame, ctx);
    };
    for (int k = 0; k < 12; ++k) next();
    const long before = bench::heap_allocations.load();
    for (auto _ : state) next();
    state.counters["allocs_per_frame"] =
            static_cast<double>(bench::heap_allocations.load() - before) /
            static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = bench::period_fraction();
}
BENCHMARK(BM_NormalizeStudyChecks);

}  // namespace

BENCHMARK_MAIN();
