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
//    more with a caller that keeps the command path busy, for the worst frame delay;
//  - the same with the daemon hosted in this process and the simulated driver and touch screen
//    registered in-process with the device seam, as on a phone where the driver is the kernel's:
//    no second process on the frame path. The in-process calls are timed and split off the same
//    way. A closing table sets the daemon's own share of both variants side by side.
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
#include "thp_daemon.h"
#include "thp_param.h"
#include "touchsim/frame_stream.h"
#include "touchsim/input_device.h"
#include "touchsim/panel.h"
#include "touchsim/touch_driver.h"
#include "utils/rt_sched.h"

#include <benchmark/benchmark.h>
#include <linux/input.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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
// The same to the nanosecond, for calls that take less than a microsecond.
double monotonic_us_fine() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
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
        const double t0 = monotonic_us_fine();
        devseam::dev_ioctl(node, touchsim::kReqReadyFrame, nullptr);
        const double t1 = monotonic_us_fine();
        devseam::dev_write(input, batch, sizeof batch);
        const double t2 = monotonic_us_fine();
        request.push_back(t1 - t0);
        write.push_back(t2 - t1);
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

// A node of the device seam that only announces: its readiness is POLLPRI once rung, and a ring
// wakes its pollers the way the simulated driver wakes the frame reader for a new frame.
class Doorbell : public devseam::Node {
  public:
    std::shared_ptr<devseam::File> open(int) override {
        auto file = std::make_shared<File>(this);
        std::lock_guard<std::mutex> lock(mutex_);
        files_.push_back(file);
        return file;
    }
    void ring() {
        rung_ = true;
        std::vector<std::shared_ptr<File>> files;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& f : files_)
                if (auto file = f.lock()) files.push_back(file);
        }
        for (auto& f : files) f->notify(POLLPRI);
    }
    void reset() { rung_ = false; }

  private:
    class File : public devseam::File {
      public:
        explicit File(Doorbell* bell) : bell_(bell) {}
        short poll_ready() override { return bell_->rung_ ? POLLPRI : 0; }

      private:
        Doorbell* bell_;
    };
    std::atomic<bool> rung_{false};
    std::mutex mutex_;
    std::vector<std::weak_ptr<File>> files_;
};

// What the wake of a poller costs through the in-process seam, now: a thread polling a node of
// this process until another thread announces (median of 50). The poller runs at `policy` and
// `param`, those of the daemon's frame reader, so that it waits for a CPU as the reader does.
double time_seam_wake(int policy, const sched_param& param) {
    static const char* const kPath = "/dev/bench-doorbell";
    auto bell = std::make_shared<Doorbell>();
    devseam::register_node(kPath, bell);
    const int fd = devseam::dev_open(kPath, O_RDWR);
    std::vector<double> wakes;
    for (int i = 0; fd >= 0 && i < 50; ++i) {
        std::atomic<double> woke{-1};
        std::thread poller([&] {
            pthread_setschedparam(pthread_self(), policy, &param);
            pollfd p{fd, POLLPRI, 0};
            if (devseam::dev_poll(&p, 1, 1000) > 0) woke = monotonic_us_fine();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double rung = monotonic_us_fine();
        bell->ring();
        poller.join();
        bell->reset();
        if (woke >= 0) wakes.push_back(woke - rung);
    }
    if (fd >= 0) devseam::dev_close(fd);
    devseam::unregister_node(kPath);
    return median_of(wakes);
}

struct FrameSample {
    double total_us;
    double transport_us;
    int calls;
};

struct FrameRun {
    std::vector<FrameSample> samples;
    int missed = 0;
};

// The simulated driver and touch screen a daemon runs on, wherever they are served.
struct Panel {
    std::shared_ptr<touchsim::TouchDriver> driver;
    std::shared_ptr<touchsim::InputDevice> screen;
    std::shared_ptr<CountingInput> counted_screen;
    touchsim::StreamOptions so;
    std::unique_ptr<touchsim::FrameStream> stream;

    Panel() {
        touchsim::HwInfo hw;
        driver = touchsim::TouchDriver::create(hw);
        driver->set_ioctl_record_limit(64);
        screen = touchsim::InputDevice::create(touchsim::InputDeviceConfig::touchscreen());
        counted_screen = std::make_shared<CountingInput>(screen);
        so.rate_hz = 480;
        stream = std::make_unique<touchsim::FrameStream>(so);
    }
    std::vector<uint8_t> frame(const std::vector<touchsim::Touch>& touches) {
        return touchsim::encode_frame(so.layout, stream->next_fields(touches));
    }
    TransportCost time_transport() { return ::time_transport(*driver, *screen, frame({})); }
    // Idle frames for the daemon's baseline, each taken before the next.
    void idle_frames() {
        for (int i = 0; i < 40; ++i) {
            driver->push_frame(frame({}));
            testsupport::wait_until([&] { return driver->ready_frames() == 0; }, 1000);
        }
        screen->take_written();
    }
};

// A caller that keeps the command path busy: GET records whose answers the daemon writes to the
// driver's answer file under the command lock, one every millisecond.
class BusyCaller {
  public:
    BusyCaller(touchsim::TouchDriver& driver, bool on) {
        if (!on) return;
        thread_ = std::thread([this, &driver] {
            tid_ = gettid();
            touchsim::CommandRecord r;
            r.cmd = 1;  // get the current value
            r.mode = 0;
            r.size = 1;
            while (!stop_) {
                driver.push_record(r);
                std::this_thread::sleep_for(std::chrono::microseconds(1000));
            }
        });
        while (tid_ == 0) std::this_thread::yield();
    }
    ~BusyCaller() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    pid_t tid() const { return tid_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<pid_t> tid_{0};
    std::thread thread_;
};

// Each frame of a one-finger swipe is announced, then the time until the SYN_REPORT of its events
// is taken from the events' own time stamps (the daemon sets the monotonic clock). Frames follow
// at 480 Hz. The transport of each frame is its device calls, counted, at the prices in `cost`.
FrameRun run_frames(Panel& panel, int frames, const TransportCost& cost) {
    FrameRun run;
    run.samples.reserve(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        const int swing = f % 400 < 200 ? f % 400 : 400 - f % 400;
        touchsim::Touch t;
        t.x = 300.0f + static_cast<float>(swing) * 4.0f;
        t.y = 600.0f + static_cast<float>(swing) * 10.0f;
        t.amplitude = 700;
        const std::vector<uint8_t> bytes = panel.frame({t});
        panel.driver->clear_records();
        const long writes_before = panel.counted_screen->writes.load();
        const int64_t announced = monotonic_us();
        panel.driver->push_frame(bytes);
        int64_t last = -1;
        const int64_t give_up = announced + 100000;
        while (last < 0 && monotonic_us() < give_up) {
            for (const input_event& ev : panel.screen->take_written())
                if (ev.type == EV_SYN && ev.code == SYN_REPORT)
                    last = static_cast<int64_t>(ev.input_event_sec) * 1000000 +
                           ev.input_event_usec;
            if (last < 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (last < 0) {
            ++run.missed;
        } else {
            // The frame's calls: the wake, the requests to the touch node, and the event writes
            // up to the SYN_REPORT, whose own answer is not waited for. The frame waits for the
            // requests that hand it over and for the copy-raw one; the reader's last ready-index
            // request (answered "none") runs beside the frame loop.
            int requests = 0, waited = 0;
            for (const auto& c : panel.driver->ioctl_calls()) {
                const bool ready = c.request == touchsim::kReqReadyFrame;
                const bool copy_raw = c.request == touchsim::kReqCopyRawDone ||
                                      c.request == touchsim::kReqCopyRawTake;
                requests += ready || copy_raw;
                waited += (ready && c.result >= 0) || copy_raw;
            }
            const long writes = panel.counted_screen->writes.load() - writes_before;
            const double transport = cost.wake_us + waited * cost.request_us +
                                     static_cast<double>(writes) * cost.write_us -
                                     cost.write_us / 2;
            run.samples.push_back({static_cast<double>(last - announced), transport,
                                   1 + requests + static_cast<int>(writes)});
        }
        const int64_t next = announced + static_cast<int64_t>(kFramePeriodUs);
        const int64_t now = monotonic_us();
        if (next > now) std::this_thread::sleep_for(std::chrono::microseconds(next - now));
    }
    return run;
}

double one_minute_load() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The daemon's own share of one configuration, for the closing table that sets the variants side
// by side.
struct OwnShare {
    double median_us = 0;
    double p99_us = 0;
    double load = 0;
};
std::map<std::string, std::map<std::string, OwnShare>> g_own;  // configuration -> variant ->

// The counters of a run; `threads` is the growth of the daemon's threads over it.
void report(benchmark::State& state, const FrameRun& run, const TransportCost& cost,
            double handover_us, const std::map<std::string, bench::ThreadStats>& threads,
            int frames, const char* variant, double load) {
    std::vector<double> total, transport, own;
    double calls = 0;
    for (const FrameSample& s : run.samples) {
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
    state.counters["device_calls_per_frame"] = calls / static_cast<double>(run.samples.size());
    state.counters["transport_median_us"] = at(transport, 0.5);
    state.counters["call_wake_us"] = cost.wake_us;
    state.counters["thread_handover_us"] = handover_us;
    state.counters["call_request_us"] = cost.request_us;
    state.counters["call_write_us"] = cost.write_us;
    state.counters["own_median_us"] = at(own, 0.5);
    state.counters["own_p99_us"] = at(own, 0.99);
    state.counters["own_p99_pct_of_2083us"] = 100.0 * at(own, 0.99) / kFramePeriodUs;
    state.counters["own_p99_x_limit"] = at(own, 0.99) / kOwnShareLimitUs;
    state.counters["own_median_x_limit"] = at(own, 0.5) / kOwnShareLimitUs;
    state.counters["p99_x_period"] = at(total, 0.99) / kFramePeriodUs;
    state.counters["frames_without_events"] = run.missed;
    state.counters["load_1min"] = load;
    char key[64];
    std::snprintf(key, sizeof key, "busy_commands:%d/sched_fifo:%d",
                  static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    g_own[key][variant] = {at(own, 0.5), at(own, 0.99), load};
    // What the daemon's threads spent per frame, whatever else the machine runs: CPU time (all
    // threads, and the frame loop alone), time runnable but waiting for a CPU, and context
    // switches.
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
    // the report) rather than in the kernel for the simulated driver's calls.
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

// The four runs of each end-to-end variant: with and without the busy caller, with ordinary and
// SCHED_FIFO daemon threads; one pass of 1000 frames each.
void end_to_end_runs(benchmark::internal::Benchmark* b) {
    b->Args({1000, 0, 0})
            ->Args({1000, 1, 0})
            ->Args({1000, 0, 1})
            ->Args({1000, 1, 1})
            ->ArgNames({"frames", "busy_commands", "sched_fifo"})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

// A real palpo process on the simulated driver and touch screen served from this process over
// the device seam's sockets.
// args: frames; 1 for a caller that sends a command record every millisecond meanwhile; 1 for
// palpo's threads at SCHED_FIFO as on the phone (0: ordinary threads, which wait for a CPU with
// every other process of a loaded machine).
void BM_EndToEndPalpo(benchmark::State& state) {
    testsupport::TempDeviceRoot root;
    Panel panel;
    devseam::DeviceServer server;
    for (auto& [path, node] : panel.driver->nodes()) server.serve(path, node);
    server.serve("/dev/input/event0", panel.counted_screen);

    const double handover_us = time_thread_handover();
    const TransportCost cost = panel.time_transport();

    testsupport::ChildProcess palpo;
    std::vector<std::string> env = {"DEVICE_ROOT=" + root.path(), "KV_LOG_QUIET=1"};
    if (state.range(2) == 0) env.push_back("KV_NO_SCHED_FIFO=1");
    if (!palpo.start({testsupport::build_path("touch/daemon/tools/palpo")}, env)) {
        state.SkipWithError("palpo did not start");
        return;
    }
    if (!testsupport::wait_until([&] { return bound(*panel.driver); }, 5000)) {
        state.SkipWithError("palpo did not bind the touch node");
        return;
    }
    panel.idle_frames();

    const int frames = static_cast<int>(state.range(0));
    FrameRun run;
    std::map<std::string, bench::ThreadStats> threads;
    {
        BusyCaller caller(*panel.driver, state.range(1) != 0);
        const auto threads_before = bench::process_threads(palpo.pid());
        for (auto _ : state) run = run_frames(panel, frames, cost);
        threads = bench::thread_growth(threads_before, bench::process_threads(palpo.pid()));
    }
    const double load = one_minute_load();
    palpo.signal(SIGINT);
    palpo.wait(5000);
    server.stop();
    if (run.samples.empty()) {
        state.SkipWithError("no events");
        return;
    }
    report(state, run, cost, handover_us, threads, frames, "cross-process", load);
}
BENCHMARK(BM_EndToEndPalpo)->Apply(end_to_end_runs);

// The daemon hosted in this process, as the touch feature service hosts it, with the simulated
// driver and touch screen registered in-process with the device seam: no second process on the
// frame path. Started once, on first use, and left running to the end of the program (the
// daemon's threads do not end).
struct HostedDaemon {
    testsupport::TempDeviceRoot root{true};
    Panel panel;
    TransportCost cost;
    std::set<pid_t> own_threads;  // this program's threads from before the daemon
    // The daemon's threads and the scheduling start-up gave them.
    std::map<pid_t, std::pair<int, sched_param>> policies;
    pid_t reader = 0;  // the frame reader
    bool started = false;

    HostedDaemon() {
        setenv("KV_LOG_QUIET", "1", 1);
        unsetenv(platform::kNoSchedFifoEnv);  // as on the phone; runs with sched_fifo 0 drop it
        panel.driver->install();
        panel.screen->attach("/dev/input/event0");
        devseam::register_node("/dev/input/event0", panel.counted_screen);
        cost = panel.time_transport();
        for (const auto& [tid, s] : bench::process_threads(getpid())) own_threads.insert(tid);
        pthread_t t;
        if (pthread_create(
                    &t, nullptr,
                    [](void*) -> void* {
                        thp_daemon_main();
                        return nullptr;
                    },
                    nullptr) != 0)
            return;
        pthread_detach(t);
        if (!testsupport::wait_until([&] { return bound(*panel.driver); }, 5000)) return;
        panel.idle_frames();
        for (const auto& [tid, s] : bench::process_threads(getpid())) {
            if (own_threads.count(tid) != 0) continue;
            if (s.name == "touch-frame-fi") reader = tid;
            sched_param p{};
            const int policy = sched_getscheduler(tid);
            if (policy >= 0 && sched_getparam(tid, &p) == 0) policies[tid] = {policy, p};
        }
        started = true;
    }
    // The in-process seam's prices: the calls as timed before the daemon started, the wake as it
    // is now for a thread scheduled as the frame reader is.
    TransportCost seam_cost() const {
        TransportCost now = cost;
        sched_param p{};
        const int policy = reader != 0 ? sched_getscheduler(reader) : SCHED_OTHER;
        if (reader != 0) sched_getparam(reader, &p);
        now.wake_us = time_seam_wake(policy < 0 ? SCHED_OTHER : policy, p);
        return now;
    }
    // The daemon's threads at the policy start-up gave them, or all ordinary ones.
    void schedule(bool as_started) {
        for (const auto& [tid, policy] : policies) {
            sched_param ordinary{};
            if (as_started)
                sched_setscheduler(tid, policy.first, &policy.second);
            else if (policy.first == SCHED_FIFO)
                sched_setscheduler(tid, SCHED_OTHER, &ordinary);
        }
    }
    // The daemon's threads only.
    std::map<pid_t, bench::ThreadStats> threads(pid_t also_not) const {
        auto all = bench::process_threads(getpid());
        for (pid_t tid : own_threads) all.erase(tid);
        all.erase(also_not);
        return all;
    }
};

HostedDaemon* g_hosted = nullptr;

// args as BM_EndToEndPalpo. Each thread of the daemon keeps the scheduling its start-up gave it
// (SCHED_FIFO where the machine allows it) with sched_fifo 1, and is made an ordinary one with 0.
void BM_EndToEndInProcess(benchmark::State& state) {
    if (g_hosted == nullptr) g_hosted = new HostedDaemon();
    HostedDaemon& h = *g_hosted;
    if (!h.started) {
        state.SkipWithError("the hosted daemon did not start");
        return;
    }
    h.schedule(state.range(2) != 0);
    const double handover_us = time_thread_handover();
    const TransportCost cost = h.seam_cost();
    const int frames = static_cast<int>(state.range(0));
    FrameRun run;
    std::map<std::string, bench::ThreadStats> threads;
    {
        BusyCaller caller(*h.panel.driver, state.range(1) != 0);
        // With the daemon at SCHED_FIFO, this thread, which plays the driver's interrupt (it stamps
        // the announcement and announces), runs at the daemon's priority too: otherwise a loaded
        // machine preempts it between the stamp and the announcement, and that wait would count as
        // the daemon's.
        const bool as_interrupt = state.range(2) != 0 && h.reader != 0 &&
                                  sched_getscheduler(h.reader) == SCHED_FIFO;
        if (as_interrupt) {
            sched_param p{};
            sched_getparam(h.reader, &p);
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
        }
        const auto threads_before = h.threads(caller.tid());
        for (auto _ : state) run = run_frames(h.panel, frames, cost);
        threads = bench::thread_growth(threads_before, h.threads(caller.tid()));
        if (as_interrupt) {
            sched_param ordinary{};
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
        }
    }
    const double load = one_minute_load();
    if (run.samples.empty()) {
        state.SkipWithError("no events");
        return;
    }
    report(state, run, cost, handover_us, threads, frames, "in-process", load);
}
BENCHMARK(BM_EndToEndInProcess)->Apply(end_to_end_runs);

// The daemon's own share beside each other for the two variants of each configuration.
void print_own_shares() {
    if (g_own.empty()) return;
    std::printf("\nDaemon's own share of driver frame -> SYN_REPORT (limit %.0f us = 5 %% of the "
                "frame period):\n",
                kOwnShareLimitUs);
    std::printf("%-32s %-14s %10s %10s %16s %16s %6s\n", "configuration", "variant",
                "median_us", "p99_us", "median_x_limit", "own_p99_x_limit", "load");
    for (const auto& [config, variants] : g_own)
        for (const auto& [variant, s] : variants)
            std::printf("%-32s %-14s %10.1f %10.1f %16.2f %16.2f %6.1f\n", config.c_str(),
                        variant.c_str(), s.median_us, s.p99_us, s.median_us / kOwnShareLimitUs,
                        s.p99_us / kOwnShareLimitUs, s.load);
    std::printf("A p99 under a load average above the machine's processors is not a figure of the "
                "daemon; the median is.\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_own_shares();
    std::fflush(nullptr);
    // A hosted daemon's threads still run: leave without running static destructors under them.
    if (g_hosted != nullptr) testsupport::end_test_process(0);
    return 0;
}
