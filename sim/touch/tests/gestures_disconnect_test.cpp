// Broken strokes: where the contact weakens or leaves, and the script words that play them.
#include "touchsim/gestures_disconnect.h"

#include <gtest/gtest.h>

namespace touchsim {
namespace {

TEST(BrokenSwipe, TheMiddleFramesWeakenOrLoseTheContact) {
    struct Case {
        const char* script;
        float amplitude;  // of the broken frames; 0: no contact
    } cases[] = {{"dropout 100 200 700 2200 100 3", kWeakContactAmplitude},
                 {"jump 100 200 700 2200 100 3", 0}};
    for (const Case& c : cases) {
        std::vector<GestureFrame> frames;
        std::string error;
        ASSERT_TRUE(parse_gesture_script(c.script, 120, PanelGeometry{}, &frames, &error))
                << error;
        ASSERT_EQ(frames.size(), 12u);  // 100 ms at 120 Hz
        for (size_t i = 0; i < frames.size(); ++i) {
            const bool broken = i >= 6 && i < 9;
            EXPECT_EQ(frames[i].fingers.size(), broken ? 0u : 1u) << i;
            if (broken && c.amplitude == 0) {
                EXPECT_TRUE(frames[i].touches.empty()) << i;
                continue;
            }
            ASSERT_EQ(frames[i].touches.size(), 1u) << i;
            EXPECT_EQ(frames[i].touches[0].amplitude, broken ? c.amplitude : 700) << i;
        }
        // The stroke goes on along its line: the last frame is at its end.
        EXPECT_FLOAT_EQ(frames.back().touches[0].x, 700);
        EXPECT_FLOAT_EQ(frames.back().touches[0].y, 2200);
    }
    std::vector<GestureFrame> frames;
    std::string error;
    EXPECT_FALSE(parse_gesture_script("dropout 1 2 3 4 100", 120, PanelGeometry{}, &frames,
                                      &error));
    EXPECT_EQ(error, "line 1: bad arguments for dropout");
}

}  // namespace
}  // namespace touchsim
