// Doze and active scan on the simulated phone: palpo against the touchsim program, whose
// controller reports its scan mode in the frames and follows the scan-mode command (1000).
// The sample configuration has no difference frames, a doze delay of 1000 ms and no
// idle-baseline refresh.
#include "palpo_rig.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kConfig = "/odm/firmware/korvan_touch_18x40.cfg";

struct Played {
    std::vector<std::string> scan_commands;  // "1000/1", "1000/0", "1071/1" in order
    std::string palpo_log;
    std::string sim_log;
};

// Plays the gesture script through touchsim at 240 Hz with palpo attached (frame by frame, from
// the frame palpo's loop first works through), until touchsim ends.
Played play(const std::string& script, const std::vector<std::string>& sim_args = {},
            const std::string& config_from = "", const std::string& config_to = "") {
    testsupport::TempDeviceRoot root;
    if (!config_from.empty()) {
        std::string cfg = root.read_file(kConfig);
        const size_t at = cfg.find(config_from);
        EXPECT_NE(at, std::string::npos) << config_from;
        if (at != std::string::npos) cfg.replace(at, config_from.size(), config_to);
        root.write_file(kConfig, cfg);
    }
    root.write_file("/data/script.txt", script);
    std::vector<std::string> argv = {"--script", root.host("/data/script.txt"), "--rate", "240"};
    argv.insert(argv.end(), sim_args.begin(), sim_args.end());
    int frames = 0;  // the script's own length: touchsim ends after it
    {
        std::istringstream lines(script);
        std::string word;
        int ms = 0;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream w(line);
            std::vector<std::string> f;
            while (w >> word) f.push_back(word);
            if (f.empty()) continue;
            if (f[0] == "idle") ms += std::stoi(f[1]);
            if (f[0] == "tap") ms += f.size() > 3 ? std::stoi(f[3]) : 100;
        }
        frames = ms * 240 / 1000;
    }
    argv.push_back("--frames");
    argv.push_back(std::to_string(frames));

    Played run;
    touchrig::PalpoOnTouchsim rig(root);
    EXPECT_EQ(rig.start(argv), "");
    EXPECT_EQ(rig.finish(30000), "");
    run.palpo_log = rig.palpo().stderr_text();
    run.sim_log = rig.sim().stderr_text();
    std::istringstream commands(root.read_file("/data/touchsim/controller_commands.txt"));
    std::string line;
    while (std::getline(commands, line)) {
        for (const char* mode : {"1000", "1071"}) {
            const std::string key = std::string(" mode ") + mode + " size ";
            const size_t at = line.find(key);
            if (at == std::string::npos) continue;
            const size_t values = line.find(" values ", at);
            run.scan_commands.push_back(std::string(mode) + "/" + line.substr(values + 8));
        }
    }
    return run;
}

int count(const std::vector<std::string>& v, const std::string& item) {
    int n = 0;
    for (const auto& s : v) n += s == item ? 1 : 0;
    return n;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& item : v) s += item + " ";
    return s;
}

// A quiet panel in active scan gets exactly one doze command about a second after start-up, and
// the controller stays in doze scan; no idle-baseline refresh is configured.
TEST(PalpoDoze, QuietPanelGetsOneDozeCommand) {
    const Played run = play("idle 2600\n");
    EXPECT_EQ(joined(run.scan_commands), "1000/1 ") << run.palpo_log;
    EXPECT_NE(run.palpo_log.find("thp_set_doze_mode_func:enable doze mode"), std::string::npos);
}

// A finger in doze scan brings the controller back to active scan; once the panel is quiet again
// the doze command follows again.
TEST(PalpoDoze, TouchInDozeScanResumesActiveScan) {
    const Played run = play("idle 2000\ntap 700 1600 250\nidle 1800\n");
    const std::vector<std::string>& c = run.scan_commands;
    ASSERT_GE(c.size(), 3u) << joined(c) << run.palpo_log;
    EXPECT_EQ(c.front(), "1000/1");
    EXPECT_EQ(c.back(), "1000/1");
    EXPECT_EQ(count(c, "1000/1"), 2) << joined(c);
    EXPECT_GE(count(c, "1000/0"), 1) << joined(c);
    EXPECT_NE(run.palpo_log.find("thp_set_active_mode:enable active mode"), std::string::npos);
}

// A controller that ignores the doze command keeps reporting active scan: after 16 quiet frames
// the timers are set again and the command is sent again.
TEST(PalpoDoze, ControllerStayingActiveGetsTheCommandAgain) {
    const Played run = play("idle 2800\n", {"--no-scan-answer"});
    EXPECT_GE(count(run.scan_commands, "1000/1"), 2) << joined(run.scan_commands);
    EXPECT_EQ(count(run.scan_commands, "1000/0"), 0) << joined(run.scan_commands);
    EXPECT_NE(run.palpo_log.find("set_doze_timer_check:tp is in active, need to resend cmd"),
              std::string::npos);
}

// The idle baseline is refreshed once per quiet period when a time is configured, never with 0.
TEST(PalpoDoze, IdleBaselineRefreshFollowsItsTime) {
    const Played with = play("idle 2000\n", {}, "idle_baseline_time_normal = 0",
                             "idle_baseline_time_normal = 400");
    EXPECT_EQ(count(with.scan_commands, "1071/1"), 1) << joined(with.scan_commands);
    const Played without = play("idle 2000\n");
    EXPECT_EQ(count(without.scan_commands, "1071/1"), 0) << joined(without.scan_commands);
}

// Mode 1028 = 1 holds active scan for one frame, then the doze handling stays off.
TEST(PalpoDoze, ModeTenTwentyEightStopsDozeHandling) {
    // Early in the scene: the rig starts it once palpo runs (a record before its start-up is
    // refused), and the doze delay (wall clock) began with palpo's first frame.
    const Played run = play("idle 2600\n", {"--record", "1028=1@20"});
    EXPECT_EQ(count(run.scan_commands, "1000/1"), 0) << joined(run.scan_commands);
}

// A scripted switch to doze scan while a finger is down gets the active-scan command.
TEST(PalpoDoze, ScriptedDozeScanUnderAFingerGetsTheActiveCommand) {
    const Played run = play("idle 300\ntap 700 1600 1000\nidle 200\n", {"--scan-mode", "doze@800"});
    ASSERT_FALSE(run.scan_commands.empty()) << run.palpo_log;
    EXPECT_EQ(run.scan_commands.front(), "1000/0") << joined(run.scan_commands);
}

}  // namespace
