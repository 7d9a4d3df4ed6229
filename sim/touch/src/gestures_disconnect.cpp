/*
 * Takes a finished swipe and interrupts it in place from its middle frame on, so the frame count
 * stays the same.
 */
#include "touchsim/gestures_disconnect.h"

namespace touchsim {

std::vector<GestureFrame> broken_swipe(float x0, float y0, float x1, float y1, int duration_ms,
                                       int rate_hz, int break_frames, float break_amplitude) {
    std::vector<GestureFrame> out = swipe(x0, y0, x1, y1, duration_ms, rate_hz);
    const int n = static_cast<int>(out.size());
    const int first = n / 2;
    for (int i = first; i < first + break_frames && i < n; ++i) {
        GestureFrame& f = out[static_cast<size_t>(i)];
        // The finger list is emptied in both cases, even when a weak touch stays in the frame.
        f.fingers.clear();
        if (break_amplitude <= 0)
            f.touches.clear();
        else
            f.touches[0].amplitude = break_amplitude;
    }
    return out;
}

}  // namespace touchsim
