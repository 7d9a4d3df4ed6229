// A controller that normalises its raw maps (frame layout B with normalisation): every node reads
// about 10000, off by a drift of its coefficients until the daemon asks for a normalisation scan
// (controller command 1068); the scan re-learns the coefficients and the frames count it in their
// fw_normalize_scan_times.
#pragma once

#include "touchsim/frame_layouts.h"
#include "touchsim/records.h"

#include <cstdint>

namespace touchsim {

constexpr uint16_t kNormaliseScanCommand = 1068;
constexpr int kNormalisedLevel = 10000;

class NormalisingController {
  public:
    // drift: added to every node until the first normalisation scan.
    NormalisingController(int baseline, int drift) : baseline_(baseline), drift_(drift) {}

    // A controller command the driver passed on.
    void on_command(const CommandRecord& record);
    // Moves the panel's raw values to the normalised level (plus the drift) and stamps the scans.
    void apply(FrameFields* f) const;

    int scans() const { return scans_; }

  private:
    int baseline_;
    int drift_;
    int scans_ = 0;
};

}  // namespace touchsim
