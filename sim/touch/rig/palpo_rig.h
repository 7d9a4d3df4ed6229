// A real palpo on touchsim under a test's device root, the way the integration tests run them.
//
// palpo takes frames from its first moments but starts its frame loop only after its set-up (the
// models among it), and its frame list keeps only the newest frames: a slow start would lose the
// scene's first frames, and with them its base. So touchsim holds the panel idle (frames that do
// not count for --frames or the scene's clock) until palpo's loop has worked through its first
// frame, and only then plays the scene, in lockstep with palpo's frame reader.
#pragma once

#include "child_process.h"
#include "temp_device_root.h"

#include <string>
#include <vector>

namespace touchrig {

// Waits until touchsim serves every node under its root (its "serving under" line: the touch
// node comes first, the input devices after it).
bool wait_serving(const testsupport::ChildProcess& sim, int timeout_ms);

class PalpoOnTouchsim {
  public:
    explicit PalpoOnTouchsim(const testsupport::TempDeviceRoot& root) : root_(root) {}

    // Starts touchsim with `sim_args` (after --root, --wait-bind, --lockstep and the hold), waits
    // for its touch node, starts palpo with `palpo_env` added (its log on), and lets the scene
    // play once palpo's loop runs. Returns "" or what went wrong, with both programs' output.
    std::string start(const std::vector<std::string>& sim_args,
                      const std::vector<std::string>& palpo_env = {});
    // Waits up to `limit_ms` for touchsim to end (a hang guard), then stops palpo with SIGINT.
    // Returns "" or what went wrong.
    std::string finish(int limit_ms);

    testsupport::ChildProcess& sim() { return sim_; }
    testsupport::ChildProcess& palpo() { return palpo_; }
    // touchsim's closing line says every frame it played (held ones too) was taken, none lost.
    bool every_frame_taken() const;
    // Both programs' error output (their logs), palpo's first.
    std::string logs() const { return palpo_.stderr_text() + sim_.stderr_text(); }

  private:
    const testsupport::TempDeviceRoot& root_;
    testsupport::ChildProcess sim_;
    testsupport::ChildProcess palpo_;
};

}  // namespace touchrig
