// The command socket: a GET round trip through the daemon's socket (client thread,
// thp_daemon_cmd_process, reply) against a raw Unix-socket ping-pong of the same 520 bytes, and
// the time a broadcast to 10 connected clients adds to a frame, against the 480 Hz frame period
// (2083 us). The parameter block is the sample configuration's, the touch node the simulated
// driver's.
#include "cmd_daemon.h"
#include "frame_period.h"

#include "cmd_channel.h"
#include "common_data.h"
#include "thp_daemon.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_param_loader.h"
#include "thp_socket.h"
#include "touch_hal.h"

#include "child_process.h"
#include "temp_device_root.h"
#include "touchsim/touch_driver.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Daemon : CmdDaemon {
    Daemon() {
        thp_dae_log_set_level(3);  // the daemon's own levels: every command logs its line
        thp_app_log_set_level(3);
        ok = ok && start_socket_thread() == 0;
        int probe = -1;
        ok = ok &&
             testsupport::wait_until([&] { return (probe = thp_socket_connect()) >= 0; }, 5000);
        if (probe >= 0) close(probe);
    }
};

Daemon& daemon_state() {
    static Daemon* d = new Daemon();  // kept: the daemon's threads refer to it
    return *d;
}

common_data get_game_mode() {
    common_data d;
    std::memset(&d, 0, sizeof d);
    d.cmd = COMMON_DATA_CMD_GET_CUR;
    d.mode = 0;
    return d;
}

double g_raw_round_trip_ns = 0;

double per_iteration_ns(std::chrono::steady_clock::duration total, int64_t iterations) {
    return std::chrono::duration<double, std::nano>(total).count() /
           static_cast<double>(iterations > 0 ? iterations : 1);
}

// The limit: 520 bytes there and back over a connected Unix stream socket, echoed by a thread.
void BM_RawUnixPingPong(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([fd = fds[1]] {
        common_data d;
        while (thp_socket_recv_record(fd, &d, nullptr) == 0)
            if (thp_socket_send_record(fd, &d, 0) != 0) break;
    });
    const common_data request = get_game_mode();
    common_data reply;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        thp_socket_send_record(fds[0], &request, 0);
        thp_socket_recv_record(fds[0], &reply, nullptr);
    }
    g_raw_round_trip_ns =
            per_iteration_ns(std::chrono::steady_clock::now() - start, state.iterations());
    shutdown(fds[0], SHUT_RDWR);
    echo.join();
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_RawUnixPingPong)->UseRealTime();

// GET of game mode through the daemon's socket; x_raw_round_trip = its time / the raw ping-pong's.
void BM_SocketGetRoundTrip(benchmark::State& state) {
    if (!daemon_state().ok) {
        state.SkipWithError("daemon set-up failed");
        return;
    }
    const int fd = thp_socket_connect();
    const common_data request = get_game_mode();
    common_data reply;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        thp_socket_send_record(fd, &request, 0);
        if (thp_socket_recv_record(fd, &reply, nullptr) != 0) {
            state.SkipWithError("no reply");
            break;
        }
    }
    const double ns =
            per_iteration_ns(std::chrono::steady_clock::now() - start, state.iterations());
    close(fd);
    if (g_raw_round_trip_ns > 0) state.counters["x_raw_round_trip"] = ns / g_raw_round_trip_ns;
}
BENCHMARK(BM_SocketGetRoundTrip)->UseRealTime();

// One broadcast (the water-check request) to 10 clients whose threads read everything.
void BM_BroadcastToTenClients(benchmark::State& state) {
    if (!daemon_state().ok) {
        state.SkipWithError("daemon set-up failed");
        return;
    }
    std::vector<int> fds;
    std::vector<std::thread> readers;
    for (int i = 0; i < THP_SOCKET_CLIENTS; ++i) {
        const int fd = thp_socket_connect();
        fds.push_back(fd);
        readers.emplace_back([fd] {
            common_data d;
            while (thp_socket_recv_record(fd, &d, nullptr) == 0) {
            }
        });
    }
    if (!testsupport::wait_until([] { return thp_socket_client_count() == THP_SOCKET_CLIENTS; },
                                 5000)) {
        state.SkipWithError("clients not taken");
    }
    common_data record;
    std::memset(&record, 0, sizeof record);
    record.mode = 1072;
    record.size = 1;
    record.value[0] = 1;
    for (auto _ : state) send_socket_data_to_client(-1, &record);
    state.counters["pct_of_2083us"] = bench::period_fraction();
    for (int fd : fds) shutdown(fd, SHUT_RDWR);
    for (auto& t : readers) t.join();
    for (int fd : fds) close(fd);
    testsupport::wait_until([] { return thp_socket_client_count() == 0; }, 5000);
}
BENCHMARK(BM_BroadcastToTenClients)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
