// The continuous dump writer and the frame history recorder, once per frame of the 18 x 40 panel
// (time per frame as a share of the 480 Hz frame period, and MB/s written to a temporary folder),
// and the history writer for 1000 frames.
#include "frame_period.h"
#include "panel_fixture.h"

#include "frame_data.h"
#include "temp_device_root.h"
#include "thp_alg.h"
#include "thp_daemon.h"
#include "thp_dump.h"
#include "thp_log.h"
#include "thp_param.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Times the handling of one synthetic frame's raw and difference records: written straight to the
// dump files, recorded into the history, and saved from the history to two files. The benchmarks
// share one Setup, so its frame counter and parameters carry over from one to the next. They share
// the history too: the recording benchmark leaves it allocated, and the saving one reuses it if
// its capacity fits and frees it at the end.
constexpr int kRows = 18;
constexpr int kColumns = 40;

struct Setup {
    // The root is declared first, so it exists before the directories are created under it.
    Setup() : root(false) {
        setenv("KV_LOG_QUIET", "1", 1);
        thp_dae_log_set_level(3);
        thp_alg_log_set_level(3);
        std::filesystem::create_directories(root.host("/data/vendor/touch"));
        hw = make_panel(kRows, kColumns);
        *thp_daemon_hw_info() = hw;
        alg_init(&hw);
        std::memset(static_cast<void*>(&param), 0, sizeof param);
        alg_pass_param(&param);
        // Has to come after the memset of param, which would wipe whatever this sets.
        thp_dump_param_reset(&param);
        std::memset(static_cast<void*>(&frame), 0, sizeof frame);
        std::memset(static_cast<void*>(&key), 0, sizeof key);
        std::memset(static_cast<void*>(&report), 0, sizeof report);
        raw.assign(kRows * kColumns, 1000);
        self0.assign(kRows + kColumns, 200);
        self1.assign(kRows + kColumns, 300);
        // The frame borrows these buffers: 720 raw nodes and 58 self values (18 + 40) in each self
        // array. Resizing a vector later could leave the frame with a dangling pointer.
        frame.raw_data = raw.data();
        frame.self_data0 = self0.data();
        frame.self_data1 = self1.data();
        frame.key_debug_infor = &key;
        frame.time = 1700000000LL * 1000000000LL;
    }
    testsupport::TempDeviceRoot root;
    hw_project_info hw;
    touch_param param;
    FRAME_DATA frame;
    tp_key_debug_infor key;
    point_report report;
    std::vector<int32_t> raw, self0, self1;
};

Setup& setup() {
    // Never deleted, because the algorithm was given pointers to hw and param inside it. The
    // destructors of its members, root included, therefore do not run.
    static Setup* s = new Setup();
    return *s;
}

void BM_DumpWriterPerFrame(benchmark::State& state) {
    Setup& s = setup();
    s.param.mode_1076_value = 1;
    // Payload of one frame, one raw plus one difference record; no header is counted here.
    const long bytes = thp_dump_raw_record_size(kRows, kColumns) +
                       thp_dump_diff_record_size(kRows, kColumns);
    for (auto _ : state) {
        ++s.frame.frame_cnt;
        benchmark::DoNotOptimize(thp_save_dump_frame(&s.hw, &s.param, &s.frame, &s.report));
    }
    // The extra call lets the writer see the cleared value before its files are removed. It falls
    // outside the timed loop, and remove does not throw if a file is absent.
    s.param.mode_1076_value = 0;
    thp_save_dump_frame(&s.hw, &s.param, &s.frame, &s.report);
    std::filesystem::remove(s.root.host("/data/vendor/touch/raw.dat"));
    std::filesystem::remove(s.root.host("/data/vendor/touch/diff.dat"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["pct_of_2083us"] = bench::period_fraction();
}
// About 130 MB in all, a tenth of the size limit.
BENCHMARK(BM_DumpWriterPerFrame)->Iterations(10000)->UseRealTime();

void BM_HistoryRecordPerFrame(benchmark::State& state) {
    Setup& s = setup();
    if (thp_history_alloc(THP_BREAKLINE_FRAMES) != 0) {
        state.SkipWithError("no memory for the history");
        return;
    }
    // The library picks the iteration count, which can go well beyond the THP_BREAKLINE_FRAMES
    // capacity, so the recorder has to accept more frames than it was allocated for.
    for (auto _ : state) {
        ++s.frame.frame_cnt;
        thp_history_record_frame(&s.hw, &s.param, &s.frame, &s.report);
    }
    state.counters["pct_of_2083us"] = bench::period_fraction();
}
BENCHMARK(BM_HistoryRecordPerFrame);

void BM_HistorySave1000(benchmark::State& state) {
    Setup& s = setup();
    // A history of the right capacity is reused and the allocation skipped; run on its own, this
    // benchmark allocates one itself.
    if (thp_history_capacity() != THP_BREAKLINE_FRAMES &&
        thp_history_alloc(THP_BREAKLINE_FRAMES) != 0) {
        state.SkipWithError("no memory for the history");
        return;
    }
    // Fills the history before timing starts. The frame counter is not advanced, so the same frame
    // is recorded each time.
    for (int n = 0; n < THP_BREAKLINE_FRAMES; ++n)
        thp_history_record_frame(&s.hw, &s.param, &s.frame, &s.report);
    for (auto _ : state)
        benchmark::DoNotOptimize(thp_history_save_files(&s.hw, THP_BREAKLINE_FRAMES,
                                                        "/data/vendor/touch/bench_raw.dat",
                                                        "/data/vendor/touch/bench_diff.dat"));
    // Bytes per save, not per frame, because each iteration writes the whole history again.
    const long bytes = thp_dump_header_size(kRows, kColumns, 0, 0) +
                       THP_BREAKLINE_FRAMES * (thp_dump_raw_record_size(kRows, kColumns) +
                                               thp_dump_diff_record_size(kRows, kColumns));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    thp_history_free();
}
// Wall time is used so that waiting on file output counts in the throughput, which CPU time would
// miss.
BENCHMARK(BM_HistorySave1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
