// Broken strokes: a swipe whose contact weakens below the touch threshold, or leaves the panel,
// for a few frames in the middle and then goes on along the same line.
#pragma once

#include "touchsim/gestures.h"

namespace touchsim {

// Signal of a weak contact: above the peak threshold the panel halves while the disconnection
// detection is on, below the touch-up threshold.
constexpr float kWeakContactAmplitude = 170;

// A swipe from (x0, y0) to (x1, y1) over duration_ms; from its middle frame on, `break_frames`
// frames carry the contact with `break_amplitude` (0: no contact at all, a point jump). The
// broken frames name no drawn finger.
std::vector<GestureFrame> broken_swipe(float x0, float y0, float x1, float y1, int duration_ms,
                                       int rate_hz, int break_frames, float break_amplitude);

}  // namespace touchsim
