// The dump tools on a 1000-frame dump of the 18 x 40 panel with a finger swiping across it:
// palpo raw converting raw.dat and diff.dat to CSV (records/s, MB/s), and palpo test_read
// replaying raw.dat to the end through the algorithm into a simulated touch screen, with the pause
// between frames off. Each shows its frames per second as a multiple of the 480 Hz live rate
// (x_live_480Hz: 1 keeps up exactly).
#include "alg_bench.h"
#include "frame_period.h"

#include "dump_replay.h"
#include "thp_tools.h"

#include "frame_data.h"
#include "input_report.h"
#include "thp_alg.h"
#include "thp_daemon.h"
#include "thp_dump.h"
#include "thp_log.h"
#include "thp_param.h"

#include "temp_device_root.h"
#include "touchsim/frame_stream.h"
#include "touchsim/input_device.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 1000;

// The dump, written once, and the simulated touch screen the replay writes to.
struct Dump {
    // Prepares everything in the order the steps depend on: environment and folders, then the
    // touch screen, the algorithm, the recorded frames, the saved files and last the tools'
    // standard input. A failure to allocate, save or reopen aborts the program, as there would be
    // no dump to measure.
    Dump() : root(false) {
        setenv("KV_LOG_QUIET", "1", 1);
        setenv(REPLAY_PAUSE_ENV, "0", 1);
        thp_dae_log_set_level(3);
        thp_hal_log_set_level(3);
        std::filesystem::create_directories(root.host("/data/vendor/touch"));
        std::filesystem::create_directories(root.host("/dev/input"));
        screen->attach("/dev/input/event0");
        const touchsim::PanelGeometry g;
        bench::start_algorithm(g, param, hw);
        // Rows become rx and columns tx; this has to precede the copy into the daemon's own block
        // on the next line.
        hw.info.rx_num = static_cast<uint16_t>(g.rows);
        hw.info.tx_num = static_cast<uint16_t>(g.columns);
        *thp_daemon_hw_info() = hw;
        thp_dump_param_reset(&param);
        if (thp_history_alloc(kFrames) != 0) std::abort();
        touchsim::FrameStream stream;
        std::vector<int32_t> raw(static_cast<size_t>(g.nodes())),
                self(static_cast<size_t>(g.self_lines())),
                self1(static_cast<size_t>(g.self_lines()), 0);
        FRAME_DATA frame;
        std::memset(static_cast<void*>(&frame), 0, sizeof frame);
        // The frame points into these vectors, so the loop below refills them in place. Resizing
        // one would leave the frame with a dangling pointer.
        frame.raw_data = raw.data();
        frame.self_data0 = self.data();
        frame.self_data1 = self1.data();
        alg_attach_frame_info(&param, &frame);
        for (int f = 0; f < kFrames; ++f) {
            // Down for 200 frames in every 250, moving across the panel.
            std::vector<touchsim::Touch> touches;
            // At f % 250 = 0 the finger is at (200, 400), at 199 it is at (1195, 2788), and for
            // the next 50 frames it is lifted. The 1000 frames thus hold four swipes.
            if (f % 250 < 200)
                touches.push_back({touchsim::TouchKind::Finger, 200.0f + 5.0f * (f % 250),
                                   400.0f + 12.0f * (f % 250)});
            const touchsim::FrameFields fields = stream.next_fields(touches);
            std::copy(fields.raw.begin(), fields.raw.end(), raw.begin());
            std::copy(fields.self.begin(), fields.self.end(), self.begin());
            frame.time = static_cast<int64_t>(fields.time_ns);
            frame.frame_cnt = f + 1;
            frame.ic_cnt = static_cast<uint16_t>(f + 2);
            // The points are computed before the frame is recorded because the record takes the
            // report along with the raw frame.
            point_report* report = alg_compute_points(&frame);
            thp_history_record_frame(&hw, &param, &frame, report);
        }
        if (thp_history_save_files(&hw, kFrames, "/data/vendor/touch/raw.dat",
                                   "/data/vendor/touch/diff.dat") != 0)
            std::abort();
        thp_history_free();
        folder = root.host("/data/vendor/touch");
        // The size of both files together, which is what one conversion reads and what the
        // throughput figure is based on.
        bytes = static_cast<int64_t>(std::filesystem::file_size(folder + "/raw.dat") +
                                     std::filesystem::file_size(folder + "/diff.dat"));
        // The temporary stream closes at the end of this statement, so the line is on file before
        // freopen makes that file the standard input.
        std::ofstream(root.host("/commands")) << "-1\n";
        if (std::freopen(root.host("/commands").c_str(), "r", stdin) == nullptr) std::abort();
    }
    // Declared ahead of the screen, so it is constructed first; the constructor body relies on
    // both.
    testsupport::TempDeviceRoot root;
    std::shared_ptr<touchsim::InputDevice> screen =
            touchsim::InputDevice::create(touchsim::InputDeviceConfig::touchscreen());
    touch_param param;
    hw_project_info hw;
    std::string folder;
    int64_t bytes = 0;
};

// Built on the first call and never deleted, so both benchmarks share one dump. They call this
// ahead of their loops, which keeps the set-up out of the timing.
Dump& dump() {
    static Dump* d = new Dump();
    return *d;
}

// The tools print to standard output: to nowhere while one runs.
class Quiet {
  public:
    // Flushing first sends text already buffered to the real output rather than to /dev/null. The
    // extra descriptor can be closed at once, as standard output holds its own duplicate.
    Quiet() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    // The tool's buffered text must be flushed while standard output still leads to /dev/null;
    // after the dup2 it would appear among the benchmark results.
    ~Quiet() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

  private:
    int saved_ = -1;
};

// Calls a tool's main function as a shell would, with two arguments and a closing null pointer.
// Taking the strings by value gives the tool writable buffers that live until it returns.
int run(int (*tool)(int, char**), std::string word, std::string path) {
    char* argv[] = {word.data(), path.data(), nullptr};
    Quiet quiet;
    return tool(2, argv);
}

// Frames per second over the timed loop, as a multiple of the 480 Hz live rate.
class LiveRate {
  public:
    LiveRate() : start_(std::chrono::steady_clock::now()) {}
    // Ten iterations in 5 s are 10 * 1000 / 5 = 2000 frames per second, a multiple of about 4.17.
    // The clock runs from construction to this call, so create the object right before the loop
    // and ask right after it.
    benchmark::Counter multiple(const benchmark::State& state) const {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
        return benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / took.count() /
                                  480.0);
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

void BM_ConvertDump1000(benchmark::State& state) {
    Dump& d = dump();
    const LiveRate rate;
    for (auto _ : state)
        if (run(raw_main, "raw", d.folder) != 0) state.SkipWithError("conversion failed");
    state.counters["x_live_480Hz"] = rate.multiple(state);
    state.SetBytesProcessed(state.iterations() * d.bytes);
    // Twice kFrames, because raw.dat and diff.dat are both converted. The flag makes the library
    // multiply by the iterations and divide by the time.
    state.counters["records_per_s"] =
            benchmark::Counter(2 * kFrames, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConvertDump1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayDump1000(benchmark::State& state) {
    Dump& d = dump();
    const LiveRate rate;
    for (auto _ : state) {
        // The previous pass may have read the input to its end; rewinding lets the tool find the
        // line again and also clears the end-of-file state.
        std::rewind(stdin);
        // Drops the algorithm left by the dump's recording or the previous pass, so that a replay
        // does not continue from its state.
        algtest::drop_algorithm();
        if (run(read_dump_main, "test_read", d.folder + "/raw.dat") != 0)
            state.SkipWithError("replay failed");
        state.PauseTiming();
        input_report_reset();
        // Taking the events both proves that this pass produced touches and empties the screen, so
        // that a later pass cannot succeed on old events.
        if (d.screen->take_written().empty()) state.SkipWithError("no touches replayed");
        state.ResumeTiming();
    }
    state.counters["x_live_480Hz"] = rate.multiple(state);
    state.counters["frames_per_s"] =
            benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReplayDump1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
