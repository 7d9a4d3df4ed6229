// The driver command ring, "touch-cmd-fi" and "touch-cmd-fo" against the simulated driver.
#include "cmd_channel.h"
#include "thp_daemon.h"
#include "thp_param.h"
#include "touch_hal.h"

#include "child_process.h"
#include "driver_fixture.h"
#include "log_sink.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <array>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Pushes numbered records into the simulated driver and checks what comes out of the daemon's
// command ring, either through the daemon's own log lines or by popping the ring directly. Tests
// that need the channel call hal_cmd_init to start the reader, then thp_daemon_cmd_init to
// register the consumer. Leaving out the second call lets the ring fill. Because teardown ends the
// process, each test needs a process to itself and starts with an unregistered channel.
class CmdChannelTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(hal_open(&info), 0); }
    // The channel's threads run for the life of the process, as in the daemon: end the test
    // process without running static destructors under them.
    void TearDown() override { testsupport::end_test_process(HasFailure() ? 1 : 0); }
    void push_records(int count) {
        for (int i = 0; i < count; ++i) {
            touchsim::CommandRecord r;
            r.mode = static_cast<uint16_t>(2001 + i);
            r.size = 1;
            r.value[0] = 100 + i;
            fx.driver->push_record(r);
        }
    }
    // The records processed, in order, as thp_daemon_cmd_process logged them.
    std::vector<std::string> processed() {
        std::vector<std::string> out;
        // A match at position 0 makes this a prefix test, so the refusal message logged by the
        // same function is not counted as a processed record.
        for (const auto& l : sink.lines())
            if (l.text.rfind("thp_daemon_cmd_process:type:", 0) == 0) out.push_back(l.text);
        return out;
    }
    // Must mirror push_records exactly, trailing newline included, because whole lines are
    // compared: i = 2 gives mode:2003 and value[0]:102.
    static std::string line(int i) {
        return "thp_daemon_cmd_process:type:0, mode:" + std::to_string(2001 + i) +
               ", size:1, value[0]:" + std::to_string(100 + i) + "\n";
    }

    // Members are constructed before SetUp runs, so the driver is already installed when hal_open
    // is called.
    DriverFixture fx;
    hw_project_info info{};
    touch_param param{};
    LogSink sink;
};

TEST_F(CmdChannelTest, RecordsOfOneWakeAreProcessedInOrder) {
    for (int count : {3, 9}) {
        sink.clear();
        push_records(count);
        // The 3 records are queued before the reader exists; the batch of 9 meets threads that are
        // already running, so initialisation happens once.
        if (count == 3) {
            ASSERT_EQ(hal_cmd_init(), 0);
            ASSERT_EQ(thp_daemon_cmd_init(&param, thp_daemon_cmd_consume), 0);
        }
        ASSERT_TRUE(
                testsupport::wait_until([&] { return processed().size() >= size_t(count); }, 3000))
                << count;
        auto got = processed();
        ASSERT_EQ(got.size(), size_t(count));
        for (int i = 0; i < count; ++i) EXPECT_EQ(got[i], line(i));
    }
    // The channel's own messages go through the daemon logger.
    int channel_lines = 0;
    for (const auto& l : sink.lines()) {
        if (l.text.rfind("hal_get_commont_data:", 0) != 0) continue;
        ++channel_lines;
        EXPECT_EQ(l.tag, "[THP-DAE]") << l.text;
    }
    EXPECT_GT(channel_lines, 0);
}

TEST_F(CmdChannelTest, FullRingHoldsTheReaderBackWithoutLosingRecords) {
    push_records(9);
    ASSERT_EQ(hal_cmd_init(), 0);
    ASSERT_TRUE(testsupport::wait_until([] { return hal_cmd_ring_count() == CMD_RING_SLOTS - 1; },
                                        3000));
    // Gives the reader time to overfill the ring if it ignored the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(hal_cmd_ring_count(), CMD_RING_SLOTS - 1);  // the other two wait in the driver
    for (int i = 0; i < 9; ++i) {
        // The last two pops can succeed only after the reader has moved the waiting records into
        // freed slots, so order is checked across the refill.
        common_data* d = hal_cmd_pop();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->mode, 2001 + i);
        EXPECT_EQ(d->value[0], 100 + i);
    }
}

TEST_F(CmdChannelTest, RecordsBeforeRegistrationAreRefused) {
    common_data d{};
    int forward = 0;
    EXPECT_EQ(thp_daemon_cmd_process(&d, &forward), -1);
    EXPECT_EQ(forward, 1);
    EXPECT_EQ(sink.count_containing("thp_daemon_cmd_process:common data is"), 1);
    // A null param must leave the channel unregistered, which the next call relies on.
    EXPECT_EQ(thp_daemon_cmd_init(nullptr, thp_daemon_cmd_consume), -1);
    EXPECT_EQ(send_kinora_cmd(301), -1);  // still unregistered; the result goes to the driver
    auto events = fx.driver->abnormal_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::array<uint16_t, 3>{1, 1, 301}));
}

TEST_F(CmdChannelTest, KinoraStatusBecomesAMode1015Command) {
    ASSERT_EQ(hal_cmd_init(), 0);
    ASSERT_EQ(thp_daemon_cmd_init(&param, thp_daemon_cmd_consume), 0);
    EXPECT_EQ(send_kinora_cmd(5), 0);
    EXPECT_EQ(sink.count_containing("send_kinora_cmd:kinora cmd id:0, cmd:0 value:5"), 1);
    // Checked without waiting, so the command has to be processed before send_kinora_cmd returns.
    EXPECT_EQ(sink.count_containing("thp_daemon_cmd_process:type:0, mode:1015, size:1, value[0]:5"),
              1);
    EXPECT_TRUE(fx.driver->abnormal_events().empty());  // codes below 100 stay in the daemon
}

}  // namespace
