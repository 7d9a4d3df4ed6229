/*
 * Turns named gestures into lists of frames, one entry per scan at the given rate. Each builder
 * gets its length from frames_for and fills in the touches, and for finger gestures also the
 * fingers with their ids. parse_gesture_script reads one gesture per line and appends the frames
 * in order, so a script plays as one continuous sequence. default_gesture goes the other way and
 * writes a script line scaled to the panel, ready for the parser.
 */
#include "touchsim/gestures.h"
#include "touchsim/gestures_baseline.h"
#include "touchsim/gestures_disconnect.h"
#include "touchsim/gestures_split.h"

#include <cmath>
#include <sstream>

namespace touchsim {

namespace {

constexpr float kFingerRadius = 60;
constexpr float kFingerAmplitude = 700;

Touch finger_at(float x, float y) {
    return Touch{TouchKind::Finger, x, y, kFingerRadius, 0, kFingerAmplitude};
}

// Position of frame i of n along a stroke, ends included.
float along(float a, float b, int i, int n) {
    // Dividing by n - 1 puts the last frame exactly on b: from 0 to 100 in 5 frames gives 0, 25,
    // 50, 75, 100. A single frame goes straight to b, which also avoids dividing by zero.
    return n <= 1 ? b : a + (b - a) * static_cast<float>(i) / static_cast<float>(n - 1);
}

}  // namespace

// Rounds to the nearest frame and gives at least one: 80 ms at 120 Hz is 9.6 and becomes 10, while
// 0 ms or a negative duration still becomes 1.
int frames_for(int duration_ms, int rate_hz) {
    const long n = std::lround(static_cast<double>(duration_ms) * rate_hz / 1000.0);
    return n < 1 ? 1 : static_cast<int>(n);
}

std::vector<GestureFrame> idle_frames(int duration_ms, int rate_hz) {
    return std::vector<GestureFrame>(static_cast<size_t>(frames_for(duration_ms, rate_hz)));
}

std::vector<GestureFrame> tap(float x, float y, int hold_ms, int rate_hz) {
    std::vector<GestureFrame> out(static_cast<size_t>(frames_for(hold_ms, rate_hz)));
    for (auto& f : out) {
        f.touches = {finger_at(x, y)};
        f.fingers = {{0, x, y}};
    }
    return out;
}

std::vector<GestureFrame> swipe(float x0, float y0, float x1, float y1, int duration_ms,
                                int rate_hz) {
    const int n = frames_for(duration_ms, rate_hz);
    std::vector<GestureFrame> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float x = along(x0, x1, i, n), y = along(y0, y1, i, n);
        out[static_cast<size_t>(i)].touches = {finger_at(x, y)};
        out[static_cast<size_t>(i)].fingers = {{0, x, y}};
    }
    return out;
}

std::vector<GestureFrame> pinch(float cx, float cy, float r0, float r1, int duration_ms,
                                int rate_hz) {
    const int n = frames_for(duration_ms, rate_hz);
    std::vector<GestureFrame> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float r = along(r0, r1, i, n);
        auto& f = out[static_cast<size_t>(i)];
        // r is half the distance between the fingers, which lie one above the other around the
        // centre. The ids stay with the same finger throughout, even as the two come together.
        f.touches = {finger_at(cx, cy - r), finger_at(cx, cy + r)};
        f.fingers = {{0, cx, cy - r}, {1, cx, cy + r}};
    }
    return out;
}

// Builds one frame and repeats it. The fingers stand in the middle of five equal columns, in two
// rows: on a width of 1000 they are at x 100, 300, 500, 700 and 900. Ids 0 to 4 are the row at 35%
// of the height, 5 to 9 the one at 65%.
std::vector<GestureFrame> ten_finger_hold(const PanelGeometry& g, int duration_ms, int rate_hz) {
    GestureFrame f;
    int id = 0;
    for (int row = 0; row < 2; ++row) {
        for (int k = 0; k < 5; ++k) {
            const float x = static_cast<float>(g.x_res) * (static_cast<float>(k) + 0.5f) / 5.0f;
            const float y = static_cast<float>(g.y_res) * (row == 0 ? 0.35f : 0.65f);
            f.touches.push_back(finger_at(x, y));
            f.fingers.push_back({id++, x, y});
        }
    }
    return std::vector<GestureFrame>(static_cast<size_t>(frames_for(duration_ms, rate_hz)), f);
}

std::vector<GestureFrame> palm(float x, float y, int duration_ms, int rate_hz) {
    GestureFrame f;
    // The fingers list stays empty: a palm is a touch on the panel but not a finger. water_drop
    // does the same.
    f.touches = {Touch{TouchKind::Palm, x, y, 220, 380, 900}};
    return std::vector<GestureFrame>(static_cast<size_t>(frames_for(duration_ms, rate_hz)), f);
}

std::vector<GestureFrame> water_drop(float x, float y, int duration_ms, int rate_hz) {
    const int n = frames_for(duration_ms, rate_hz);
    std::vector<GestureFrame> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The spread grows from 70 to 110 over the gesture while the position and the last value
        // stay fixed.
        const float spread = along(70, 110, i, n);
        out[static_cast<size_t>(i)].touches = {Touch{TouchKind::WaterDrop, x, y, spread, 0, 250}};
    }
    return out;
}

// Appends to frames, which must not be null, without clearing it; error may be null. When a line
// is rejected the result is false, and the frames of the lines before it stay in the list.
bool parse_gesture_script(const std::string& text, int rate_hz, const PanelGeometry& g,
                          std::vector<GestureFrame>* frames, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines are counted too, so the number in an error message matches the
        // script's text.
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string name;
        if (!(words >> name)) continue;
        std::vector<float> v;
        float x;
        while (words >> x) v.push_back(x);
        // Reading numbers stops either at the end of the line, which sets eof, or at something
        // that is not a number. In "tap 10 20 z" the z stops it early and the line is rejected
        // below.
        const bool trailing = !words.eof();
        // Missing arguments get a default here. For required ones the 0 is only a filler, since
        // the count check after the chain rejects the line before its frames are used.
        auto arg = [&](size_t i, float def) { return i < v.size() ? v[i] : def; };
        auto ms = [&](size_t i, float def) { return static_cast<int>(arg(i, def)); };
        std::vector<GestureFrame> part;
        size_t need = 0, most = 0;
        if (name == "idle") {
            need = 1;
            most = 1;
            part = idle_frames(ms(0, 0), rate_hz);
        } else if (name == "tap") {
            need = 2;
            most = 3;
            part = tap(arg(0, 0), arg(1, 0), ms(2, 80), rate_hz);
        } else if (name == "swipe") {
            need = 4;
            most = 5;
            part = swipe(arg(0, 0), arg(1, 0), arg(2, 0), arg(3, 0), ms(4, 300), rate_hz);
        } else if (name == "pinch") {
            need = 4;
            most = 5;
            part = pinch(arg(0, 0), arg(1, 0), arg(2, 0), arg(3, 0), ms(4, 400), rate_hz);
        } else if (name == "hold10") {
            need = 0;
            most = 1;
            part = ten_finger_hold(g, ms(0, 500), rate_hz);
        } else if (name == "palm") {
            need = 2;
            most = 3;
            part = palm(arg(0, 0), arg(1, 0), ms(2, 500), rate_hz);
        } else if (name == "water") {
            need = 2;
            most = 3;
            part = water_drop(arg(0, 0), arg(1, 0), ms(2, 500), rate_hz);
        } else if (name == "dropout" || name == "jump") {
            need = 6;
            most = 6;
            // Both names build the same broken stroke and differ only in the amplitude passed for
            // the break: 0 for jump, the weak contact value for dropout.
            part = broken_swipe(arg(0, 0), arg(1, 0), arg(2, 0), arg(3, 0), ms(4, 400), rate_hz,
                                ms(5, 1), name == "jump" ? 0 : kWeakContactAmplitude);
        } else if (name == "rest") {
            need = 2, most = 3, part = rest(arg(0, 0), arg(1, 0), ms(2, 10000), rate_hz);
        } else if (close_gesture(name, v, rate_hz, g, &part, &need, &most)) {
        } else {
            if (error)
                *error = "line " + std::to_string(number) + ": unknown gesture \"" + name + "\"";
            return false;
        }
        // One check serves every gesture through need and most. For swipe these are 4 and 5, so
        // the duration may be left out but a sixth number is an error.
        if (trailing || v.size() < need || v.size() > most) {
            if (error) *error = "line " + std::to_string(number) + ": bad arguments for " + name;
            return false;
        }
        frames->insert(frames->end(), part.begin(), part.end());
    }
    return true;
}

// On a 1000 by 2000 panel, swipe gives "swipe 300 400 700 1600 400", and pinch closes from a half
// distance of 500 to 160. A name without a branch here gives an empty string, which the parser
// would accept as a script with no frames.
std::string default_gesture(const std::string& name, const PanelGeometry& g) {
    const float w = static_cast<float>(g.x_res), h = static_cast<float>(g.y_res);
    std::ostringstream s;
    if (name == "tap")
        s << "tap " << w / 2 << ' ' << h / 2 << " 100";
    else if (name == "swipe")
        s << "swipe " << w * 0.3f << ' ' << h * 0.2f << ' ' << w * 0.7f << ' ' << h * 0.8f
          << " 400";
    else if (name == "pinch")
        s << "pinch " << w / 2 << ' ' << h / 2 << ' ' << h * 0.25f << ' ' << h * 0.08f << " 400";
    else if (name == "hold10")
        s << "hold10 500";
    else if (name == "palm")
        s << "palm " << w / 2 << ' ' << h * 0.6f << " 500";
    else if (name == "water")
        s << "water " << w * 0.4f << ' ' << h * 0.4f << " 500";
    return s.str();
}

}  // namespace touchsim
