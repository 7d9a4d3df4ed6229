/*
 * Generates frames of two or three fingers side by side along y, with spacing tied to the panel's
 * y pitch. The gesture functions turn a duration into a frame count and a gap into a centre
 * distance, then share one helper that fills touches and fingers from the same coordinates. A
 * dispatcher picks the gesture by name from plain numeric arguments.
 */
#include "touchsim/gestures_split.h"

namespace touchsim {

namespace {

Touch close_finger(float x, float y) {
    return Touch{TouchKind::Finger, x, y, kCloseFingerRadius, 0, kCloseFingerAmplitude};
}

// Both ends are reached exactly: with n = 5, i = 0 gives a and i = 4 gives b. A single step
// returns b, which also avoids dividing by zero.
float between(float a, float b, int i, int n) {
    return n <= 1 ? b : a + (b - a) * static_cast<float>(i) / static_cast<float>(n - 1);
}

float pitch_y(const PanelGeometry& g) {
    return static_cast<float>(g.y_res) / static_cast<float>(g.columns);
}

// Fingers at the given centre distance, side by side along y around (x, y).
GestureFrame row_of(float x, float y, float distance, int count) {
    GestureFrame f;
    // Centres the row on y: three fingers 100 apart around 500 sit at 400, 500 and 600.
    const float first = y - distance * static_cast<float>(count - 1) / 2;
    for (int k = 0; k < count; ++k) {
        const float yk = first + distance * static_cast<float>(k);
        f.touches.push_back(close_finger(x, yk));
        f.fingers.push_back({k, x, yk});
    }
    return f;
}

}  // namespace

float close_finger_distance(const PanelGeometry& g, float gap) {
    return 3 * kCloseFingerRadius + gap * pitch_y(g);
}

std::vector<GestureFrame> close_pair(const PanelGeometry& g, float x0, float x1, float y, float gap,
                                     int duration_ms, int rate_hz) {
    const int n = frames_for(duration_ms, rate_hz);
    std::vector<GestureFrame> out;
    for (int i = 0; i < n; ++i)
        out.push_back(row_of(between(x0, x1, i, n), y, close_finger_distance(g, gap), 2));
    return out;
}

std::vector<GestureFrame> pinch_close_open(const PanelGeometry& g, float x, float y, float far,
                                           float near, int duration_ms, int rate_hz) {
    const int n = frames_for(duration_ms, rate_hz);
    const int half = (n + 1) / 2;
    std::vector<GestureFrame> out;
    for (int i = 0; i < n; ++i) {
        // The opening half starts one step past near, so the closest frame is not repeated. With n
        // = 5, half is 3: frames 0 to 2 run from far to near, frame 3 is midway and frame 4 is
        // back at far.
        const float gap = i < half ? between(far, near, i, half) : between(near, far, i - half + 1, n - half + 1);
        out.push_back(row_of(x, y, close_finger_distance(g, gap), 2));
    }
    return out;
}

std::vector<GestureFrame> three_in_row(const PanelGeometry& g, float x, float y, float gap,
                                       int duration_ms, int rate_hz) {
    return std::vector<GestureFrame>(static_cast<size_t>(frames_for(duration_ms, rate_hz)),
                                     row_of(x, y, close_finger_distance(g, gap), 3));
}

// Argument counts are reported through need and most, not checked here; missing values take their
// defaults. An unknown name leaves the outputs untouched.
bool close_gesture(const std::string& name, const std::vector<float>& v, int rate_hz,
                   const PanelGeometry& g, std::vector<GestureFrame>* part, size_t* need,
                   size_t* most) {
    auto arg = [&](size_t i, float def) { return i < v.size() ? v[i] : def; };
    auto ms = [&](size_t i, float def) { return static_cast<int>(arg(i, def)); };
    if (name == "pair") {
        *need = 4;
        *most = 5;
        *part = close_pair(g, arg(0, 0), arg(1, 0), arg(2, 0), arg(3, 0), ms(4, 400), rate_hz);
    } else if (name == "pinchclose") {
        *need = 4;
        *most = 5;
        *part = pinch_close_open(g, arg(0, 0), arg(1, 0), arg(2, 0), arg(3, 0), ms(4, 800), rate_hz);
    } else if (name == "row3") {
        *need = 3;
        *most = 4;
        *part = three_in_row(g, arg(0, 0), arg(1, 0), arg(2, 0), ms(3, 400), rate_hz);
    } else {
        return false;
    }
    return true;
}

}  // namespace touchsim
