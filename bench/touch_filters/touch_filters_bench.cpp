// Figures:
//  - alg_compute_points with every point filter on (first-frame skip, locks, Kalman, alpha and
//    jitter filters) on 18 x 40 frames of ten moving fingers, as a share of the 480 Hz frame
//    period (2083 us), with the heap allocations per frame once started;
//  - the event-report timer at 240 Hz game mode, super report rate 2 (tick period 2083 us):
//    the delay of each tick's events after its due time and the spread of the intervals between
//    ticks (p50, p99, as shares of the period), read from the simulated touch screen's time
//    stamps;
//  - the time one tick holds the report lock with ten fingers to deliver.
#include "alg_bench.h"
#include "alloc_counter.h"
#include "frame_period.h"

#include "alg_context.h"
#include "alg_tracking.h"
#include "frame_data.h"
#include "input_report.h"
#include "temp_device_root.h"
#include "thp_alg.h"
#include "thp_param.h"
#include "touch_hal.h"
#include "touchsim/input_device.h"
#include "touchsim/panel.h"

#include <benchmark/benchmark.h>
#include <linux/input.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr int kFrames = 64;

touch_param g_param;
hw_project_info g_hw;

// The sample configuration's values with every point filter on (distances times 10).
void filter_values(touch_param& p) {
    bench::sample_values(p);
    auto& en = p.point_filter.function_en;
    en.landlock_filter_en = en.jitter_process_en = en.kalman_filter_smooth_en = 1;
    en.alpha_filter_en = en.jitter_filter_en = 1;
    auto& kf = p.point_filter.kalman_filter;
    kf.finger_kalman_lamda_div_min = 100;
    kf.finger_kalman_q_div_min = 25;
    kf.finger_kalman_lamda_div_max = 20000;
    kf.finger_kalman_q_div_max = 5000;
    auto& j = p.jitter;
    j.jitter_stable_xy_move = 30;
    j.first_jitter_lock_dis = j.first_jitter_lock_dis_game_mode = 300;
    j.first_jitter_stable_frame = 20;
    j.first_jitter_stable_frame_game_mode = 40;
    j.stable_jitter_lock_dis = j.stable_jitter_lock_dis_game_mode = 200;
    j.move_jitter_lock_dis = 100;
    j.move_jitter_pre_count = 20;
    j.up_jitter_lock_dis = 200;
    j.big_thumb_lock_dis = 500;
    j.big_thumb_area_thd = 25;
    auto& a = p.point_filter.alpha_filter;
    a.alpha_angle_const = 90;
    a.alpha_angle_const_min = 20;
    a.alpha_angle_const_max = 200;
    a.max_dis_th = 300;
    a.fast_touch_frames = 40;
    p.point_filter.alpha_coef.max_fail_dis = 80;
    p.point_filter.alpha_coef.move_dis_th = 400;
    p.point_filter.skip_first_frame.edge_pixel = 1200;
    p.threshold1.skip_first_frame_num = 1;
}

// Finger i of ten at frame f, moving down and back up so that the loop of frames has no jump.
touchsim::Touch finger(const touchsim::PanelGeometry& g, int i, int f) {
    const int swing = f <= kFrames / 2 ? f : kFrames - f;
    touchsim::Touch t;
    t.x = static_cast<float>(g.x_res) * (static_cast<float>(i % 5) + 0.5f) / 5.0f;
    t.y = static_cast<float>(g.y_res) * (i < 5 ? 0.25f : 0.65f) + static_cast<float>(swing * 12);
    t.amplitude = 700;
    return t;
}

// Frames of ten moving fingers (frame 0 without touch: the baseline).
struct Frames {
    std::vector<std::vector<int32_t>> raw, self;
    std::vector<int32_t> self2;
    FRAME_DATA frame{};
    size_t next = 1;

    explicit Frames(const touchsim::PanelGeometry& g) {
        touchsim::PanelOptions options;
        options.noise_sigma = 8;
        touchsim::SyntheticPanel panel(g, options);
        for (int f = 0; f <= kFrames; ++f) {
            std::vector<touchsim::Touch> touches;
            for (int i = 0; f > 0 && i < 10; ++i) touches.push_back(finger(g, i, f));
            touchsim::PanelScan scan = panel.scan(touches);
            raw.emplace_back(scan.raw.begin(), scan.raw.end());
            self.emplace_back(scan.self.begin(), scan.self.end());
        }
        self2.assign(static_cast<size_t>(g.self_lines()), 0);
        std::memset(static_cast<void*>(&frame), 0, sizeof frame);
        frame.ic_cnt = 2;
        frame.report_rate = 480;
        frame.self_data1 = self2.data();
        frame.raw_data = raw[0].data();
        frame.self_data0 = self[0].data();
        alg_attach_frame_info(&g_param, &frame);
        alg_compute_points(&frame);  // the baseline
    }
    point_report* step(int64_t period_ns) {
        frame.raw_data = raw[next].data();
        frame.self_data0 = self[next].data();
        frame.time += period_ns;
        frame.frame_cnt += 1;
        next = next == static_cast<size_t>(kFrames) ? 1 : next + 1;
        return alg_compute_points(&frame);
    }
};

void BM_ComputePointsAllFilters(benchmark::State& state) {
    const touchsim::PanelGeometry g;
    if (!bench::start_algorithm(g, g_param, g_hw, filter_values)) {
        state.SkipWithError("panel refused");
        return;
    }
    alg_track_statics_reset();
    Frames frames(g);
    long counted = 0;
    const long before = bench::heap_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(frames.step(2083333));
        counted += (*get_alg_context_cell())->finger_num;
    }
    state.counters["allocs_per_frame"] =
            static_cast<double>(bench::heap_allocations.load() - before) /
            static_cast<double>(state.iterations());
    state.counters["fingers_per_frame"] =
            static_cast<double>(counted) / static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = bench::period_fraction();
}
BENCHMARK(BM_ComputePointsAllFilters);

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// The algorithm with the timer, the daemon's input reporting and a simulated touch screen.
struct TimerRig {
    testsupport::TempDeviceRoot root{false};
    std::shared_ptr<touchsim::InputDevice> screen;
    bool ok = false;

    TimerRig() {
        const touchsim::PanelGeometry g;
        if (!bench::start_algorithm(g, g_param, g_hw, filter_values)) return;
        alg_track_statics_reset();
        std::filesystem::create_directories(root.host("/dev/input"));
        screen = touchsim::InputDevice::create(touchsim::InputDeviceConfig::touchscreen());
        screen->attach("/dev/input/event0");
        input_report_reset();
        if (init_input_report(&g_param, &g_hw) <= 0) return;
        hal_register_report_sink();  // the ticks write through the daemon's input reporting
        if (event_report_timer_init() != 0) return;
        algtest::sample_super_report_values(g_param);
        ok = true;
    }
    ~TimerRig() {
        event_report_timer_reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        input_report_reset();
        if (screen) screen->detach();
    }
};

// 240 Hz frames of ten moving fingers handed to the report step on time; each tick's
// SYN_REPORT time stamp against the tick's due time (frame hand-off + k periods).
void BM_ReportTickLatency(benchmark::State& state) {
    TimerRig rig;
    if (!rig.ok) {
        state.SkipWithError("no timer rig");
        return;
    }
    const touchsim::PanelGeometry g;
    Frames frames(g);
    constexpr int64_t kFrameNs = 4166667;
    constexpr double kTickUs = 1e6 / (2 * 240);
    std::vector<double> delays, intervals;
    for (auto _ : state) {
        for (int f = 0; f < 240; ++f) {
            const int64_t due = monotonic_ns() + kFrameNs;
            point_report* r = frames.step(kFrameNs);
            g_param.scan_rate = 240;
            const int64_t handed = monotonic_ns();
            hal_abnormal_event_report(&g_param, r);
            timespec until{static_cast<time_t>(due / 1000000000),
                           static_cast<long>(due % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
            // The ticks of this frame: SYN_REPORTs written since the hand-off.
            int k = 0;
            int64_t last = -1;
            for (const input_event& e : rig.screen->take_written()) {
                if (e.type != EV_SYN) continue;
                const int64_t t = static_cast<int64_t>(e.time.tv_sec) * 1000000000 +
                                  static_cast<int64_t>(e.time.tv_usec) * 1000;
                if (t < handed) continue;
                const double expected = static_cast<double>(handed) + 1000.0 + k * kTickUs * 1000;
                delays.push_back((static_cast<double>(t) - expected) / 1000.0);
                if (last >= 0) intervals.push_back(static_cast<double>(t - last) / 1000.0);
                last = t;
                ++k;
            }
        }
    }
    std::vector<double> spread;
    for (double i : intervals) spread.push_back(std::abs(i - kTickUs));
    state.counters["delay_p50_pct_of_tick"] = 100.0 * percentile(delays, 0.5) / kTickUs;
    state.counters["delay_p99_pct_of_tick"] = 100.0 * percentile(delays, 0.99) / kTickUs;
    state.counters["jitter_p50_pct_of_tick"] = 100.0 * percentile(spread, 0.5) / kTickUs;
    state.counters["jitter_p99_pct_of_tick"] = 100.0 * percentile(spread, 0.99) / kTickUs;
    state.counters["ticks"] = static_cast<double>(delays.size());
}
BENCHMARK(BM_ReportTickLatency)->Iterations(2)->Unit(benchmark::kMillisecond);

// One tick with ten fingers to deliver: the whole pass holds the input-report and report locks.
void BM_TickHoldsReportLock(benchmark::State& state) {
    TimerRig rig;
    if (!rig.ok) {
        state.SkipWithError("no timer rig");
        return;
    }
    const touchsim::PanelGeometry g;
    Frames frames(g);
    for (int f = 0; f < 8; ++f) frames.step(4166667);
    // A frame whose points last for many ticks and a timer that stays away after its first tick.
    g_param.report_rate.super_report_rate = 1 << 30;
    g_param.scan_rate = 0;
    g_param.super_report_interval_us = 2000000000;
    point_report* r = frames.step(4166667);
    g_param.scan_rate = 0;
    hal_abnormal_event_report(&g_param, r);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    long n = 0;
    for (auto _ : state) {
        event_report_timer_func(sigval{});
        if (++n % 256 == 0) {
            state.PauseTiming();
            rig.screen->clear_written();
            state.ResumeTiming();
        }
    }
    state.counters["pct_of_2083us_tick"] = bench::period_fraction();  // the tick period
}
BENCHMARK(BM_TickHoldsReportLock);

}  // namespace

BENCHMARK_MAIN();
