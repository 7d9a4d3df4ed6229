// The command socket of a real palpo (running against the touchsim program) and the `palpo socket`
// client word as separate processes. Both find the socket under the suffix of the test's device
// root.
#include "palpo_rig.h"
#include "child_process.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

namespace {

std::string palpo() {
    return testsupport::build_path("touch/daemon/tools/palpo");
}

TEST(PalpoSocket, DumpSwitchAndTypedRecordsReachTheDaemon) {
    testsupport::TempDeviceRoot root;
    testsupport::ChildProcess sim;
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--rate", "120", "--gesture", "tap", "--loop", "--wait-bind"}));
    ASSERT_TRUE(touchrig::wait_serving(sim, 5000));
    testsupport::ChildProcess daemon;
    ASSERT_TRUE(daemon.start({palpo()}, {"KV_NO_SCHED_FIFO=1", "KV_LOG_QUIET=0"}));
    ASSERT_TRUE(testsupport::wait_until(
            [&] {
                // Records that arrive before start-up registered the parameter block are
                // refused: wait for the end of start-up as well as for the socket.
                const std::string log = daemon.stderr_text();
                return log.find("socket_thread_run_function:socket accept thread started") !=
                               std::string::npos &&
                       log.find("thp_daemon_init_ready:init ready") != std::string::npos;
            },
            10000))
            << daemon.stderr_text();

    testsupport::ChildProcess start;
    ASSERT_TRUE(start.start({palpo(), "socket", "0", "start-dump"}));
    ASSERT_EQ(start.wait(5000), 0);
    EXPECT_EQ(start.stdout_text(), "start-dump  0 1076  1 1 \n");
    // The daemon processed {id 0, cmd 0, mode 1076, size 1, value[0] 1} before it answered.
    EXPECT_NE(daemon.stderr_text().find(
                      "thp_daemon_cmd_process:type:0, mode:1076, size:1, value[0]:1"),
              std::string::npos)
            << daemon.stderr_text();

    // Game mode on, then its GET and the dump switch's GET: "1\n" each.
    testsupport::ChildProcess typed;
    ASSERT_TRUE(typed.start({"/bin/sh", "-c",
                             "(printf '0 0 1 1\\n'; sleep 0.3; printf '1 0 0\\n'; sleep 0.3; "
                             "printf '1 1076 0\\n'; sleep 0.3; printf 'exit\\n') | " +
                                     palpo() + " socket 0"}));
    ASSERT_EQ(typed.wait(10000), 0);
    EXPECT_EQ(typed.stdout_text(),
              "touch id is 0, connect palpo socket!\n"
              "-> NOTE: input \"cmd mode length value...\" to send message; input \"exit\" to "
              "exit\n==>1\n\n==>1\n\nclose palpo socket!\n");

    testsupport::ChildProcess stop;
    ASSERT_TRUE(stop.start({palpo(), "socket", "0", "stop-dump"}));
    ASSERT_EQ(stop.wait(5000), 0);
    EXPECT_EQ(stop.stdout_text(), "stop-dump  0 1076  1 0 \n");
    EXPECT_NE(daemon.stderr_text().find(
                      "thp_daemon_cmd_process:type:0, mode:1076, size:1, value[0]:0"),
              std::string::npos);
    EXPECT_TRUE(daemon.running());
    daemon.signal(SIGINT);
    EXPECT_EQ(daemon.wait(5000), 0);
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(5000), 0);
}

}  // namespace
