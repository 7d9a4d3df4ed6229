// palpo against the touchsim program under a temporary device root: 200 frames of layout C.
#include "palpo_rig.h"
#include "child_process.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

namespace {

// The one-daemon rule holds also on a device whose data folder does not exist.
TEST(PalpoIntegration, RunsAgainstTouchsimAndEndsOnInterrupt) {
    for (bool data_folder : {true, false}) {
        SCOPED_TRACE(data_folder ? "with the data folder" : "without the data folder");
        testsupport::TempDeviceRoot root;
        if (!data_folder) std::filesystem::remove_all(root.host("/data/vendor/touch"));
        testsupport::ChildProcess sim;
        ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                               "--frames", "200", "--rate", "240", "--layout", "C", "--wait-bind",
                               "--lockstep", "--gesture", "tap"}));
        ASSERT_TRUE(touchrig::wait_serving(sim, 5000)) << sim.stderr_text();

        unsetenv("KV_LOG_QUIET");  // palpo's log lines are checked below
        testsupport::ChildProcess palpo;
        ASSERT_TRUE(palpo.start({testsupport::build_path("touch/daemon/tools/palpo")},
                                {"DEVICE_ROOT=" + root.path(), "KV_NO_SCHED_FIFO=1"}));
        ASSERT_EQ(sim.wait(20000), 0) << sim.stderr_text() << palpo.stderr_text();
        EXPECT_NE(sim.stderr_text().find("200 frames played, 200 taken, 0 overflowed"),
                  std::string::npos)
                << sim.stderr_text();

        const std::string commands = root.read_file("/data/touchsim/controller_commands.txt");
        EXPECT_NE(commands.find("touch_id 0 write cmd 0 mode 1004 size 1 values 1\n"),
                  std::string::npos)
                << commands;
        const std::string files = root.read_file("/data/touchsim/driver_files.txt");
        EXPECT_NE(files.find("tp_fw_version 2023.11.07-0001-0001 base ini "), std::string::npos)
                << files;

        ASSERT_TRUE(palpo.running()) << palpo.stderr_text();
        // A second daemon on the same device refuses to start, and says why.
        testsupport::ChildProcess second;
        ASSERT_TRUE(second.start({testsupport::build_path("touch/daemon/tools/palpo")},
                                 {"DEVICE_ROOT=" + root.path(), "KV_NO_SCHED_FIFO=1"}));
        EXPECT_EQ(second.wait(5000), 6) << second.stderr_text();
        EXPECT_NE(second.stderr_text().find("another touch daemon runs on this device"),
                  std::string::npos)
                << second.stderr_text();
        EXPECT_TRUE(palpo.running());
        palpo.signal(SIGINT);
        EXPECT_EQ(palpo.wait(5000), 0) << palpo.stderr_text();
        const std::string log = palpo.stderr_text();
        EXPECT_NE(log.find("main:KorvanTouch Enter"), std::string::npos);
        // The open sequence completed one copy-raw buffer and took it back.
        EXPECT_NE(log.find("hal_fops_open:raw_ data buf index  is 1"), std::string::npos) << log;
        EXPECT_NE(log.find("thp_daemon_init_ready:init ready"), std::string::npos);
        // The simulator's end closed the node: the readers log it once each and back off.
        EXPECT_LE(static_cast<int>(std::count(log.begin(), log.end(), '\n')), 400) << log;
    }
}

// A start-up that fails after its threads began (the algorithm cannot hold the configured panel of
// 60 columns) takes them down and palpo ends with the start-up's status.
TEST(PalpoIntegration, FailedStartUpEndsWithItsStatus) {
    testsupport::TempDeviceRoot root;
    const std::string cfg = "/odm/firmware/korvan_touch_18x40.cfg";
    std::string text = root.read_file(cfg);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"    hal_col_num = 40\n", "    hal_col_num = 60\n"},
          {"    hal_node_num = 720\n", "    hal_node_num = 1080\n"},
          {"    hal_snode_num = 58\n", "    hal_snode_num = 78\n"},
          {"    dump_frame_cnt = 0\n", "    dump_frame_cnt = 200\n"}}) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    root.write_file(cfg, text);
    testsupport::ChildProcess sim;
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--rate", "120", "--gesture", "tap", "--loop"}));
    ASSERT_TRUE(touchrig::wait_serving(sim, 5000)) << sim.stderr_text();
    unsetenv("KV_LOG_QUIET");
    testsupport::ChildProcess palpo;
    ASSERT_TRUE(palpo.start({testsupport::build_path("touch/daemon/tools/palpo")},
                            {"DEVICE_ROOT=" + root.path(), "KV_NO_SCHED_FIFO=1"}));
    EXPECT_EQ(palpo.wait(20000), 2) << palpo.stderr_text();
    const std::string log = palpo.stderr_text();
    EXPECT_NE(log.find("thp_daemon_init:err algorithm initialisation failed"), std::string::npos)
            << log;
    EXPECT_NE(log.find("thp_daemon_main:start-up failed, its threads and descriptors are released"),
              std::string::npos)
            << log;
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(5000), 0) << sim.stderr_text();
}

}  // namespace
