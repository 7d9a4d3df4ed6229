// Round-trip timing shared by the binder benchmarks: per-call samples turned into a median and a
// 99th percentile, and a raw Unix-socket ping-pong (a forked echo server) as the floor.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

struct RoundTripFigures {
    double median_us = 0;
    double p99_us = 0;
};

inline RoundTripFigures figures_of(std::vector<double>& samples) {
    RoundTripFigures f;
    if (samples.empty()) return f;
    std::sort(samples.begin(), samples.end());
    f.median_us = samples[samples.size() / 2];
    f.p99_us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return f;
}

// Times each round_trip() of the benchmark loop; stores and shows the median and p99.
template <typename RoundTrip>
void measure_round_trips(benchmark::State& state, RoundTrip round_trip, RoundTripFigures* out) {
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(state.max_iterations));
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

inline bool io_all(int fd, void* buf, size_t n, bool write_side) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t k = write_side ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A forked process that answers every request_bytes with reply_bytes over a socket pair until
// the other end closes. Returns the parent's end (-1 on failure) and the child's pid.
inline int start_raw_echo(size_t request_bytes, size_t reply_bytes, pid_t* pid) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    *pid = fork();
    if (*pid == 0) {
        close(sv[0]);
        std::vector<uint8_t> req(request_bytes), rep(reply_bytes);
        while (io_all(sv[1], req.data(), req.size(), false)) {
            std::memcpy(rep.data(), req.data(), std::min(req.size(), rep.size()));
            if (!io_all(sv[1], rep.data(), rep.size(), true)) break;
        }
        _exit(0);
    }
    close(sv[1]);
    return sv[0];
}

}  // namespace bench
