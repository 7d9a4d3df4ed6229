// Playing prepared frames of a scene through the touch algorithm inside a benchmark.
#pragma once

#include "alg_bench.h"
#include "alloc_counter.h"
#include "frame_data.h"
#include "frame_period.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// The frames of a scene, scanned once: frame 0 is the baseline, the others are played in a loop.
// flatness, when not empty, holds each frame's raw flatness word.
struct PreparedFrames {
    std::vector<std::vector<int32_t>> raw, self;
    std::vector<int32_t> self2;
    std::vector<uint16_t> flatness;
};

// frames + 1 scans of the panel: an empty one (the baseline), then the fingers in two rows of up
// to five across the panel, each moving 3 pixels along the columns per frame. The flatness word
// is kept when the panel reports it.
inline PreparedFrames spread_fingers(const touchsim::PanelGeometry& g, int fingers,
                                     const touchsim::PanelOptions& options, int frames) {
    touchsim::SyntheticPanel panel(g, options);
    PreparedFrames out;
    for (int f = 0; f <= frames; ++f) {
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
        if (options.report_flatness) out.flatness.push_back(scan.raw_flatness);
    }
    out.self2.assign(static_cast<size_t>(g.self_lines()), 0);
    return out;
}

// Plays the frames (after the baseline) to and fro through alg_compute_points at 480 Hz (the
// algorithm may work in them), calling after_frame() after each timed frame, and reports the heap
// allocations per frame and the share of the frame period.
template <class AfterFrame>
void play_frames(benchmark::State& state, touch_param& param, PreparedFrames& frames,
                 AfterFrame after_frame) {
    FRAME_DATA frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    frame.ic_cnt = 2;
    frame.rate_flag = 1;
    frame.report_rate = 240;
    frame.self_data1 = frames.self2.data();
    auto load = [&](size_t i) {
        frame.raw_data = frames.raw[i].data();
        frame.self_data0 = frames.self[i].data();
        if (!frames.flatness.empty()) frame.trailer_word0 = frames.flatness[i];
    };
    load(0);
    alg_attach_frame_info(&param, &frame);
    alg_compute_points(&frame);  // the baseline

    // Frames 1..last are played forwards then backwards, so the fingers never jump.
    const size_t last = frames.raw.size() - 1;
    size_t next = 1;
    bool back = false;
    const long before = heap_allocations.load();
    for (auto _ : state) {
        load(next);
        frame.time += 2083333;
        frame.frame_cnt += 1;
        if (last > 1) {
            if (next == last) back = true;
            if (next == 1) back = false;
            next = back ? next - 1 : next + 1;
        }
        benchmark::DoNotOptimize(alg_compute_points(&frame));
        after_frame();
    }
    state.counters["allocs_per_frame"] = static_cast<double>(heap_allocations.load() - before) /
                                         static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = period_fraction();
}

// The blocks the algorithm found, per timed frame (a counter for play_frames' caller).
struct BlockCount {
    long blocks = 0;
    void operator()() { blocks += (*get_alg_context_cell())->block_num; }
    void report(benchmark::State& state) const {
        state.counters["blocks_per_frame"] =
                static_cast<double>(blocks) / static_cast<double>(state.iterations());
    }
};

}  // namespace bench
