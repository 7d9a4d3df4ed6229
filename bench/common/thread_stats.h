// CPU time, run-queue wait and context switches of every thread of another process, read from
// /proc: figures that hold on a loaded machine, where wall-clock percentiles do not.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace bench {

struct ThreadStats {
    std::string name;
    uint64_t cpu_ns = 0;        // time on a CPU
    uint64_t wait_ns = 0;       // time runnable but waiting for a CPU
    uint64_t switches = 0;      // voluntary and involuntary context switches
};

// Thread id -> its figures so far; threads that end meanwhile are simply missing.
inline std::map<pid_t, ThreadStats> process_threads(pid_t pid) {
    std::map<pid_t, ThreadStats> out;
    std::error_code ec;
    const std::filesystem::path task = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(task, ec)) {
        ThreadStats s;
        const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        std::ifstream(entry.path() / "comm") >> s.name;
        std::ifstream(entry.path() / "schedstat") >> s.cpu_ns >> s.wait_ns;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            unsigned long long n = 0;
            if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %llu", &n) == 1 ||
                std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %llu", &n) == 1)
                s.switches += n;
        }
        out[tid] = s;
    }
    return out;
}

// The growth from `before` to `after`, summed per thread name ("" for all threads).
inline std::map<std::string, ThreadStats> thread_growth(const std::map<pid_t, ThreadStats>& before,
                                                        const std::map<pid_t, ThreadStats>& after) {
    std::map<std::string, ThreadStats> out;
    for (const auto& [tid, a] : after) {
        ThreadStats d = a;
        auto it = before.find(tid);
        if (it != before.end()) {
            d.cpu_ns -= it->second.cpu_ns;
            d.wait_ns -= it->second.wait_ns;
            d.switches -= it->second.switches;
        }
        for (const std::string& key : {a.name, std::string()}) {
            ThreadStats& sum = out[key];
            sum.name = key;
            sum.cpu_ns += d.cpu_ns;
            sum.wait_ns += d.wait_ns;
            sum.switches += d.switches;
        }
    }
    return out;
}

}  // namespace bench
