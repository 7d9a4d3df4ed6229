// A real palpo against touchsim: two fingers pinching until they touch and opening again, two
// fingers moving side by side one pitch apart and three fingers in a row keep one tracking id
// each, on their drawn paths.
#include "palpo_paths.h"

#include <gtest/gtest.h>

namespace {

using namespace palpo_paths;

constexpr double kTolerancePx = 40.0;  // half a node pitch

TEST(SplitPalpo, CloseFingersKeepTheirIds) {
    testsupport::TempDeviceRoot root;
    const std::string failure = play(root,
                                     "idle 100\n"
                                     "pinchclose 700 1600 2.5 0 800\n"
                                     "idle 100\n"
                                     "pair 400 1000 1600 1 400\n"
                                     "idle 100\n"
                                     "row3 700 1600 1 300\n"
                                     "idle 100\n",
                                     480);
    ASSERT_EQ(failure, "");
    PlayedScene scene = read_scene(root);
    const auto& drawn = scene.drawn;
    const auto& paths = scene.paths;
    auto& downs = scene.downs;
    auto& ups = scene.ups;

    // Pinch 2, pair 2, row 3: seven touches, no third id in a pair, no swap.
    ASSERT_EQ(paths.size(), 7u);
    for (const auto& [id, path] : paths) {
        EXPECT_EQ(downs[id], 1) << "id " << id;
        EXPECT_EQ(ups[id], 1) << "id " << id;
        EXPECT_LE(worst_distance(path, drawn), kTolerancePx) << "id " << id;
    }
}

}  // namespace
