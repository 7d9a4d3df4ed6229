/*
 * Rations the log lines written for other processes: take() grants a line while both its client
 * and the shared total have room in the current period, and hands back a note when lines are left
 * out.
 */
#include "client_log_budget.h"

#include <unistd.h>

namespace platform {

bool ClientLogBudget::take(pid_t client, std::string* note) {
    if (client == getpid()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - periodStart_ >= kPeriod) {
        if (dropped_ > 0)
            *note = std::to_string(dropped_) + " lines for client processes left out in the last " +
                    std::to_string(kPeriod.count()) + " s";
        periodStart_ = now;
        perClient_.clear();
        total_ = 0;
        dropped_ = 0;
    }
    if (total_ >= kTotal) {
        ++dropped_;
        return false;
    }
    size_t& used = perClient_[client];
    ++total_;
    if (++used <= kPerClient) return true;
    if (used == kPerClient + 1) {
        *note = "process " + std::to_string(client) + ": further lines for it left out for up to " +
                std::to_string(kPeriod.count()) + " s";
    } else {
        // Takes back the count made above, so one client's refused lines don't use up the total
        // that the others share.
        --total_;
        ++dropped_;
    }
    return false;
}

}  // namespace platform
