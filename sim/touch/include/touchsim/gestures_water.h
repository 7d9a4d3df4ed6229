// Water and palm scenes: beads of water scattered on the glass, beads that run together into a
// film and dry up, a finger swiping through the beads, and a palm whose large area has only a
// weak core.
#pragma once

#include "touchsim/gestures.h"

namespace touchsim {

// One bead at (x, y): a spot of `amplitude` with a negative twin one node pitch to the side, on
// self lines that read negative.
Touch water_bead(float x, float y, float amplitude = 260);
// Beads spread over the panel, still: two of 260 and a smaller one of 200.
std::vector<Touch> wet_beads(const PanelGeometry& g);
// The beads for `wet_ms`, then a film that covers the panel for `film_ms`, then a dry panel for
// `dry_ms` (a phase of 0 ms is left out).
std::vector<GestureFrame> beads_to_film(const PanelGeometry& g, int wet_ms, int film_ms, int dry_ms,
                                        int rate_hz);
// A finger swiping from (x0, y0) to (x1, y1) over the beads, which stay where they are.
std::vector<GestureFrame> wet_swipe(const PanelGeometry& g, float x0, float y0, float x1, float y1,
                                    int duration_ms, int rate_hz);
// A palm: a large contact whose core is hardly stronger than the rest of it.
std::vector<GestureFrame> weak_core_palm(float x, float y, int duration_ms, int rate_hz);

// The script words of these scenes: "wet MS" (the beads), "film MS" (a film over the panel),
// "wetswipe X0 Y0 X1 Y1 [MS]" and "weakpalm X Y [MS]". True when `name` is one of them; then
// `part` holds its frames and need and most its argument counts.
bool water_gesture(const std::string& name, const std::vector<float>& args, int rate_hz,
                   const PanelGeometry& g, std::vector<GestureFrame>* part, size_t* need,
                   size_t* most);

}  // namespace touchsim
