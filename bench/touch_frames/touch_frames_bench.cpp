// Frame handling cost against the 480 Hz frame period (2083 us): checksum, copy and decode of one
// frame per layout, and the frame-ready to frame-popped latency through the frame ring.
#include "frame_period.h"

#include "frame_data.h"
#include "frame_ring.h"
#include "thp_log.h"
#include "thp_param.h"
#include "touch_hal.h"

#include "temp_device_root.h"
#include "touchsim/frame_layouts.h"
#include "touchsim/frame_stream.h"
#include "touchsim/touch_driver.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Zero-filling first means that whatever is not set below reads as zero. Rows, columns and pages
// must fit 8 bits, the node count 16. For 18 x 40 the result is 720 nodes and 18 + 40 = 58 self
// lines.
hw_project_info panel(int rows, int columns, int pages) {
    hw_project_info info;
    std::memset(&info, 0, sizeof info);
    info.info.frame_data_page_size = static_cast<uint8_t>(pages);
    info.hw.hal_row_num = static_cast<uint8_t>(rows);
    info.hw.hal_col_num = static_cast<uint8_t>(columns);
    info.hw.hal_node_num = static_cast<uint16_t>(rows * columns);
    info.hw.hal_snode_num = static_cast<uint16_t>(rows + columns);
    return info;
}

void quiet_logs() {
    thp_hal_log_set_level(3);
    thp_dae_log_set_level(3);
}

// args: layout (0 A, 1 B, 2 C), rows, columns
void BM_CheckCopyDecode(benchmark::State& state) {
    quiet_logs();
    const int type = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1)), cols = static_cast<int>(state.range(2));
    // 18 x 40 = 720 nodes gets one page, 50 x 50 = 2500 gets two; the buffer below is then 4096 or
    // 8192 bytes.
    hw_project_info info = panel(rows, cols, rows * cols > 1000 ? 2 : 1);
    // This number and the layout handed to encode_frame below must mean the same format, since
    // decode_frame_data reads what encode_frame wrote.
    frame_data_ops_select(type);
    tp_frame* slots[1] = {};
    if (init_frame_data_memory(slots, &info, 1) != 0) {
        state.SkipWithError("init failed");
        return;
    }
    touchsim::FrameFields f;
    f.raw.assign(static_cast<size_t>(rows * cols), 0);
    // The largest value, 2499 * 7 = 17493 on the 50 x 50 panel, still fits 16 bits, so the ramp
    // does not wrap.
    for (size_t i = 0; i < f.raw.size(); ++i) f.raw[i] = static_cast<int16_t>(i * 7);
    f.self.assign(static_cast<size_t>(rows + cols), 5);
    const auto layout = type == 0   ? touchsim::FrameLayout::A
                        : type == 1 ? touchsim::FrameLayout::B
                                    : touchsim::FrameLayout::C;
    // Plays the part of the driver's mapping: whole pages, zero behind the frame's end. The memcpy
    // has no bound of its own, so the encoded frame must fit the pages chosen above.
    std::vector<uint8_t> buffer(info.info.frame_data_page_size * 4096u, 0);
    auto frame = touchsim::encode_frame(layout, f);
    std::memcpy(buffer.data(), frame.data(), frame.size());
    static FRAME_DATA out;
    for (auto _ : state) {
        // Decoding runs only if the copy succeeded. After a refusal the break still leads through
        // the release of the slot below.
        if (copy_frame_data_from_mmap(slots[0], buffer.data()) != 0 ||
            decode_frame_data(slots[0], &out, &info) != 0) {
            state.SkipWithError("frame refused");
            break;
        }
        benchmark::DoNotOptimize(out.raw_data[0]);
    }
    state.counters["pct_of_2083us"] = bench::period_fraction();
    release_frame_data_memory(slots, 1);
}
BENCHMARK(BM_CheckCopyDecode)
        ->ArgNames({"layout", "rows", "cols"})
        ->Args({0, 18, 40})
        ->Args({1, 18, 40})
        ->Args({2, 18, 40})
        ->Args({0, 50, 50})
        ->Args({1, 50, 50})
        ->Args({2, 50, 50});

// A frame pushed into the simulated driver until the frame loop has popped it from the ring.
void BM_ReadyToPopped(benchmark::State& state) {
    quiet_logs();
    testsupport::TempDeviceRoot root(false);
    auto driver = touchsim::TouchDriver::create();
    driver->install();
    // Static storage keeps this block in place after the function returns, when the reader thread
    // is still running.
    static hw_project_info info;
    if (hal_open(&info) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    // Set after hal_open, which receives the same block, and before hal_frame_init takes its
    // sizes. The four values must agree: 18 * 40 = 720 and 18 + 40 = 58.
    info.hw.hal_row_num = 18;
    info.hw.hal_col_num = 40;
    info.hw.hal_node_num = 720;
    info.hw.hal_snode_num = 58;
    frame_data_ops_select(2);
    if (hal_frame_init(&info) != 0) {
        state.SkipWithError("frame ring failed");
        return;
    }
    touchsim::FrameStream stream;
    // Encoded once ahead of the loop, so the time shown covers the push and the fetch but not the
    // building of the frame.
    const auto frame = stream.next_frame({});
    for (auto _ : state) {
        driver->push_frame(frame);
        benchmark::DoNotOptimize(hal_frame_fetch());
    }
    state.counters["pct_of_2083us"] = bench::period_fraction();
    // The reader thread stays on the node; the process ends after the benchmarks.
}
// Wall-clock time is needed because the frame passes through another thread, whose work and
// wake-up this thread's CPU time would miss.
BENCHMARK(BM_ReadyToPopped)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
