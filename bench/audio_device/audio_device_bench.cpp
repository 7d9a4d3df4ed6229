// libnorvox write throughput: 512-sample periods written through the tinyalsa layer into
// alsa-lib's null PCM. The figure is the real-time factor: seconds of 48 kHz output per second
// of CPU time.
#include "OVMDevice.h"

#include <log_capture.h>
#include <temp_device_root.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

void BM_WritePeriods(benchmark::State& state) {
    log_stderr_set_quiet(1);
    testsupport::TempDeviceRoot root{false};
    setenv("KV_TINYALSA_PCM", "null", 1);
    OVMDevice* d = createOVMDevice();
    if (d->open() != 0) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<signed char> samples(512);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<signed char>(i * 7);
    int64_t written = 0;
    for (auto _ : state) {
        if (d->write(samples.data(), 512) != 512) {
            state.SkipWithError("write failed");
            break;
        }
        written += 512;
    }
    d->eos();
    d->close();
    delete d;
    state.counters["realtime_factor"] =
            benchmark::Counter(static_cast<double>(written) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WritePeriods)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
