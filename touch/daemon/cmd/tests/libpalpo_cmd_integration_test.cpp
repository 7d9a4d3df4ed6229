// libpalpo as the touch feature service hosts it: loaded from the device root, thp_daemon_main on
// its own thread against the touchsim program, commands entered through thp_daemon_cmd_process
// from other threads while frames flow. Answers and controller commands are checked in the
// simulator's records.
#include "palpo_rig.h"
#include "child_process.h"
#include "common_data.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using DaemonMain = int (*)();
using CmdProcess = int (*)(common_data*, int*);

// Loads libpalpo.so from a temporary device root, runs its thp_daemon_main on a detached thread
// against the touchsim program, and calls thp_daemon_cmd_process from four threads at once. The
// simulator has to be serving before the daemon starts, and the callers wait until a probe record
// is accepted. Each call is checked on the spot; once the simulator has played its frames and
// exited, its record files show what reached the driver and the controller. The daemon thread
// never gets joined, so the test ends the process itself.
common_data record(uint8_t cmd, uint16_t mode, int32_t value) {
    common_data d;
    std::memset(&d, 0, sizeof d);
    d.cmd = cmd;
    d.mode = mode;
    d.size = 1;
    d.value[0] = value;
    return d;
}

bool contains(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
}

TEST(LibpalpoCommands, CommandsFromServiceThreadsWhileFramesFlow) {
    testsupport::TempDeviceRoot root;
    setenv("KV_NO_SCHED_FIFO", "1", 1);
    testsupport::ChildProcess sim;
    // 480 frames at a rate of 240 last two seconds, while each caller's pauses add up to a quarter
    // of a second, which leaves room for the commands to fall among the frames.
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--frames", "480", "--rate", "240", "--layout", "C", "--wait-bind",
                           "--lockstep", "--gesture", "swipe"}));
    ASSERT_TRUE(touchrig::wait_serving(sim, 5000)) << sim.stderr_text();

    // RTLD_NOW resolves the library's functions at load, so a missing one fails here with a
    // message and not later on a running thread. The library stays loaded because the daemon
    // thread runs its code.
    void* lib = dlopen(root.host("/odm/lib64/libpalpo.so").c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto daemon_main = reinterpret_cast<DaemonMain>(dlsym(lib, "thp_daemon_main"));
    auto cmd_process = reinterpret_cast<CmdProcess>(dlsym(lib, "thp_daemon_cmd_process"));
    ASSERT_NE(daemon_main, nullptr);
    ASSERT_NE(cmd_process, nullptr);

    // -100 stands for "has not returned"; the thread overwrites it with the daemon's return value.
    std::atomic<int> status{-100};
    std::thread daemon([&] { status = daemon_main(); });
    daemon.detach();
    // Before start-up has registered the parameter block a record is refused (the service then
    // hands it to the driver).
    ASSERT_TRUE(testsupport::wait_until(
            [&] {
                // Built anew for each try, since a successful query writes its answer into the
                // record.
                common_data probe = record(COMMON_DATA_CMD_GET_CUR, 1040, 0);
                int forward = 0;
                return cmd_process(&probe, &forward) == 0;
            },
            10000))
            << "status " << status.load();

    // The threads only count mismatches; the main thread reports the total after joining them.
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                int forward = -1;
                common_data d;
                // Each thread repeats one kind of command: an acknowledged set, a query, a
                // controller command, or a switch between two settings.
                switch (t) {
                    case 0:
                        d = record(COMMON_DATA_CMD_SET, 2500, 7);
                        cmd_process(&d, &forward);
                        if (forward != 0 || d.cmd != 9 || d.size != 20) ++bad;
                        break;
                    case 1:
                        d = record(COMMON_DATA_CMD_GET_CUR, 1040, 0);
                        cmd_process(&d, &forward);
                        // The text can be compared as a string because record() zeroed the value
                        // area before the answer was written.
                        if (forward != 0 || std::strcmp(reinterpret_cast<char*>(d.value),
                                                        "begin1 1040 18 end1") != 0)
                            ++bad;
                        break;
                    case 2:
                        d = record(COMMON_DATA_CMD_SET_IC, 3500, 42);
                        cmd_process(&d, &forward);
                        if (forward != 1) ++bad;
                        break;
                    default:
                        // Even rounds send 102 and odd ones 100, so both settings occur many times
                        // in the 25 rounds.
                        d = record(COMMON_DATA_CMD_SET, 1015, i % 2 == 0 ? 102 : 100);
                        cmd_process(&d, &forward);
                        if (forward != 0) ++bad;
                        break;
                }
                usleep(10000);
            }
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(bad.load(), 0);

    ASSERT_EQ(sim.wait(30000), 0) << sim.stderr_text();
    EXPECT_TRUE(contains(sim.stderr_text(), "480 frames played, 480 taken")) << sim.stderr_text();
    EXPECT_EQ(status.load(), -100);  // the daemon ran the whole time

    const std::string files = root.read_file("/data/touchsim/driver_files.txt");
    // A set is written back with cmd 9, while the query keeps cmd 1. Its answer "begin1 1040 18
    // end1" has 19 characters.
    EXPECT_TRUE(contains(files, "touch_thp_ic_cmd_data cmd 9 mode 2500 size 20\n")) << files;
    EXPECT_TRUE(contains(files, "touch_thp_ic_cmd_data cmd 1 mode 1040 size 19\n")) << files;
    const std::string commands = root.read_file("/data/touchsim/controller_commands.txt");
    EXPECT_TRUE(contains(commands, "touch_id 0 write cmd 8 mode 3500 size 1 values 42\n"));
    // Calibration status: the thick-film bit set by 102 and cleared by 100 (the models library's
    // own results may add other bits).
    bool thick = false, bare = false;
    const std::string status_line = "touch_id 0 write cmd 0 mode 1016 size 1 values ";
    for (size_t at = commands.find(status_line); at != std::string::npos;
         at = commands.find(status_line, at + 1)) {
        // Only bit 2 matters: values such as 2 or 7 count as thick, 0 or 5 as bare. atoi stops at
        // the end of the number, so the rest of the file does no harm.
        const int bits = std::atoi(commands.c_str() + at + status_line.size());
        (bits & 2 ? thick : bare) = true;
    }
    EXPECT_TRUE(thick) << commands;
    EXPECT_TRUE(bare) << commands;

    // The daemon's threads run until the process ends.
    std::fflush(stdout);
    // Leaving here rather than returning keeps the status variable and the library alive for the
    // detached daemon thread; the exit code carries the test's result.
    testsupport::end_test_process(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
