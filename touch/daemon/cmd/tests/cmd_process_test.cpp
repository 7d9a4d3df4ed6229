// thp_daemon_cmd_process against the running daemon: dispatch, GET answers, SET handlers.
#include "alg_context.h"
#include "child_process.h"
#include "daemon_env.h"
#include "log_sink.h"
#include "thp_dump.h"
#include "touchsim/frame_stream.h"
#include "under_cmd_lock.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace cmdtest;

// Sends command records to thp_daemon_cmd_process in a daemon that runs inside the test process,
// then compares the return value, the forward flag, the edited record, the live parameter block
// and what the simulated driver recorded. process() works on a copy of the record, so answers are
// read from the Outcome and a table's records stay as built. SetUp puts the parameter block back
// to its start-up snapshot and empties the driver's records. It runs once per test, so steps
// within a test build on each other unless SetUp is called again. The last test also pushes
// frames, to see stored values used by the frame loop.
class CmdProcess : public DaemonTest {};

TEST_F(CmdProcess, RefusesAMissingRecord) {
    // Starts at 7, neither 0 nor 1, so the 1 checked below can only come from the call.
    int forward = 7;
    EXPECT_EQ(thp_daemon_cmd_process(nullptr, &forward), -1);
    EXPECT_EQ(forward, 1);
}

// One row of the dispatch table. setup runs after the block is restored and before the record is
// sent; check gets the outcome and the live parameter block. Either may be null, and the loop then
// skips it.
struct DispatchCase {
    const char* name;
    std::function<void(touch_param*)> setup;
    common_data rec;
    int result;
    int forward;
    std::function<void(const Outcome&, touch_param*)> check;
};

// Builds a record with 16 filled zone groups whatever size says, so size alone decides how many
// the handler takes. The group number goes into several values, so a zone stored at the wrong
// index shows up in the checks.
common_data long_value_record(uint16_t size) {
    common_data d = record(COMMON_DATA_CMD_SET_LONG, CMD_MODE_EDGE_FILTER, 0, size);
    for (int g = 0; g < 16; ++g) {
        int32_t* v = &d.value[g * CMD_EDGE_ZONE_GROUP];
        // Three different types, to show how they are stored: the checks below expect 2 to become
        // 3, 5 to become 7 and 1 to stay 1.
        v[0] = g == 0 ? 2 : (g == 1 ? 5 : 1);
        v[1] = g;
        v[2] = g == 0 ? 1439 : g;  // the last pixel of 1440
        v[3] = 3199;               // the last pixel of 3200
        v[4] = 100 + g;
        v[5] = 200;
    }
    return d;
}

TEST_F(CmdProcess, DispatchEdgeCases) {
    const std::vector<DispatchCase> cases = {
            {"controller mode 3500 with cmd 8 reaches the controller and the caller", nullptr,
             record(COMMON_DATA_CMD_SET_IC, 3500, 42), 0, 1,
             [](const Outcome& o, touch_param*) {
                 auto sent = commands_of(3500);
                 ASSERT_EQ(sent.size(), 1u);
                 // Compares whole records, unused value slots included; this works because
                 // record() zeroes them before it fills in the fields.
                 EXPECT_EQ(std::memcmp(&sent[0], &o.data, sizeof o.data), 0);
                 EXPECT_EQ(thp_cmd_ic_command_count(), 1u);
                 EXPECT_TRUE(answer_file_writes().empty());
             }},
            {"get of game mode answers 1", [](touch_param* p) { p->game_mode = 1; },
             record(COMMON_DATA_CMD_GET_CUR, 0), 1, 0,
             [](const Outcome& o, touch_param*) {
                 EXPECT_EQ(answer_text(o.data), "1\n");
                 // The size counts the characters of the answer, here the digit and the newline,
                 // without the terminating zero.
                 EXPECT_EQ(o.data.size, 2);
                 auto written = answer_file_writes();
                 ASSERT_EQ(written.size(), 1u);
                 EXPECT_EQ(std::memcmp(&written[0], &o.data, sizeof o.data), 0);
             }},
            {"generic set 2500 is acknowledged", nullptr, record(COMMON_DATA_CMD_SET, 2500, 7), 0,
             0,
             [](const Outcome& o, touch_param* p) {
                 EXPECT_EQ(answer_text(o.data), "begin1 2500 7 end1 w");
                 // The text is 6 + 1 + 4 + 1 + 1 + 1 + 4 + 1 + 1 = 20 characters; the end is not
                 // counted.
                 EXPECT_EQ(o.data.size, 20);
                 EXPECT_EQ(o.data.cmd, 9);
                 auto written = answer_file_writes();
                 ASSERT_EQ(written.size(), 1u);
                 EXPECT_EQ(written[0].cmd, 9);
                 EXPECT_EQ(written[0].size, 20);
                 const int32_t expected[5] = {1, 8, 0, 2500, 7};
                 // The unary plus turns the field into a plain value, since EXPECT_EQ binds its
                 // arguments by reference.
                 for (int i = 0; i < 5; ++i) EXPECT_EQ(+p->last_generic_cmd[i], expected[i]) << i;
             }},
            {"reset restores the working values and keeps the forward flag",
             [](touch_param* p) {
                 // Each value set here differs from the one expected after the reset, so a field
                 // that the reset skipped would fail its check.
                 p->game_mode = 1;
                 p->touch_up_threshold_cur = 999;
                 p->point_filter.alpha_filter.alpha_angle_const = 1;
                 p->jitter.move_jitter_lock_dis = 1;
                 p->idle_time_active = 30000;
                 p->expert_mode = 1;
             },
             record(COMMON_DATA_CMD_RESET, 0), 0, 1,
             [](const Outcome&, touch_param* p) {
                 EXPECT_EQ(+p->game_mode, 0);
                 EXPECT_EQ(+p->touch_up_threshold_cur, 220);
                 EXPECT_EQ(+p->point_filter.alpha_filter.alpha_angle_const, 90);
                 EXPECT_EQ(+p->jitter.move_jitter_lock_dis, 100);
                 EXPECT_EQ(+p->idle_time_active, 1000);
                 EXPECT_EQ(+p->expert_mode, 0);
                 // The reset also tells the controller the rate, once: 120, the same value that
                 // leaving game mode sends.
                 auto rate = commands_of(CMD_MODE_REPORT_RATE);
                 ASSERT_EQ(rate.size(), 1u);
                 EXPECT_EQ(rate[0].value[0], 120);
             }},
            {"a long value of size 120 stores 12 zones", nullptr, long_value_record(120), 0, 0,
             [](const Outcome&, touch_param* p) {
                 // The record holds 16 filled groups and size 120 reaches past the twelfth, so 12
                 // is the handler's ceiling and not the end of the data.
                 EXPECT_EQ(+p->edge_zone_count, 12);
                 EXPECT_EQ(+p->edge_zones_changed, 1);
                 // Pixels are stored in units of a tenth: width 100 becomes 1000. The last pixel
                 // of an axis goes to its last unit instead of its first, so 1439 becomes 14399,
                 // not 14390, and 3199 becomes 31999.
                 const int32_t first[5] = {3, 14399, 31999, 1000, 2000};
                 for (int i = 0; i < 5; ++i) EXPECT_EQ(+p->edge_zones[0][i], first[i]) << i;
                 EXPECT_EQ(+p->edge_zones[1][0], 7);
                 // Group 11 has x = 11, which is not the last pixel, so it is simply 11 * 10 =
                 // 110; its width 100 + 11 gives 1110.
                 const int32_t last[5] = {1, 110, 31999, 1110, 2000};
                 for (int i = 0; i < 5; ++i) EXPECT_EQ(+p->edge_zones[11][i], last[i]) << i;
             }},
            {"a long value of size 9 takes two groups", nullptr, long_value_record(9), 0, 0,
             [](const Outcome&, touch_param* p) { EXPECT_EQ(+p->edge_zone_count, 2); }},
            {"a long value in game mode changes nothing",
             [](touch_param* p) {
                 // A count of 3 differs from the 12 that this record stores outside game mode, so
                 // an unchanged 3 shows that it was ignored.
                 p->game_mode = 1;
                 p->edge_zone_count = 3;
             },
             long_value_record(120), 0, 0,
             [](const Outcome&, touch_param* p) { EXPECT_EQ(+p->edge_zone_count, 3); }},
            {"a long value of another mode only clears the forward flag", nullptr,
             record(COMMON_DATA_CMD_SET_LONG, 16, 1, 8), 0, 0,
             [](const Outcome&, touch_param* p) { EXPECT_EQ(+p->edge_zones_changed, 0); }},
            {"super resolution above the panel's factor is ignored", nullptr,
             record(COMMON_DATA_CMD_SET, 1081, 11), 0, 0,
             [](const Outcome&, touch_param* p) { EXPECT_EQ(+p->cur_super_resolution, 10); }},
            {"super resolution within the panel's factor is taken", nullptr,
             record(COMMON_DATA_CMD_SET, 1081, 4), 0, 0,
             [](const Outcome&, touch_param* p) { EXPECT_EQ(+p->cur_super_resolution, 4); }},
            {"get default is left to the driver", nullptr, record(COMMON_DATA_CMD_GET_DEFAULT, 0),
             0, 1, [](const Outcome&, touch_param*) { EXPECT_TRUE(answer_file_writes().empty()); }},
            {"get from the controller below 3000 answers and still forwards",
             [](touch_param* p) { p->game_mode = 1; }, record(COMMON_DATA_CMD_GET_IC, 0), 0, 1,
             [](const Outcome& o, touch_param*) {
                 EXPECT_EQ(answer_text(o.data), "1\n");
                 EXPECT_EQ(answer_file_writes().size(), 1u);
                 // The daemon answers this mode from its own parameters; nothing may reach the
                 // controller even though the caller is told to forward.
                 EXPECT_TRUE(commands_of(0).empty());
             }},
            {"set on the controller below 3000 applies and still forwards", nullptr,
             record(COMMON_DATA_CMD_SET_IC, 1010, 1), 0, 1,
             [](const Outcome&, touch_param* p) { EXPECT_EQ(+p->charging, 1); }},
            {"controller mode above 3999 is only counted", nullptr,
             record(COMMON_DATA_CMD_SET_IC, 4000), 0, 1,
             [](const Outcome&, touch_param*) {
                 // Unlike mode 3500, nothing is written to the controller, yet the counter rises
                 // by one just the same.
                 EXPECT_TRUE(commands_of(4000).empty());
                 EXPECT_EQ(thp_cmd_ic_command_count(), 1u);
             }},
            {"an unlisted set mode goes to the driver", nullptr,
             record(COMMON_DATA_CMD_SET, 999, 1), 0, 1, nullptr},
            {"an unlisted get mode goes to the driver", nullptr,
             record(COMMON_DATA_CMD_GET_CUR, 999), 0, 1,
             [](const Outcome&, touch_param*) { EXPECT_TRUE(answer_file_writes().empty()); }},
            {"fingerprint support is applied and forwarded", nullptr,
             record(COMMON_DATA_CMD_SET, 10, 2), 0, 1,
             [](const Outcome&, touch_param* p) { EXPECT_EQ(+p->fod_support, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand because gtest runs it once per test. Without it game mode set by one row
        // would still be on in the next, and the driver's records would add up across rows.
        SetUp();
        touch_param* p = param();
        // A std::function made from nullptr is empty, and calling it would throw.
        if (c.setup) c.setup(p);
        Outcome o = process(c.rec);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.forward, c.forward);
        if (c.check) c.check(o, p);
    }
}

// text is the exact answer, which carries the current value; result is the return value, which for
// the slider modes 2 to 5 carries the level instead.
struct GetCase {
    uint16_t mode;
    std::string text;
    int result;
};

TEST_F(CmdProcess, GetAnswersWithTheSampleConfiguration) {
    // Levels are whole divisions that drop the remainder: for mode 2, 180 / 50 = 3.6 gives 3, and
    // for mode 3, 110 / 45 gives 2.
    const std::vector<GetCase> cases = {
            {1, "0\n", 0},
            {2, "220\n", 3},  // (400 - 220) / 50
            {3, "90\n", 2},   // (200 - 90) / 45
            {4, "100\n", 0},  // (120 - 100) / 25
            {5, "300\n", 1},  // (200 - 100) / 100
            {8, "0\n", 0},
            {1008, "begin1 1008 88 end1", 0},
            {1039, "begin1 1039 40 end1", 0},
            {1040, "begin1 1040 18 end1", 0},
            {1083, "begin1 (0|0:0,0,0,0,0,0,0,0,0,0) end1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Outcome o = process(record(COMMON_DATA_CMD_GET_CUR, c.mode));
        EXPECT_EQ(answer_text(o.data), c.text);
        EXPECT_EQ(o.data.size, c.text.size());
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.forward, 0);
    }
    Outcome version = process(record(COMMON_DATA_CMD_GET_CUR, 1018));
    // rfind with position 0 can match only at the start, so this is a prefix check; what follows
    // the prefix is left open.
    EXPECT_EQ(answer_text(version.data).rfind("begin1 1018 2023.11.07-0001-0001 base ini ", 0), 0u)
            << answer_text(version.data);
    // SetUp is not called between these queries, so the writes add up: one for each of the ten
    // rows and one for the version.
    EXPECT_EQ(answer_file_writes().size(), cases.size() + 1);
}

// The level is a difference divided by the step, so a zero step would divide by zero; the handler
// has to answer level 0 instead.
TEST_F(CmdProcess, GetOfASliderWithAZeroStepAnswersLevelZero) {
    touch_param* p = param();
    p->touch_up_threshold_step = 0;
    p->alpha_angle_step = 0;
    p->move_jitter_lock_dis_step = 0;
    p->first_jitter_lock_dis_step = 0;
    for (uint16_t mode = 2; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(process(record(COMMON_DATA_CMD_GET_CUR, mode)).result, 0);
    }
    // With this vendor id mode 5 gives level 0 even with a usable step. The step is set to 100
    // again so that the zero cannot come from the zero-step case above.
    p->project_infor.project_vendor_id = 11;
    p->first_jitter_lock_dis_step = 100;
    EXPECT_EQ(process(record(COMMON_DATA_CMD_GET_CUR, 5)).result, 0);
}

TEST_F(CmdProcess, TouchEventQueryClearsTheCountWithoutAFingerDown) {
    touch_param* p = param();
    p->touch_event_cnt = 3;
    Outcome first = process(record(COMMON_DATA_CMD_GET_CUR, CMD_MODE_TOUCH_BOOST));
    // The answer says whether there were events, not how many: a count of 3 reads as 1. The query
    // also clears the count, so the same query below returns 0.
    EXPECT_EQ(answer_text(first.data), "1\n");
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(+p->touch_event_cnt, 0);
    EXPECT_EQ(process(record(COMMON_DATA_CMD_GET_CUR, CMD_MODE_TOUCH_BOOST)).result, 0);

    // Value 2 asks for the boost and drops the pending count, value 1 turns touch static on and
    // adds 10000 to the doze time, and value 0 takes both of these back.
    p->touch_event_cnt = 2;
    process(record(COMMON_DATA_CMD_SET, CMD_MODE_TOUCH_BOOST, 2));
    EXPECT_EQ(+p->touch_boost, 1);
    EXPECT_EQ(+p->touch_event_cnt, 0);
    process(record(COMMON_DATA_CMD_SET, CMD_MODE_TOUCH_BOOST, 1));
    EXPECT_EQ(+p->touch_static, 1);
    EXPECT_EQ(+p->doze_time_add, 10000);
    process(record(COMMON_DATA_CMD_SET, CMD_MODE_TOUCH_BOOST, 0));
    EXPECT_EQ(+p->touch_static, 0);
    EXPECT_EQ(+p->doze_time_add, 0);
}

TEST_F(CmdProcess, GameModeSwitchesIdleTimesAndReportRate) {
    touch_param* p = param();
    EXPECT_EQ(process(record(COMMON_DATA_CMD_SET, 0, 1)).forward, 0);
    EXPECT_EQ(+p->game_mode, 1);
    EXPECT_EQ(+p->idle_time_active, 30000);
    EXPECT_EQ(+p->param_changed, 1);
    // Raises the expert flag while game mode is on, so that the checks after game mode goes off
    // show it being cleared.
    process(record(COMMON_DATA_CMD_SET, 6, 5));
    EXPECT_EQ(+p->expert_mode_flag, 1);
    process(record(COMMON_DATA_CMD_SET, 0, 0));
    EXPECT_EQ(+p->game_mode, 0);
    EXPECT_EQ(+p->idle_time_active, 1000);
    EXPECT_EQ(+p->expert_mode, 0);
    EXPECT_EQ(+p->expert_mode_flag, 0);
    auto rate = commands_of(CMD_MODE_REPORT_RATE);
    // Commands come back in the order sent: 240 for game mode on, then 120 for off. A count of
    // exactly two also shows that the mode 6 command sent no rate.
    ASSERT_EQ(rate.size(), 2u);
    EXPECT_EQ(rate[0].value[0], 240);
    EXPECT_EQ(rate[1].value[0], 120);

    // With this flag set, mode 1 takes the idle time from doze_time_game_performance, 5000 here,
    // rather than the 30000 seen above; switching it off returns to 1000.
    p->idle_time.idle_game_performance = 1;
    p->idle_time.doze_time_game_performance = 5000;
    process(record(COMMON_DATA_CMD_SET, 1, 1));
    EXPECT_EQ(+p->idle_time_active, 5000);
    process(record(COMMON_DATA_CMD_SET, 1, 0));
    EXPECT_EQ(+p->idle_time_active, 1000);
}

TEST_F(CmdProcess, SlidersFollowTheirSteps) {
    touch_param* p = param();
    process(record(COMMON_DATA_CMD_SET, 3, 2));
    EXPECT_EQ(+p->point_filter.alpha_filter.alpha_angle_const, 110);  // 200 - 2 * 45
    EXPECT_EQ(+p->jitter.stable_jitter_lock_dis_game_mode, 70);       // 100 + 120 - 100 - 2 * 25
    // 200 - 9 * 45 is -205, far under the lower limit of 20.
    process(record(COMMON_DATA_CMD_SET, 3, 9));
    EXPECT_EQ(+p->point_filter.alpha_filter.alpha_angle_const, 20);  // held at the minimum
    // Level 2 gives 120 - 2 * 25 = 70. Level -3 would give 120 + 75 = 195 and is held at the
    // maximum, 120.
    process(record(COMMON_DATA_CMD_SET, 4, 2));
    EXPECT_EQ(+p->jitter.move_jitter_lock_dis, 70);
    process(record(COMMON_DATA_CMD_SET, 4, -3));
    EXPECT_EQ(+p->jitter.move_jitter_lock_dis, 120);
    // This slider rises with the level: 100 + 2 * 100 = 300. Level 9 would reach 1000 and is held
    // at 500; level -9 would fall to -800 and is held at 100.
    process(record(COMMON_DATA_CMD_SET, 5, 2));
    EXPECT_EQ(+p->jitter.first_jitter_lock_dis_game_mode, 300);
    process(record(COMMON_DATA_CMD_SET, 5, 9));
    EXPECT_EQ(+p->jitter.first_jitter_lock_dis_game_mode, 500);
    process(record(COMMON_DATA_CMD_SET, 5, -9));
    EXPECT_EQ(+p->jitter.first_jitter_lock_dis_game_mode, 100);
    process(record(COMMON_DATA_CMD_SET, 206, 1));
    // The field was left at 120 by the mode 4 command above, so 45 is the work of mode 206.
    EXPECT_EQ(+p->jitter.move_jitter_lock_dis, 45);
    EXPECT_EQ(+p->jitter.stable_jitter_lock_dis_game_mode, 70);
}

TEST_F(CmdProcess, HandDetectionByOrientation) {
    // value is what the command carries; bits are the low four bits expected in the state
    // afterwards.
    struct Case {
        int orientation;
        int value;
        int32_t bits;
    };
    // The same value means different bits by orientation: 1 gives bit 1 in orientation 0 but bit 8
    // in orientation 1. In the last row value 5 does not apply to orientation 0 and leaves no low
    // bit set.
    const Case cases[] = {{0, 1, 1}, {0, 2, 2}, {1, 1, 8}, {1, 6, 4}, {2, 5, 1},
                          {2, 6, 2}, {3, 4, 4}, {3, 8, 8}, {0, 5, 0}};
    touch_param* p = param();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.orientation << " " << c.value);
        p->panel_orientation = c.orientation;
        // Starts with five bits set, so the check sees both halves of the rule: the low four are
        // replaced and 0x10 is kept. For orientation 1 and value 1, 0x1F becomes 0x18.
        p->hand_detect_state = 0x1F;
        process(record(COMMON_DATA_CMD_SET, 28, c.value));
        EXPECT_EQ(+p->hand_detect_state, 0x10 | c.bits);
    }
    // With 128 added the value steers bit 0x10 instead: 128 + 1 clears it and 128 + 2 sets it.
    process(record(COMMON_DATA_CMD_SET, 28, 129));
    EXPECT_EQ(+p->hand_detect_state & 0x10, 0);
    process(record(COMMON_DATA_CMD_SET, 28, 130));
    EXPECT_EQ(+p->hand_detect_state & 0x10, 0x10);
}

TEST_F(CmdProcess, DumpAndDetectionControls) {
    touch_param* p = param();
    // The key-dump thread starts and is told to stop again.
    process(record(COMMON_DATA_CMD_SET, 1082, 20));
    EXPECT_EQ(+p->dump_mode.dump_frame_cnt, 20);
    // Checked without waiting: the thread must already count as running when the command returns.
    EXPECT_EQ(thp_key_dump_running(), 1);
    process(record(COMMON_DATA_CMD_SET, 1082, 0));
    EXPECT_EQ(+p->dump_mode.dump_frame_cnt, 0);
    // The thread takes the stop word once it has set up its 15000-frame history, which takes
    // a while in the sanitizer builds on a loaded machine; the wait is only a hang guard.
    EXPECT_TRUE(testsupport::wait_until([] { return thp_key_dump_running() == 0; }, 30000));

    // Detection on keeps a break-line history; off frees it.
    process(record(COMMON_DATA_CMD_SET, 1083, 1));
    EXPECT_EQ(+p->disconnect_param.is_disconnect_detect, 1);
    EXPECT_EQ(+p->breakline_mode, 1);
    // The history is allocated, and below released, within the command itself, so no wait is
    // needed for either check.
    EXPECT_EQ(thp_history_capacity(), 1000);
    process(record(COMMON_DATA_CMD_SET, 1083, 0));
    EXPECT_EQ(+p->breakline_mode, 0);
    EXPECT_EQ(thp_history_capacity(), 0);

    // One mode steers two fields by its value: 8 sets the debug level to 2, while 2 turns on the
    // test flag.
    process(record(COMMON_DATA_CMD_SET, 1076, 8));
    EXPECT_EQ(+p->alg_debug_level, 2);
    process(record(COMMON_DATA_CMD_SET, 1076, 2));
    EXPECT_EQ(+p->alg_test_flag, 1);
    // Set to 4 first, so that the zero below shows mode 1074 wrote the field.
    p->mode_1075_value = 4;
    process(record(COMMON_DATA_CMD_SET, 1074, 1));
    EXPECT_EQ(+p->mode_1075_value, 0);

    Outcome ack = process(record(COMMON_DATA_CMD_SET, 2006, 3));
    // The byte gets 3 + 50 = 53, while mode_2006_value keeps the plain 3.
    EXPECT_EQ(+p->project_infor.ic_frame_data_check_log_num, 53);
    EXPECT_EQ(+p->mode_2006_value, 3);
    EXPECT_EQ(answer_text(ack.data), "begin1 2006 3 end1 w");
    // Any value: the byte takes the low eight bits of v + 50; a sum beyond the int range stops
    // at INT32_MAX (byte 255), where a wrapped sum would give 49.
    for (const auto& [v, byte] : {std::pair{INT32_MAX, 255}, {INT32_MAX - 50, 255},
                                  {INT32_MAX - 51, 254}, {INT32_MIN, 50}, {-50, 0}, {205, 255},
                                  {206, 0}}) {
        // 206 + 50 = 256 has a low byte of 0, and INT32_MIN + 50 has a low byte of 50. INT32_MAX -
        // 51 + 50 lies one below the limit, so it is not held and gives 254.
        process(record(COMMON_DATA_CMD_SET, 2006, v));
        EXPECT_EQ(+p->project_infor.ic_frame_data_check_log_num, byte) << v;
        EXPECT_EQ(+p->mode_2006_value, v);
    }
    Outcome log_num = process(record(COMMON_DATA_CMD_SET, 1077, 9));
    // Mode 1077 stores its value as it is, without the 50 that mode 2006 adds to the same byte.
    // The 9 in cmd below is the acknowledgement mark and only happens to equal the value sent.
    EXPECT_EQ(+p->project_infor.ic_frame_data_check_log_num, 9);
    EXPECT_EQ(log_num.data.cmd, 9);
}

// Command values at the ends of the int range, then frames: what a command stored is computed
// with on the next frame without overflowing (the sanitizer builds stop at an overflow; the release
// build would get a turned zone or a dump mode read as off).
TEST_F(CmdProcess, ValuesAtTheIntLimitsAreComputedWithOnTheNextFrame) {
    // The record "7 15 6 0 0 0 -300000000 100 100": one zone whose top, in super-resolution
    // units, is far below the int range (stored as INT32_MIN), 1000 wide and reaching 1000.
    common_data far_zone = record(COMMON_DATA_CMD_SET_LONG, CMD_MODE_EDGE_FILTER, 0, 6);
    // Ten units a pixel make this -3000000000, which is held at -2147483648. The height is then
    // 1000 + 2147483648 = 2147484648, which is 1001 more than an int can hold.
    far_zone.value[3] = -300000000;
    far_zone.value[4] = 100;
    far_zone.value[5] = 100;
    const alg_context* ctx = *get_alg_context_cell();
    // Reads the counter under the command lock, because the daemon's threads keep running while
    // the test looks at it.
    auto key_debug_fills = [ctx] {
        return under_cmd_lock([ctx] { return ctx->key_debug.fill_count; });
    };
    struct Case {
        const char* name;
        // Sent in order; the second case needs the test flag turned on by its first record before
        // the extreme mode arrives.
        std::vector<common_data> records;
        // True once the frames computed it right; fills: the key-debug record's fill count
        // after the records.
        std::function<bool(const LogSink&, int32_t fills)> seen;
    };
    const std::vector<Case> cases = {
            {"an edge zone reaching INT32_MIN is taller than wide",
             {far_zone},
             [](const LogSink& log, int32_t) {
                 return log.contains("add_zone_range:add zone 0: type=0, (0, -2147483648, 1000, "
                                     "1000), orientation is 2");
             }},
            {"dump test mode INT32_MAX with the test flag on keeps the key-debug record filled",
             {record(COMMON_DATA_CMD_SET, 1076, 2), record(COMMON_DATA_CMD_SET, 1076, INT32_MAX)},
             [&](const LogSink&, int32_t fills) { return key_debug_fills() != fills; }},
    };
    touchsim::FrameStream stream;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the records are sent, so that lines logged from the first frame after them
        // are caught.
        LogSink log;
        for (const common_data& r : c.records) process(r);
        // The baseline is read after the commands and before the frames pushed below, so that a
        // change from it is credited to those frames.
        const int32_t fills = key_debug_fills();
        // Past the frames skipped after start-up, as long as the answer takes.
        bool seen = false;
        for (int i = 0; i < 200 && !seen; ++i) {
            // Read before the push: the daemon could take the frame at once, and a count read
            // later would leave the wait below without an end.
            const uint64_t before = driver().frames_taken();
            driver().push_frame(stream.next_frame({}));
            ASSERT_TRUE(testsupport::wait_until(
                    [&] { return driver().frames_taken() > before; }, 5000));
            // A frame that has been taken may still be in work, so this gives it a short time; if
            // nothing shows, the next frame is pushed.
            seen = testsupport::wait_until([&] { return c.seen(log, fills); }, 20);
        }
        EXPECT_TRUE(seen) << log.text();
    }
}

}  // namespace
