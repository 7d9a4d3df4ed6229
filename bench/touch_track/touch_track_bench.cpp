// Figures against the 480 Hz frame period (2083 us):
//  - alg_compute_points with every stage built so far (detection, tracking, Kalman filter, output
//    copy, report) on 18 x 40 frames of 1, 5 and 10 moving fingers, with the heap allocations per
//    frame once started;
//  - end to end through a real palpo process: from the moment the simulated driver announces a
//    frame to the last input event palpo writes for it, median and 99th percentile; split into the
//    simulated driver's transport (the device calls palpo makes for the frame, counted per frame
//    and each timed by the same calls from this process) and palpo's own work (the rest), whose
//    99th percentile is held against 5 % of the period; with palpo's CPU time, run-queue wait and
//    context switches per frame (from /proc, so that a loaded machine does not hide them). Once
//    more with a caller that keeps the command path busy, for the worst frame delay.
#include "alg_bench.h"
#include "alloc_counter.h"
#include "frame_period.h"
#include "thread_stats.h"

#include "alg_context.h"
#include "alg_tracking.h"
#include "child_process.h"
#include "device_seam.h"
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

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using bench::kFramePeriodUs;

constexpr int kFrames = 64;
// The daemon's own share of a frame's end-to-end time: at most 5 % of the frame period.
constexpr double kOwnShareLimitUs = kFramePeriodUs * 0.05;

touch_param g_param;
hw_project_info g_hw;

// The sample configuration's values that detection and tracking read (distances times 10).
void sample_values(touch_param& p) {
    bench::sample_values(p);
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

// The input device as palpo reaches it, with every write counted.
class CountingInput : public devseam::Node {
  public:
    explicit CountingInput(std::shared_ptr<touchsim::InputDevice> screen)
        : screen_(std::move(screen)) {}
    std::shared_ptr<devseam::File> open(int flags) override {
        auto inner = screen_->open(flags);
        if (!inner) return nullptr;
        return std::make_shared<File>(std::move(inner), &writes);
    }
    std::atomic<long> writes{0};

  private:
    class File : public devseam::File {
      public:
        File(std::shared_ptr<devseam::File> inner, std::atomic<long>* writes)
            : inner_(std::move(inner)), writes_(writes) {}
        int ioctl(unsigned long request, void* arg) override { return inner_->ioctl(request, arg); }
        std::vector<std::pair<unsigned long, devseam::IoctlShape>> ioctl_exceptions()
                const override {
            return inner_->ioctl_exceptions();
        }
        ssize_t write(const void* buf, size_t count) override {
            writes_->fetch_add(1);
            return inner_->write(buf, count);
        }
        short poll_ready() override { return inner_->poll_ready(); }
        void release() override { inner_->release(); }

      private:
        std::shared_ptr<devseam::File> inner_;
        std::atomic<long>* writes_;
    };
    std::shared_ptr<touchsim::InputDevice> screen_;
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// What one device call of palpo costs in transport, timed from this process on the same server:
// the wake of a poller when a frame is announced, a request with its answer (the ready-index
// request on a frame-less node), and an event write.
struct TransportCost {
    double wake_us = 0;
    double request_us = 0;
    double write_us = 0;
};

TransportCost time_transport(touchsim::TouchDriver& driver, touchsim::InputDevice& screen,
                             const std::vector<uint8_t>& frame) {
    TransportCost cost;
    const int node = devseam::dev_open(touchsim::kTouchNodePath, O_RDWR);
    const int input = devseam::dev_open("/dev/input/event0", O_RDWR);
    if (node < 0 || input < 0) return cost;
    std::vector<double> wake, request, write;
    input_event batch[9] = {};
    for (int i = 0; i < 200; ++i) {
        const int64_t t0 = monotonic_us();
        devseam::dev_ioctl(node, touchsim::kReqReadyFrame, nullptr);
        const int64_t t1 = monotonic_us();
        devseam::dev_write(input, batch, sizeof batch);
        const int64_t t2 = monotonic_us();
        request.push_back(static_cast<double>(t1 - t0));
        write.push_back(static_cast<double>(t2 - t1));
    }
    for (int i = 0; i < 50; ++i) {
        std::atomic<int64_t> woke{-1};
        std::thread poller([&] {
            pollfd p{node, POLLPRI, 0};
            if (devseam::dev_poll(&p, 1, 1000) > 0) woke = monotonic_us();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int64_t pushed = monotonic_us();
        driver.push_frame(frame);
        poller.join();
        if (woke >= 0) wake.push_back(static_cast<double>(woke - pushed));
        while (devseam::dev_ioctl(node, touchsim::kReqReadyFrame, nullptr) >= 0) {
        }
    }
    devseam::dev_close(node);
    devseam::dev_close(input);
    screen.clear_written();
    cost.wake_us = median_of(wake);
    cost.request_us = median_of(request);
    cost.write_us = median_of(write);
    return cost;
}

// What one hand-over between two threads of a process costs on this machine: a condition
// variable signalled by one thread until the waiting thread runs (median of 200). The daemon's
// frame reader hands every frame to the frame loop this way, so this part of its own share
// depends on the machine's scheduler, not on the daemon's work.
double time_thread_handover() {
    std::mutex m;
    std::condition_variable cv;
    int64_t signalled = -1;
    bool stop = false;
    std::vector<double> wakes;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return signalled >= 0 || stop; });
            if (stop) return;
            wakes.push_back(static_cast<double>(monotonic_us() - signalled));
            signalled = -1;
        }
    });
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        {
            std::lock_guard<std::mutex> lock(m);
            signalled = monotonic_us();
        }
        cv.notify_one();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_one();
    waiter.join();
    return median_of(wakes);
}

struct FrameSample {
    double total_us;
    double transport_us;
    int calls;
};

// A real palpo on the simulated driver and touch screen served from this process: each frame of a
// one-finger swipe is announced, then the time until the SYN_REPORT of its events is taken from
// the events' own time stamps (palpo sets the monotonic clock). Frames follow at 480 Hz.
// args: frames; 1 for a caller that sends a command record every millisecond meanwhile; 1 for
// palpo's threads at SCHED_FIFO as on the phone (0: ordinary threads, which wait for a CPU with
// every other process of a loaded machine).
void BM_EndToEndPalpo(benchmark::State& state) {
    testsupport::TempDeviceRoot root;
    touchsim::HwInfo hw;
    auto driver = touchsim::TouchDriver::create(hw);
    driver->set_ioctl_record_limit(64);
    auto screen = touchsim::InputDevice::create(touchsim::InputDeviceConfig::touchscreen());
    auto counted_screen = std::make_shared<CountingInput>(screen);
    devseam::DeviceServer server;
    for (auto& [path, node] : driver->nodes()) server.serve(path, node);
    server.serve("/dev/input/event0", counted_screen);

    touchsim::StreamOptions so;
    so.rate_hz = 480;
    touchsim::FrameStream stream(so);
    const double handover_us = time_thread_handover();
    const TransportCost cost = time_transport(
            *driver, *screen, touchsim::encode_frame(so.layout, stream.next_fields({})));

    testsupport::ChildProcess palpo;
    std::vector<std::string> env = {"DEVICE_ROOT=" + root.path(), "KV_LOG_QUIET=1"};
    if (state.range(2) == 0) env.push_back("KV_NO_SCHED_FIFO=1");
    if (!palpo.start({testsupport::build_path("touch/daemon/tools/palpo")}, env)) {
        state.SkipWithError("palpo did not start");
        return;
    }
    if (!testsupport::wait_until([&] { return bound(*driver); }, 5000)) {
        state.SkipWithError("palpo did not bind the touch node");
        return;
    }
    // Idle frames for the baseline, each taken before the next.
    for (int i = 0; i < 40; ++i) {
        driver->push_frame(touchsim::encode_frame(so.layout, stream.next_fields({})));
        testsupport::wait_until([&] { return driver->ready_frames() == 0; }, 1000);
    }
    screen->take_written();

    // The busy caller: GET records whose answers palpo writes to the driver's answer file under
    // the command lock.
    std::atomic<bool> stop{false};
    std::thread caller;
    if (state.range(1) != 0) {
        caller = std::thread([&] {
            touchsim::CommandRecord r;
            r.cmd = 1;  // get the current value
            r.mode = 0;
            r.size = 1;
            while (!stop) {
                driver->push_record(r);
                std::this_thread::sleep_for(std::chrono::microseconds(1000));
            }
        });
    }

    const int frames = static_cast<int>(state.range(0));
    const auto threads_before = bench::process_threads(palpo.pid());
    std::vector<FrameSample> samples;
    samples.reserve(static_cast<size_t>(frames));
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
            driver->clear_records();
            const long writes_before = counted_screen->writes.load();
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
            if (last < 0) {
                ++missed;
            } else {
                // The frame's calls: the wake, the requests to the touch node, and the event
                // writes up to the SYN_REPORT, whose own answer is not waited for. The frame
                // waits for the requests that hand it over and for the copy-raw one; the reader's
                // last ready-index request (answered "none") runs beside the frame loop.
                int requests = 0, waited = 0;
                for (const auto& c : driver->ioctl_calls()) {
                    const bool ready = c.request == touchsim::kReqReadyFrame;
                    const bool copy_raw = c.request == touchsim::kReqCopyRawDone ||
                                          c.request == touchsim::kReqCopyRawTake;
                    requests += ready || copy_raw;
                    waited += (ready && c.result >= 0) || copy_raw;
                }
                const long writes = counted_screen->writes.load() - writes_before;
                const double transport = cost.wake_us + waited * cost.request_us +
                                         static_cast<double>(writes) * cost.write_us -
                                         cost.write_us / 2;
                samples.push_back({static_cast<double>(last - announced), transport,
                                   1 + requests + static_cast<int>(writes)});
            }
            const int64_t next = announced + static_cast<int64_t>(kFramePeriodUs);
            const int64_t now = monotonic_us();
            if (next > now) std::this_thread::sleep_for(std::chrono::microseconds(next - now));
        }
    }
    stop = true;
    if (caller.joinable()) caller.join();
    const auto threads = bench::thread_growth(threads_before, bench::process_threads(palpo.pid()));
    palpo.signal(SIGINT);
    palpo.wait(5000);
    server.stop();
    if (samples.empty()) {
        state.SkipWithError("no events");
        return;
    }
    std::vector<double> total, transport, own;
    double calls = 0;
    for (const FrameSample& s : samples) {
        total.push_back(s.total_us);
        transport.push_back(s.transport_us);
        own.push_back(std::max(0.0, s.total_us - s.transport_us));
        calls += s.calls;
    }
    auto at = [](std::vector<double> v, double q) {
        std::sort(v.begin(), v.end());
        return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
    };
    state.counters["median_us"] = at(total, 0.5);
    state.counters["p99_us"] = at(total, 0.99);
    state.counters["max_us"] = at(total, 1.0);
    state.counters["p99_pct_of_2083us"] = 100.0 * at(total, 0.99) / kFramePeriodUs;
    state.counters["device_calls_per_frame"] = calls / static_cast<double>(samples.size());
    state.counters["transport_median_us"] = at(transport, 0.5);
    state.counters["call_wake_us"] = cost.wake_us;
    state.counters["thread_handover_us"] = handover_us;
    state.counters["call_request_us"] = cost.request_us;
    state.counters["call_write_us"] = cost.write_us;
    state.counters["own_median_us"] = at(own, 0.5);
    state.counters["own_p99_us"] = at(own, 0.99);
    state.counters["own_p99_pct_of_2083us"] = 100.0 * at(own, 0.99) / kFramePeriodUs;
    state.counters["own_p99_x_limit"] = at(own, 0.99) / kOwnShareLimitUs;
    state.counters["p99_x_period"] = at(total, 0.99) / kFramePeriodUs;
    state.counters["frames_without_events"] = missed;
    // What palpo's threads spent per frame, whatever else the machine runs: CPU time (all threads,
    // and the frame loop alone), time runnable but waiting for a CPU, and context switches.
    const double n = static_cast<double>(frames);
    auto per_frame_us = [&](const char* name, uint64_t bench::ThreadStats::*field) {
        auto it = threads.find(name);
        return it == threads.end() ? 0.0 : static_cast<double>(it->second.*field) / 1000.0 / n;
    };
    state.counters["cpu_us_per_frame"] = per_frame_us("", &bench::ThreadStats::cpu_ns);
    state.counters["cpu_x_limit"] =
            per_frame_us("", &bench::ThreadStats::cpu_ns) / kOwnShareLimitUs;
    state.counters["loop_cpu_us_per_frame"] =
            per_frame_us("touch-main-loop", &bench::ThreadStats::cpu_ns);
    // Of the frame loop's CPU time, what it spent in its own code (the algorithm, the filters,
    // the report) rather than in the kernel for the simulated driver's socket calls.
    state.counters["loop_user_us_per_frame"] =
            per_frame_us("touch-main-loop", &bench::ThreadStats::user_ns);
    state.counters["reader_cpu_us_per_frame"] =
            per_frame_us("touch-frame-fi", &bench::ThreadStats::cpu_ns);
    state.counters["runq_wait_us_per_frame"] = per_frame_us("", &bench::ThreadStats::wait_ns);
    auto all = threads.find("");
    state.counters["switches_per_frame"] =
            all == threads.end() ? 0.0 : static_cast<double>(all->second.switches) / n;
    for (const auto& [name, t] : threads)
        if (!name.empty() && t.cpu_ns > 0)
            std::fprintf(stderr, "  %-16s cpu %7.1f us/frame  wait %7.1f us/frame  switches %5.2f/frame\n",
                         name.c_str(), static_cast<double>(t.cpu_ns) / 1000.0 / n,
                         static_cast<double>(t.wait_ns) / 1000.0 / n,
                         static_cast<double>(t.switches) / n);
}
BENCHMARK(BM_EndToEndPalpo)
        ->Args({1000, 0, 0})
        ->Args({1000, 1, 0})
        ->Args({1000, 0, 1})
        ->Args({1000, 1, 1})
        ->ArgNames({"frames", "busy_commands", "sched_fifo"})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
