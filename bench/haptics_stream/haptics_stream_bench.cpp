// Haptics engine against the simulated driver taking blocks as fast as they come: an act stream
// and a prebaked RAM effect from the call to the last sample at the driver, shown as a fraction
// of the real playing time (24 samples per millisecond).
#include "haptics_setup.h"
#include "zel_vibra.h"

#include <cutils/properties.h>
#include <log_capture.h>
#include <temp_device_root.h>
#include <vibrator_sim.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Setup = bench::HapticsSetup;
Setup& setup() {
    return bench::haptics_setup();
}

// Time per iteration in percent of the given playing time.
benchmark::Counter fraction_of(double seconds) {
    return benchmark::Counter(seconds / 100.0, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void wait_for(const std::function<bool()>& cond) {
    while (!cond()) std::this_thread::yield();
}

void BM_ActStream(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("zel_vibra_init failed");
        return;
    }
    const int samples = static_cast<int>(state.range(0));
    std::vector<int8_t> data(static_cast<size_t>(samples), 17);
    const auto bytes = tuningwriter::act_file(data);
    s.root.write_file("/data/bench.act", std::string(bytes.begin(), bytes.end()));
    const std::string path = s.root.host("/data/bench.act");
    for (auto _ : state) {
        const int ended = s.sim->streams_ended();
        int fd = ::open(path.c_str(), O_RDONLY);
        int duration = 0;
        zel_vibra_performRtp(fd, &duration);
        wait_for([&] { return s.sim->streams_ended() > ended; });
    }
    state.counters["pct_of_playing_time"] = fraction_of(samples / 24000.0);
}
BENCHMARK(BM_ActStream)->Arg(24000)->Arg(2400)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrebakedRam(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("zel_vibra_init failed");
        return;
    }
    size_t length = 0;
    for (auto _ : state) {
        const size_t plays = s.sim->ram_plays().size();
        zel_vibra_perform_id(0x1001, 100);
        wait_for([&] { return s.sim->ram_plays().size() > plays; });
    }
    length = s.sim->ram_plays().back().samples.size();
    state.counters["pct_of_playing_time"] = fraction_of(static_cast<double>(length) / 24000.0);
}
BENCHMARK(BM_PrebakedRam)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
