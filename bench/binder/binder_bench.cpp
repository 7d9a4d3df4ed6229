// setModeValue round trip between two processes, median and 99th percentile, as a ratio to a raw
// Unix-socket ping-pong that moves the same number of bytes each way; and setModeValue's latency
// while hostile local clients are connected to the service.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeature.h>
#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <benchmark/benchmark.h>

#include "round_trip.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

using aidl::vendor::korvan::hw::touchfeature::BnTouchFeature;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeature;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeatureCallback;
using ndk::ScopedAStatus;

namespace {

// Bytes on the wire of one setModeValue: the request frame (16-byte frame header, 24-byte
// transaction header, token string of 4 + 44 bytes, three int32) and the reply frame (16-byte
// frame header, 8-byte reply header, status header and the int32 result).
constexpr size_t kRequestBytes = 16 + 24 + 48 + 12;
// The request comes to 100 bytes and the reply to 32. These sums size the raw ping-pong, so they
// have to follow any change to the wire format, or the printed ratio would compare unequal
// transfers.
constexpr size_t kReplyBytes = 16 + 8 + 4 + 4;
// Serves both as the fixed iteration count and as the reserve of the sample vectors, so no
// push_back reallocates during the run.
constexpr int kIterations = 20000;

// Only setModeValue produces a result; the other methods report success and leave their out
// parameters unwritten, so a benchmark that calls one of them has no value to check.
class EchoTouchFeature : public BnTouchFeature {
  public:
    // Returning the caller's value lets the client compare it with what it sent, which catches a
    // lost or mismatched reply.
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

// Built before main runs, so the forked server and the benchmarks share one name. connect_service
// also uses it as a path below the services directory.
const std::string kInstance = std::string(ITouchFeature::descriptor) + "/bench";
pid_t g_binder_server = -1;
pid_t g_raw_server = -1;
// The benchmark's end of the socket pair to the raw echo server, opened once in main and used by
// the ping-pong loop.
int g_raw_fd = -1;

// The descriptor limit of the service, as the touch feature service runs with.
constexpr rlim_t kServiceFds = 256;

// Runs in the forked child and leaves through _exit, so exit handlers and stdio buffers copied
// from the parent are not run or flushed a second time.
[[noreturn]] void serve_binder() {
    // Lowered before the service is registered, so client connections count against the limit from
    // the start.
    const rlimit fds{kServiceFds, kServiceFds};
    setrlimit(RLIMIT_NOFILE, &fds);
    ABinderProcess_setThreadPoolMaxThreadCount(1);
    auto service = ndk::SharedRefBase::make<EchoTouchFeature>();
    if (AServiceManager_addService(service->asBinder().get(), kInstance.c_str()) != EX_NONE)
        _exit(3);
    ABinderProcess_joinThreadPool();
    _exit(1);
}

using bench::io_all;
// Filled by the ping-pong benchmark and read by main afterwards; zeros mean that it was filtered
// out or failed.
bench::RoundTripFigures g_binder, g_raw;
// Negative until the hostile-client benchmark has stored its figures, which is how main knows
// whether to print them.
double g_hostile_p99_ms = -1, g_hostile_max_ms = -1;

// SpAIBinder takes over the reference that the lookup returns. Callers test the result for null
// before using it.
std::shared_ptr<ITouchFeature> get_feature() {
    return ITouchFeature::fromBinder(ndk::SpAIBinder(AServiceManager_getService(kInstance.c_str())));
}

// The binder round trip and the raw ping-pong alternate, so that both see the same load of a
// shared machine.
void BM_SetModeValueVsRawPingPong(benchmark::State& state) {
    std::shared_ptr<ITouchFeature> feature = get_feature();
    if (!feature) {
        state.SkipWithError("service not found");
        return;
    }
    std::vector<double> binder_us, raw_us;
    binder_us.reserve(kIterations);
    raw_us.reserve(kIterations);
    uint8_t req[kRequestBytes] = {};
    uint8_t rep[kReplyBytes];
    // Counts up with each call, so a reply left over from an earlier call would fail the r == i
    // check.
    int32_t i = 0;
    for (auto _ : state) {
        int32_t r = 0;
        ++i;
        const auto t0 = std::chrono::steady_clock::now();
        const bool binder_ok = feature->setModeValue(0, 1, i, &r).isOk() && r == i;
        // Ends the binder span and starts the raw one, so the two measurements are adjacent in
        // time.
        const auto t1 = std::chrono::steady_clock::now();
        const bool raw_ok = io_all(g_raw_fd, req, sizeof req, true) &&
                            io_all(g_raw_fd, rep, sizeof rep, false);
        const auto t2 = std::chrono::steady_clock::now();
        // Returning here leaves g_binder and g_raw at zero, and main then prints no ratio.
        if (!binder_ok || !raw_ok) {
            state.SkipWithError("round trip failed");
            return;
        }
        binder_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        raw_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    // Sorts the samples in place, so their call order is lost. With 20000 samples the median is
    // the one at index 10000 and p99 the one at index 19800.
    g_binder = bench::figures_of(binder_us);
    g_raw = bench::figures_of(raw_us);
    state.counters["binder_median_us"] = g_binder.median_us;
    state.counters["binder_p99_us"] = g_binder.p99_us;
    state.counters["raw_median_us"] = g_raw.median_us;
    state.counters["raw_p99_us"] = g_raw.p99_us;
}
// Real time is needed because much of a round trip is spent in the server process, which this
// process's CPU time leaves out.
BENCHMARK(BM_SetModeValueVsRawPingPong)->Iterations(kIterations)->UseRealTime();

// The service's own connection (not through this process's client side).
int connect_service(bool nonblocking) {
    // Finds the service's socket through its registration file: the text after the 9 characters of
    // "endpoint=" names a socket in the binder directory. If several lines match, the last one
    // wins.
    std::ifstream in(std::string(getenv("DEVICE_ROOT")) + "/dev/socket/binder/services/" +
                     kInstance);
    std::string line, endpoint;
    while (std::getline(in, line))
        if (line.rfind("endpoint=", 0) == 0) endpoint = line.substr(9);
    const std::string path = std::string(getenv("DEVICE_ROOT")) + "/dev/socket/binder/" + endpoint;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// setModeValue calls while hostile local clients are connected to the service: 30 that send
// requests and never read the replies, 30 that trickle a request a byte at a time, and idle
// connections beyond the service's descriptor limit.
void BM_SetModeValueUnderHostileClients(benchmark::State& state) {
    std::shared_ptr<ITouchFeature> feature = get_feature();
    if (!feature) {
        state.SkipWithError("service not found");
        return;
    }
    constexpr int kEach = 30;
    std::vector<int> hostile;
    // Non-readers: batches of two-way pings of no object until the service stops reading.
    std::vector<uint8_t> batch;
    // Builds 128 pings of 40 bytes, 5120 bytes per send. The 24 in the header is what follows the
    // 16 header bytes, and the code goes 8 bytes into that part.
    for (int k = 0; k < 128; ++k) {
        uint8_t ping[40] = {};
        const uint32_t h[4] = {0x4b564244, 1, 24, 0};
        const uint32_t code = 0x5f504e47;
        std::memcpy(ping, h, sizeof h);
        std::memcpy(ping + 24, &code, sizeof code);
        batch.insert(batch.end(), ping, ping + sizeof ping);
    }
    for (int i = 0; i < kEach; ++i) {
        const int fd = connect_service(true);
        if (fd < 0) continue;
        hostile.push_back(fd);
        // The socket is non-blocking, so once the service stops reading and the buffers fill, send
        // fails and the loop ends instead of hanging. The count is only an upper bound.
        for (int k = 0; k < 100000; ++k)
            if (send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) < 0) break;
    }
    // Tricklers: a frame header's bytes, one to each every 200 ms.
    std::vector<int> tricklers;
    for (int i = 0; i < kEach; ++i) tricklers.push_back(connect_service(true));
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const uint32_t h[4] = {0x4b564244, 1, 64, 0};
        const auto* bytes = reinterpret_cast<const uint8_t*>(h);
        // The index wraps after the 16 header bytes, so one pass over them takes about 3.2
        // seconds.
        for (size_t at = 0; !stop.load(); at = (at + 1) % sizeof h) {
            for (int fd : tricklers)
                if (fd >= 0) send(fd, bytes + at, 1, MSG_NOSIGNAL);
            // The 200 ms pause is cut into 10 ms slices so that the thread notices stop soon and
            // join does not wait for a whole pause.
            for (int k = 0; k < 20 && !stop.load(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Idle connections: more than the service has descriptors.
    for (int i = 0; i < static_cast<int>(kServiceFds) + 40; ++i) {
        // Tries 296 connections against a limit of 256. Those that succeed stay open in hostile
        // until the timing is over; failures are skipped.
        const int fd = connect_service(true);
        if (fd >= 0) hostile.push_back(fd);
    }
    // Gives the service time to take in the load before the first timed call.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<double> ms;
    int32_t i = 0;
    for (auto _ : state) {
        int32_t r = 0;
        ++i;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = feature->setModeValue(0, 1, i, &r).isOk() && r == i;
        // Recorded before the result is checked, so a failing call's latency still enters the
        // figures.
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                             .count());
        if (!ok) {
            state.SkipWithError("call failed");
            break;
        }
        // Outside the timed span. Over 400 calls it stretches the run to at least 2 seconds, so
        // the tricklers send about ten times meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The thread has to be joined before the descriptors are closed, or it could send on a closed
    // or reused one.
    stop = true;
    trickle.join();
    for (int fd : hostile) close(fd);
    for (int fd : tricklers)
        if (fd >= 0) close(fd);
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // With 400 samples this is index 396, so three sorted samples lie above it; the min keeps the
    // index within the vector.
    g_hostile_p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    g_hostile_max_ms = ms.back();
    state.counters["p99_ms"] = g_hostile_p99_ms;
    state.counters["max_ms"] = g_hostile_max_ms;
}
BENCHMARK(BM_SetModeValueUnderHostileClients)->Iterations(400)->UseRealTime();

}  // namespace

// Sets up the device root, starts both servers, runs the benchmarks, prints the ratios and cleans
// up. The environment is set before the forks so the children inherit it, and the forks come
// before the benchmark library starts.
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

    // Guards the divisions below when the ping-pong benchmark did not run or failed.
    if (g_raw.median_us > 0 && g_raw.p99_us > 0) {
        std::printf("setModeValue round trip: median %.1f us, p99 %.1f us\n", g_binder.median_us,
                    g_binder.p99_us);
        std::printf("raw Unix-socket ping-pong (%zu/%zu bytes): median %.1f us, p99 %.1f us\n",
                    kRequestBytes, kReplyBytes, g_raw.median_us, g_raw.p99_us);
        std::printf("ratio to the raw floor: median %.2f (goal <= 1.2), p99 %.2f (goal <= 1.5)\n",
                    g_binder.median_us / g_raw.median_us, g_binder.p99_us / g_raw.p99_us);
    }
    if (g_hostile_max_ms >= 0)
        std::printf("setModeValue among hostile clients: p99 %.2f ms, max %.2f ms; max to the "
                    "100 ms goal: %.2f (goal <= 1)\n",
                    g_hostile_p99_ms, g_hostile_max_ms, g_hostile_max_ms / 100.0);
    // The echo server stops only when every copy of this descriptor is closed. The binder server
    // was forked later and holds one too, so it has to be killed before the wait for the echo
    // server, which would otherwise never return.
    close(g_raw_fd);
    kill(g_binder_server, SIGKILL);
    waitpid(g_binder_server, nullptr, 0);
    waitpid(g_raw_server, nullptr, 0);
    // Removed last, when both servers have ended and no longer use the directory.
    std::filesystem::remove_all(root);
    return 0;
}
