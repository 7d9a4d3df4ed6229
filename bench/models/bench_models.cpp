// Cost of the touch-condition models: one invoke of each generated model through the runner,
// and what updateData adds to the frame loop, each also as a ratio to the 480 Hz frame period
// in parts per million ("frame_period_ppm").

#include "kinora.h"
#include "log_capture.h"
#include "temp_device_root.h"
#include "touch_tf_model.h"
#include "touch_tf_model_operation.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

constexpr int kRows = 18;
constexpr int kColumns = 40;
constexpr double kFramePeriodSeconds = 1.0 / 480.0;

// Times the benchmark loop itself and reports the time of one iteration against the period.
class PeriodRatio {
  public:
    PeriodRatio() : start_(std::chrono::steady_clock::now()) {}
    void report(benchmark::State& state) const {
        const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (state.iterations() > 0)
            state.counters["frame_period_ppm"] =
                    seconds / static_cast<double>(state.iterations()) / kFramePeriodSeconds * 1e6;
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

class BenchModel : public kinora::TouchTfModel {
  public:
    BenchModel(const char* path, int start, int end, int outputs)
        : TouchTfModel(path, "TouchTfModelBench", kColumns, kRows, start, end, outputs) {}
    ~BenchModel() override { stopWorker(); }
    void suspendStatusCallback(bool) override {}
    void kinoraCtrlCallback(kinora::SensorCtrl) override {}
    void fingerStatusCallback(kinora::FingerStatus) override {}
    void handle() override {}
};

void BM_ModelInvoke(benchmark::State& state, const char* path, int start, int end) {
    log_stderr_set_quiet(1);
    testsupport::TempDeviceRoot root;
    BenchModel model(path, start, end, 3 - (start == 2 ? 1 : 0));
    if (!model.isReady()) {
        state.SkipWithError("model not set up");
        return;
    }
    PeriodRatio ratio;
    for (auto _ : state) benchmark::DoNotOptimize(model.modelInvoke());
    ratio.report(state);
}
BENCHMARK_CAPTURE(BM_ModelInvoke, glove, "/odm/firmware/glove_model.tflite", 2, 2)->UseRealTime();
BENCHMARK_CAPTURE(BM_ModelInvoke, film, "/odm/firmware/film_model.tflite", 3, 4)->UseRealTime();
BENCHMARK_CAPTURE(BM_ModelInvoke, water, "/odm/firmware/water_check.tflite", -1, -1)->UseRealTime();

int ignoreStatus(int) {
    return 0;
}

// updateData in the middle of a long touch (no model takes the frame: one copy and the tests),
// and with the water check running (a snapshot and a wake-up of its worker every frame).
void BM_UpdateData(benchmark::State& state, bool waterCheck) {
    log_stderr_set_quiet(1);
    testsupport::TempDeviceRoot root;
    initKinora(kRows, kColumns, &ignoreStatus);
    kinora_log_set_level(0);
    std::vector<int> frame(kRows * kColumns, 30);
    updateFingerStatus(true);
    if (waterCheck) updateWaterSensorCtrl(1);
    for (int k = 0; k < 8; ++k) updateData(frame.data(), 1);
    PeriodRatio ratio;
    for (auto _ : state) {
        frame[0] = static_cast<int>(state.iterations());
        updateData(frame.data(), 1);
    }
    ratio.report(state);
    if (auto* owner = kinora::TouchTfModelOperation::touchTfModelOperation)
        for (kinora::TouchTfModel* m : owner->models) m->waitIdle(5000);
    kinora_log_set_level(4);
    kinora_deinit();
}
BENCHMARK_CAPTURE(BM_UpdateData, long_touch, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_UpdateData, water_check, true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
