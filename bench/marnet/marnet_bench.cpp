// setModeValue(0, 0, 1) (game mode) from a client process through marnet, answered by the touch
// daemon hosted in marnet, against the same call exchanged with the touch driver (marnet without
// the daemon library), and against a raw Unix-socket ping-pong of the binder call's sizes. Each
// marnet runs on its own device root with touchsim serving the panel.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeatureCallback.h>
#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>

#include <android/binder_manager.h>

#include <benchmark/benchmark.h>

#include "child_process.h"
#include "forged_callback.h"
#include "full_backlog.h"
#include "round_trip.h"
#include "temp_device_root.h"

#include <device_root.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using aidl::vendor::korvan::hw::touchfeature::BnTouchFeatureCallback;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeature;

namespace {

// Bytes of one setModeValue on the wire, request and reply (as in the binder benchmark).
constexpr size_t kRequestBytes = 16 + 24 + 48 + 12;
// The sums are 100 bytes for the request and 32 for the reply. main starts the echo process with
// these two sizes and BM_RawSocketPingPong writes and reads exactly as much, so both sides have to
// keep using the same constants.
constexpr size_t kReplyBytes = 16 + 8 + 4 + 4;
// A fixed count gives the three round-trip benchmarks equally many samples: with 5000, the p99
// figure rests on about the 50 slowest calls.
constexpr int kIterations = 5000;

// touchsim and marnet on a device root of their own.
class Phone {
  public:
    // Start-up runs in dependency order: prepare the root, start touchsim, wait for its device
    // node, start marnet, then poll for the service. A wait that runs out does not stop
    // construction, so feature_ may still be null afterwards and users of feature() have to check
    // it.
    explicit Phone(bool with_daemon) {
        // Has to precede the start of marnet_ below, which is to come up without the library.
        if (!with_daemon) std::filesystem::remove(root_.host("/odm/lib64/libpalpo.so"));
        const std::vector<std::string> env = {"DEVICE_ROOT=" + root_.path(), "KV_NO_SCHED_FIFO=1",
                                              "KV_LOG_QUIET=1"};
        sim_.start({testsupport::build_path("sim/touch/touchsim"), "--root", root_.path(), "--rate",
                    "120", "--loop", "--gesture", "tap"},
                   env);
        // marnet is started only after the simulated touch node exists in this root, so that it
        // does not come up before its panel.
        testsupport::wait_until(
                [&] {
                    struct stat st;
                    return ::stat(root_.host("/dev/korvan-touch").c_str(), &st) == 0;
                },
                10000);
        marnet_.start(
                {testsupport::build_path("touch/touchfeature_v2/touchfeature/default/marnet")},
                env);
        const std::string name = std::string(ITouchFeature::descriptor) + "/default";
        testsupport::wait_until(
                [&] {
                    // Set in this process as well, because the lookup happens here and not in the
                    // children. The variable is process-wide and keeps the root of the Phone built
                    // last.
                    setenv("DEVICE_ROOT", root_.path().c_str(), 1);
                    // checkService returns at once, with null while the service is not registered,
                    // so the poll simply tries again. SpAIBinder takes over the reference it is
                    // given.
                    feature_ = ITouchFeature::fromBinder(
                            ndk::SpAIBinder(AServiceManager_checkService(name.c_str())));
                    return feature_ != nullptr;
                },
                10000);
        // The hosted daemon answers feature 1040 with its own text once its start-up is done.
        if (with_daemon && feature_)
            testsupport::wait_until(
                    [&] {
                        // The call's status is not looked at; the exact text alone ends the wait.
                        // Without this wait the first measured calls could fall into the daemon's
                        // start-up.
                        std::string text;
                        feature_->getModeCurValueString(0, 1040, &text);
                        return text == "begin1 1040 18 end1";
                    },
                    10000);
    }
    // Stops in the reverse of the start order, so marnet does not lose its panel while still
    // running. Each child gets SIGTERM and is then waited for before the next step.
    ~Phone() {
        marnet_.signal(SIGTERM);
        marnet_.wait(5000);
        sim_.signal(SIGTERM);
        sim_.wait(5000);
    }
    const std::shared_ptr<ITouchFeature>& feature() const { return feature_; }

  private:
    // Declared first and therefore destroyed last, after both children's objects and the service
    // reference.
    testsupport::TempDeviceRoot root_;
    testsupport::ChildProcess sim_;
    testsupport::ChildProcess marnet_;
    std::shared_ptr<ITouchFeature> feature_;
};

Phone* g_hosted = nullptr;
Phone* g_driver = nullptr;
int g_raw_fd = -1;
// Filled by the round-trip benchmarks and read by main once all runs are over.
bench::RoundTripFigures g_hosted_figures, g_driver_figures, g_raw_figures;

void set_game_mode(benchmark::State& state, Phone* phone, bench::RoundTripFigures* out) {
    if (phone == nullptr || !phone->feature()) {
        state.SkipWithError("marnet not reached");
        return;
    }
    bench::measure_round_trips(
            state,
            [&] {
                // Starts at -1 so that a reply which leaves the result unset counts as a failed
                // round trip; only a good status together with 0 passes.
                int32_t r = -1;
                return phone->feature()->setModeValue(0, 0, 1, &r).isOk() && r == 0;
            },
            out);
}

void BM_SetModeValueHostedDaemon(benchmark::State& state) {
    set_game_mode(state, g_hosted, &g_hosted_figures);
}
BENCHMARK(BM_SetModeValueHostedDaemon)->Iterations(kIterations)->UseRealTime();

void BM_SetModeValueDriverPath(benchmark::State& state) {
    set_game_mode(state, g_driver, &g_driver_figures);
}
BENCHMARK(BM_SetModeValueDriverPath)->Iterations(kIterations)->UseRealTime();

void BM_RawSocketPingPong(benchmark::State& state) {
    uint8_t req[kRequestBytes] = {};
    uint8_t rep[kReplyBytes];
    bench::measure_round_trips(
            state,
            [&] {
                // The whole request goes out before the reply is read, and a failed write skips
                // the read. Each pass must consume the full reply, or leftover bytes would be
                // taken for the next one.
                return bench::io_all(g_raw_fd, req, sizeof req, true) &&
                       bench::io_all(g_raw_fd, rep, sizeof rep, false);
            },
            &g_raw_figures);
}
BENCHMARK(BM_RawSocketPingPong)->Iterations(kIterations)->UseRealTime();

// Connections that keep the service busy while setModeValue is measured.
constexpr int kBusyClients = 100;
// -1 means not measured. busy_clients overwrites it only when it has samples, and main prints the
// comparison only when both medians are set.
double g_ping_median_ms = -1;
double g_refused_median_ms = -1;

class QuietCallback : public BnTouchFeatureCallback {
  public:
    ndk::ScopedAStatus callback(int32_t, int32_t, int32_t, const std::vector<int32_t>&,
                                int32_t* result) override {
        *result = 0;
        return ndk::ScopedAStatus::ok();
    }
};

// setModeValue on the driver path while kBusyClients threads, each on a connection of its own,
// ping the service (refused false) or repeat a registration it refuses (refused true).
void busy_clients(benchmark::State& state, bool refused, double* median_ms) {
    if (g_driver == nullptr || !g_driver->feature()) {
        state.SkipWithError("marnet not reached");
        return;
    }
    const std::shared_ptr<ITouchFeature>& feature = g_driver->feature();
    AIBinder* service = feature->asBinder().get();
    // Static, so one callback object serves both busy benchmarks and stays alive while its
    // marshalled bytes are in use.
    static std::shared_ptr<QuietCallback> local = ndk::SharedRefBase::make<QuietCallback>();
    std::string mine;
    // This first call serves only to fill mine; its returned bytes are dropped. The second call
    // produces the bytes that name the endpoint derived from it.
    testsupport::binder_bytes_naming(local->asBinder().get(), "", &mine);
    // Swaps the first two characters for "hx": a name such as "ab12" would become "hx12". The name
    // needs at least two characters, since substr throws beyond the end.
    const std::string endpoint = "hx" + mine.substr(2);
    const std::vector<uint8_t> callback =
            testsupport::binder_bytes_naming(local->asBinder().get(), endpoint, &mine);
    testsupport::FullBacklog full;
    const std::string path = platform::device_path("/dev/socket/binder/" + endpoint);
    // full stays in scope until the function returns, so the endpoint is held for as long as the
    // busy threads repeat their registrations. The pinging variant never opens it.
    if (refused && !full.open(path)) {
        state.SkipWithError("cannot listen at the callback's endpoint");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> busy;
    for (int i = 0; i < kBusyClients; ++i) {
        // i is captured by value because the loop goes on changing it. Everything else is captured
        // by reference, so the threads must be joined before this function returns.
        busy.emplace_back([&, i] {
            const std::string name = "busy-" + std::to_string(i);
            while (!stop.load()) {
                // In the refused variant STATUS_TIMED_OUT is the expected answer, and a
                // registration that succeeds counts as wrong.
                const bool as_expected =
                        refused ? testsupport::register_callback_bytes(service, callback, name)
                                                  .getStatus() == STATUS_TIMED_OUT
                                : AIBinder_ping(service) == STATUS_OK;
                if (!as_expected) wrong.fetch_add(1);
                answered.fetch_add(1);
            }
        });
    }
    // Measuring starts once 200 calls have been answered in total, not two per thread, so the load
    // is already running at the first sample. If the time runs out, measuring starts anyway.
    testsupport::wait_until([&] { return answered.load() >= 2 * kBusyClients; }, 30000);
    std::vector<double> ms;
    for (auto _ : state) {
        int32_t r = -1;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = feature->setModeValue(0, 0, 1, &r).isOk() && r == 0;
        // Each call is timed on its own because the benchmark library reports a mean, while the
        // median and maximum need the single samples.
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               t0)
                             .count());
        // Leaves only the loop, so the threads are still stopped and joined below.
        if (!ok) {
            state.SkipWithError("call failed");
            break;
        }
    }
    // The flag must be set before the joins. A thread notices it only between calls, so a join can
    // last as long as the call in progress.
    stop = true;
    for (auto& t : busy) t.join();
    unlink(path.c_str());
    if (wrong.load() > 0) state.SkipWithError("a busy client's call was not answered as expected");
    // Without samples the index and back() below would be invalid, and the median keeps its -1.
    if (ms.empty()) return;
    // Sorting puts the median in the middle and the maximum last. With 200 samples the index is
    // 100, the upper of the two middle values.
    std::sort(ms.begin(), ms.end());
    *median_ms = ms[ms.size() / 2];
    state.counters["median_ms"] = *median_ms;
    state.counters["max_ms"] = ms.back();
}

void BM_SetModeValueAmongPingingClients(benchmark::State& state) {
    busy_clients(state, false, &g_ping_median_ms);
}
BENCHMARK(BM_SetModeValueAmongPingingClients)->Iterations(200)->UseRealTime();

void BM_SetModeValueAmongRefusedRegistrations(benchmark::State& state) {
    busy_clients(state, true, &g_refused_median_ms);
}
BENCHMARK(BM_SetModeValueAmongRefusedRegistrations)->Iterations(200)->UseRealTime();

void print_ratio(const char* what, const bench::RoundTripFigures& a,
                 const bench::RoundTripFigures& b) {
    // Both divisors must be positive; otherwise, as when a filter left a benchmark out, no ratio
    // is printed.
    if (b.median_us > 0 && b.p99_us > 0)
        std::printf("%s: median %.2f, p99 %.2f\n", what, a.median_us / b.median_us,
                    a.p99_us / b.p99_us);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("KV_LOG_QUIET", "1", 1);
    pid_t raw_server = -1;
    g_raw_fd = bench::start_raw_echo(kRequestBytes, kReplyBytes, &raw_server);
    if (g_raw_fd < 0) return 1;
    // Both phones exist before any benchmark runs. The driver phone is built second, so
    // DEVICE_ROOT in this process stays on its root, the one busy_clients works with.
    g_hosted = new Phone(true);
    g_driver = new Phone(false);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
            "setModeValue answered by the daemon hosted in marnet: median %.1f us, p99 %.1f us\n",
            g_hosted_figures.median_us, g_hosted_figures.p99_us);
    std::printf("setModeValue exchanged with the touch driver: median %.1f us, p99 %.1f us\n",
                g_driver_figures.median_us, g_driver_figures.p99_us);
    std::printf("raw Unix-socket ping-pong (%zu/%zu bytes): median %.1f us, p99 %.1f us\n",
                kRequestBytes, kReplyBytes, g_raw_figures.median_us, g_raw_figures.p99_us);
    print_ratio("hosted daemon / driver path", g_hosted_figures, g_driver_figures);
    print_ratio("hosted daemon / raw ping-pong", g_hosted_figures, g_raw_figures);
    print_ratio("driver path / raw ping-pong", g_driver_figures, g_raw_figures);
    if (g_ping_median_ms > 0 && g_refused_median_ms >= 0)
        std::printf("setModeValue median among %d connections repeating a refused registration "
                    "%.2f ms, among %d pinging %.2f ms: ratio %.2f (goal <= 3)\n",
                    kBusyClients, g_refused_median_ms, kBusyClients, g_ping_median_ms,
                    g_refused_median_ms / g_ping_median_ms);

    delete g_driver;
    delete g_hosted;
    // Closed before waitpid so that the echo process can see the end of its stream; in the other
    // order the wait could block.
    close(g_raw_fd);
    waitpid(raw_server, nullptr, 0);
    return 0;
}
