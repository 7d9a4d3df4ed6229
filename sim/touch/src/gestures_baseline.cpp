/*
 * Builds a stationary contact by delegating to tap, and spreads a total baseline drift evenly over
 * a frame count, with an optional extra that grows linearly from nothing at row 0 to row_spread at
 * the last row.
 */
#include "touchsim/gestures_baseline.h"

namespace touchsim {

std::vector<GestureFrame> rest(float x, float y, int duration_ms, int rate_hz) {
    return tap(x, y, duration_ms, rate_hz);
}

PanelOptions drifting_panel(const PanelGeometry& g, float total, float row_spread, long frames) {
    PanelOptions o;
    const float n = frames > 0 ? static_cast<float>(frames) : 1.0f;
    o.drift_per_frame = total / n;
    if (row_spread != 0 && g.rows > 1) {
        o.row_drift_per_frame.resize(static_cast<size_t>(g.rows));
        for (int r = 0; r < g.rows; ++r)
            o.row_drift_per_frame[static_cast<size_t>(r)] =
                    row_spread * static_cast<float>(r) / static_cast<float>(g.rows - 1) / n;
    }
    return o;
}

}  // namespace touchsim
