// A real palpo against touchsim: palms report nothing, a tap after them does; beads of water
// report nothing but start water mode, and a finger swiping across the wet panel keeps one id
// on its path.
#include "palpo_paths.h"

#include <gtest/gtest.h>

namespace {

using namespace palpo_paths;

TEST(WaterPalmPalpo, PalmsAndWaterReportNothingAndAFingerOnAWetPanelIsTracked) {
    testsupport::TempDeviceRoot root;
    unsetenv("KV_LOG_QUIET");  // the water mode messages are part of the result
    std::string log;
    const std::string failure = play(root,
                                     "idle 100\n"
                                     "palm 720 1900 300\n"
                                     "weakpalm 720 1900 300\n"
                                     "idle 200\n"
                                     "tap 400 900 100\n"
                                     "idle 100\n"
                                     "wet 200\n"
                                     "wetswipe 430 640 1010 2560 400\n"
                                     "idle 100\n",
                                     480, {}, &log);
    ASSERT_EQ(failure, "");
    PlayedScene scene = read_scene(root);
    const auto& drawn = scene.drawn;
    const auto& paths = scene.paths;
    auto& downs = scene.downs;
    auto& ups = scene.ups;

    // Nothing from the palms or the beads: the tap and the swipe only.
    ASSERT_EQ(paths.size(), 2u);
    for (const auto& [id, path] : paths) {
        EXPECT_EQ(downs[id], 1) << "id " << id;
        EXPECT_EQ(ups[id], 1) << "id " << id;
    }
    const auto& tap = paths.begin()->second;
    EXPECT_LE(std::hypot(tap.front().x - 400, tap.front().y - 900), 12.0);

    // The swipe on the wet panel: within 40 px of its stroke, from near its start to its end.
    const auto& swipe = std::next(paths.begin())->second;
    EXPECT_LE(worst_distance(swipe, drawn), 40.0);
    EXPECT_GE(swipe.size(), 80u);
    EXPECT_LE(std::hypot(swipe.back().x - 1010, swipe.back().y - 2560), 40.0);
    EXPECT_NE(log.find("water_sts_check:enter water mode, type:1"), std::string::npos);
}

}  // namespace

namespace {

// The model water check: with the models' control on, a finger on the wet panel makes the
// algorithm ask for the check, the daemon starts the water model, and the model's verdict comes
// back to the daemon as a model status.
TEST(WaterPalmPalpo, AFingerOnTheWetPanelStartsTheModelsWaterCheck) {
    testsupport::TempDeviceRoot root;
    const std::string config = "/odm/firmware/korvan_touch_18x40.cfg";
    std::string text = root.read_file(config);
    const std::string off = "need_kinora_ctrl = 0";
    const size_t at = text.find(off);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, off.size(), "need_kinora_ctrl = 1");
    root.write_file(config, text);
    unsetenv("KV_LOG_QUIET");
    std::string log;
    const std::string failure = play(root,
                                     "idle 100\n"
                                     "wet 100\n"
                                     "wetswipe 430 640 1010 2560 400\n"
                                     "idle 300\n",
                                     300, {}, &log);
    ASSERT_EQ(failure, "");
    const size_t asked = log.find("alg_input_report:need check water mode");
    ASSERT_NE(asked, std::string::npos) << log.substr(0, 4000);
    const size_t started = log.find("start water check model", asked);
    EXPECT_NE(started, std::string::npos);
    // The generated water model sees no water in these frames: 300 reaches the daemon, which
    // ends the check.
    EXPECT_NE(log.find("mode:1015, size:1, value[0]:300", started), std::string::npos);
    EXPECT_NE(log.find("water mode check result:0", started), std::string::npos);
}

}  // namespace
