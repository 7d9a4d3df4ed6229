// setModeValue round trip between two processes, median and 99th percentile, as a ratio to a raw
// Unix-socket ping-pong that moves the same number of bytes each way.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeature.h>
#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <benchmark/benchmark.h>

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

bool io_all(int fd, void* buf, size_t n, bool write_side) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t k = write_side ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

[[noreturn]] void serve_raw(int fd) {
    uint8_t req[kRequestBytes];
    uint8_t rep[kReplyBytes] = {};
    while (io_all(fd, req, sizeof req, false)) {
        std::memcpy(rep, req, sizeof rep);
        if (!io_all(fd, rep, sizeof rep, true)) break;
    }
    _exit(0);
}

struct Figures {
    double median_us = 0;
    double p99_us = 0;
};
Figures g_binder, g_raw;

Figures figures_of(std::vector<double>& samples) {
    Figures f;
    if (samples.empty()) return f;
    std::sort(samples.begin(), samples.end());
    f.median_us = samples[samples.size() / 2];
    f.p99_us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return f;
}

template <typename RoundTrip>
void measure(benchmark::State& state, RoundTrip round_trip, Figures* out) {
    std::vector<double> samples;
    samples.reserve(kIterations);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!round_trip()) {
            state.SkipWithError("round trip failed");
            break;
        }
        auto t1 = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    *out = figures_of(samples);
    state.counters["median_us"] = out->median_us;
    state.counters["p99_us"] = out->p99_us;
}

void BM_SetModeValueRoundTrip(benchmark::State& state) {
    std::shared_ptr<ITouchFeature> feature = ITouchFeature::fromBinder(
            ndk::SpAIBinder(AServiceManager_getService(kInstance.c_str())));
    if (!feature) {
        state.SkipWithError("service not found");
        return;
    }
    int32_t i = 0;
    measure(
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
    measure(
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

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
    g_raw_server = fork();
    if (g_raw_server == 0) {
        close(sv[0]);
        serve_raw(sv[1]);
    }
    close(sv[1]);
    g_raw_fd = sv[0];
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
