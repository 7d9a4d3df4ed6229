/*
 * Counts normalise commands and clears the drift on each, then shifts a frame's raw values by one
 * common offset, clamped to 0 to 32767, and stamps the count.
 */
#include "touchsim/normalisation.h"

#include <algorithm>

namespace touchsim {

void NormalisingController::on_command(const CommandRecord& record) {
    if (record.mode != kNormaliseScanCommand) return;
    scans_ += 1;
    drift_ = 0;
}

void NormalisingController::apply(FrameFields* f) const {
    const int offset = kNormalisedLevel - baseline_ + drift_;
    for (int16_t& v : f->raw)
        v = static_cast<int16_t>(std::clamp(v + offset, 0, 32767));
    f->fw_normalize_scan_times = static_cast<uint16_t>(scans_);
}

}  // namespace touchsim
