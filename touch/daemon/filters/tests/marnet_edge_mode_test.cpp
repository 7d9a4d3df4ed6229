// Game-mode edge zones set over the service: marnet hosts the daemon, touchfeature_client turns
// game mode on and sets the orientation, and a tap beside the left border is then held as an
// edge tap and re-added at its release instead of being reported while it is down.
#include "palpo_rig.h"
#include "child_process.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::build_path;
using testsupport::ChildProcess;

std::string call(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {build_path("tools/touchfeature_client/touchfeature_client")};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess c;
    if (!c.start(argv)) return "failed to start";
    const int status = c.wait(15000);
    return status == 0 ? c.stdout_text() : "failed " + c.stderr_text();
}

struct Outcome {
    int reports = 0;  // reports in which the tap was down
    std::string log;
};

// Plays a 40 ms tap 30 px from the left border; `game` first sets game mode and the portrait
// orientation through the service. The simulator holds the panel idle until the service is ready
// and the settings are made, then plays 200 ms of idle frames before the tap.
Outcome left_border_tap(bool game) {
    Outcome out;
    testsupport::TempDeviceRoot root;
    root.write_file("/data/scene.txt", "idle 300\ntap 30 1600 40\nidle 400\n");
    const std::string go = root.host("/data/go");
    ChildProcess sim;
    EXPECT_TRUE(sim.start({build_path("sim/touch/touchsim"), "--root", root.path(), "--rate", "240",
                           "--frames", "180", "--layout", "C", "--wait-bind", "--lockstep",
                           "--script", root.host("/data/scene.txt"), "--hold", go + "@100"}));
    EXPECT_TRUE(touchrig::wait_serving(sim, 10000));
    ChildProcess marnet;
    EXPECT_TRUE(marnet.start({build_path("touch/touchfeature_v2/touchfeature/default/marnet")},
                             {"KV_LOG_QUIET=0"}));
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                return call({"getModeCurValueString", "0", "1040"}) == "begin1 1040 18 end1\n";
            },
            30000))
            << marnet.stderr_text();
    if (game) {
        EXPECT_EQ(call({"setModeValue", "0", "0", "1"}), "0\n");  // game mode
        EXPECT_EQ(call({"setModeValue", "0", "8", "0"}), "0\n");  // portrait: game zones
    }
    root.write_file("/data/go", "");
    EXPECT_EQ(sim.wait(30000), 0) << sim.stderr_text();
    marnet.signal(SIGTERM);
    marnet.wait(5000);
    std::istringstream lines(root.read_file("/data/touchsim/reported_points.csv"));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) ++out.reports;
    out.log = marnet.stderr_text();
    return out;
}

TEST(MarnetEdgeMode, GameZonesHoldATapBesideTheBorderUntilItLifts) {
    const Outcome plain = left_border_tap(false);
    // Near the border without a zone: held a frame, then reported while down.
    EXPECT_GE(plain.reports, 5) << plain.log;
    EXPECT_EQ(plain.log.find("add point for edge"), std::string::npos);

    const Outcome game = left_border_tap(true);
    EXPECT_NE(game.log.find("update_game_edgefilter:edgefilter:"), std::string::npos) << game.log;
    EXPECT_NE(game.log.find("add zone 2: type=1, (0, 0, 600, 31999)"), std::string::npos)
            << game.log;
    EXPECT_EQ(game.reports, 2) << game.log;
    EXPECT_NE(game.log.find("release_check_add_point:add point for edge"), std::string::npos);
}

}  // namespace
