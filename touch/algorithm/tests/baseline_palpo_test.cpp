// A real palpo on a drifting touchsim panel: the baseline follows a drift well past the peak
// threshold, so three taps come out as exactly three clean touches where they were drawn and no
// ghost appears between them.
#include "palpo_paths.h"

#include <gtest/gtest.h>

namespace {

using namespace palpo_paths;

TEST(BaselinePalpo, DriftingPanelGivesCleanTapsAndNoGhosts) {
    testsupport::TempDeviceRoot root;
    // 14 s at 240 Hz; the raw values fall by 0.1 a frame (336 counts in all, half again the peak
    // threshold), the last row by 0.03 a frame more.
    const std::string failure =
            play(root,
                 "idle 3000\n"
                 "tap 720 1600 1000\n"
                 "idle 3000\n"
                 "tap 300 2600 1000\n"
                 "idle 3000\n"
                 "rest 1100 700 1000\n"
                 "idle 3000\n",
                 3400, {"--drift", "-0.1", "--row-drift", "-0.03", "--flatness"});
    ASSERT_EQ(failure, "");
    const auto paths =
            reported_paths(root.read_file("/data/touchsim/reported_points.csv"), nullptr);
    ASSERT_EQ(paths.size(), 3u);
    const Pt drawn[3] = {{720, 1600}, {300, 2600}, {1100, 700}};
    int i = 0;
    for (const auto& [id, path] : paths) {
        ASSERT_GE(path.size(), 100u) << id;
        for (const Pt& p : path)
            EXPECT_LE(std::hypot(p.x - drawn[i].x, p.y - drawn[i].y), 12.0) << id;
        ++i;
    }
    std::map<int, int> downs, ups;
    count_downs_ups(root.read_file("/data/touchsim/input_events.txt"), &downs, &ups);
    EXPECT_EQ(downs.size(), 3u);
    EXPECT_EQ(ups.size(), 3u);
}

}  // namespace
