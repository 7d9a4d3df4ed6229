// Model status, game-mode edge zones and suspend against the running daemon.
#include "child_process.h"
#include "daemon_env.h"
#include "edge_state.h"
#include "mode_check.h"
#include "thp_socket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace cmdtest;

class CmdModes : public DaemonTest {};

// The order is that of the braced lists in the tests: touch down, touch up, peak.
struct Thresholds {
    int32_t down, up, peak;
};

void model_status(int value) {
    process(record(COMMON_DATA_CMD_SET, CMD_MODE_MODEL_STATUS, value));
}

// The unary plus gives the macros a plain value instead of a reference to the field in the
// parameter block.
void expect_thresholds(const touch_param* p, Thresholds t) {
    EXPECT_EQ(+p->touch_down_threshold_cur, t.down);
    EXPECT_EQ(+p->touch_up_threshold_cur, t.up);
    EXPECT_EQ(+p->mc_peak_thd_cur, t.peak);
}

TEST_F(CmdModes, FilmStatusLowersThresholdsAndTellsTheController) {
    touch_param* p = param();
    // The value sent to the controller is the new calibration status: 2 for status 102, and 1 for
    // 101 below.
    model_status(102);
    expect_thresholds(p, {260, 207, 207});
    EXPECT_EQ(+p->film_state, 2);
    auto sent = commands_of(CMD_MODE_CALIBRATION_STATUS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value[0], 2);
    EXPECT_EQ(sent[0].size, 1);

    // Comes straight from 102 with no 100 between: down and up rise to 280 and 214, yet the peak
    // stays at 207 until 100 restores 220.
    model_status(101);
    expect_thresholds(p, {280, 214, 207});  // the peak keeps the smaller value
    EXPECT_EQ(thp_cmd_calibration_status(), 1u);
    model_status(101);  // no change, no command
    // One command for 102 and one for the first 101; the repeated 101 added none.
    EXPECT_EQ(commands_of(CMD_MODE_CALIBRATION_STATUS).size(), 2u);

    model_status(100);
    expect_thresholds(p, {300, 220, 220});
    EXPECT_EQ(thp_cmd_calibration_status(), 0u);
    EXPECT_EQ(commands_of(CMD_MODE_CALIBRATION_STATUS).back().value[0], 0);
}

// The glove status lowers all three thresholds only while the device is not charging.
TEST_F(CmdModes, GloveStatusDependsOnCharging) {
    touch_param* p = param();
    model_status(201);
    expect_thresholds(p, {170, 150, 150});
    EXPECT_EQ(+p->glove_state, 1);
    EXPECT_EQ(thp_cmd_calibration_status(), unsigned{CALIBRATION_GLOVE});
    model_status(200);
    expect_thresholds(p, {300, 220, 220});
    EXPECT_EQ(thp_cmd_calibration_status(), 0u);

    // While charging, 201 changes neither thresholds nor state. The two commands counted at the
    // end are those of the earlier 201 and 200.
    p->charging = 1;
    model_status(201);
    expect_thresholds(p, {300, 220, 220});
    EXPECT_EQ(+p->glove_state, 0);
    EXPECT_EQ(thp_cmd_calibration_status(), 0u);
    EXPECT_EQ(commands_of(CMD_MODE_CALIBRATION_STATUS).size(), 2u);
}

// The status itself is still updated while suspended; just the command to the controller is held
// back.
TEST_F(CmdModes, StatusChangesWhileSuspendedAreNotSent) {
    param()->suspended = 1;
    model_status(102);
    EXPECT_EQ(thp_cmd_calibration_status(), unsigned{CALIBRATION_THICK_FILM});
    EXPECT_TRUE(commands_of(CMD_MODE_CALIBRATION_STATUS).empty());
}

TEST_F(CmdModes, WaterCheckResults) {
    touch_param* p = param();
    // Starts from a waiting state, so that an ignored result can be told from one that ends the
    // check.
    p->water_check_state = 2;
    model_status(304);  // water results count only with the models' control on
    EXPECT_EQ(+p->water_check_state, 2);
    EXPECT_EQ(thp_cmd_calibration_status(), 0u);

    p->kinora_ctrl_active = 1;
    model_status(301);
    EXPECT_EQ(+p->water_check_state, 1);
    model_status(300);
    EXPECT_EQ(+p->water_check_state, 0);
    // The water control leaves the check waiting in 5; it is handled like 2.
    for (int32_t waiting : {2, 5}) {
        SCOPED_TRACE(waiting);
        p->water_check_state = waiting;
        // Outside game mode 304 sets the water status and leaves the check waiting. In game mode
        // the same result ends the check with 1 and clears the status, which also gives the next
        // pass a clean start.
        p->game_mode = 0;
        model_status(304);
        EXPECT_EQ(+p->water_check_state, waiting);
        EXPECT_EQ(thp_cmd_calibration_status(), unsigned{CALIBRATION_WATER});
        p->game_mode = 1;
        model_status(304);
        EXPECT_EQ(+p->water_check_state, 1);
        EXPECT_EQ(thp_cmd_calibration_status(), 0u);
    }
    // An unlisted result ends the check with 0, as 300 does; the state was 1 before, so the change
    // is visible.
    model_status(399);
    EXPECT_EQ(+p->water_check_state, 0);
}

// The members follow the column order of edge_zones, which lets zones() fill them by position.
struct Zone {
    int32_t type, sx, sy, ex, ey;
    bool operator==(const Zone&) const = default;
};

// Also stops at the array's capacity, so a wrong count shows up as a failed comparison and not as
// a read past the end.
std::vector<Zone> zones(const touch_param* p) {
    std::vector<Zone> out;
    for (int i = 0; i < p->edge_zone_count && i < CMD_EDGE_ZONES_MAX; ++i)
        out.push_back({p->edge_zones[i][0], p->edge_zones[i][1], p->edge_zones[i][2],
                       p->edge_zones[i][3], p->edge_zones[i][4]});
    return out;
}

// GoogleTest finds this by argument lookup and prints the numbers of a zone when a comparison
// fails.
void PrintTo(const Zone& z, std::ostream* os) {
    *os << "(" << z.type << "," << z.sx << "," << z.sy << "," << z.ex << "," << z.ey << ")";
}

// The expected numbers rest on a panel of 14400 by 32000 units with inclusive ends: the portrait
// corners start at 31999 - 4000 = 27999 and 14399 - 2500 = 11899.
TEST_F(CmdModes, GameEdgeZonesByOrientation) {
    touch_param* p = param();
    p->game_mode = 1;
    process(record(COMMON_DATA_CMD_SET, 8, 0));
    EXPECT_EQ(zones(p), (std::vector<Zone>{{0, 0, 27999, 2500, 31999},
                                           {0, 11899, 27999, 14399, 31999},
                                           {1, 0, 0, 600, 31999},
                                           {1, 13799, 0, 14399, 31999}}));
    EXPECT_EQ(+p->edge_zones_changed, 1);

    p->edge_zones_changed = 0;
    process(record(COMMON_DATA_CMD_SET, 7, 1));  // level 1: corner filter 1500
    process(record(COMMON_DATA_CMD_SET, 8, 1));
    // Shared by both landscape orientations: 31999 - 700 = 31299 and 14399 - 600 = 13799.
    const std::vector<Zone> bands = {{1, 0, 0, 14399, 700},
                                     {1, 0, 31299, 14399, 31999},
                                     {1, 0, 0, 600, 31999},
                                     {1, 13799, 0, 14399, 31999}};
    // The far corners start at 31999 - 1500 = 30499 for the filter size and at 31999 - 2100 =
    // 29899 for the fixed one.
    std::vector<Zone> expected = {{0, 0, 0, 1500, 1500},
                                  {0, 0, 30499, 1500, 31999},
                                  {2, 0, 0, 2100, 2100},
                                  {2, 0, 29899, 2100, 31999}};
    expected.insert(expected.end(), bands.begin(), bands.end());
    EXPECT_EQ(zones(p), expected);

    process(record(COMMON_DATA_CMD_SET, 7, 3));  // orientation 3, level 3: 4000
    process(record(COMMON_DATA_CMD_SET, 8, 3));
    // Now the corners end at x 14399: they start at 14399 - 4000 = 10399 and 14399 - 2100 = 12299.
    expected = {{0, 10399, 0, 14399, 4000},
                {0, 10399, 27999, 14399, 31999},
                {2, 12299, 0, 14399, 2100},
                {2, 12299, 29899, 14399, 31999}};
    expected.insert(expected.end(), bands.begin(), bands.end());
    EXPECT_EQ(zones(p), expected);

    // Cleared so that a rebuild would show; the count of 8 is left over from orientation 3.
    p->edge_zones_changed = 0;
    process(record(COMMON_DATA_CMD_SET, 8, 2));  // no zones for orientation 2
    EXPECT_EQ(+p->edge_zone_count, 8);
    EXPECT_EQ(+p->edge_zones_changed, 0);

    p->game_mode = 0;
    p->edge_zone_count = 0;
    process(record(COMMON_DATA_CMD_SET, 8, 0));  // outside game mode nothing is built
    EXPECT_EQ(+p->edge_zone_count, 0);
}

// Suspend calls the models library, whose status callback enters the command path again on the
// same thread: the command lock must let it in.
TEST_F(CmdModes, SuspendAndResumeWithASynchronousModelsCallback) {
    touch_param* p = param();
    // These fields and the held touch start with values that suspend must change, so each reset
    // can be observed.
    p->fod_status = 1;
    p->kinora_state = 5;
    thp::filters::edge_state().slot.edgeState[0] = thp::filters::kStateHeld;
    // Runs on a thread of its own, so the five-second wait can report a deadlock.
    auto suspend = std::async(std::launch::async, [] {
        return process(record(COMMON_DATA_CMD_SET, CMD_MODE_SUSPEND, 1));
    });
    ASSERT_EQ(suspend.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "deadlock";
    EXPECT_EQ(suspend.get().forward, 0);
    EXPECT_EQ(+p->suspended, 1);
    EXPECT_EQ(+p->kinora_state, 0);  // the models' status 0 came back through the callback
    EXPECT_EQ(+p->fod_status, 0);
    // The edge filter forgot its touches.
    EXPECT_EQ(thp::filters::edge_state().slot.edgeState[0], thp::filters::kStateNew);
    EXPECT_EQ(thp::filters::edge_state().slot.zoneKind[0], thp::filters::kKindNone);

    // A client of the command socket hears the water-check request that resume sends.
    int client = -1;  // the socket server may still be on its way to listening
    ASSERT_TRUE(
            testsupport::wait_until([&] { return (client = thp_socket_connect()) >= 0; }, 5000));
    // A connected client may not be registered by the server yet, and a record broadcast before
    // that would pass it by.
    ASSERT_TRUE(testsupport::wait_until([] { return thp_socket_client_count() == 1; }, 5000));
    // The panel is marked awake for the doze command and suspended again afterwards, so that the
    // resume below has both states to clear.
    p->suspended = 0;
    thp_set_doze_mode_func();  // the doze command went out: doze active
    p->suspended = 1;
    ASSERT_EQ(thp_doze_active(), 1);
    // Resume sends the water-check request only when this mode is 1.
    p->water_mode = 1;
    p->fod_status = 1;
    thp::filters::edge_state().slot.edgeState[0] = thp::filters::kStateHeld;
    auto resume = std::async(std::launch::async, [] {
        return process(record(COMMON_DATA_CMD_SET, CMD_MODE_SUSPEND, 0));
    });
    ASSERT_EQ(resume.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "deadlock";
    EXPECT_EQ(+p->suspended, 0);
    // Suspend had left 0 here, so the 5 can only have come from the resume.
    EXPECT_EQ(+p->kinora_state, 5);
    EXPECT_EQ(+p->fod_status, 0);
    EXPECT_EQ(thp::filters::edge_state().slot.edgeState[0], thp::filters::kStateHeld);  // resume keeps it
    EXPECT_EQ(thp_doze_active(), 0);
    common_data heard;
    ASSERT_EQ(thp_socket_recv_record(client, &heard, nullptr), 0);
    EXPECT_EQ(heard.mode, CMD_MODE_WATER_CHECK_REQUEST);
    EXPECT_EQ(heard.value[0], 1);
    close(client);
}

}  // namespace
