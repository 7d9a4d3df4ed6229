/*
 * Tracks active or doze scanning from a timed schedule and from incoming commands, both passing
 * through one setter that counts only real changes. A parser reads the text form of a schedule
 * entry.
 */
#include "touchsim/scan_mode.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace touchsim {

void ScanModeControl::schedule(bool active, uint64_t at_ms) {
    changes_.push_back({active, at_ms});
    // Entries before next_ are already applied and must keep their places. Stable sorting keeps
    // equal times in call order, so the later call wins.
    std::stable_sort(changes_.begin() + static_cast<long>(next_), changes_.end(),
                     [](const Change& a, const Change& b) { return a.at_ms < b.at_ms; });
}

void ScanModeControl::advance(uint64_t elapsed_ms) {
    while (next_ < changes_.size() && changes_[next_].at_ms <= elapsed_ms)
        set(changes_[next_++].active);
}

void ScanModeControl::on_command(const CommandRecord& record) {
    if (!answer_ || record.cmd != 0 || record.mode != kScanModeCommand || record.size < 1) return;
    // 1 (also the three-value form) is doze scan; 0 and the always-send value 2 scan actively.
    if (record.value[0] == 1)
        set(false);
    else if (record.value[0] == 0 || record.value[0] == 2)
        set(true);
}

void ScanModeControl::set(bool active) {
    if (active != active_) ++switches_;
    active_ = active;
}

// Accepts a word alone or with a time: doze@1500 clears active, sets timed and gives 1500. Outputs
// may already be changed when a bad time returns false.
bool parse_scan_mode(const std::string& text, bool* active, bool* timed, uint64_t* at_ms) {
    const size_t at = text.find('@');
    const std::string word = text.substr(0, at);
    if (word == "active")
        *active = true;
    else if (word == "doze")
        *active = false;
    else
        return false;
    *timed = at != std::string::npos;
    if (!*timed) return true;
    const std::string ms = text.substr(at + 1);
    if (ms.empty() || ms.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    *at_ms = std::strtoull(ms.c_str(), nullptr, 10);
    return errno == 0;
}

}  // namespace touchsim
