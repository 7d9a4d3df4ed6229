// Scripted points travel from the algorithm's report of a real palpo process to evdev events on
// the touch screen that touchsim serves.
#include "palpo_rig.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <stdlib.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Ev {
    int type, code, value;
    bool operator==(const Ev& o) const {
        return type == o.type && code == o.code && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "{" << e.type << "," << e.code << "," << e.value << "}";
}

// Events of an evtest-format text.
std::vector<Ev> parse_evtest(const std::string& text) {
    std::vector<Ev> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("SYN_REPORT") != std::string::npos &&
            line.find("type") == std::string::npos) {
            out.push_back({EV_SYN, SYN_REPORT, 0});
            continue;
        }
        const size_t t = line.find("type ");
        const size_t c = line.find("code ");
        const size_t v = line.find("value ");
        if (t == std::string::npos || c == std::string::npos || v == std::string::npos) continue;
        out.push_back({std::atoi(line.c_str() + t + 5), std::atoi(line.c_str() + c + 5),
                       std::atoi(line.c_str() + v + 6)});
    }
    return out;
}

std::vector<Ev> release_all_events() {
    std::vector<Ev> ev;
    for (int s = 0; s < 12; ++s) {
        ev.push_back({EV_ABS, ABS_MT_SLOT, s});
        ev.push_back({EV_ABS, ABS_MT_TRACKING_ID, -1});
        ev.push_back({EV_KEY, BTN_TOUCH, 0});
        ev.push_back({EV_KEY, BTN_TOOL_FINGER, 0});
    }
    ev.push_back({EV_SYN, SYN_REPORT, 0});
    return ev;
}

std::vector<Ev> down_or_move(int slot, int tracking_id, int x, int y) {
    return {{EV_ABS, ABS_MT_SLOT, slot},    {EV_ABS, ABS_MT_TRACKING_ID, tracking_id},
            {EV_ABS, ABS_MT_TOOL_TYPE, 0},  {EV_KEY, BTN_TOUCH, 1},
            {EV_KEY, BTN_TOOL_FINGER, 1},   {EV_ABS, ABS_MT_POSITION_X, x},
            {EV_ABS, ABS_MT_POSITION_Y, y}, {EV_ABS, ABS_MT_WIDTH_MINOR, 0}};
}

void append(std::vector<Ev>& to, const std::vector<Ev>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

TEST(PalpoInputIntegration, ScriptedPointsBecomeEvdevEvents) {
    testsupport::TempDeviceRoot root;
    // Slot 3 goes down and moves twice, slot 7 joins, slot 3 lifts, then slot 7 lifts.
    const std::string script_path = root.path() + "/points.txt";
    {
        std::FILE* f = std::fopen(script_path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("3:1000:2000\n3:1010:2030\n3:1020:2060 7:5000:9000\n7:5005:9010\n\n", f);
        std::fclose(f);
    }
    // The panel stays idle: the scripted points stand in for detection on the frames palpo works
    // through.
    root.write_file("/data/scene.txt", "idle 200\n");
    touchrig::PalpoOnTouchsim rig(root);
    ASSERT_EQ(rig.start({"--frames", "40", "--rate", "240", "--layout", "C", "--script",
                         root.host("/data/scene.txt")},
                        {"KV_ALG_SCRIPT=" + script_path}),
              "");
    ASSERT_EQ(rig.finish(20000), "");

    std::vector<Ev> expected = release_all_events();  // start-up releases every slot
    append(expected, down_or_move(3, 1000, 1000, 2000));
    expected.push_back({EV_SYN, SYN_REPORT, 0});
    append(expected, down_or_move(3, 1000, 1010, 2030));
    expected.push_back({EV_SYN, SYN_REPORT, 0});
    append(expected, down_or_move(3, 1000, 1020, 2060));
    append(expected, down_or_move(7, 1001, 5000, 9000));
    expected.push_back({EV_SYN, SYN_REPORT, 0});
    // Slot 3 lifts (two events: slot 7 is still down) while slot 7 moves.
    append(expected, {{EV_ABS, ABS_MT_SLOT, 3}, {EV_ABS, ABS_MT_TRACKING_ID, -1}});
    append(expected, down_or_move(7, 1001, 5005, 9010));
    expected.push_back({EV_SYN, SYN_REPORT, 0});
    // The last finger lifts: four events.
    append(expected, {{EV_ABS, ABS_MT_SLOT, 7},
                      {EV_ABS, ABS_MT_TRACKING_ID, -1},
                      {EV_KEY, BTN_TOUCH, 0},
                      {EV_KEY, BTN_TOOL_FINGER, 0},
                      {EV_SYN, SYN_REPORT, 0}});
    // The next frame without fingers asks for one release of all; later ones write nothing.
    append(expected, release_all_events());

    const std::string text = root.read_file("/data/touchsim/input_events.txt");
    EXPECT_EQ(parse_evtest(text), expected) << text << rig.logs();
    const std::string files = root.read_file("/data/touchsim/driver_files.txt");
    EXPECT_NE(files.find("touch_finger_status "), std::string::npos) << files;
}

}  // namespace
