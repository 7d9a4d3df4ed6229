// thp_daemon_cmd_process under contention: GET of the touch-event flag (mode 10001, answered in the
// driver's answer file) and SET of game mode (mode 0: idle times, report-rate command to the
// controller), from 1 and 4 threads, against the 480 Hz frame period (2083 us). The parameter
// block is the sample configuration's, the touch node the simulated driver's.
#include "cmd_daemon.h"
#include "frame_period.h"

#include "cmd_channel.h"
#include "common_data.h"
#include "thp_daemon.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_param_loader.h"
#include "touch_hal.h"

#include "temp_device_root.h"
#include "touchsim/touch_driver.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Daemon : CmdDaemon {
    Daemon() {
        thp_dae_log_set_level(3);  // the daemon's own level: every command logs its line
        thp_hal_log_set_level(3);
    }
};

Daemon& daemon_state() {
    static Daemon* d = new Daemon();  // kept: the command thread's state refers to it
    return *d;
}

std::atomic<uint64_t> g_sets{0};

common_data make(uint8_t cmd, uint16_t mode, int32_t value) {
    common_data d;
    std::memset(&d, 0, sizeof d);
    d.cmd = cmd;
    d.mode = mode;
    d.size = 1;
    d.value[0] = value;
    return d;
}

void BM_Get10001(benchmark::State& state) {
    if (!daemon_state().ok) {
        state.SkipWithError("daemon set-up failed");
        return;
    }
    for (auto _ : state) {
        common_data d = make(COMMON_DATA_CMD_GET_CUR, 10001, 0);
        int forward = 1;
        benchmark::DoNotOptimize(thp_daemon_cmd_process(&d, &forward));
    }
    state.counters["pct_of_2083us"] = bench::period_fraction();
}
BENCHMARK(BM_Get10001)->Threads(1)->Threads(4)->UseRealTime();

void BM_SetGameMode(benchmark::State& state) {
    Daemon& dm = daemon_state();
    if (!dm.ok) {
        state.SkipWithError("daemon set-up failed");
        return;
    }
    for (auto _ : state) {
        const uint64_t n = g_sets.fetch_add(1);
        common_data d = make(COMMON_DATA_CMD_SET, 0, static_cast<int32_t>(n & 1));
        int forward = 1;
        benchmark::DoNotOptimize(thp_daemon_cmd_process(&d, &forward));
        // The simulated driver records every controller command; keep the record short.
        if ((n & 4095) == 4095) dm.driver->clear_records();
    }
    state.counters["pct_of_2083us"] = bench::period_fraction();
}
BENCHMARK(BM_SetGameMode)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
