// Gestures of fingers close together: two fingers a small gap apart moving side by side, a pinch
// that closes until the fingers touch and opens again, and three fingers in a row. Distances are
// gaps between the contacts' edges in node pitches (a contact is three finger radii across).
#pragma once

#include "touchsim/gestures.h"

#include <string>
#include <vector>

namespace touchsim {

// Finger radius and amplitude of these gestures (those of the other finger gestures).
constexpr float kCloseFingerRadius = 60;
constexpr float kCloseFingerAmplitude = 700;

// Centre distance of two fingers whose contacts are `gap` node pitches (along y) apart.
float close_finger_distance(const PanelGeometry& g, float gap);

// Two fingers `gap` pitches apart along y, centred on y, moving together from x0 to x1.
std::vector<GestureFrame> close_pair(const PanelGeometry& g, float x0, float x1, float y, float gap,
                                     int duration_ms, int rate_hz);
// Two fingers along y around (x, y): their gap goes from `far` to `near` pitches in the first half
// and back to `far` in the second.
std::vector<GestureFrame> pinch_close_open(const PanelGeometry& g, float x, float y, float far,
                                           float near, int duration_ms, int rate_hz);
// Three fingers in a row along y around (x, y), `gap` pitches apart, held still.
std::vector<GestureFrame> three_in_row(const PanelGeometry& g, float x, float y, float gap,
                                       int duration_ms, int rate_hz);

// Script lines of these gestures (numbers as in parse_gesture_script):
//   pair X0 X1 Y GAP [MS] | pinchclose X Y FAR NEAR [MS] | row3 X Y GAP [MS]
// Returns false when the name is none of them; sets the argument counts the line may have.
bool close_gesture(const std::string& name, const std::vector<float>& args, int rate_hz,
                   const PanelGeometry& g, std::vector<GestureFrame>* part, size_t* need,
                   size_t* most);

}  // namespace touchsim
