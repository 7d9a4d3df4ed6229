// Scenes for the baseline tracking of the touch stack: a finger resting long enough to risk being
// taken into the baseline, and the panel options of a drifting, tilting or row-noisy panel.
#pragma once

#include "touchsim/gestures.h"
#include "touchsim/panel.h"

namespace touchsim {

// A finger that rests still for a duration (default ten seconds in scripts: rest X Y [MS]).
std::vector<GestureFrame> rest(float x, float y, int duration_ms, int rate_hz);

// A panel whose whole baseline moves by `total` counts over `frames` frames, and whose rows
// drift apart by up to `row_spread` more over the same time (row 0 none, the last row all).
PanelOptions drifting_panel(const PanelGeometry& g, float total, float row_spread, long frames);

}  // namespace touchsim
