// The whole daemon in this process against the simulated driver: start-up, then the frame loop.
#include "thp_alg.h"
#include "thp_cmd.h"
#include "thp_daemon.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_socket.h"

#include "child_process.h"
#include "driver_fixture.h"
#include "log_sink.h"
#include "touchsim/frame_stream.h"
#include "under_cmd_lock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Tests never run the daemon thread at SCHED_FIFO.
const int kNoFifo = setenv("KV_NO_SCHED_FIFO", "1", 1);

std::atomic<int> g_result{-100};

void* daemon_thread(void*) {
    g_result = thp_daemon_main();
    return nullptr;
}

void start_daemon() {
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, daemon_thread, nullptr), 0);
    pthread_detach(t);
}

bool has_command(touchsim::TouchDriver& d, uint16_t mode) {
    for (const auto& c : d.controller_commands())
        if (c.record.mode == mode) return true;
    return false;
}

// The daemon's threads run until the process ends: finish the test without running static
// destructors under them.
void finish() {
    testsupport::end_test_process(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(Daemon, StartUpAndSkipCountWithATypeSeventeenFrame) {
    DriverFixture fx;
    LogSink sink;
    start_daemon();
    ASSERT_TRUE(testsupport::wait_until([&] { return has_command(*fx.driver, 1004); }, 5000));
    touch_param* param = thp_daemon_param();
    hw_project_info* hw = thp_daemon_hw_info();
    EXPECT_EQ(hw->hw_info_valid, 1);
    auto versions = fx.driver->fw_version_writes();
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0], std::string("2023.11.07-0001-0001 base ini ") + hw->config_version);
    bool completed = false;
    for (const auto& c : fx.driver->ioctl_calls())
        completed |= c.request == touchsim::kReqCopyRawDone;
    EXPECT_TRUE(completed);
    auto cmd = fx.driver->controller_commands().back().record;
    EXPECT_EQ(cmd.size, 1);
    EXPECT_EQ(cmd.value[0], 1);
    EXPECT_EQ(sink.count_containing("thp_daemon_init_ready:init ready"), 1);

    ASSERT_EQ(under_cmd_lock([&] { return int32_t{param->threshold1.skip_boot_on_frame_num}; }),
              10);
    thp_alg_log_set_level(THP_LOG_TRACE);  // every algorithm call is seen
    auto alg_calls = [&] { return sink.count_containing("alg_compute_points:Enter"); };
    touchsim::FrameStream stream;
    auto push = [&](bool type17) {
        touchsim::FrameFields f = stream.next_fields({});
        if (type17) f.frame_type = 17;
        const uint64_t before = fx.driver->frames_taken();
        fx.driver->push_frame(touchsim::encode_frame(touchsim::FrameLayout::C, f));
        EXPECT_TRUE(
                testsupport::wait_until([&] { return fx.driver->frames_taken() > before; }, 3000));
        return f.time_ns;
    };
    for (int i = 0; i < 10; ++i) push(i == 3);
    ASSERT_TRUE(testsupport::wait_until(
            [&] {
                return under_cmd_lock(
                        [&] { return param->threshold1.skip_boot_on_frame_num == 0; });
            },
            3000));
    EXPECT_EQ(under_cmd_lock([&] { return int32_t{param->frame_type17_cnt}; }), 1);
    EXPECT_EQ(alg_calls(), 0);  // nothing reached the algorithm yet

    const uint64_t t11 = push(false);
    ASSERT_TRUE(testsupport::wait_until([&] { return alg_calls() == 1; }, 3000));
    EXPECT_EQ(alg_get_frame_time_us(), int64_t(t11 / 1000));
    push(true);  // a type-17 frame never reaches the algorithm
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return under_cmd_lock([&] { return param->frame_type17_cnt == 2; }); }, 3000));
    push(false);
    ASSERT_TRUE(testsupport::wait_until([&] { return alg_calls() == 2; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(alg_calls(), 2);
    EXPECT_EQ(g_result.load(), -100);  // the loop still runs
    finish();
}

// The names of the process's threads, sorted.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The process's open descriptors and what each one is.
std::map<int, std::string> descriptors() {
    std::map<int, std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        fds[std::stoi(entry.path().filename().string())] = error ? "?" : target.string();
    }
    return fds;
}

std::string listed(const std::map<int, std::string>& fds) {
    std::string text;
    for (const auto& [fd, target] : fds) text += std::to_string(fd) + " " + target + "\n";
    return text;
}

// The sample configuration with another panel of rows x columns (and the driver's record of it);
// the save-log file and the key-triggered dump are on, so that their threads run when start-up
// fails after them.
void use_panel(DriverFixture& fx, touchsim::HwInfo& hw, int rows, int columns) {
    std::ifstream in(fx.root.host("/odm/firmware/korvan_touch_18x40.cfg"));
    std::stringstream text;
    text << in.rdbuf();
    std::string cfg = text.str();
    const auto line = [](const char* key, int value) {
        return "    " + std::string(key) + " = " + std::to_string(value) + "\n";
    };
    const std::pair<std::string, std::string> changes[] = {
            {line("hal_col_num", 40), line("hal_col_num", columns)},
            {line("hal_row_num", 18), line("hal_row_num", rows)},
            {line("hal_node_num", 720), line("hal_node_num", rows * columns)},
            {line("hal_snode_num", 58), line("hal_snode_num", rows + columns)},
            {line("dump_frame_cnt", 0), line("dump_frame_cnt", 200)},
            {line("save_log_mode", 0), line("save_log_mode", 1)},
    };
    for (const auto& [from, to] : changes) {
        const size_t at = cfg.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        cfg.replace(at, from.size(), to);
    }
    hw.config_file_name = "korvan_touch_panel.cfg";
    std::ofstream(fx.root.host("/odm/firmware/" + hw.config_file_name)) << cfg;
    hw.rx_num = static_cast<uint16_t>(rows);
    hw.tx_num = static_cast<uint16_t>(columns);
    // The key-dump thread waits for volume keys to appear here.
    std::filesystem::create_directories(fx.root.host("/dev/input"));
    std::filesystem::create_directories(fx.root.host("/data/vendor/bsplog/touch"));
}

// A start-up that fails at any of its steps returns its status and takes down what it had brought
// up: the touch node is closed, and the process holds exactly the threads and descriptors it held
// before (no command socket, frame reader, command reader, save-log writer, key-dump thread or
// timer is left). The next start-up in the same process then runs.
TEST(Daemon, FailedStartUpLeavesNoThreadOrDescriptor) {
    struct Case {
        const char* name;
        int result;
        const char* log_line;
        void (*prepare)(DriverFixture& fx, touchsim::HwInfo& hw);
    };
    const Case cases[] = {
            {"frame mapping refused", 6, "hal_fops_open:err mmap fail",
             [](DriverFixture&, touchsim::HwInfo& hw) { hw.frame_data_page_size = 0; }},
            {"configuration missing", 3, "thp_daemon_init:call hal_get_hw_info fail",
             [](DriverFixture&, touchsim::HwInfo& hw) { hw.config_file_name = "missing.cfg"; }},
            // Layout C needs 2 bytes a node (and about 600 more) in the driver's 4 KB buffer.
            {"frame ring that cannot fit", 6, "thp_daemon_init:err frame ring set-up failed",
             [](DriverFixture& fx, touchsim::HwInfo& hw) { use_panel(fx, hw, 45, 50); }},
            // The algorithm holds at most 50 lines a side.
            {"panel beyond the algorithm", 2, "thp_daemon_init:err algorithm initialisation failed",
             [](DriverFixture& fx, touchsim::HwInfo& hw) { use_panel(fx, hw, 10, 60); }},
    };
    // A sanitizer's runtime may start a thread of its own with the process's first thread.
    std::thread([] {}).join();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture fx;
        touchsim::HwInfo hw;
        c.prepare(fx, hw);
        fx.driver->set_hw_info(hw);
        LogSink sink;
        const std::vector<std::string> threads_before = thread_names();
        const std::map<int, std::string> fds_before = descriptors();
        int result = -1;
        std::thread([&] { result = thp_daemon_main(); }).join();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(sink.count_containing(c.log_line), 1);
        EXPECT_EQ(sink.count_containing("thp_daemon_main:start-up failed, its threads and "
                                        "descriptors are released"),
                  1);
        EXPECT_FALSE(has_command(*fx.driver, 1004));
        EXPECT_GE(fx.driver->opens(), 1);
        EXPECT_EQ(fx.driver->open_files(), 0);
        EXPECT_EQ(thread_names(), threads_before);
        const std::map<int, std::string> fds_after = descriptors();
        EXPECT_EQ(fds_after, fds_before) << "before:\n"
                                         << listed(fds_before) << "after:\n"
                                         << listed(fds_after);
        EXPECT_LT(thp_socket_connect(), 0);  // nobody listens
    }
    // The host goes on: a start-up with nothing wrong runs.
    DriverFixture fx;
    start_daemon();
    EXPECT_TRUE(testsupport::wait_until([&] { return has_command(*fx.driver, 1004); }, 10000));
    int fd = -1;
    EXPECT_TRUE(testsupport::wait_until([&] { return (fd = thp_socket_connect()) >= 0; }, 10000));
    close(fd);
    EXPECT_EQ(g_result.load(), -100);  // the frame loop runs
    finish();
}

TEST(Daemon, AffinityKeepsOnlineCpusAndLogsTheResult) {
    LogSink sink;
    locktocpu(0);  // an empty set: refused by the kernel, start-up would go on
    EXPECT_EQ(sink.count_containing("locktocpu:Invalid cpu"), 1);
    locktocpu(0x1FF);  // bits above 7 are ignored
    EXPECT_EQ(sink.count_containing("locktocpu:set cpu[8] mask"), 0);
    EXPECT_EQ(sink.count_containing("locktocpu:set cpu[7] mask"), 1);
    EXPECT_EQ(sink.count_containing("locktocpu:cpus in use"), 2);
    set_sched_policy();  // KV_NO_SCHED_FIFO is set for tests
    EXPECT_EQ(sink.count_containing("set_sched_policy:SCHED_FIFO skipped"), 1);
    EXPECT_EQ(sink.count_containing("set_sched_policy:get scheduler:0, priority:0"), 1);
}

}  // namespace
