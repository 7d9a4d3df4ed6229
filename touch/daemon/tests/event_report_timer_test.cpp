// The event-report timer in super-report mode: frames from the synthetic panel through the
// algorithm and the daemon's report step, ticks written to the simulated input device. At
// 240 Hz game mode each moving finger is reported `super_report_rate` times per frame, from the
// inserted point to the frame's own point.
#include "detect_fixture.h"
#include "alg_tracking.h"
#include "cmd_handlers.h"
#include "input_report.h"
#include "temp_device_root.h"
#include "thp_cmd.h"
#include "thp_stages.h"
#include "touch_hal.h"
#include "touchsim/input_device.h"

#include <linux/input.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

extern "C" void hal_set_sysfs_fds(int abnormal, int finger);

// The models library's finger notice, standing in for one that answers through its status
// callback (send_kinora_cmd takes the command lock) when a test asks for it.
std::atomic<bool> g_notice_takes_cmd_lock{false};
std::atomic<int> g_notices_waiting{0};
std::atomic<int> g_notices_done{0};
extern "C" void updateFingerStatus(bool down) {
    if (!g_notice_takes_cmd_lock.load() || down) return;
    g_notices_waiting.fetch_add(1);
    thp_cmd_lock();
    thp_cmd_unlock();
    g_notices_done.fetch_add(1);
}

namespace algtest {
namespace {

using touchsim::InputDevice;
using touchsim::InputDeviceConfig;

// One delivered point of a slot (positions written between two synchronisations).
struct Delivered {
    int slot;
    int x, y;
};

class ReportTimerTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        input_report_reset();
        hal_set_sysfs_fds(-1, -1);
        std::filesystem::create_directories(root_.host("/dev/input"));
        dev_ = InputDevice::create(InputDeviceConfig::touchscreen());
        dev_->attach("/dev/input/event2");
        ASSERT_GT(init_input_report(&param, nullptr), 0);
        hal_register_report_sink();
        ASSERT_EQ(event_report_timer_init(), 0);
        sample_flying_values(param);
        sample_super_report_values(param);
        dev_->clear_written();
    }
    void TearDown() override {
        event_report_timer_reset();  // returns once the ticks under way have ended
        input_report_reset();
        dev_->detach();
    }

    // One 240 Hz frame as the frame loop runs it: the algorithm, the disconnection detection
    // when it is on, then the daemon's report step.
    point_report* frame(const std::vector<touchsim::Touch>& touches) {
        point_report* r = run(touches);
        if (param.disconnect_param.is_disconnect_detect) finger_disconnect_detect(r);
        param.scan_rate = 240;
        hal_abnormal_event_report(&param, r);
        return r;
    }
    // Waits until the frame's points are delivered (the ticks run on their own threads).
    void settle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (event_report_timer_busy() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(event_report_timer_busy(), 0);
    }
    // Waits (bounded) until `done` holds.
    template <typename Done>
    static bool wait_until(Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return done();
    }
    // The positions written since the last call, one per slot report.
    std::vector<Delivered> delivered() {
        std::vector<Delivered> out;
        int slot = -1;
        for (const input_event& e : dev_->take_written()) {
            if (e.type == EV_ABS && e.code == ABS_MT_SLOT) slot = e.value;
            if (e.type == EV_ABS && e.code == ABS_MT_POSITION_X) out.push_back({slot, e.value, 0});
            if (e.type == EV_ABS && e.code == ABS_MT_POSITION_Y) out.back().y = e.value;
        }
        return out;
    }
    // The frame's own point of a slot: the newest output point.
    int out_x(int s) const { return finger_history_get(&ctx->output_slots[s].history, 0)->x; }
    int out_y(int s) const { return finger_history_get(&ctx->output_slots[s].history, 0)->y; }

    testsupport::TempDeviceRoot root_{false};
    std::shared_ptr<InputDevice> dev_;
};

TEST_F(ReportTimerTest, InterpolatedPointsEndOnEachFramesPoint) {
    for (int rate : {2, 3}) {
        SCOPED_TRACE(rate);
        param.report_rate.super_report_rate = rate;
        // Down: the one-point history gives the down point at every tick.
        frame({finger(700, 1000)});
        settle();
        std::vector<Delivered> d = delivered();
        ASSERT_EQ(d.size(), static_cast<size_t>(rate));
        for (const Delivered& p : d) EXPECT_EQ(p.x, out_x(0));
        int prev_x = out_x(0), prev_y = out_y(0);
        // A steady swipe down the panel.
        for (int k = 1; k <= 12; ++k) {
            SCOPED_TRACE(k);
            frame({finger(700, 1000 + 40.0f * k)});
            settle();
            d = delivered();
            ASSERT_EQ(d.size(), static_cast<size_t>(rate));
            const int x0 = out_x(0), y0 = out_y(0);
            // The last point is the frame's point, the earlier ones lie on the way from the
            // previous frame's point, in order.
            EXPECT_EQ(d.back().x, x0);
            EXPECT_EQ(d.back().y, y0);
            int last_y = prev_y;
            for (const Delivered& p : d) {
                EXPECT_EQ(p.slot, 0);
                EXPECT_GE(p.y, last_y);
                EXPECT_LE(p.y, y0);
                EXPECT_NEAR(p.x, x0, std::abs(x0 - prev_x) + 1);
                last_y = p.y;
            }
            EXPECT_GT(d.front().y, prev_y);  // between the frames, not a repeat of the last
            prev_x = x0;
            prev_y = y0;
        }
        // Lift: one up at the next tick, no position after it.
        frame({});
        settle();
        frame({});
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(delivered().empty());
        EXPECT_EQ(input_active_mask(), 0u);
        EXPECT_EQ(event_report_timer_armed(), 0);
    }
}

TEST_F(ReportTimerTest, DefaultCoefficientsInsertAtTheQuadraticHalfway) {
    // Output history (100, 100), (110, 100), (120, 100): the inserted x is 115.
    output_slot& out = ctx->output_slots[0];
    finger_history_clear(&out.history);
    for (int x : {100, 110, 120}) {
        track_point p{};
        p.x = x;
        p.y = 100;
        finger_history_push(&out.history, &p);
    }
    point_report* r = alg_point_report();
    r->points[0].need_report = 1;
    r->points[0].touch_status = 2;
    r->points[0].id = 0;
    r->point_num = 1;
    r->last_point_num = 0;
    param.scan_rate = 240;
    input_report_lock();
    send_event_report_signal(&param, r);
    input_report_unlock();
    settle();
    const std::vector<Delivered> d = delivered();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].x, 115);
    EXPECT_EQ(d[1].x, 120);
}

TEST_F(ReportTimerTest, NoTickAfterSuperReportEnds) {
    for (int k = 0; k < 4; ++k) {
        frame({finger(700, 1000 + 40.0f * k)});
        settle();
    }
    ASSERT_EQ(event_report_timer_armed(), 1);
    touch_param_set_super_report(&param, false);  // the flag alone, without the commands' finish
    // The next tick sees the mode off and stops the timer; frames report directly again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (event_report_timer_armed() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    EXPECT_EQ(event_report_timer_armed(), 0);
    dev_->clear_written();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(dev_->written().empty()) << "a tick wrote after super report ended";
    frame({finger(700, 1200)});
    const std::vector<Delivered> d = delivered();
    ASSERT_EQ(d.size(), 1u);  // the frame's own point, written by the report step
    EXPECT_EQ(d[0].x, out_x(0));
}

// A command switches super report off while the timer still owes the frame points (ticks half a
// second apart): the command writes them at once and stops the timer before it returns, so that
// the next frame, rebuilt without the report mutex, meets no tick, and nothing owed is lost.
TEST_F(ReportTimerTest, SwitchingSuperReportOffWritesWhatTheTimerOwedAndStopsIt) {
    struct Case {
        const char* name;
        bool lift;  // the frame lifts the finger, else moves it
    } cases[] = {{"move", false}, {"lift", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        touch_param_set_super_report(&param, true);
        for (int k = 0; k < 4; ++k) {
            frame({finger(700, 1000 + 40.0f * k)});
            settle();
        }
        delivered();
        point_report* r = c.lift ? run({}) : run({finger(700, 1200)});
        param.scan_rate = 1;  // 2 points a frame at 1 Hz: a tick every 500 ms
        hal_abnormal_event_report(&param, r);
        cmd_set_super_report(&param, false);
        EXPECT_FALSE(touch_param_super_report(&param));
        EXPECT_EQ(event_report_timer_armed(), 0);
        EXPECT_EQ(event_report_timer_busy(), 0);
        const std::vector<Delivered> d = delivered();
        if (c.lift) {
            EXPECT_TRUE(d.empty());
            EXPECT_EQ(input_active_mask(), 0u);
        } else {
            // Both points of the frame, the last on the frame's own point.
            ASSERT_EQ(d.size(), 2u);
            EXPECT_EQ(d.back().x, out_x(0));
            EXPECT_EQ(d.back().y, out_y(0));
            frame({});
            settle();
        }
        EXPECT_EQ(input_active_mask(), 0u);
    }
}

TEST_F(ReportTimerTest, ARefusedPeriodReportsDirectly) {
    param.scan_rate = 0;
    param.super_report_interval_us = 0;
    point_report* r = run({finger(700, 1000)});
    param.scan_rate = 0;
    hal_abnormal_event_report(&param, r);
    EXPECT_EQ(event_report_timer_armed(), 0);
    EXPECT_EQ(delivered().size(), 1u);
}

// Frames arrive without waiting for the ticks: two moving fingers, lifts, the disconnection
// detection reading each new report before the report step; under the sanitizer builds this is
// the race between the frame loop and the tick threads.
TEST_F(ReportTimerTest, FramesAndTicksRacing) {
    param.report_rate.super_report_rate = 3;
    param.disconnect_param.is_disconnect_detect = 1;
    disconnect_detect_init(&param);
    for (int k = 0; k < 200; ++k) {
        if (k % 40 == 39)
            frame({finger(300, 600 + 5.0f * k)});  // the second finger lifts for a frame
        else
            frame({finger(300, 600 + 5.0f * k), finger(1100, 2600 - 5.0f * k)});
        std::this_thread::sleep_for(std::chrono::microseconds(k % 3 == 0 ? 3000 : 500));
    }
    frame({});
    settle();
    frame({});
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(input_active_mask(), 0u);
    EXPECT_EQ(event_report_timer_armed(), 0);
    delivered();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(dev_->written().empty());
}

// The tick that writes the last finger's up raises the last-finger-up notice, which the models
// library answers through the command path (command lock). The frame loop holds the command lock
// and builds the next report under the point_report mutex: the tick must send the notice only
// after it released its locks, or the two threads wait for each other.
TEST_F(ReportTimerTest, TickNoticesGoOutAfterTheTickReleasedItsLocks) {
    // The child starts afresh: timers do not survive fork().
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                alarm(5);  // a deadlock ends the child with SIGALRM
                for (int k = 0; k < 4; ++k) {
                    frame({finger(700, 1000 + 40.0f * k)});
                    settle();
                }
                g_notice_takes_cmd_lock = true;
                thp_cmd_lock();  // the frame loop's pass
                frame({});       // the lift: the next tick writes the up
                while (g_notices_waiting.load() == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                frame({});  // the next frame's report build
                thp_cmd_unlock();
                // Every notice that waited for the command lock (the tick's among them) ends.
                const bool done = wait_until(
                        [] { return g_notices_done.load() == g_notices_waiting.load(); });
                testsupport::end_test_process(done && input_active_mask() == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
}

// The report is rebuilt for the next frame before that frame reaches the report step (the
// disconnection detection reads it in between): a tick of the previous frame that comes late
// must leave the new build alone, whatever the new frame does with the finger.
TEST_F(ReportTimerTest, ALateTickLeavesTheNextFramesReportAlone) {
    struct Case {
        const char* name;
        bool lift;  // the next frame lifts the finger, else moves it
    } cases[] = {{"move", false}, {"lift", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 4; ++k) {
            frame({finger(700, 1000 + 40.0f * k)});
            settle();
        }
        delivered();
        // Frame N-1 goes to the timer; its ticks wait for the input-report mutex.
        point_report* r = run({finger(700, 1160)});
        param.scan_rate = 240;
        input_report_lock();
        send_event_report_signal(&param, r);
        // Frame N: the report is rebuilt while the ticks of frame N-1 are still to come.
        r = c.lift ? run({}) : run({finger(700, 1200)});
        const report_point before = r->points[0];
        ASSERT_EQ(before.need_report, 1);
        ASSERT_EQ(before.touch_status, c.lift ? 0 : 2);
        input_report_unlock();
        ASSERT_TRUE(wait_until([] { return event_report_timer_busy() == 0; }));
        pthread_mutex_lock(&r->lock);
        const report_point after = r->points[0];
        pthread_mutex_unlock(&r->lock);
        EXPECT_EQ(after.need_report, before.need_report);
        EXPECT_EQ(after.touch_status, before.touch_status);
        EXPECT_EQ(after.abs_x, before.abs_x);
        EXPECT_EQ(after.abs_y, before.abs_y);
        EXPECT_EQ(after.last_x, before.last_x);
        EXPECT_EQ(after.last_y, before.last_y);
        // Frame N reaches the report step: its own sequence is delivered in full.
        hal_abnormal_event_report(&param, r);
        settle();
        if (c.lift) {
            ASSERT_TRUE(wait_until([] { return input_active_mask() == 0; }));
            frame({});  // no finger: the timer stops
            settle();
        } else {
            const std::vector<Delivered> d = delivered();
            ASSERT_FALSE(d.empty());
            EXPECT_EQ(d.back().y, out_y(0));
            frame({});
            settle();
            frame({});
            settle();
        }
        EXPECT_EQ(input_active_mask(), 0u);
        EXPECT_EQ(event_report_timer_armed(), 0);
        delivered();
    }
}

// Suspend with a finger down in game mode: the timer stops (no thread and no empty
// synchronisation every tick while suspended), and after the resume a frame with a finger arms
// it again.
TEST_F(ReportTimerTest, SuspendStopsTheTimer) {
    for (int k = 0; k < 4; ++k) {
        frame({finger(700, 1000 + 40.0f * k)});
        settle();
    }
    ASSERT_EQ(event_report_timer_armed(), 1);
    user_cmd_suspend(&param, 1);
    EXPECT_EQ(event_report_timer_armed(), 0);
    EXPECT_EQ(input_active_mask(), 0u);
    dev_->clear_written();
    for (int k = 0; k < 4; ++k) frame({finger(700, 1200)});  // frames go on while suspended
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(dev_->written().empty()) << "the timer wrote while the panel was suspended";
    EXPECT_EQ(event_report_timer_armed(), 0);

    user_cmd_suspend(&param, 0);
    frame({});  // the first frame after the resume takes the baseline
    frame({});
    bool reported = false;
    for (int k = 0; k < 10 && !reported; ++k) {
        frame({finger(700, 1000 + 40.0f * k)});
        settle();
        reported = !delivered().empty();
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(event_report_timer_armed(), 1);
}

}  // namespace
}  // namespace algtest
