/*
 * Builds water scenes as touch frames: still beads, an even film, a swipe across beads, and a palm
 * held in place. Most of them repeat one prepared frame for the length of a phase, while the wet
 * swipe adds the same beads to each frame of a moving finger. Water and palm touches get no entry
 * in the finger list. The dispatcher at the end maps names and numeric arguments to these
 * builders.
 */
#include "touchsim/gestures_water.h"

namespace touchsim {

namespace {

constexpr float kBeadRadius = 40;
constexpr float kWetFingerAmplitude = 1000;

}  // namespace

Touch water_bead(float x, float y, float amplitude) {
    Touch t;
    t.kind = TouchKind::WaterBead;
    t.x = x;
    t.y = y;
    t.radius = kBeadRadius;
    t.amplitude = amplitude;
    t.twin_dx = 2 * kBeadRadius * 2;  // two node pitches aside on the sample panel
    t.twin_amplitude = amplitude;
    t.self_signal = -60;
    return t;
}

std::vector<Touch> wet_beads(const PanelGeometry& g) {
    // On nodes, at a quarter, a half and three quarters of the panel; the middle one smaller.
    auto on_node = [&](float fx, float fy, float amplitude) {
        return water_bead(g.node_x(static_cast<int>(fx * static_cast<float>(g.rows))),
                          g.node_y(static_cast<int>(fy * static_cast<float>(g.columns))),
                          amplitude);
    };
    return {on_node(0.25f, 0.2f, 260), on_node(0.6f, 0.45f, 200), on_node(0.3f, 0.75f, 260)};
}

// Phases follow in the order wet, film, dry. A duration of zero or less leaves its phase out,
// which lets water_gesture ask for a single phase.
std::vector<GestureFrame> beads_to_film(const PanelGeometry& g, int wet_ms, int film_ms, int dry_ms,
                                        int rate_hz) {
    std::vector<GestureFrame> out;
    GestureFrame wet;
    wet.touches = wet_beads(g);
    if (wet_ms > 0) out.insert(out.end(), static_cast<size_t>(frames_for(wet_ms, rate_hz)), wet);
    GestureFrame film;
    Touch f;
    f.kind = TouchKind::WaterFilm;
    // The panel subtracts this from each node alike, so the film needs no position or radius.
    f.amplitude = 60;
    f.self_signal = 0;
    film.touches = {f};
    if (film_ms > 0) out.insert(out.end(), static_cast<size_t>(frames_for(film_ms, rate_hz)), film);
    if (dry_ms > 0)
        out.insert(out.end(), static_cast<size_t>(frames_for(dry_ms, rate_hz)), GestureFrame{});
    return out;
}

std::vector<GestureFrame> wet_swipe(const PanelGeometry& g, float x0, float y0, float x1, float y1,
                                    int duration_ms, int rate_hz) {
    std::vector<GestureFrame> out = swipe(x0, y0, x1, y1, duration_ms, rate_hz);
    // Computed once, because the beads stay still while the finger moves. They are appended after
    // the amplitude loop, so they keep their own weaker amplitudes.
    const std::vector<Touch> beads = wet_beads(g);
    for (GestureFrame& f : out) {
        // A firm finger: water mode smooths the map, which takes about a third off its peak.
        for (Touch& t : f.touches) t.amplitude = kWetFingerAmplitude;
        f.touches.insert(f.touches.end(), beads.begin(), beads.end());
    }
    return out;
}

std::vector<GestureFrame> weak_core_palm(float x, float y, int duration_ms, int rate_hz) {
    GestureFrame f;
    Touch core{TouchKind::Palm, x, y, 300, 520, 380};
    f.touches = {core};
    return std::vector<GestureFrame>(static_cast<size_t>(frames_for(duration_ms, rate_hz)), f);
}

// As in close_gesture, need and most only report the accepted argument counts. A missing duration
// for wet or film becomes 0 and gives an empty part, while the other two fall back to 400 and 500
// ms.
bool water_gesture(const std::string& name, const std::vector<float>& args, int rate_hz,
                   const PanelGeometry& g, std::vector<GestureFrame>* part, size_t* need,
                   size_t* most) {
    auto arg = [&](size_t i, float def) { return i < args.size() ? args[i] : def; };
    auto ms = [&](size_t i, float def) { return static_cast<int>(arg(i, def)); };
    if (name == "wet") {
        *need = *most = 1;
        *part = beads_to_film(g, ms(0, 0), 0, 0, rate_hz);
    } else if (name == "film") {
        *need = *most = 1;
        *part = beads_to_film(g, 0, ms(0, 0), 0, rate_hz);
    } else if (name == "wetswipe") {
        *need = 4;
        *most = 5;
        *part = wet_swipe(g, arg(0, 0), arg(1, 0), arg(2, 0), arg(3, 0), ms(4, 400), rate_hz);
    } else if (name == "weakpalm") {
        *need = 2;
        *most = 3;
        *part = weak_core_palm(arg(0, 0), arg(1, 0), ms(2, 500), rate_hz);
    } else {
        return false;
    }
    return true;
}

}  // namespace touchsim
