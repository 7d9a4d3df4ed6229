// The per-frame mode checks and the timer handlers, called frame by frame on the parameter block
// of the daemon running in this process (no frames flow, so nothing else runs the checks).
#include "child_process.h"
#include "daemon_env.h"
#include "input_report.h"
#include "log_sink.h"
#include "mode_check.h"
#include "thp_alg.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cmdtest;

class ModeCheck : public DaemonTest {
  protected:
    void SetUp() override {
        DaemonTest::SetUp();
        sink_ = std::make_unique<LogSink>();
        thp_mode_check_reset();
        thp_cmd_lock();
        p_ = param();
        p_->project_infor.use_diff_frame = 0;
        p_->cur_scan_mode_flag = 1;
        p_->idle_time_active = 60000;  // no timer fires unless a test wants it
        p_->idle_baseline_time_active = 0;
        p_->framecnt_after_resume = 100;
        thp_cmd_unlock();
        std::memset(&report_, 0, sizeof report_);
    }
    void TearDown() override { thp_mode_check_reset(); }

    // One frame's doze check: R = no finger, F = the controller's scan mode.
    void frame(bool no_finger, int scan_active) {
        report_.release_all_request = no_finger ? 1 : 0;
        thp_cmd_lock();
        p_->cur_scan_mode_flag = scan_active;
        thp_daemon_doze_check(&report_, p_);
        thp_cmd_unlock();
    }
    // "mode/value[,value]" of the controller commands so far, in order.
    std::vector<std::string> sent(std::initializer_list<uint16_t> modes) {
        std::vector<std::string> out;
        for (const auto& c : driver().controller_commands()) {
            for (uint16_t m : modes) {
                if (c.record.mode != m) continue;
                std::string s = std::to_string(m) + "/" + std::to_string(c.record.value[0]);
                for (int i = 1; i < c.record.size; ++i)
                    s += "," + std::to_string(c.record.value[i]);
                out.push_back(s);
            }
        }
        return out;
    }

    touch_param* p_ = nullptr;
    point_report report_;
    std::unique_ptr<LogSink> sink_;
};

using Commands = std::vector<std::string>;

TEST_F(ModeCheck, QuietActiveScanSetsBothTimersAndAPalmStopsThem) {
    p_->idle_baseline_time_active = 60000;
    frame(true, 1);
    EXPECT_EQ(thp_doze_timer_marked(), 1);
    EXPECT_EQ(thp_idle_baseline_timer_marked(), 1);
    frame(true, 1);
    p_->palm_detected = 1;  // not quiet (as with peaks): timers stopped, nothing sent
    frame(true, 1);
    EXPECT_EQ(thp_doze_timer_marked(), 0);
    EXPECT_EQ(thp_idle_baseline_timer_marked(), 0);
    EXPECT_EQ(sent({1000}), Commands{});
    // Without an idle-baseline time only the doze timer runs.
    p_->palm_detected = 0;
    p_->idle_baseline_time_active = 0;
    frame(true, 1);
    EXPECT_EQ(thp_doze_timer_marked(), 1);
    EXPECT_EQ(thp_idle_baseline_timer_marked(), 0);
}

TEST_F(ModeCheck, DozeTimerSendsTheDozeCommandOnce) {
    p_->idle_time_active = 40;
    for (int i = 0; i < 5; ++i) frame(true, 1);
    ASSERT_TRUE(testsupport::wait_until([&] { return thp_doze_active() == 1; }, 3000));
    for (int i = 0; i < 5; ++i) frame(true, 1);  // marks stay set: no second timer
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(sent({1000}), Commands{"1000/1"});
    EXPECT_EQ(sink_->count_containing("thp_set_doze_mode_func:enable doze mode"), 1);
}

// The controller stays in active scan after the doze command: the 16th quiet frame clears the
// marks (and the same frame sets the timers again).
TEST_F(ModeCheck, SixteenQuietActiveFramesAfterTheDozeCommandResend) {
    frame(true, 1);
    thp_set_doze_mode_func();
    ASSERT_EQ(thp_doze_active(), 1);
    for (int i = 1; i <= 15; ++i) {
        frame(true, 1);
        EXPECT_EQ(thp_doze_resend_count(), i);
    }
    EXPECT_EQ(sink_->count_containing("need to resend cmd"), 0);
    frame(true, 1);
    EXPECT_EQ(thp_doze_resend_count(), 0);
    EXPECT_EQ(thp_doze_active(), 0);
    EXPECT_EQ(thp_doze_timer_marked(), 1);
    EXPECT_EQ(sink_->count_containing("set_doze_timer_check:tp is in active, need to resend cmd"),
              1);
    // In doze scan the counter does not run.
    thp_set_doze_mode_func();
    frame(true, 0);
    EXPECT_EQ(thp_doze_resend_count(), 0);
}

TEST_F(ModeCheck, FingerInDozeScanGetsTheActiveCommand) {
    struct Case {
        bool no_finger;
        int scan_active;
        Commands expect;
    };
    const Case cases[] = {
            {false, 0, {"1000/0"}},  // a finger while the controller dozes
            {false, 1, {}},          // already active
            {true, 0, {}},           // quiet in doze scan: stays
    };
    for (const Case& c : cases) {
        driver().clear_records();
        thp_set_doze_mode_func();
        driver().clear_records();
        frame(c.no_finger, c.scan_active);
        EXPECT_EQ(sent({1000}), c.expect) << c.no_finger << c.scan_active;
        // A finger clears the doze-active flag; so does a quiet frame in doze scan (timers
        // stopped).
        EXPECT_EQ(thp_doze_active(), 0);
    }
}

TEST_F(ModeCheck, FirstFrameAfterResumeStartsFromClearedMarks) {
    frame(true, 1);
    ASSERT_EQ(thp_doze_timer_marked(), 1);
    thp_set_doze_mode_func();
    p_->framecnt_after_resume = 1;
    frame(true, 1);
    EXPECT_EQ(thp_doze_active(), 0);
    EXPECT_EQ(thp_doze_resend_count(), 0);
    EXPECT_EQ(thp_doze_timer_marked(), 1);  // cleared, then set again by the quiet frame
}

TEST_F(ModeCheck, ModeTenTwentyEightHoldsOneFrameThenStopsTheChecks) {
    frame(true, 1);
    ASSERT_EQ(thp_doze_timer_marked(), 1);
    p_->mode_1028_value = 1;
    frame(true, 0);  // held: the active command in doze scan, timers stopped
    EXPECT_EQ(sent({1000}), Commands{"1000/0"});
    EXPECT_EQ(+p_->mode_1028_value, 2);
    EXPECT_EQ(thp_doze_timer_marked(), 0);
    for (int i = 0; i < 3; ++i) frame(i == 1, i % 2);  // nothing at all from now on
    EXPECT_EQ(sent({1000}), Commands{"1000/0"});
    EXPECT_EQ(thp_doze_timer_marked(), 0);
}

// A pending request holds active scan; the scan request goes before the K request, and each goes
// out only in active scan.
TEST_F(ModeCheck, NormalisationRequestsWaitForActiveScan) {
    p_->hw_project_copy.hw.kb_raw_normalize = 1;
    p_->normalize_scan_type = 2;
    p_->normalize_k_request = 1;
    auto normalise = [&](int scan_active) {
        thp_cmd_lock();
        p_->cur_scan_mode_flag = scan_active;
        raw_normalize_cmd_interface(p_);
        thp_cmd_unlock();
    };
    normalise(0);
    EXPECT_EQ(sent({1068, 1069, 1070}), Commands{});
    EXPECT_EQ(+p_->normalize_request_active, 1);
    frame(true, 0);  // the hold brings the controller back to active scan
    EXPECT_EQ(sent({1000}), Commands{"1000/0"});
    normalise(1);
    EXPECT_EQ(sent({1068, 1069}), Commands{"1068/1"});
    EXPECT_EQ(+p_->normalize_scan_type, 0);
    EXPECT_EQ(+p_->normalize_k_request, 1);
    normalise(1);
    EXPECT_EQ(sent({1068, 1069}), (Commands{"1068/1", "1069/1"}));
    p_->normalize_b_request = 1;
    normalise(1);
    normalise(1);
    EXPECT_EQ(sent({1068, 1069, 1070}), (Commands{"1068/1", "1069/1", "1070/1"}));
    // Without the hardware flag, or with difference frames, nothing happens.
    driver().clear_records();
    p_->normalize_k_request = 1;
    p_->hw_project_copy.hw.kb_raw_normalize = 0;
    normalise(1);
    p_->hw_project_copy.hw.kb_raw_normalize = 1;
    p_->project_infor.use_diff_frame = 1;
    normalise(1);
    EXPECT_EQ(sent({1069}), Commands{});
}

TEST_F(ModeCheck, PocketCommandOnlyOnAChange) {
    auto pocket = [&](int enable, uint8_t gesture) {
        p_->pocket_mode_enable = enable;
        report_.palm_gesture = gesture;
        thp_pocket_mode_check(p_, &report_);
    };
    pocket(1, 1);
    pocket(1, 1);
    pocket(0, 0);  // off: not looked at
    pocket(1, 1);  // on again, unchanged: nothing
    pocket(1, 0);
    std::vector<std::string> values;
    for (const auto& c : driver().controller_commands()) {
        if (c.record.mode != 26) continue;
        EXPECT_EQ(c.record.cmd, 11);
        EXPECT_EQ(c.record.size, 1);
        values.push_back(std::to_string(c.record.value[0]));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(sink_->count_containing("thp_pocket_mode_check:thp_pocket_mode_check: value:1"), 1);
}

TEST_F(ModeCheck, WaterProofProperty) {
    struct Case {
        const char* value;  // nullptr: unset
        uint8_t need;
        uint8_t active;
    };
    const Case cases[] = {
            {"", 1, 1}, {"0", 1, 0}, {"01", 1, 0}, {"1", 1, 1}, {"x0", 1, 1}, {"0", 0, 9},
    };
    for (const Case& c : cases) {
        property_set(WATER_PROOF_PROP, c.value);
        p_->threshold1.need_kinora_ctrl = c.need;
        p_->kinora_ctrl_active = 9;
        p_->water_mode = 1;
        p_->water_check_state = 2;
        vendor_update_water_proof_cloud_status(p_);
        EXPECT_EQ(+p_->kinora_ctrl_active, c.active) << "'" << c.value << "'";
        EXPECT_EQ(+p_->water_mode, c.need ? 0 : 1);
        EXPECT_EQ(+p_->water_check_state, c.need ? 0 : 2);
    }
    EXPECT_EQ(sink_->count_containing("water proof prop value is : 01, water proof status is  0"),
              1);
}

TEST_F(ModeCheck, WaterModeHoldsActiveScanAndSendsAlwaysSendOnce) {
    p_->kinora_ctrl_active = 1;
    p_->water_mode = 1;
    frame(false, 1);
    frame(false, 1);
    EXPECT_EQ(sent({1000}), Commands{"1000/0"});  // 2 x use_diff_frame
    EXPECT_EQ(+p_->normalize_request_active, 0);  // held, then released by the step after it
    p_->water_mode = 0;
    frame(false, 1);
    p_->water_mode = 1;
    frame(false, 1);  // sent again after water mode went off and on
    EXPECT_EQ(sent({1000}), (Commands{"1000/0", "1000/0"}));
}

TEST_F(ModeCheck, TimerHandlers) {
    p_->suspended = 1;
    thp_set_doze_mode_func();
    thp_idle_baseline_update();
    EXPECT_EQ(sent({1000, 1071}), Commands{});
    EXPECT_EQ(thp_doze_active(), 0);
    EXPECT_EQ(sink_->count_containing(
                      "thp_set_doze_mode_func:tp is in suspend state, do not send idle cmd"),
              1);
    p_->suspended = 0;
    p_->game_mode = 1;
    p_->idle_time.idle_game_performance = 1;
    p_->idle_time.idle_scan_cycle = 7;
    p_->idle_time.idle_scan_time = 300;
    thp_set_doze_mode_func();
    p_->idle_time.idle_game_performance = 0;
    thp_set_doze_mode_func();
    thp_idle_baseline_update();
    EXPECT_EQ(sent({1000, 1071}), (Commands{"1000/1,7,300", "1000/1", "1071/1"}));
    EXPECT_EQ(thp_doze_active(), 1);
}

// With difference frames only the doze timer runs, and a touch in doze scan arms the delayed
// release of all fingers.
TEST_F(ModeCheck, DifferenceFramesRunOnlyTheDozeTimer) {
    p_->project_infor.use_diff_frame = 1;
    frame(true, 1);
    EXPECT_EQ(thp_doze_timer_marked(), 1);
    p_->palm_detected = 1;
    frame(true, 1);
    EXPECT_EQ(thp_doze_timer_marked(), 0);
    p_->palm_detected = 0;
    p_->normalize_request_active = 1;
    frame(true, 1);  // a hold stops everything
    EXPECT_EQ(thp_doze_timer_marked(), 0);
    p_->normalize_request_active = 0;
    frame(false, 0);
    EXPECT_EQ(sink_->count_containing("thp_daemon_doze_check:start delay release all"), 1);
    frame(true, 0);  // no finger: the release is the algorithm's
    p_->fod_resume_check = 1;
    frame(false, 0);
    EXPECT_EQ(sink_->count_containing("thp_daemon_doze_check:start delay release all"), 1);
    EXPECT_EQ(sent({1000}), Commands{});  // no active command with difference frames
    release_all_timer_disarm();
}

TEST_F(ModeCheck, FirmwareVersionTextUpToSixtyFourCharacters) {
    const std::string text64(64, 'v');
    EXPECT_EQ(thp_write_fw_version(text64.c_str()), 0);
    EXPECT_EQ(thp_write_fw_version((text64 + "w").c_str()), -1);
    const auto writes = driver().fw_version_writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], text64);
}

}  // namespace
