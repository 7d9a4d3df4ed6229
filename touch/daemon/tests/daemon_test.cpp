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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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

// After a failed start the touch node is closed again, and the command socket, which still runs,
// answers a command as failed: the `palpo socket` client word reports it and exits with 1.
void expect_closed_and_refusing(DriverFixture& fx) {
    EXPECT_GE(fx.driver->opens(), 1);
    EXPECT_EQ(fx.driver->open_files(), 0);
    int fd = -1;
    ASSERT_TRUE(testsupport::wait_until([&] { return (fd = thp_socket_connect()) >= 0; }, 5000));
    close(fd);
    testsupport::ChildProcess tool;
    ASSERT_TRUE(tool.start(
            {testsupport::build_path("touch/daemon/tools/palpo"), "socket", "0", "start-dump"}));
    EXPECT_EQ(tool.wait(30000), 1);
    EXPECT_EQ(tool.stdout_text(), "start-dump  0 1076  1 1 \n==> cmd process has error occur!\n");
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

TEST(Daemon, MissingConfigurationEndsStartUpWithThree) {
    DriverFixture fx;
    touchsim::HwInfo hw;
    hw.config_file_name = "missing.cfg";
    fx.driver->set_hw_info(hw);
    LogSink sink;
    EXPECT_EQ(thp_daemon_main(), 3);
    EXPECT_EQ(sink.count_containing("thp_daemon_init:call hal_get_hw_info fail"), 1);
    EXPECT_FALSE(has_command(*fx.driver, 1004));
    expect_closed_and_refusing(fx);
    finish();
}

TEST(Daemon, FrameRingThatCannotFitEndsStartUpWithSix) {
    DriverFixture fx;
    // The sample configuration's layout C needs about 1.7 KB per frame; a driver that hands out
    // 4 KB buffers but claims zero pages per buffer cannot hold one.
    touchsim::HwInfo hw;
    hw.frame_data_page_size = 0;
    fx.driver->set_hw_info(hw);
    LogSink sink;
    EXPECT_EQ(thp_daemon_main(), 6);
    EXPECT_FALSE(has_command(*fx.driver, 1004));
    expect_closed_and_refusing(fx);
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
