// The scan mode of the simulated touch controller (active or doze scan), as its frames report it.
// The controller follows the scan-mode command the daemon sends through the driver (controller
// command 1000: 0 active, 1 doze, 2 always-send, which scans actively) unless answering is
// switched off, and scripted changes at given times after playing starts.
#pragma once

#include "touchsim/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace touchsim {

constexpr uint16_t kScanModeCommand = 1000;
// Frame fields that report the mode: layouts A and C carry the scan mode byte (4 = active scan),
// layout B the firmware status, whose two low bits are 1 in doze scan.
constexpr uint8_t kScanModeByteActive = 4;
constexpr uint8_t kScanModeByteDoze = 1;
constexpr uint32_t kFwStatusDoze = 1;

class ScanModeControl {
  public:
    explicit ScanModeControl(bool active = true, bool answer_commands = true)
        : active_(active), answer_(answer_commands) {}

    void set_active(bool active) { active_ = active; }
    void set_answer(bool answer) { answer_ = answer; }
    // A change to `active` at_ms after playing starts.
    void schedule(bool active, uint64_t at_ms);
    // Applies the scripted changes due at elapsed_ms.
    void advance(uint64_t elapsed_ms);
    // A controller command the driver passed on.
    void on_command(const CommandRecord& record);

    bool active() const { return active_; }
    bool pending() const { return next_ < changes_.size(); }
    int switches() const { return switches_; }

  private:
    void set(bool active);
    struct Change {
        bool active;
        uint64_t at_ms;
    };
    bool active_;
    bool answer_;
    std::vector<Change> changes_;
    size_t next_ = 0;
    int switches_ = 0;
};

// "active" or "doze", optionally followed by "@MS"; false for anything else.
bool parse_scan_mode(const std::string& text, bool* active, bool* timed, uint64_t* at_ms);

}  // namespace touchsim
