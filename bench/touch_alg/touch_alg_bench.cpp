// The algorithm's per-frame pipeline on an 18 x 40 frame and the report step with ten moving
// fingers to the simulated touch screen, as a percentage of the 480 Hz frame period (2083 us),
// with the heap allocations made per frame once started.
#include "alg_bench.h"
#include "alloc_counter.h"
#include "frame_period.h"

#include "alg_context.h"
#include "alg_script.h"
#include "frame_data.h"
#include "input_report.h"
#include "thp_alg.h"
#include "thp_log.h"
#include "thp_param.h"
#include "touch_hal.h"

#include "temp_device_root.h"
#include "touchsim/frame_stream.h"
#include "touchsim/input_device.h"

#include <benchmark/benchmark.h>
#include <log_capture.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

touch_param g_param;
hw_project_info g_hw;

void start_algorithm() {
    static bool started = false;
    log_stderr_set_quiet(1);
    thp_alg_log_set_level(3);
    thp_hal_log_set_level(3);
    if (started) return;
    started = true;
    g_hw = bench::panel_hw(touchsim::PanelGeometry{});  // the 18 x 40 sample panel
    std::memset(static_cast<void*>(&g_param), 0, sizeof g_param);
    g_param.cur_super_resolution = 10;
    alg_init(&g_hw);
    alg_pass_param(&g_param);
}

// args: fingers moving through the frame (0: none)
void BM_ComputePoints(benchmark::State& state) {
    start_algorithm();
    const int fingers = static_cast<int>(state.range(0));
    touchsim::FrameStream stream;
    touchsim::FrameFields fields = stream.next_fields({{touchsim::TouchKind::Finger, 700, 1600}});
    std::vector<int32_t> raw(fields.raw.begin(), fields.raw.end());
    std::vector<int32_t> self(fields.self.begin(), fields.self.end()), self2(fields.self.size(), 0);
    FRAME_DATA frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    frame.raw_data = raw.data();
    frame.self_data0 = self.data();
    frame.self_data1 = self2.data();
    frame.ic_cnt = 2;
    // A long scripted path for the fingers, made before timing.
    alg_script path;
    if (fingers > 0) {
        path.resize(1 << 16);
        for (size_t f = 0; f < path.size(); ++f)
            for (int s = 0; s < fingers; ++s)
                path[f].push_back({s, 1000 + s * 1200 + static_cast<int>(f % 400),
                                   2000 + static_cast<int>(f % 900)});
        alg_script_set(path);
    }
    alg_attach_frame_info(&g_param, &frame);
    alg_compute_points(&frame);
    const long before = bench::heap_allocations.load();
    for (auto _ : state) {
        frame.time += 2083333;
        frame.ic_cnt = static_cast<uint16_t>(frame.ic_cnt + 1 == 1 ? 2 : frame.ic_cnt + 1);
        benchmark::DoNotOptimize(alg_compute_points(&frame));
    }
    state.counters["allocs_per_frame"] =
            static_cast<double>(bench::heap_allocations.load() - before) /
            static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = bench::period_fraction();
    alg_script_clear();
}
BENCHMARK(BM_ComputePoints)->Arg(0)->Arg(10);

// The report step (hal_abnormal_event_report) with ten fingers moving every frame, written to the
// simulated touch screen in this process (arg 0; the simulator's own recording allocates), or with
// no input node at all (arg 1: the daemon's side alone, its failure lines not logged).
void BM_ReportStep10Fingers(benchmark::State& state) {
    start_algorithm();
    const bool with_node = state.range(0) == 0;
    testsupport::TempDeviceRoot root(false);
    std::filesystem::create_directories(root.host("/dev/input"));
    auto screen = touchsim::InputDevice::create(touchsim::InputDeviceConfig::touchscreen());
    if (with_node) screen->attach("/dev/input/event0");
    input_report_reset();
    if (with_node && init_input_report(&g_param, &g_hw) <= 0) {
        state.SkipWithError("no touch screen");
        return;
    }
    if (!with_node) thp_hal_log_set_level(0);
    static point_report report;
    std::memset(static_cast<void*>(&report), 0, sizeof report);
    for (int s = 0; s < 10; ++s) {
        report.points[s].id = s;
        report.points[s].abs_x = 1000 + 1200 * s;
        report.points[s].abs_y = 2000;
    }
    report.point_num = 10;
    long frames = 0;
    long allocations = 0;
    for (auto _ : state) {
        for (int s = 0; s < 10; ++s) {
            report_point& p = report.points[s];
            p.need_report = 1;
            p.touch_status = frames == 0 ? 1 : 2;
            p.abs_y = 2000 + static_cast<int>(frames % 900);
        }
        const long before = bench::heap_allocations.load(std::memory_order_relaxed);
        hal_abnormal_event_report(&g_param, &report);
        allocations += bench::heap_allocations.load(std::memory_order_relaxed) - before;
        if (++frames % 512 == 0) {
            state.PauseTiming();
            screen->clear_written();  // the simulator keeps every event it was sent
            state.ResumeTiming();
        }
    }
    state.counters["allocs_per_frame"] =
            static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = bench::period_fraction();
    input_report_reset();
    screen->detach();
    thp_hal_log_set_level(3);
}
BENCHMARK(BM_ReportStep10Fingers)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
