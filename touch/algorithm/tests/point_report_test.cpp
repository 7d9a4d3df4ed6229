// The point report built from the finger and output slots, and the per-frame information block.
#include "alg_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace algtest {
namespace {

// These tests turn finger and output slots into a point report and check what each slot's record
// then holds. Input arrives in two ways: frame_with runs a whole frame from scripted points, while
// set_output writes one slot by hand and leaves the call of alg_input_report to the test. Slots,
// finger mask and report live on between calls, so later steps of a test build on earlier ones. A
// report uses up the changed flags, so a resting finger must be set again before it is reported
// again. The last tests read the debug block by byte offset, which pins its layout.
class PointReportTest : public AlgTest {
  protected:
    // Runs one frame whose fingers come from the script.
    point_report* frame_with(std::vector<alg_script_point> points) {
        alg_script_set({std::move(points)});
        point_report* r = run();
        alg_script_clear();
        return r;
    }
    // A present, changed output slot with its newest point.
    track_point& set_output(int s, finger_state state, int x, int y) {
        output_slot& out = ctx->output_slots[s];
        // The history is a ring: the entry index is the old count modulo the length, so the first
        // point goes to entry 0 and later ones wrap around. The index must be taken before the
        // count goes up.
        out.history.newest = out.history.count % ALG_HISTORY_LEN;
        out.history.count += 1;
        track_point& p = out.history.entries[out.history.newest];
        // A wrapped ring hands back a used entry, so it is cleared first; fields such as remedy
        // would otherwise carry over from an older point.
        p = track_point{};
        p.x = x;
        p.y = y;
        out.state = state;
        out.changed = 1;
        ctx->finger_slots[s].state = state;
        // The bit is only ever set here. Passing SLOT_UP leaves it standing, so a test that lifts
        // a finger clears the mask itself.
        if (state != SLOT_UP) ctx->finger_mask |= uint64_t{1} << s;
        // The reference lets a caller fill in further fields of the point, such as remedy or
        // peak_value, before the report is built.
        return p;
    }
};

TEST_F(PointReportTest, DownMoveMoveUp) {
    const std::vector<alg_script_point> path[] = {
            {{3, 1000, 2000}}, {{3, 1010, 2030}}, {{3, 1020, 2060}}, {}};
    const int status[] = {1, 2, 2, 0};
    for (int i = 0; i < 4; ++i) {
        point_report* r = frame_with(path[i]);
        const report_point& p = r->points[3];
        EXPECT_EQ(p.need_report, 1) << i;
        EXPECT_EQ(p.touch_status, status[i]) << i;
        EXPECT_EQ(p.id, 3) << i;
        EXPECT_EQ(r->point_num, 1) << i;
        EXPECT_EQ(p.abs_x, i < 3 ? path[i][0].x : 1020) << i;  // the up keeps the last position
        EXPECT_EQ(p.abs_y, i < 3 ? path[i][0].y : 2060) << i;
    }
    const report_point& p = alg_point_report()->points[3];
    // The up frame adds no point: the last position is still that of the second frame, and the
    // count stays at the down plus two moves.
    EXPECT_EQ(p.last_x, 1010);
    EXPECT_EQ(p.last_y, 2030);
    EXPECT_EQ(p.point_cnt, 3);
    EXPECT_EQ(p.move_dis, 31);  // hypot(10, 30) = 31.6, truncated
    // Both steps are 31.62 long, which makes 63.25. The result 63, not 31 + 31 = 62, shows that
    // the sum is not made of truncated steps.
    EXPECT_EQ(p.move_sum, 63);
    EXPECT_EQ(alg_point_report()->release_all_request, 1);  // the last finger lifted
    EXPECT_EQ(logs.count_containing("alg_input_report:Touch Down: id: 3"), 2);
    EXPECT_EQ(logs.count_containing("alg_input_report:Touch Down: id: 3, x:1000, y:2000, edge_len:0"), 1);
    EXPECT_EQ(logs.count_containing("alg_input_report:Touch Move: id: 3, x:1010, y:2030, edge_len:0"), 1);
    EXPECT_EQ(logs.count_containing("alg_input_report:Touch Up:id: 3"), 0);  // reported by the no-finger path
}

TEST_F(PointReportTest, UnchangedFingerIsStillDown) {
    set_output(2, SLOT_DOWN, 500, 600);
    point_report* r = alg_input_report(ctx);
    EXPECT_EQ(r->points[2].touch_status, 1);
    // Next frame: the finger is still there but did not change.
    r = alg_input_report(ctx);
    EXPECT_EQ(r->points[2].need_report, 0);
    // Status 0 also stands for a lift, so it has to be read together with need_report, which is 0
    // here and 1 for a real up.
    EXPECT_EQ(r->points[2].touch_status, 0);
    EXPECT_EQ(r->point_num, 0);
    EXPECT_EQ(r->release_all_request, 0) << "a frame without change is not a frame without fingers";
    EXPECT_EQ(ctx->finger_slots[2].state, SLOT_DOWN);
    // Then it moves.
    set_output(2, SLOT_MOVE, 510, 600);
    r = alg_input_report(ctx);
    EXPECT_EQ(r->points[2].touch_status, 2);
    EXPECT_EQ(r->points[2].need_report, 1);
}

TEST_F(PointReportTest, NoFingerReleasesEveryReportedSlot) {
    set_output(0, SLOT_DOWN, 100, 100);
    set_output(5, SLOT_DOWN, 900, 900);
    alg_input_report(ctx);
    set_output(5, SLOT_MOVE, 910, 900);
    // Slot 0 therefore has no pending record in the frame before the lift, yet the release below
    // must still include it.
    alg_input_report(ctx);  // slot 0 unchanged this frame, slot 5 moved
    param.pocket_value = 4;
    // Both lift.
    for (int s : {0, 5}) {
        // The lift is written by hand in all the places that hold it: finger state, mask bit,
        // output state and changed flag. No point is pushed, unlike with set_output.
        ctx->finger_slots[s].state = SLOT_UP;
        ctx->finger_mask &= ~(uint64_t{1} << s);
        ctx->output_slots[s].state = SLOT_UP;
        ctx->output_slots[s].changed = 1;
    }
    point_report* r = alg_input_report(ctx);
    EXPECT_EQ(r->release_all_request, 1);
    EXPECT_EQ(r->point_num, 2);
    for (int s : {0, 5}) {
        EXPECT_EQ(r->points[s].need_report, 1) << s;
        EXPECT_EQ(r->points[s].touch_status, 0) << s;
    }
    EXPECT_EQ(r->points[1].need_report, 0);
    EXPECT_EQ(r->palm_gesture, 1);
    for (const output_slot& out : ctx->output_slots) EXPECT_EQ(out.changed, 0);
    for (const finger_slot& f : ctx->finger_slots) EXPECT_EQ(f.state, SLOT_UP);
}

TEST_F(PointReportTest, PositionSnapsToTheCurrentFactor) {
    // Factor 5 brings odd positions down to the even value below, 1235 to 1234 and 999 to 998.
    // Factors 10 and 20 keep them, and so does 0.
    struct Case {
        int current;
        int x, y;
        int abs_x, abs_y;
    } cases[] = {{5, 1235, 999, 1234, 998},
                 {10, 1235, 999, 1235, 999},
                 {20, 1235, 999, 1235, 999},
                 {0, 1235, 999, 1235, 999}};
    for (const Case& c : cases) {
        param.cur_super_resolution = c.current;
        set_output(1, SLOT_DOWN, c.x, c.y);
        point_report* r = alg_input_report(ctx);
        EXPECT_EQ(r->points[1].abs_x, c.abs_x) << c.current;
        EXPECT_EQ(r->points[1].abs_y, c.abs_y) << c.current;
    }
}

TEST_F(PointReportTest, BlockDataAndFlagBytes) {
    report_point& rp = alg_point_report()->points[4];
    // Both flags are set before the build, so the checks at the end show that filling the record
    // leaves them alone.
    rp.flags[0] = 1;
    rp.flags[1] = 1;
    track_point& p = set_output(4, SLOT_DOWN, 10, 20);
    p.pos_count = 9;
    p.peak_value = 812;
    p.peak_tx = 12;
    p.peak_rx = 7;
    p.edge_row_num = 3;
    p.left = 10;
    p.bottom = 14;
    p.minor = 33;
    p.domain_label = 2;
    // The raw position is read from the finger slot, not from the history point, whose x and y are
    // 10 and 20.
    ctx->finger_slots[4].raw_x = 11;
    ctx->finger_slots[4].raw_y = 21;
    alg_input_report(ctx);
    EXPECT_EQ(rp.area, 9);
    EXPECT_EQ(rp.peak, 812);
    EXPECT_EQ(rp.peak_tx, 12);
    EXPECT_EQ(rp.peak_rx, 7);
    EXPECT_EQ(rp.edge_row_num, 3);
    EXPECT_EQ(rp.left, 10);
    EXPECT_EQ(rp.bottom, 14);
    EXPECT_EQ(rp.minor, 33);
    EXPECT_EQ(rp.domain_label, 2);
    EXPECT_EQ(rp.raw_x, 11);
    EXPECT_EQ(rp.raw_y, 21);
    EXPECT_EQ(rp.flags[0], 1) << "the fingerprint flags are not the algorithm's";
    EXPECT_EQ(rp.flags[1], 1);
    EXPECT_EQ(rp.reserved_4, 0);
    EXPECT_EQ(rp.reserved_14[0] | rp.reserved_14[1] | rp.reserved_14[2], 0);
}

TEST_F(PointReportTest, RemedyPointsAreCappedAtTen) {
    for (int s = 0; s < 11; ++s) set_output(s, SLOT_DOWN, 100 * s, 100).remedy = 1;
    point_report* r = alg_input_report(ctx);
    // The cap applies to the remedy list alone: all eleven fingers still count in point_num.
    EXPECT_EQ(r->abnormal_num, 10);
    EXPECT_EQ(r->point_num, 11);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(r->abnormal_points[i][0] | r->abnormal_points[i][1] | r->abnormal_points[i][2],
                  0);
    // Nothing has changed since the last report, so the remedy count has to start again from 0
    // rather than keep the old ten.
    r = alg_input_report(ctx);
    EXPECT_EQ(r->abnormal_num, 0);
}

TEST_F(PointReportTest, FingerInFirstFrameSkipTakesTheReportPath) {
    // Only the finger slot knows of this finger; no output slot is set. The report must still not
    // take the frame for one without fingers, which would request a release of everything.
    ctx->finger_slots[6].state = SLOT_DOWN;
    ctx->finger_slots[6].skip_count = 2;
    point_report* r = alg_input_report(ctx);
    EXPECT_EQ(r->release_all_request, 0);
    EXPECT_EQ(r->point_num, 0);
    EXPECT_EQ(r->points[6].need_report, 0);
}

TEST_F(PointReportTest, SuperReportHoldsAndReleasesTheLock) {
    param.super_report_active = 1;
    set_output(0, SLOT_DOWN, 100, 100);
    point_report* r = alg_input_report(ctx);
    EXPECT_EQ(r->lock_held, 0);
    // A trylock result of 0 means the mutex was free and is now owned by the test, hence the
    // unlock that follows.
    ASSERT_EQ(pthread_mutex_trylock(&r->lock), 0) << "the report left its lock held";
    pthread_mutex_unlock(&r->lock);
    EXPECT_EQ(logs.count_containing("need unlock"), 0);
}

// In super-report mode a tick of the report timer holds the lock while it reads the slots: the
// build waits for it on both paths, the frame with fingers and the frame without any.
TEST_F(PointReportTest, SuperReportBuildWaitsForATickOnBothPaths) {
    param.super_report_active = 1;
    point_report* r = alg_point_report();
    for (const bool fingers : {true, false}) {
        if (fingers) {
            set_output(0, SLOT_DOWN, 100, 100);
        } else {
            // The second pass starts from the slot 0 that the first pass reported as down, so the
            // expected status 0 comes from the no-finger path resetting it.
            ctx->finger_mask = 0;
            ctx->output_slots[0].state = SLOT_UP;
            ctx->output_slots[0].changed = 0;
            ctx->finger_slots[0].state = SLOT_UP;
        }
        pthread_mutex_lock(&r->lock);  // the tick
        std::atomic<bool> built{false};
        // The build needs its own thread, because this one holds the lock the build has to wait
        // for.
        std::thread frame([&] {
            alg_input_report(ctx);
            built = true;
        });
        // The pause gives the build time to reach the lock. If the thread starts late, built is
        // still false and the check holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(built) << (fingers ? "fingers" : "no finger");
        pthread_mutex_unlock(&r->lock);
        // The join comes before the report is read, so the build has finished and its writes are
        // visible here.
        frame.join();
        EXPECT_EQ(r->release_all_request, fingers ? 0 : 1);
        EXPECT_EQ(r->points[0].touch_status, fingers ? 1 : 0);
    }
}

TEST_F(PointReportTest, WaterCheckRequest) {
    set_output(0, SLOT_DOWN, 100, 100);
    param.kinora_ctrl_active = 1;
    param.water_flag = 1;
    alg_input_report(ctx);
    // The unary plus hands EXPECT_EQ a plain value instead of a reference to the field.
    EXPECT_EQ(+param.water_check_state, 3);
    EXPECT_EQ(logs.count_containing("alg_input_report:need check water mode"), 1);
    set_output(0, SLOT_MOVE, 110, 100);
    // With both conditions still on, a state already at 1 must survive the next frame and not go
    // back to 3.
    param.water_check_state = 1;
    alg_input_report(ctx);
    EXPECT_EQ(+param.water_check_state, 1);
}

TEST_F(PointReportTest, EventReportLog) {
    set_output(0, SLOT_DOWN, 100, 200);
    set_output(1, SLOT_MOVE, 300, 400);
    point_report* r = alg_input_report(ctx);
    // The up record is added by hand, and point_num stays at 2. All three lines are expected, so
    // the count does not cut the list short.
    r->points[2].need_report = 1;
    r->points[2].id = 2;
    r->points[2].touch_status = 0;
    logs.clear();
    alg_event_report_log(r);
    EXPECT_EQ(logs.count_containing("alg_event_report_log:Touch Down: id: 0, x:  100, y:  200"), 1);
    EXPECT_EQ(logs.count_containing("alg_event_report_log:Touch Move: id: 1, x:  300, y:  400"), 1);
    EXPECT_EQ(logs.count_containing("alg_event_report_log:Touch Up: id: 2"), 1);
    // The three records still ask for a report, but a point count of 0 silences the log
    // altogether.
    r->point_num = 0;
    logs.clear();
    alg_event_report_log(r);
    EXPECT_TRUE(logs.texts().empty());
}

TEST_F(PointReportTest, KeyDebugGateClosedWritesOnlyThePointCount) {
    tp_key_debug_infor before;
    std::memcpy(&before, &ctx->key_debug, sizeof before);
    point_report* r = frame_with({{0, 100, 200}, {1, 300, 400}});
    ASSERT_EQ(r->point_num, 2);
    tp_key_debug_infor after;
    std::memcpy(&after, &ctx->key_debug, sizeof after);
    EXPECT_EQ(after.point_num, 2);
    // Putting the old count back makes the byte comparison cover everything except that one field.
    after.point_num = before.point_num;
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "only offset 632 may change";
    EXPECT_EQ(frame.data.key_debug_infor, &ctx->key_debug);
}

TEST_F(PointReportTest, KeyDebugFilledWhileTestModeIsOn) {
    param.mode_1076_value = 1;
    param.touch_down_threshold_cur = 350;
    param.touch_up_threshold_cur = 250;
    param.mode_1028_value = 5;
    param.mode_2006_value = 6;
    const int32_t generic[5] = {3, 8, 0, 2005, 77};
    std::memcpy(param.last_generic_cmd, generic, sizeof generic);
    param.project_infor.ic_frame_data_check_log_num = 200;
    param.project_infor.project_vendor_id = 42;
    // The value is wider than the debug field: of 0x10003 only the low part, 3, arrives in
    // edge_value0.
    param.edge_zone_count = 0x10003;

    frame_with({{0, 100, 200}, {7, 300, 400}});
    const tp_key_debug_infor& info = ctx->key_debug;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    // Copying four bytes from an offset checks the layout itself, not the member names, and avoids
    // alignment and aliasing trouble.
    auto word = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    EXPECT_EQ(word(0), 123456);
    EXPECT_EQ(word(4), 654321);
    EXPECT_EQ(word(8), 2);  // finger_num
    // Slot 7's record: 0, 0, 0, need_report, point_cnt, status, x, y, peak, id.
    const size_t rec = 12 + 7 * 40;
    EXPECT_EQ(word(rec + 0) | word(rec + 4) | word(rec + 8), 0);
    EXPECT_EQ(word(rec + 12), 1);
    EXPECT_EQ(word(rec + 16), 1);
    EXPECT_EQ(word(rec + 20), 1);
    EXPECT_EQ(word(rec + 24), 300);
    EXPECT_EQ(word(rec + 28), 400);
    EXPECT_EQ(word(rec + 36), 7);
    EXPECT_EQ(word(12 + 3 * 40 + 12), 0);  // an idle slot stays zero
    // The peak search's summary is copied as one block: an empty map has no minimum below 32767.
    EXPECT_EQ(std::memcmp(bytes + 492, &ctx->summary, sizeof ctx->summary), 0);
    EXPECT_EQ(word(492 + 7 * 4), 32767);
    EXPECT_EQ(word(548), 1);
    EXPECT_EQ(word(552), 350);
    EXPECT_EQ(word(556), 250);
    EXPECT_EQ(word(560), 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 564),
                 "2023.11.07-0001-0001 base ini 2024-01-02-003-id:42\n");
    EXPECT_EQ(info.edge_value0, 3);
    EXPECT_EQ(word(632), 2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(word(636 + 4 * static_cast<size_t>(i)), generic[i]);
    EXPECT_EQ(word(656), 6);
    EXPECT_EQ(word(660), 200);
    EXPECT_EQ(info.raw_map, ctx->raw_map);
    EXPECT_EQ(info.sc_raw_diff2, ctx->sc_raw_diff);
    EXPECT_EQ(info.sc_base, ctx->sc_base);

    // The version id is written once.
    param.project_infor.project_vendor_id = 43;
    frame_with({{0, 110, 200}});
    EXPECT_NE(std::string(info.version_id).find("-id:42"), std::string::npos);
    EXPECT_EQ(info.fill_count, 2);
    EXPECT_EQ(word(12 + 7 * 40 + 20), 0) << "slot 7 lifted";
    // Slot 7's lift is itself a report, so need_report is 1 while the status is 0.
    EXPECT_EQ(word(12 + 7 * 40 + 12), 1);

    // The test flag opens the gate too.
    param.mode_1076_value = 0;
    param.alg_test_flag = 1;
    frame_with({{0, 120, 200}});
    EXPECT_EQ(info.fill_count, 3);
}

}  // namespace
}  // namespace algtest
