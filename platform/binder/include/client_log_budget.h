// A bound on the lines a service logs on behalf of client processes, shared by the binder layer
// and the services built on it.
#pragma once

#include <kv_export.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform {

// Lines logged on behalf of client processes (the service's own process aside): in each period
// of kPeriod, at most kPerClient for one process and kTotal in all. A process's first line over
// its share is replaced by a note that its further lines are left out for the period; the first
// line of a new period is preceded by the count of those left out in the last.
class KV_EXPORT ClientLogBudget {
  public:
    static constexpr std::chrono::seconds kPeriod{10};
    static constexpr size_t kPerClient = 32;
    static constexpr size_t kTotal = 256;
    // Whether a line for `client` is logged now; *note gets a line to log first, if any.
    bool take(pid_t client, std::string* note);

  private:
    std::mutex mutex_;  // a leaf: nothing is called under it
    std::chrono::steady_clock::time_point periodStart_{};
    std::unordered_map<pid_t, size_t> perClient_;  // at most kTotal entries in a period
    size_t total_ = 0;
    size_t dropped_ = 0;
};

}  // namespace platform
