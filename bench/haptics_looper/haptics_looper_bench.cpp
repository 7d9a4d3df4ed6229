// The looper's scheduling overhead: one HE post (parsing, use time, the scheduling rule) and
// the interrupt-protection stop that clears it, per item. The figure is the overhead as a
// fraction of one millisecond, the time unit of every schedule.
#include "haptics_setup.h"
#include "zel_vibra_looper.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_PostAndStop(benchmark::State& state) {
    bench::HapticsSetup& s = bench::haptics_setup();
    if (!s.ok) {
        state.SkipWithError("zel_vibra_init failed");
        return;
    }
    // Header 1 and one 17-int transient. The stop finds the driver idle, so it only cancels the
    // item (no driver call); the controller thread frees it.
    zel_vibra_looper_start();
    const std::vector<int> post = {1, 0x1001, 0, 100, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(zel_vibra_looper_post(post.data(), 18, 20, 3, 255, 0));
        benchmark::DoNotOptimize(zel_vibra_looper_stopPerformHe());
    }
    state.counters["per_item_of_1ms"] =
            benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PostAndStop);

}  // namespace

BENCHMARK_MAIN();
