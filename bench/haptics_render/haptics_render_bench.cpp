// Haptics rendering against the simulated driver taking blocks as fast as they come: one second
// of output (an envelope, a dense pattern list, two events mixed for most of the second) on one
// actuator. The figure is the real-time factor: seconds of output per second of CPU time of the
// actuator's two render threads; the process's whole CPU time (with the simulated driver and
// the waiting caller) is shown beside it. The goal is 1000 times real time for each case:
// vs_goal is the real-time factor over 1000, measured in the same run (1 or more meets it).
#include "haptics_setup.h"
#include "zel_vibra.h"

#include <cutils/properties.h>
#include <log_capture.h>
#include <temp_device_root.h>
#include <vibrator_sim.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Setup = bench::HapticsSetup;
Setup& setup() {
    return bench::haptics_setup();
}

double clock_seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU clocks of the render threads, found by their names.
std::vector<clockid_t> render_clocks() {
    std::vector<clockid_t> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* d = readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + d->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("VibratorThread", 0) == 0 || name.rfind("VibratorMixThre", 0) == 0) {
            const pid_t tid = static_cast<pid_t>(std::atoi(d->d_name));
            out.push_back(static_cast<clockid_t>((~static_cast<clockid_t>(tid) << 3) |
                                                 6));  // per-thread CPU clock
        }
    }
    closedir(dir);
    return out;
}

double render_cpu_seconds(const std::vector<clockid_t>& clocks) {
    double t = 0;
    for (clockid_t c : clocks) t += clock_seconds(c);
    return t;
}

void wait_for(const std::function<bool()>& cond) {
    while (!cond()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A driver that takes no block for about 122 ms (the simulator's thread not scheduled on a busy
// machine) makes the performer give its stream up without an end mark: the driver never counts
// that stream's end, so the wait for it watches for the performer's time-out line as well.
std::atomic<int> g_stream_timeouts{0};

void count_timeouts(int /*prio*/, const char* /*tag*/, const char* text, void* /*ctx*/) {
    if (std::strstr(text, "envelope_callback timeout") != nullptr) ++g_stream_timeouts;
}

std::vector<int> record(int type, int time_ms, int intensity, int frequency,
                        const std::vector<std::array<int, 3>>& points = {}) {
    std::vector<int> w(55, 0);
    w[0] = type;
    w[1] = time_ms;
    w[2] = intensity;
    w[3] = frequency;
    w[6] = static_cast<int>(points.size());
    for (size_t j = 0; j < points.size(); ++j)
        for (size_t k = 0; k < 3; ++k) w[7 + 3 * j + k] = points[j][k];
    return w;
}

void append(std::vector<int>& he, const std::vector<int>& r) {
    he.insert(he.end(), r.begin(), r.end());
}

constexpr double kGoalFactor = 1000.0;

// Runs play() once per iteration until the driver has seen `streams` more ends; reports CPU
// time per iteration and the real-time factor for `output_s` seconds of output.
void run(benchmark::State& state, int streams, double output_s, const std::function<void()>& play) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("zel_vibra_init failed");
        return;
    }
    std::vector<clockid_t> clocks = render_clocks();
    for (int i = 0; i < 100 && clocks.size() != 2;
         ++i) {  // the threads name themselves as they start
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        clocks = render_clocks();
    }
    if (clocks.size() != 2) {
        state.SkipWithError("render threads not found");
        return;
    }
    double render_cpu = 0, process_cpu = 0;
    const size_t first = s.sim->stream_samples().size();
    log_capture_set(count_timeouts, nullptr);
    for (auto _ : state) {
        const int ended = s.sim->streams_ended();
        const int timeouts = g_stream_timeouts.load();
        const double r0 = render_cpu_seconds(clocks), p0 = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
        play();
        wait_for([&] {
            return s.sim->streams_ended() >= ended + streams || g_stream_timeouts.load() != timeouts;
        });
        if (g_stream_timeouts.load() != timeouts) {
            state.SkipWithError("the driver took no block for 122 ms and the stream was given up "
                                "(machine too busy): no figure");
            break;
        }
        const double used = render_cpu_seconds(clocks) - r0;
        render_cpu += used;
        process_cpu += clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
        state.SetIterationTime(used);
    }
    log_capture_set(nullptr, nullptr);
    if (state.error_occurred()) return;
    const double iterations = static_cast<double>(state.iterations());
    const double factor = render_cpu > 0 ? output_s * iterations / render_cpu : 0.0;
    state.counters["realtime_factor"] = factor;
    state.counters["vs_goal"] = factor / kGoalFactor;
    state.counters["process_rtf"] = process_cpu > 0 ? output_s * iterations / process_cpu : 0.0;
    state.counters["samples"] =
            static_cast<double>(s.sim->stream_samples().size() - first) / std::max(1.0, iterations);
}

void BM_Envelope(benchmark::State& state) {
    const int env[12] = {0, 0, 0, 100, 100, 0, 900, 80, 0, 1000, 0, 0};
    run(state, 1, 1.0, [&] { zel_vibra_performEnvelope(env, false); });
}

void BM_DensePattern(benchmark::State& state) {
    // Ten items 100 ms apart, each four clicks and a short continuous event.
    std::vector<int> item;
    for (int k = 0; k < 4; ++k) append(item, record(0x1001, k * 20, 90, 20 + 15 * k));
    append(item, record(0x1000, 82, 100, 50, {{0, 0, 0}, {4, 100, 0}, {12, 100, 20}, {16, 0, 0}}));
    run(state, 1, 1.0, [&] {
        for (int i = 0; i < 10; ++i)
            zel_vibra_append_pattern_list(item.data(), static_cast<int>(item.size() * 4), i, 10,
                                          i * 100);
    });
}

void BM_TwoMixedEvents(benchmark::State& state) {
    std::vector<int> he;
    append(he, record(0x1000, 0, 100, 50,
                      {{0, 0, 0},
                       {100, 100, 0},
                       {400, 90, 20},
                       {700, 80, 40},
                       {900, 60, 0},
                       {1000, 0, 0}}));
    append(he, record(0x1000, 200, 80, 30,
                      {{0, 0, 0},
                       {80, 100, 0},
                       {300, 80, 10},
                       {500, 70, 0},
                       {700, 50, 0},
                       {800, 0, 0}}));
    run(state, 1, 1.0,
        [&] { zel_vibra_performHe_with_len(he.data(), static_cast<int>(he.size() * 4)); });
}

// Fixed iteration counts: the driver's ring holds 16 blocks and the performer polls it every
// 2 ms when it is full, so the wall time of a pattern of many short blocks is far above its CPU
// time.
BENCHMARK(BM_Envelope)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_DensePattern)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TwoMixedEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
