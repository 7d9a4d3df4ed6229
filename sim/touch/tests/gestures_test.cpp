/*
 * Checks the basic gesture builders and the script parser that strings them together. Each builder
 * returns one entry per panel frame, holding the touches put on the panel and the fingers expected
 * from them, so counts follow from duration and rate. The parser cases cover comments, default
 * durations, error messages with line numbers, and the ready-made script for each gesture name.
 */
#include "touchsim/gestures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace touchsim {
namespace {

TEST(Gestures, FrameCountsFollowTheRate) {
    // Half a second gives rate / 2 frames, so 60 at 120 Hz. A 1 ms tap is shorter than a frame at
    // each of these rates but must still yield one.
    for (int rate : {120, 240, 480}) {
        EXPECT_EQ(static_cast<int>(swipe(0, 0, 100, 100, 500, rate).size()), rate / 2) << rate;
        EXPECT_EQ(tap(1, 1, 1, rate).size(), 1u);
    }
}

TEST(Gestures, ShapesOfEachGesture) {
    auto s = swipe(100, 200, 1300, 3000, 100, 120);
    ASSERT_EQ(s.size(), 12u);
    EXPECT_FLOAT_EQ(s.front().fingers[0].x, 100);
    EXPECT_FLOAT_EQ(s.back().fingers[0].y, 3000);
    EXPECT_FLOAT_EQ(s.front().touches[0].x, s.front().fingers[0].x);

    auto p = pinch(720, 1600, 800, 200, 200, 240);
    auto gap = [](const GestureFrame& f) { return std::fabs(f.fingers[1].y - f.fingers[0].y); };
    // The pinch arguments 800 and 200 are distances from the centre to each finger, so the gaps
    // are twice that: 1600 and 400.
    EXPECT_FLOAT_EQ(gap(p.front()), 1600);
    EXPECT_FLOAT_EQ(gap(p.back()), 400);

    auto h = ten_finger_hold(PanelGeometry{}, 100, 480);
    EXPECT_EQ(h.size(), 48u);
    EXPECT_EQ(h[0].fingers.size(), 10u);
    EXPECT_EQ(h[0].fingers[9].id, 9);

    auto palm_frames = palm(720, 2000, 100, 120);
    EXPECT_EQ(palm_frames[0].touches[0].kind, TouchKind::Palm);
    // A palm touches the panel but is no finger, so the expected finger list stays empty.
    EXPECT_TRUE(palm_frames[0].fingers.empty());
    auto water = water_drop(500, 500, 100, 120);
    EXPECT_EQ(water[0].touches[0].kind, TouchKind::WaterDrop);
    EXPECT_LT(water.front().touches[0].radius, water.back().touches[0].radius);
}

TEST(Gestures, ScriptsAndTheirErrors) {
    std::vector<GestureFrame> frames;
    std::string error;
    ASSERT_TRUE(parse_gesture_script(
            "# warm up\nidle 100\ntap 720 1600\n\nswipe 100 100 1000 3000 250 # fast\n", 120,
            PanelGeometry{}, &frames, &error))
            << error;
    // The comment and the blank line add no frames. At 120 Hz, 100 ms of idle give 12 and the 250
    // ms swipe gives 30; the tap without a duration adds 10.
    EXPECT_EQ(frames.size(), 12u + 10u + 30u);
    EXPECT_TRUE(frames[0].touches.empty());
    // Frame 12 is the first after the idle stretch, where the tap begins.
    EXPECT_EQ(frames[12].fingers.size(), 1u);

    struct {
        const char* script;
        const char* message;
    } bad[] = {
            {"tap 1\n", "line 1: bad arguments for tap"},
            {"idle 10\nwave 1 2\n", "line 2: unknown gesture \"wave\""},
            {"swipe 1 2 3 4 5 6\n", "line 1: bad arguments for swipe"},
            {"palm 1 x\n", "line 1: bad arguments for palm"},
    };
    for (auto& b : bad) {
        frames.clear();
        EXPECT_FALSE(parse_gesture_script(b.script, 120, PanelGeometry{}, &frames, &error))
                << b.script;
        EXPECT_EQ(error, b.message);
    }
    for (auto name : {"tap", "swipe", "pinch", "hold10", "palm", "water"}) {
        frames.clear();
        // default_gesture returns script text, so each name is checked by parsing its script.
        EXPECT_TRUE(parse_gesture_script(default_gesture(name, PanelGeometry{}), 240,
                                         PanelGeometry{}, &frames, &error))
                << name;
        EXPECT_FALSE(frames.empty());
    }
    // An unknown name gives an empty script rather than an error.
    EXPECT_EQ(default_gesture("wave", PanelGeometry{}), "");
}

}  // namespace
}  // namespace touchsim
