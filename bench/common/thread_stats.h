// CPU time, run-queue wait and context switches of every thread of another process, read from
// /proc: figures that hold on a loaded machine, where wall-clock percentiles do not.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace bench {

struct ThreadStats {
    std::string name;
    uint64_t cpu_ns = 0;        // time on a CPU
    uint64_t wait_ns = 0;       // time runnable but waiting for a CPU
    uint64_t switches = 0;      // voluntary and involuntary context switches
    uint64_t user_ns = 0;       // of cpu_ns, the time in the program itself (not in the kernel),
                                // at the clock-tick resolution of /proc
};

// The user time of a thread from its /proc stat line (after the name, which may hold spaces).
inline uint64_t user_time_ns(const std::filesystem::path& stat_path) {
    std::ifstream in(stat_path);
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 0; i < 12 && fields >> field; ++i) {  // state is field 3, utime field 14
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    const unsigned long long utime = std::strtoull(field.c_str(), nullptr, 10);
    return ticks > 0 ? utime * (1000000000ull / static_cast<uint64_t>(ticks)) : 0;
}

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
        s.user_ns = user_time_ns(entry.path() / "stat");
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
            d.user_ns -= it->second.user_ns;
        }
        for (const std::string& key : {a.name, std::string()}) {
            ThreadStats& sum = out[key];
            sum.name = key;
            sum.cpu_ns += d.cpu_ns;
            sum.wait_ns += d.wait_ns;
            sum.switches += d.switches;
            sum.user_ns += d.user_ns;
        }
    }
    return out;
}

}  // namespace bench
