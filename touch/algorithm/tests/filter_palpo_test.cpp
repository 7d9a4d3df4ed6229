// The point filter chain in a real palpo on touchsim with panel noise: a resting finger reports
// one steady point, a swipe is followed with a bounded lag and ends where it was drawn.
#include "palpo_paths.h"

#include <gtest/gtest.h>

namespace {

using namespace palpo_paths;

// Limits of this test, panel pixels: a resting finger's reported points stay within 1 px of
// each other; a swipe's reported point trails the drawn one by at most 4 frames of travel and
// its last point lies within 12 px of the drawn end.
constexpr double kRestJitterPx = 1.0;
constexpr double kLagFrames = 4.0;
constexpr double kEndPx = 12.0;

// Position along the line from a to b, in pixels from a.
double along(Pt p, Pt a, Pt b) {
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double len = std::hypot(vx, vy);
    return ((p.x - a.x) * vx + (p.y - a.y) * vy) / len;
}

TEST(FilterPalpo, RestingFingerIsSteadyAndASwipeFollowsWithBoundedLag) {
    testsupport::TempDeviceRoot root;
    const std::string failure = play(root,
                                     "idle 100\n"
                                     "tap 720 1600 600\n"
                                     "idle 100\n"
                                     "swipe 430 640 1010 2560 400\n"
                                     "idle 100\n",
                                     360, {"--noise", "6"});
    ASSERT_EQ(failure, "");
    const auto paths = reported_paths(root.read_file("/data/touchsim/reported_points.csv"), nullptr);
    ASSERT_EQ(paths.size(), 2u);

    // Resting: every reported point of the first touch within 1 px of its first one.
    const std::vector<Pt>& rest = paths.at(1000);
    ASSERT_GE(rest.size(), 20u);
    double jitter = 0;
    for (const Pt& p : rest)
        jitter = std::max(jitter, std::hypot(p.x - rest.front().x, p.y - rest.front().y));
    EXPECT_LE(jitter, kRestJitterPx);
    EXPECT_LE(std::hypot(rest.front().x - 720, rest.front().y - 1600), kEndPx);

    // Swipe: the i-th reported point against the drawn point of the same frame (the first
    // reported point is the second drawn frame: one frame held back).
    const Pt a{430, 640}, b{1010, 2560};
    const std::vector<Pt>& swipe = paths.at(1001);
    const auto drawn = strokes(drawn_points(root.read_file("/data/touchsim/finger_paths.csv")));
    ASSERT_EQ(drawn.size(), 2u);
    const std::vector<Pt>& stroke = drawn[1];
    const double step = std::hypot(b.x - a.x, b.y - a.y) / static_cast<double>(stroke.size() - 1);
    double worst_lag = 0;
    for (size_t i = 0; i < swipe.size() && i + 1 < stroke.size(); ++i) {
        const double lag = along(stroke[i + 1], a, b) - along(swipe[i], a, b);
        worst_lag = std::max(worst_lag, lag);
        EXPECT_GE(lag, -step) << i;  // never ahead of the finger by more than a frame
    }
    EXPECT_LE(worst_lag, kLagFrames * step);
    EXPECT_LE(std::hypot(swipe.back().x - b.x, swipe.back().y - b.y), kEndPx);
    std::printf("resting jitter %.2f px; swipe lag %.1f px (%.2f frames), end %.1f px\n", jitter,
                worst_lag, worst_lag / step,
                std::hypot(swipe.back().x - b.x, swipe.back().y - b.y));
}

}  // namespace
