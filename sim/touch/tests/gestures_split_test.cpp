// Close-finger gestures and the floating-ground panel of the synthetic panel.
#include "touchsim/gestures_split.h"
#include "touchsim/panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace touchsim {
namespace {

// Centre distance of neighbouring fingers of a frame.
float spacing(const GestureFrame& f) {
    // Signed on purpose: a positive result also shows that finger 1 lies at the larger y.
    return f.fingers[1].y - f.fingers[0].y;
}

TEST(CloseGestures, GapsAreBetweenContactEdgesInNodePitches) {
    const PanelGeometry g;  // 80 px pitch along y, contacts 180 px across
    struct Case {
        float gap, distance;
    } cases[] = {{0, 180}, {1, 260}, {1.5f, 300}, {2, 340}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(close_finger_distance(g, c.gap), c.distance);
        const auto pair = close_pair(g, 400, 1000, 1600, c.gap, 100, 120);
        ASSERT_EQ(pair.size(), 12u);
        EXPECT_FLOAT_EQ(spacing(pair[0]), c.distance);
        // The two y values sum to twice 1600, so the pair is centred on the requested line
        // whatever the gap.
        EXPECT_FLOAT_EQ(pair[0].fingers[0].y + pair[0].fingers[1].y, 3200);
        EXPECT_FLOAT_EQ(pair.front().fingers[1].x, 400);
        EXPECT_FLOAT_EQ(pair.back().fingers[0].x, 1000);
        const auto row = three_in_row(g, 700, 1600, c.gap, 50, 120);
        ASSERT_EQ(row[0].fingers.size(), 3u);
        // With three fingers the middle one sits on the centre line and its neighbours lie a full
        // distance away.
        EXPECT_FLOAT_EQ(row[0].fingers[1].y, 1600);
        EXPECT_FLOAT_EQ(row[0].fingers[2].y - row[0].fingers[1].y, c.distance);
    }
}

// A gap of 2.5 pitches means 180 + 200 = 380 px between centres, and a gap of 0 means 180. One
// second at 120 Hz gives 120 frames, half closing and half opening.
TEST(CloseGestures, PinchClosesToTouchingAndOpensAgain) {
    const PanelGeometry g;
    const auto p = pinch_close_open(g, 700, 1600, 2.5f, 0, 1000, 120);
    ASSERT_EQ(p.size(), 120u);
    EXPECT_FLOAT_EQ(spacing(p.front()), 380);
    EXPECT_FLOAT_EQ(spacing(p.back()), 380);
    float closest = 1e9f;
    for (const auto& f : p) closest = std::min(closest, spacing(f));
    EXPECT_FLOAT_EQ(closest, 180);
    // Frame 59 ends the closing half and must reach the smallest distance exactly; from frame 60
    // on the spacing grows.
    EXPECT_FLOAT_EQ(spacing(p[59]), 180);
    EXPECT_LT(spacing(p[60]), spacing(p[61]));
}

TEST(CloseGestures, ScriptWords) {
    std::vector<GestureFrame> frames;
    std::string error;
    ASSERT_TRUE(parse_gesture_script("pair 400 1000 1600 1 100\npinchclose 700 1600 2 0\n"
                                     "row3 700 1600 1 50\n",
                                     120, PanelGeometry{}, &frames, &error))
            << error;
    // At 120 Hz, 100 ms give 12 frames and 50 ms give 6. The pinch names no duration, and its 96
    // frames amount to a default of 800 ms.
    EXPECT_EQ(frames.size(), 12u + 96u + 6u);
    EXPECT_EQ(frames.back().fingers.size(), 3u);
    EXPECT_FALSE(parse_gesture_script("row3 700 1600\n", 120, PanelGeometry{}, &frames, &error));
    EXPECT_NE(error.find("bad arguments for row3"), std::string::npos);
}

TEST(FloatingPanel, WeakerWiderSignalAndNegativeLines) {
    const PanelGeometry g;
    PanelOptions grounded;
    // With no spread in the baseline, an untouched node reads exactly the baseline, which the
    // comparisons with 0 below rely on.
    grounded.baseline_spread = 0;
    PanelOptions floating = grounded;
    floating.float_gain = 0.5f;
    floating.float_spread = 1.5f;
    // Each line takes 0.05 of the amplitude, so 0.05 * 800 = 40, and the finger's own node loses
    // it twice.
    floating.float_line_neg = 0.05f;
    Touch t;
    // Placed exactly on a node, so that this node shows the full amplitude of 800.
    t.x = g.node_x(8);
    t.y = g.node_y(20);
    t.amplitude = 800;
    const PanelScan a = SyntheticPanel(g, grounded).scan({t});
    const PanelScan b = SyntheticPanel(g, floating).scan({t});
    // A touch lowers the raw value, so the signal is baseline minus raw. One baseline serves both
    // scans because the floating options were copied from the grounded ones.
    auto signal = [&](const PanelScan& s, int rx, int tx) {
        return grounded.baseline - s.raw[static_cast<size_t>(rx * g.columns + tx)];
    };
    // The centre: half the signal less the two lines through it.
    EXPECT_NEAR(signal(a, 8, 20), 800, 1);
    EXPECT_NEAR(signal(b, 8, 20), 400 - 2 * 40, 1);
    // Two pitches away the spread signal is relatively stronger.
    EXPECT_GT(static_cast<float>(signal(b, 8, 22)) / signal(b, 8, 20),
              static_cast<float>(signal(a, 8, 22)) / signal(a, 8, 20));
    // Far along the finger's row: the line reads negative.
    EXPECT_NEAR(signal(b, 8, 2), -40, 1);
    EXPECT_EQ(signal(a, 8, 2), 0);
    // Far from both lines: nothing.
    EXPECT_EQ(signal(b, 1, 2), 0);
}

}  // namespace
}  // namespace touchsim
