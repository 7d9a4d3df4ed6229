// The frame period of the fastest report rate (480 Hz, 2083 us) that the benchmarks measure
// against.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

constexpr double kFramePeriodSeconds = 1.0 / 480.0;
constexpr double kFramePeriodUs = 1e6 / 480.0;

// Counter showing the time per iteration in percent of the frame period.
inline benchmark::Counter period_fraction() {
    return benchmark::Counter(
            kFramePeriodSeconds / 100.0,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace bench
