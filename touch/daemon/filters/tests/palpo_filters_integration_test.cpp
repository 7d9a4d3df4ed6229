// The report filters in a real palpo process against touchsim: edge taps and border rests of
// scripted fingers, and a finger on the fingerprint sensor that wakes a suspended panel.
#include "palpo_rig.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Scene {
    std::string events;    // input events, evtest format
    std::string points;    // reported_points.csv
    std::string paths;     // finger_paths.csv
    std::string commands;  // controller_commands.txt
    std::string palpo_log;
};

// Plays a gesture script at 240 Hz into a palpo process.
Scene play(const std::string& script, const std::vector<std::string>& sim_extra, int frames) {
    testsupport::TempDeviceRoot root;
    root.write_file("/data/scene.txt", script);
    std::vector<std::string> argv = {
            "--frames", std::to_string(frames),      "--rate", "240", "--layout", "C",
            "--script", root.host("/data/scene.txt")};
    argv.insert(argv.end(), sim_extra.begin(), sim_extra.end());
    touchrig::PalpoOnTouchsim rig(root);
    Scene run;
    std::string failure = rig.start(argv);
    if (failure.empty()) failure = rig.finish(60000);
    run.events = root.read_file("/data/touchsim/input_events.txt");
    run.points = root.read_file("/data/touchsim/reported_points.csv");
    run.paths = root.read_file("/data/touchsim/finger_paths.csv");
    run.commands = root.read_file("/data/touchsim/controller_commands.txt");
    run.palpo_log = failure + rig.logs();
    return run;
}

// The positions of each contact the input device reported, by tracking id, one per report.
std::map<int, std::vector<std::pair<int, int>>> contacts(const std::string& points_csv) {
    std::map<int, std::vector<std::pair<int, int>>> out;
    std::istringstream lines(points_csv);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        long long report, time;
        int slot, id, x, y;
        if (std::sscanf(line.c_str(), "%lld,%lld,%d,%d,%d,%d", &report, &time, &slot, &id, &x,
                        &y) == 6)
            out[id].emplace_back(x, y);
    }
    return out;
}

// Positions written for one slot, and how many tracking ids were written for it.
struct SlotEvents {
    std::vector<int> xs, ys;
    int tracking_ids = 0;
};

SlotEvents slot_events(const std::string& evtest, int wanted) {
    SlotEvents out;
    std::istringstream lines(evtest);
    std::string line;
    int slot = 0;
    while (std::getline(lines, line)) {
        const size_t v = line.find("value ");
        if (v == std::string::npos) continue;
        const int value = std::atoi(line.c_str() + v + 6);
        if (line.find("(ABS_MT_SLOT)") != std::string::npos) slot = value;
        if (slot != wanted) continue;
        if (line.find("(ABS_MT_POSITION_X)") != std::string::npos) out.xs.push_back(value);
        if (line.find("(ABS_MT_POSITION_Y)") != std::string::npos) out.ys.push_back(value);
        if (line.find("(ABS_MT_TRACKING_ID)") != std::string::npos && value >= 0)
            ++out.tracking_ids;
    }
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Portrait with the camera's input method: edge bands 40 px high at the top and the bottom, and
// 150 px corner zones at the top. A tap in the top band is held and re-added when it lifts (the
// lift of the only finger is a release-all: two reports, then the up); a finger resting in a top
// corner is never reported; a swipe in from the left border is held, then glides from where it
// went down; a tap in the middle is reported while it is down.
TEST(PalpoFilters, EdgeTapCornerRestAndBorderSwipe) {
    const Scene r =
            play("idle 400\n"
                 "tap 720 5 40\n"
                 "idle 300\n"
                 "tap 30 30 700\n"
                 "idle 300\n"
                 "swipe 20 1600 300 1600 150\n"
                 "idle 300\n"
                 "tap 720 1600 40\n"
                 "idle 300\n",
                 {"--record", "25=257@100"}, 700);
    const auto seen = contacts(r.points);
    ASSERT_EQ(seen.size(), 3u) << r.points << r.palpo_log;
    auto it = seen.begin();
    const auto& edge_tap = it->second;
    const auto& swipe = (++it)->second;
    const auto& middle_tap = (++it)->second;

    // Nothing of the corner rest; the edge tap only after its release.
    for (const auto& [id, path] : seen)
        for (const auto& [x, y] : path) EXPECT_FALSE(x < 1500 && y < 1500) << x << "," << y;
    ASSERT_FALSE(edge_tap.empty());
    EXPECT_LT(edge_tap.front().second, 400);
    EXPECT_EQ(edge_tap.size(), 2u) << r.points;
    EXPECT_TRUE(contains(r.palpo_log, "release_check_add_point:add point for edge, slot 0"))
            << r.palpo_log;

    // The swipe starts where it went down and catches up with the finger.
    ASSERT_GE(swipe.size(), 5u);
    EXPECT_LT(swipe.front().first, 500);
    EXPECT_EQ(swipe[1].first, swipe.front().first);  // held at its down position
    EXPECT_GT(swipe.back().first, 2500);
    for (size_t i = 1; i < swipe.size(); ++i) EXPECT_GE(swipe[i].first, swipe[i - 1].first);

    EXPECT_GE(middle_tap.size(), 8u) << r.points;
}

// A finger on the fingerprint sensor wakes the suspended panel: the first frames after the resume
// carry the wake flag, the finger is captured and reported as touch 9 without a tracking id, and
// the controller hears command 1001 with 1, then 0 when the finger lifts.
TEST(PalpoFilters, FingerOnTheSensorWakesThePanelAsTouchNine) {
    const Scene r =
            play("idle 200\ntap 720 2529 1200\nidle 400\n",
                 {"--record", "27=1@500", "--record", "27=0@700", "--fod-wake", "480-800"}, 500);
    EXPECT_TRUE(contains(r.palpo_log, "fod_check_report:need check resume fod")) << r.palpo_log;
    EXPECT_TRUE(contains(r.palpo_log, "fod_check_report:resume fod pressed"));
    EXPECT_TRUE(contains(r.palpo_log, "fod_check_report:resume fod release"));
    const size_t down = r.commands.find("mode 1001 size 1 values 1\n");
    ASSERT_NE(down, std::string::npos) << r.commands;
    EXPECT_NE(r.commands.find("mode 1001 size 1 values 0\n", down), std::string::npos)
            << r.commands;

    const SlotEvents nine = slot_events(r.events, 9);
    ASSERT_GE(nine.xs.size(), 10u) << r.events.substr(0, 8000);
    EXPECT_NEAR(nine.xs.front(), 7200, 100);
    EXPECT_NEAR(nine.ys.front(), 25290, 100);
    EXPECT_EQ(nine.tracking_ids, 0);
    // From the wake on, no touch gets a tracking id: the finger is only reported as touch 9.
    // (The first down of slot 9: its slot event is followed directly by the tool type.)
    const std::string tool = ", code 55 (ABS_MT_TOOL_TYPE)";
    size_t woke = r.events.find("(ABS_MT_SLOT), value 9\n");
    while (woke != std::string::npos) {
        const size_t next = r.events.find('\n', woke) + 1;
        if (r.events.compare(r.events.find(", code", next), tool.size(), tool) == 0) break;
        woke = r.events.find("(ABS_MT_SLOT), value 9\n", next);
    }
    ASSERT_NE(woke, std::string::npos);
    EXPECT_FALSE(contains(r.events.substr(woke), "(ABS_MT_TRACKING_ID), value 1"))
            << r.events.substr(woke, 6000);
}

}  // namespace
