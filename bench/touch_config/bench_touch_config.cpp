// Parse and load time of the full sample configuration (720-entry mapping arrays), against a
// limit of one millisecond per load.
#include <benchmark/benchmark.h>
#include <log_capture.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "config_text.h"
#include "temp_device_root.h"
#include "thp_log.h"
#include "thp_param_loader.h"

// Measures how long the sample configuration takes to decode from memory and to load through
// hal_get_param_from_h, with 1 or less in ratio_to_1ms meaning the limit is met. Each benchmark
// builds a temporary device root, then a scoped timer publishes the ratio when the function
// returns. The empty function here makes a call to it from linked code do nothing.
extern "C" void frame_data_ops_select(int) {}

namespace {

constexpr double kLimitSeconds = 1e-3;
constexpr const char* kSampleName = "korvan_touch_18x40.cfg";

// Wall time per iteration divided by the limit.
class RatioToLimit {
  public:
    // Starts the clock at construction, so the object must be declared after the set-up and just
    // before the loop.
    explicit RatioToLimit(benchmark::State& state)
        : state_(state), start_(std::chrono::steady_clock::now()) {}
    // Runs when the benchmark function returns: 0.5 s over 1000 iterations is 0.5 ms each, a ratio
    // of 0.5. Without iterations the counter is left out, which avoids dividing by zero.
    ~RatioToLimit() {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        if (state_.iterations() > 0)
            state_.counters["ratio_to_1ms"] =
                    elapsed.count() / static_cast<double>(state_.iterations()) / kLimitSeconds;
    }

  private:
    benchmark::State& state_;
    std::chrono::steady_clock::time_point start_;
};

void BM_ParseSample(benchmark::State& state) {
    testsupport::TempDeviceRoot root;
    std::ifstream in(root.host(std::string("/odm/firmware/") + kSampleName));
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    if (s.empty()) state.SkipWithError("sample configuration missing from the build's device root");
    RatioToLimit ratio(state);
    for (auto _ : state) {
        config_node* tree = decode_config_text(s.data(), s.size());
        benchmark::DoNotOptimize(tree);
        // Freed inside the timed loop, so the figure covers both building and releasing the tree.
        free_config_tree(tree);
    }
}
BENCHMARK(BM_ParseSample)->Unit(benchmark::kMicrosecond);

void BM_LoadSample(benchmark::State& state) {
    testsupport::TempDeviceRoot root;
    static touch_param param;
    static hw_project_info hw;
    RatioToLimit ratio(state);
    for (auto _ : state) {
        // Clears hw_info_valid from the previous load and zeroes the name buffer, which supplies
        // the terminator that the memcpy below leaves out.
        hw = hw_project_info{};
        hw.info.x_resolution = 1440;
        hw.info.y_resolution = 3200;
        hw.info.rx_num = 18;
        hw.info.tx_num = 40;
        hw.info.super_resolution_factor = 10;
        std::memcpy(hw.info.config_file_name, kSampleName, std::strlen(kSampleName));
        hal_get_param_from_h(&param, &hw);
        benchmark::DoNotOptimize(hw.hw_info_valid);
    }
    // Judges the last load only, since every iteration resets hw.
    if (hw.hw_info_valid != 1) state.SkipWithError("sample configuration did not load");
}
BENCHMARK(BM_LoadSample)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // As in the daemon: the HAL logger at level 3 while the configuration loads.
    thp_hal_log_set_level(3);
    log_stderr_set_quiet(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
