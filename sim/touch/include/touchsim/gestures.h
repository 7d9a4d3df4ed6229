// Gestures as sequences of panel frames at a report rate: tap, swipe, two-finger pinch,
// ten-finger hold, a resting palm and a water drop. Each frame also names where every finger
// was drawn, so that what the touch stack reports can be compared with it.
#pragma once

#include "touchsim/panel.h"

#include <string>
#include <vector>

namespace touchsim {

struct DrawnFinger {
    int id = 0;  // finger number within its gesture
    float x = 0, y = 0;
};

struct GestureFrame {
    std::vector<Touch> touches;
    std::vector<DrawnFinger> fingers;  // fingers only (no palm or water)
};

// Frames for a duration at a rate: at least one.
int frames_for(int duration_ms, int rate_hz);

std::vector<GestureFrame> idle_frames(int duration_ms, int rate_hz);
std::vector<GestureFrame> tap(float x, float y, int hold_ms, int rate_hz);
std::vector<GestureFrame> swipe(float x0, float y0, float x1, float y1, int duration_ms,
                                int rate_hz);
// Two fingers on a line through the centre (along y), their distance going from 2 × r0 to 2 × r1.
std::vector<GestureFrame> pinch(float cx, float cy, float r0, float r1, int duration_ms,
                                int rate_hz);
// Ten fingers in two rows of five across the panel, held still.
std::vector<GestureFrame> ten_finger_hold(const PanelGeometry& g, int duration_ms, int rate_hz);
std::vector<GestureFrame> palm(float x, float y, int duration_ms, int rate_hz);
// A drop that lands, stays and spreads a little.
std::vector<GestureFrame> water_drop(float x, float y, int duration_ms, int rate_hz);

// A gesture script: one gesture per line, '#' starts a comment, numbers in panel pixels and
// milliseconds, bracketed ones optional:
//   idle MS | tap X Y [HOLD_MS] | swipe X0 Y0 X1 Y1 [MS] | pinch CX CY R0 R1 [MS]
//   hold10 [MS] | palm X Y [MS] | water X Y [MS]
//   dropout X0 Y0 X1 Y1 MS FRAMES | jump X0 Y0 X1 Y1 MS FRAMES (gestures_disconnect.h)
//   and the close-finger words of gestures_split.h
//   rest X Y [MS] (a finger resting still, ten seconds by default)
// Returns false with a message naming the line when a line is not understood.
bool parse_gesture_script(const std::string& text, int rate_hz, const PanelGeometry& g,
                          std::vector<GestureFrame>* frames, std::string* error);

// The script line of a named gesture with its default values (tap, swipe, pinch, hold10, palm,
// water), "" for an unknown name.
std::string default_gesture(const std::string& name, const PanelGeometry& g);

}  // namespace touchsim
