// Figures against the 480 Hz frame period (2083 us):
//  - alg_compute_points with every stage built so far (detection, tracking, Kalman filter, output
//    copy, report) on 18 x 40 frames of 1, 5 and 10 moving fingers, with the heap allocations per
//    frame once started;
//  - end to end through a real palpo process: from the moment the simulated driver announces a
//    frame to the last input event palpo writes for it, median and 99th percentile.
#include "alg_bench.h"
#include "alloc_counter.h"
#include "frame_period.h"

#include "alg_context.h"
#include "alg_tracking.h"
#include "child_process.h"
#include "device_server.h"
#include "frame_data.h"
#include "temp_device_root.h"
#include "thp_alg.h"
#include "thp_param.h"
#include "touchsim/frame_stream.h"
#include "touchsim/input_device.h"
#include "touchsim/panel.h"
#include "touchsim/touch_driver.h"

#include <benchmark/benchmark.h>
#include <linux/input.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using bench::kFramePeriodUs;

constexpr int kFrames = 64;

touch_param g_param;
hw_project_info g_hw;

// The sample configuration's values that detection and tracking read (distances times 10).
void sample_values(touch_param& p) {
    algtest::sample_detection_values(p);
    algtest::sample_flying_values(p);
    p.point_filter.function_en.kalman_filter_smooth_en = 1;
    auto& kf = p.point_filter.kalman_filter;
    kf.finger_kalman_lamda_div_min = 100;
    kf.finger_kalman_q_div_min = 25;
    kf.finger_kalman_lamda_div_max = 20000;
    kf.finger_kalman_q_div_max = 5000;
    p.point_filter.skip_first_frame.edge_pixel = 1200;
    p.jitter.big_thumb_area_thd = 25;
}

// Finger i of n at frame f: spread over the panel, moving down and back up so that the loop of
// prepared frames has no jump.
touchsim::Touch finger(const touchsim::PanelGeometry& g, int i, int n, int f) {
    const int columns = n < 5 ? n : 5;
    const int swing = f <= kFrames / 2 ? f : kFrames - f;
    touchsim::Touch t;
    t.x = static_cast<float>(g.x_res) * (static_cast<float>(i % columns) + 0.5f) /
          static_cast<float>(columns);
    t.y = static_cast<float>(g.y_res) * (i < 5 ? 0.25f : 0.65f) + static_cast<float>(swing * 12);
    t.amplitude = 700;
    return t;
}

// args: moving fingers on the 18 x 40 panel
void BM_ComputePoints(benchmark::State& state) {
    const touchsim::PanelGeometry g;
    const int fingers = static_cast<int>(state.range(0));
    if (!bench::start_algorithm(g, g_param, g_hw, sample_values)) {
        state.SkipWithError("panel refused");
        return;
    }
    alg_track_statics_reset();
    touchsim::PanelOptions options;
    options.noise_sigma = 8;
    touchsim::SyntheticPanel panel(g, options);
    std::vector<std::vector<int32_t>> raw, self;
    for (int f = 0; f <= kFrames; ++f) {
        std::vector<touchsim::Touch> touches;
        for (int i = 0; f > 0 && i < fingers; ++i) touches.push_back(finger(g, i, fingers, f));
        touchsim::PanelScan scan = panel.scan(touches);
        raw.emplace_back(scan.raw.begin(), scan.raw.end());
        self.emplace_back(scan.self.begin(), scan.self.end());
    }
    std::vector<int32_t> self2(static_cast<size_t>(g.self_lines()), 0);
    FRAME_DATA frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    frame.ic_cnt = 2;
    frame.report_rate = 480;
    frame.self_data1 = self2.data();
    frame.raw_data = raw[0].data();
    frame.self_data0 = self[0].data();
    alg_attach_frame_info(&g_param, &frame);
    alg_compute_points(&frame);  // the baseline

    long counted = 0;
    size_t next = 1;
    const long before = bench::heap_allocations.load();
    for (auto _ : state) {
        frame.raw_data = raw[next].data();
        frame.self_data0 = self[next].data();
        frame.time += 2083333;
        frame.frame_cnt += 1;
        next = next == static_cast<size_t>(kFrames) ? 1 : next + 1;
        benchmark::DoNotOptimize(alg_compute_points(&frame));
        counted += (*get_alg_context_cell())->finger_num;
    }
    state.counters["allocs_per_frame"] =
            static_cast<double>(bench::heap_allocations.load() - before) /
            static_cast<double>(state.iterations());
    state.counters["fingers_per_frame"] =
            static_cast<double>(counted) / static_cast<double>(state.iterations());
    state.counters["pct_of_2083us"] = bench::period_fraction();
}
BENCHMARK(BM_ComputePoints)->Arg(1)->Arg(5)->Arg(10);

int64_t monotonic_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool bound(const touchsim::TouchDriver& driver) {
    for (auto& c : driver.ioctl_calls())
        if (c.request == touchsim::kReqBind && c.result == 0) return true;
    return false;
}

// A real palpo on the simulated driver and touch screen served from this process: each frame of a
// one-finger swipe is announced, then the time until the SYN_REPORT of its events is taken from
// the events' own time stamps (palpo sets the monotonic clock). Frames follow at 480 Hz.
void BM_EndToEndPalpo(benchmark::State& state) {
    testsupport::TempDeviceRoot root;
    touchsim::HwInfo hw;
    auto driver = touchsim::TouchDriver::create(hw);
    driver->set_ioctl_record_limit(64);
    auto screen = touchsim::InputDevice::create(touchsim::InputDeviceConfig::touchscreen());
    devseam::DeviceServer server;
    for (auto& [path, node] : driver->nodes()) server.serve(path, node);
    server.serve("/dev/input/event0", screen);

    testsupport::ChildProcess palpo;
    if (!palpo.start({testsupport::build_path("touch/daemon/tools/palpo")},
                     {"DEVICE_ROOT=" + root.path(), "KV_NO_SCHED_FIFO=1", "KV_LOG_QUIET=1"})) {
        state.SkipWithError("palpo did not start");
        return;
    }
    if (!testsupport::wait_until([&] { return bound(*driver); }, 5000)) {
        state.SkipWithError("palpo did not bind the touch node");
        return;
    }
    touchsim::StreamOptions so;
    so.rate_hz = 480;
    touchsim::FrameStream stream(so);
    const touchsim::PanelGeometry g;
    // Idle frames for the baseline, each taken before the next.
    for (int i = 0; i < 40; ++i) {
        driver->push_frame(touchsim::encode_frame(so.layout, stream.next_fields({})));
        testsupport::wait_until([&] { return driver->ready_frames() == 0; }, 1000);
    }
    screen->take_written();

    const int frames = static_cast<int>(state.range(0));
    std::vector<double> latency;
    latency.reserve(static_cast<size_t>(frames));
    int missed = 0;
    for (auto _ : state) {
        for (int f = 0; f < frames; ++f) {
            const int swing = f % 400 < 200 ? f % 400 : 400 - f % 400;
            touchsim::Touch t;
            t.x = 300.0f + static_cast<float>(swing) * 4.0f;
            t.y = 600.0f + static_cast<float>(swing) * 10.0f;
            t.amplitude = 700;
            const std::vector<uint8_t> bytes =
                    touchsim::encode_frame(so.layout, stream.next_fields({t}));
            const int64_t announced = monotonic_us();
            driver->push_frame(bytes);
            int64_t last = -1;
            const int64_t give_up = announced + 100000;
            while (last < 0 && monotonic_us() < give_up) {
                for (const input_event& ev : screen->take_written())
                    if (ev.type == EV_SYN && ev.code == SYN_REPORT)
                        last = static_cast<int64_t>(ev.input_event_sec) * 1000000 +
                               ev.input_event_usec;
                if (last < 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (last < 0)
                ++missed;
            else
                latency.push_back(static_cast<double>(last - announced));
            const int64_t next = announced + static_cast<int64_t>(kFramePeriodUs);
            const int64_t now = monotonic_us();
            if (next > now) std::this_thread::sleep_for(std::chrono::microseconds(next - now));
        }
    }
    palpo.signal(SIGINT);
    palpo.wait(5000);
    server.stop();
    if (latency.empty()) {
        state.SkipWithError("no events");
        return;
    }
    std::sort(latency.begin(), latency.end());
    auto at = [&](double q) {
        return latency[static_cast<size_t>(q * static_cast<double>(latency.size() - 1))];
    };
    state.counters["median_pct_of_2083us"] = 100.0 * at(0.5) / kFramePeriodUs;
    state.counters["p99_pct_of_2083us"] = 100.0 * at(0.99) / kFramePeriodUs;
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["frames_without_events"] = missed;
}
BENCHMARK(BM_EndToEndPalpo)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
