// A real palpo against touchsim: a tap, a swipe, a pinch, a ten-finger hold and a lift with a
// re-touch come out of the touch screen as the right multi-touch events, on the drawn paths.
#include "palpo_paths.h"

#include <gtest/gtest.h>

namespace {

using namespace palpo_paths;

// Largest distance in panel pixels between a reported point and the drawn path.
constexpr double kTolerancePx = 12.0;

TEST(TrackPalpo, GesturesBecomeTrackedFingersOnTheirPaths) {
    testsupport::TempDeviceRoot root;
    const std::string failure = play(root,
                                     "idle 100\n"
                                     "tap 720 1600 100\n"
                                     "idle 100\n"
                                     "swipe 430 640 1010 2560 400\n"
                                     "idle 100\n"
                                     "pinch 720 1600 800 256 400\n"
                                     "idle 100\n"
                                     "hold10 200\n"
                                     "idle 100\n"
                                     "tap 400 900 100\n"
                                     "idle 60\n"
                                     "tap 400 900 100\n"
                                     "idle 100\n",
                                     480);
    ASSERT_EQ(failure, "");
    PlayedScene scene = read_scene(root);
    const auto& drawn = scene.drawn;
    const auto& paths = scene.paths;
    auto& downs = scene.downs;
    auto& ups = scene.ups;

    // Tap 1, swipe 1, pinch 2, hold 10, two taps: 16 touches, ids from 1000 in order.
    ASSERT_EQ(paths.size(), 16u);
    int expected_id = 1000;
    for (const auto& [id, path] : paths) {
        EXPECT_EQ(id, expected_id++);
        EXPECT_EQ(downs[id], 1) << "id " << id;
        EXPECT_EQ(ups[id], 1) << "id " << id;
        EXPECT_LE(worst_distance(path, drawn), kTolerancePx) << "id " << id;
    }

    // The swipe: one id from the start of the stroke to its end, a move every frame. The sample
    // configuration holds a new finger back for one frame (first-frame skip), so its down is
    // reported one frame's travel (21 px) along the stroke.
    const auto& swipe = paths.at(1001);
    EXPECT_GE(swipe.size(), 90u);
    const double step = std::hypot(1010 - 430, 2560 - 640) / 96.0;
    EXPECT_LE(std::hypot(swipe.front().x - 430, swipe.front().y - 640), kTolerancePx + step);
    EXPECT_LE(std::hypot(swipe.back().x - 1010, swipe.back().y - 2560), kTolerancePx);

    // The pinch: two ids that keep their sides of the centre while closing in.
    const auto& upper = paths.at(1002);
    const auto& lower = paths.at(1003);
    for (const Pt& p : upper) EXPECT_LT(p.y, 1600);
    for (const Pt& p : lower) EXPECT_GT(p.y, 1600);
    EXPECT_LT(lower.back().y - upper.back().y, 0.5 * (lower.front().y - upper.front().y));

    // The hold: ten ids down at once.
    size_t most = 0;
    for (const auto& [report, ids] : scene.reports) most = std::max(most, ids.size());
    EXPECT_EQ(most, 10u);

    // Lift and re-touch at the same place: a new id.
    const auto& first = paths.at(1014);
    const auto& again = paths.at(1015);
    EXPECT_LE(std::hypot(first.front().x - again.front().x, first.front().y - again.front().y),
              kTolerancePx);
}

}  // namespace
