// setModeValue round trip between two processes, median and 99th percentile, as a ratio to a raw
// Unix-socket ping-pong that moves the same number of bytes each way.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeature.h>
#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <benchmark/benchmark.h>

#include "round_trip.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using aidl::vendor::korvan::hw::touchfeature::BnTouchFeature;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeature;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeatureCallback;
using ndk::ScopedAStatus;

namespace {

// Bytes on the wire of one setModeValue: the request frame (16-byte frame header, 16-byte
// transaction header, token string of 4 + 44 bytes, three int32) and the reply frame (16-byte
// frame header, 8-byte reply header, status header and the int32 result).
constexpr size_t kRequestBytes = 16 + 16 + 48 + 12;
constexpr size_t kReplyBytes = 16 + 8 + 4 + 4;
constexpr int kIterations = 20000;

class EchoTouchFeature : public BnTouchFeature {
  public:
    ScopedAStatus setModeValue(int32_t, int32_t, int32_t value, int32_t* r) override {
        *r = value;
        return ScopedAStatus::ok();
    }
    ScopedAStatus getModeCurValue(int32_t, int32_t, int32_t*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus getModeDefaultValue(int32_t, int32_t, int32_t*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus getModeMaxValue(int32_t, int32_t, int32_t*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus getModeMinValue(int32_t, int32_t, int32_t*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus getModeValue(int32_t, int32_t, std::vector<int32_t>*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus getTouchEvent(std::string*) override { return ScopedAStatus::ok(); }
    ScopedAStatus modeReset(int32_t, int32_t, int32_t*) override { return ScopedAStatus::ok(); }
    ScopedAStatus setModeLongValue(int32_t, int32_t, int32_t, const std::vector<int32_t>&,
                                   int32_t*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus getModeCurValueString(int32_t, int32_t, std::string*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus getModeWhiteList(int32_t, const std::vector<int32_t>&, std::string*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus registerCallback(int32_t, const std::shared_ptr<ITouchFeatureCallback>&,
                                   const std::string&, int32_t*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus unregisterCallback(int32_t, const std::shared_ptr<ITouchFeatureCallback>&,
                                     const std::string&, int32_t*) override {
        return ScopedAStatus::ok();
    }
};

const std::string kInstance = std::string(ITouchFeature::descriptor) + "/bench";
pid_t g_binder_server = -1;
pid_t g_raw_server = -1;
int g_raw_fd = -1;

[[noreturn]] void serve_binder() {
    ABinderProcess_setThreadPoolMaxThreadCount(1);
    auto service = ndk::SharedRefBase::make<EchoTouchFeature>();
    if (AServiceManager_addService(service->asBinder().get(), kInstance.c_str()) != EX_NONE)
        _exit(3);
    ABinderProcess_joinThreadPool();
    _exit(1);
}

using bench::io_all;
bench::RoundTripFigures g_binder, g_raw;

void BM_SetModeValueRoundTrip(benchmark::State& state) {
    std::shared_ptr<ITouchFeature> feature = ITouchFeature::fromBinder(
            ndk::SpAIBinder(AServiceManager_getService(kInstance.c_str())));
    if (!feature) {
        state.SkipWithError("service not found");
        return;
    }
    int32_t i = 0;
    bench::measure_round_trips(
            state,
            [&] {
                int32_t r = 0;
                ++i;
                return feature->setModeValue(0, 1, i, &r).isOk() && r == i;
            },
            &g_binder);
}
BENCHMARK(BM_SetModeValueRoundTrip)->Iterations(kIterations)->UseRealTime();

void BM_RawSocketPingPong(benchmark::State& state) {
    uint8_t req[kRequestBytes] = {};
    uint8_t rep[kReplyBytes];
    bench::measure_round_trips(
            state,
            [&] {
                return io_all(g_raw_fd, req, sizeof req, true) &&
                       io_all(g_raw_fd, rep, sizeof rep, false);
            },
            &g_raw);
}
BENCHMARK(BM_RawSocketPingPong)->Iterations(kIterations)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    char root[] = "/tmp/kv-binder-bench-XXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    setenv("DEVICE_ROOT", root, 1);
    setenv("KV_LOG_QUIET", "1", 1);

    g_raw_fd = bench::start_raw_echo(kRequestBytes, kReplyBytes, &g_raw_server);
    if (g_raw_fd < 0) return 1;
    g_binder_server = fork();
    if (g_binder_server == 0) serve_binder();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_raw.median_us > 0 && g_raw.p99_us > 0) {
        std::printf("setModeValue round trip: median %.1f us, p99 %.1f us\n", g_binder.median_us,
                    g_binder.p99_us);
        std::printf("raw Unix-socket ping-pong (%zu/%zu bytes): median %.1f us, p99 %.1f us\n",
                    kRequestBytes, kReplyBytes, g_raw.median_us, g_raw.p99_us);
        std::printf("ratio to the raw floor: median %.2f, p99 %.2f\n",
                    g_binder.median_us / g_raw.median_us, g_binder.p99_us / g_raw.p99_us);
    }
    close(g_raw_fd);
    kill(g_binder_server, SIGKILL);
    waitpid(g_binder_server, nullptr, 0);
    waitpid(g_raw_server, nullptr, 0);
    std::filesystem::remove_all(root);
    return 0;
}
