// The point filter chain on hand-fed finger paths: the first-frame skip and its remedy, the
// landlock and axis locks, the alpha filter, the jitter filter and the filter bypass. Each case
// feeds one finger's tracked positions frame by frame and checks the output the stage leaves.
#include "alg_fixture.h"
#include "alg_geometry.h"
#include "alg_tracking.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace algtest {
namespace {

class FilterTest : public AlgTest {
  protected:
    void SetUp() override {
        AlgTest::SetUp();
        fd.time = 1000000000;
        alg_set_current_frame(&fd);
        param.scan_rate = 120;
        auto& j = param.jitter;
        j.jitter_stable_xy_move = 30;  // 3 px
        j.first_jitter_lock_dis = 300;
        j.first_jitter_lock_dis_game_mode = 300;
        j.first_jitter_stable_frame = 20;
        j.first_jitter_stable_frame_game_mode = 20;
        j.stable_jitter_lock_dis = 200;
        j.stable_jitter_lock_dis_game_mode = 200;
        j.move_jitter_lock_dis = 100;
        j.move_jitter_pre_count = 20;
        j.up_jitter_lock_dis = 200;
        j.big_thumb_lock_dis = 500;
        j.big_thumb_area_thd = 1000;
        auto& a = param.point_filter.alpha_filter;
        a.alpha_angle_const = 90;
        a.alpha_angle_const_min = 20;
        a.alpha_angle_const_max = 200;
        a.max_dis_th = 300;
        a.fast_touch_frames = 40;
        param.point_filter.alpha_coef.max_fail_dis = 80;
        param.point_filter.alpha_coef.move_dis_th = 400;
    }
    void TearDown() override { alg_set_current_frame(nullptr); }

    // One frame of the finger in slot 0 at (x, y) as tracking leaves it: state, position, a
    // new track point with its step, the changed flag.
    finger_slot& feed(finger_state state, int x, int y, int pos_count = 9, float move = -1.0f) {
        fd.time += 8333333;
        finger_slot& f = ctx->finger_slots[0];
        track_point q{};
        q.time = fd.time / 1000;
        q.pos_count = pos_count;
        q.pos_sum = pos_count * 300;
        q.left = q.right = 20;
        q.top = q.bottom = 9;
        q.peak_tx = 20;
        q.peak_rx = 9;
        q.peak_value = 600;
        q.x = x;
        q.y = y;
        if (state == SLOT_DOWN) {
            finger_history_clear(&f.history);
            f.raw_x = f.last_raw_x = x;
            f.raw_y = f.last_raw_y = y;
            f.alt_pos[0] = x;
            f.alt_pos[1] = y;
        } else {
            q.dx = std::abs(x - f.raw_x);
            q.dy = std::abs(y - f.raw_y);
            q.move_dis = move >= 0 ? move : point_distance_f(f.raw_x, f.raw_y, x, y);
            f.last_raw_x = f.raw_x;
            f.last_raw_y = f.raw_y;
            f.raw_x = x;
            f.raw_y = y;
        }
        finger_history_push(&f.history, &q);
        f.state = state;
        f.out_x = x;
        f.out_y = y;
        f.changed = 1;
        f.skip_hold = 0;
        f.report_frames = state == SLOT_DOWN ? 1 : f.report_frames + 1;
        ctx->finger_mask |= 1;
        return f;
    }
    // Feeds and runs one stage; returns the output position.
    std::pair<int, int> run_stage(void (*stage)(alg_context*), finger_state state, int x, int y,
                                  float move = -1.0f) {
        finger_slot& f = feed(state, x, y, 9, move);
        stage(ctx);
        return {f.out_x, f.out_y};
    }

    FRAME_DATA fd{};
};

// ---- Landlock ----

TEST_F(FilterTest, LandlockHoldsDragsAndReleasesInTheChainsOrder) {
    param.point_filter.function_en.landlock_filter_en = 1;
    struct Step {
        int x, y;
        float move;  // the finger's last step (paces the catch-up), -1: the real step
        int out_x, out_y;
    };
    // Down at (5000, 5000); half-size 300 (3 pixels of slack are J = 30).
    const Step steps[] = {
            {5000, 5000, -1, 5000, 5000},  // down: the lock point
            {5100, 4900, -1, 5000, 5000},  // inside: held
            {4800, 5200, -1, 5000, 5000},  // inside: held
            {5320, 5000, -1, 5020, 5000},  // 20 beyond the box: dragged, lock stays
            {5340, 5000, -1, 5040, 5000},  // dragged again
            {5000, 5000, -1, 5040, 5000},  // back inside the moved box
            // Far beyond: released; with a still finger (step 0) and 6 frames held the
            // catch-up runs over 6 frames from the moved lock point (5040).
            {6000, 5000, 0, 5200, 5000},
            {6000, 5000, 0, 5360, 5000},
            {6000, 5000, 0, 5520, 5000},
            {6000, 5000, 0, 5680, 5000},
            {6000, 5000, 0, 5840, 5000},
            {6000, 5000, 0, 6000, 5000},  // reached: the blend ends
            {6100, 5000, -1, 6100, 5000},  // free from now on
            {6090, 5010, -1, 6090, 5010},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i);
        const auto out = run_stage(landlock_filter, i == 0 ? SLOT_DOWN : SLOT_MOVE, s.x, s.y,
                                   s.move);
        EXPECT_EQ(out.first, s.out_x);
        EXPECT_EQ(out.second, s.out_y);
        ++i;
    }
    EXPECT_EQ(ctx->jitter[0].land_locked, 0);
    EXPECT_EQ(ctx->jitter[0].land_release, 0);
}

TEST_F(FilterTest, LandlockReleaseWithThreeHeldFramesTakesFiveFrames) {
    param.point_filter.function_en.landlock_filter_en = 1;
    run_stage(landlock_filter, SLOT_DOWN, 5000, 5000);
    run_stage(landlock_filter, SLOT_MOVE, 5010, 5000);
    run_stage(landlock_filter, SLOT_MOVE, 4990, 5000);
    std::vector<int> xs;
    for (int i = 0; i < 6; ++i) xs.push_back(run_stage(landlock_filter, SLOT_MOVE, 6000, 5000, 0).first);
    EXPECT_EQ(xs, (std::vector<int>{5200, 5400, 5600, 5800, 6000, 6000}));
}

// The previous touch lifts while its catch-up runs: the next finger in the slot is pinned to its
// own down point from the start.
TEST_F(FilterTest, ANewFingerIsPinnedAfterATouchLiftedDuringItsCatchUp) {
    param.point_filter.function_en.landlock_filter_en = 1;
    run_stage(landlock_filter, SLOT_DOWN, 5000, 5000);
    run_stage(landlock_filter, SLOT_MOVE, 6000, 5000, 0);  // released: the catch-up begins
    ASSERT_EQ(ctx->jitter[0].land_release, 1);
    std::vector<int> xs{run_stage(landlock_filter, SLOT_DOWN, 9000, 9000).first};
    for (int x : {9100, 9060, 9120, 8950})
        xs.push_back(run_stage(landlock_filter, SLOT_MOVE, x, 9000).first);
    EXPECT_EQ(xs, std::vector<int>(5, 9000));
    EXPECT_EQ(ctx->jitter[0].land_locked, 1);
}

TEST_F(FilterTest, RestingFingerWithOnePixelNoiseReportsAConstantPoint) {
    param.point_filter.function_en.landlock_filter_en = 1;
    param.point_filter.function_en.jitter_process_en = 1;
    auto chain = [](alg_context* c) {
        landlock_filter(c);
        jitter_process(c);
    };
    run_stage(chain, SLOT_DOWN, 7000, 12000);
    for (int i = 0; i < 80; ++i) {
        const int nx = (i % 3) * 10 - 10, ny = ((i / 3) % 3) * 10 - 10;  // -1..+1 px
        const auto out = run_stage(chain, SLOT_MOVE, 7000 + nx, 12000 + ny);
        ASSERT_EQ(out.first, 7000) << i;
        ASSERT_EQ(out.second, 12000) << i;
    }
    // After the stable frames the half-size is halved.
    EXPECT_EQ(ctx->jitter[0].land_lim_x, 150);
}

// ---- Axis locks ----

TEST_F(FilterTest, AxisLockPinsAStillAxisAndReleasesItAlone) {
    param.point_filter.function_en.jitter_process_en = 1;
    run_stage(jitter_process, SLOT_DOWN, 5000, 5000);
    // Moving along y by 10 px a frame, x trembling by 0.5 px: x is locked once it stayed
    // near one value for the pre-count (20 frames, the down frame included), y is never locked.
    int y = 5000, locked_at = -1;
    for (int i = 1; i <= 40; ++i) {
        y += 100;
        const int x = 5000 + (i % 2 ? 5 : -5);
        const auto out = run_stage(jitter_process, SLOT_MOVE, x, y);
        EXPECT_EQ(out.second, y) << i;
        if (ctx->jitter[0].locked_x && locked_at < 0) locked_at = i;
        if (locked_at > 0 && i > locked_at) {
            EXPECT_EQ(out.first, ctx->jitter[0].lock_x) << i;
        }
    }
    EXPECT_EQ(locked_at, 19);  // the down frame is the first of the 20
    EXPECT_EQ(ctx->jitter[0].locked_y, 0);
    // x moves 30 px away: the x lock releases and x catches up within the blend (at most 8
    // frames), always between the lock and the finger; y is untouched.
    const int lock = ctx->jitter[0].lock_x;
    int last = lock;
    for (int i = 0; i < 8; ++i) {
        y += 100;
        const auto out = run_stage(jitter_process, SLOT_MOVE, 5300, y);
        EXPECT_EQ(out.second, y);
        EXPECT_GT(out.first, lock) << i;
        EXPECT_LE(out.first, 5300) << i;
        last = out.first;
    }
    EXPECT_EQ(last, 5300);
    EXPECT_EQ(ctx->jitter[0].locked_x, 0);
    EXPECT_EQ(ctx->jitter[0].release_x, 0);
}

TEST_F(FilterTest, ANewFingerDoesNotInheritTheAxisLock) {
    param.point_filter.function_en.jitter_process_en = 1;
    ctx->jitter[0].locked_x = 1;
    ctx->jitter[0].lock_x = 100;
    ctx->jitter[0].release_y = 1;
    run_stage(jitter_process, SLOT_DOWN, 9000, 9000);
    EXPECT_EQ(ctx->jitter[0].locked_x, 0);
    EXPECT_EQ(ctx->jitter[0].release_y, 0);
    const auto out = run_stage(jitter_process, SLOT_MOVE, 9005, 9000);
    EXPECT_EQ(out.first, 9005);
}

TEST_F(FilterTest, LocksSwitchedOffPassTheOutputUnchanged) {
    run_stage(landlock_filter, SLOT_DOWN, 5000, 5000);
    EXPECT_EQ(run_stage(landlock_filter, SLOT_MOVE, 5010, 5000).first, 5010);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(run_stage(jitter_process, SLOT_MOVE, 5010, 5000 + 5 * (i % 2)).second,
                  5000 + 5 * (i % 2));
}

// ---- Alpha filter ----

TEST_F(FilterTest, AlphaSwipeConvergesWithBoundedLag) {
    param.point_filter.function_en.alpha_filter_en = 1;
    run_stage(alpha_filter, SLOT_DOWN, 2000, 16000);
    int last = 2000, lag30 = 0;
    for (int i = 1; i <= 60; ++i) {
        const int x = 2000 + 150 * i;  // 15 px a frame
        const auto out = run_stage(alpha_filter, SLOT_MOVE, x, 16000);
        EXPECT_EQ(out.second, 16000) << i;
        EXPECT_GE(out.first, last) << i;  // never backwards
        EXPECT_LE(out.first, x) << i;     // never ahead of the finger
        last = out.first;
        if (i == 30) lag30 = x - out.first;
        if (i > 30) {
            EXPECT_LE(std::abs((x - out.first) - lag30), 20) << i;  // lag settled
        }
    }
    EXPECT_LE(lag30, 2 * 80);  // within twice the dead zone (8 px)
    EXPECT_EQ(ctx->alpha[0].coef, 32.0f);
}

TEST_F(FilterTest, AlphaReversalNeverOvershootsBackwards) {
    param.point_filter.function_en.alpha_filter_en = 1;
    run_stage(alpha_filter, SLOT_DOWN, 6000, 16000);
    int x = 6000;
    for (int i = 0; i < 20; ++i) run_stage(alpha_filter, SLOT_MOVE, x += 150, 16000);
    // Reversal: the output may still run out its old direction for a frame or two, but never
    // beyond where the finger has been, and it never passes the finger in the new direction.
    const int turn = x;
    for (int i = 0; i < 40; ++i) {
        x -= 150;
        const auto out = run_stage(alpha_filter, SLOT_MOVE, x, 16000);
        EXPECT_LE(out.first, turn) << i;
        EXPECT_GE(out.first, x) << i;
    }
}

TEST_F(FilterTest, AlphaDeadZoneHoldsSmallMovesAndTheGainRisesByFourAFrame) {
    param.point_filter.function_en.alpha_filter_en = 1;
    run_stage(alpha_filter, SLOT_DOWN, 6000, 16000);
    // Less than the dead zone (8 px) from the last output: no movement.
    for (int d : {20, 40, 70})
        EXPECT_EQ(run_stage(alpha_filter, SLOT_MOVE, 6000 + d, 16000).first, 6000) << d;
    float last = ctx->alpha[0].coef;
    for (int i = 1; i <= 12; ++i) {
        run_stage(alpha_filter, SLOT_MOVE, 6000 + 300 * i, 16000);
        EXPECT_LE(ctx->alpha[0].coef - last, 4.0f) << i;
        last = ctx->alpha[0].coef;
    }
}

TEST_F(FilterTest, AlphaWithAnAngleBelowTheDeadZoneNeverMovesAgainstTheFinger) {
    param.point_filter.function_en.alpha_filter_en = 1;
    param.point_filter.alpha_filter.alpha_angle_const = 20;  // span 20 - 80 < 0
    run_stage(alpha_filter, SLOT_DOWN, 6000, 16000);
    int last = 6000;
    for (int i = 1; i <= 20; ++i) {
        const auto out = run_stage(alpha_filter, SLOT_MOVE, 6000 + 150 * i, 16000);
        EXPECT_GE(out.first, last) << i;
        last = out.first;
    }
    EXPECT_GT(last, 6000 + 150 * 20 - 2 * 80);
}

// Charger noise: a new finger in the column of another finger is cancelled once the noise has
// built up, as many times as the frame's noise level, then allowed.
TEST_F(FilterTest, ChargerNoiseCancelsANewFingerInAnotherFingersColumn) {
    param.charging = 1;
    param.project_infor.project_vendor_id = 1;
    param.point_filter.nf_noise.nf_noise_level3_r0 = 100;
    ctx->frame_info.noise[0] = 200;  // level 3 every frame
    alg_track_statics_reset();
    // A finger resting in slot 1 over columns 18 to 22.
    finger_slot& other = ctx->finger_slots[1];
    track_point q{};
    q.left = 18;
    q.right = 22;
    q.top = q.bottom = 4;
    finger_history_push(&other.history, &q);
    other.state = SLOT_MOVE;
    std::vector<bool> cancelled;
    for (int frame = 0; frame < 7; ++frame) {
        ctx->last_finger_num = 2;
        ctx->finger_num = 2;
        finger_slot& f = feed(SLOT_DOWN, 7000, 16000);  // shows up new at column 20, row 9
        charger_noise_filter(ctx);
        cancelled.push_back(f.state == SLOT_UP);
        if (frame < 2) {
            EXPECT_EQ(f.noise_mark, 1) << frame;  // a nine-node contact beside a finger
        }
    }
    // Accumulated level 3, 6, 9: the noise counts from the third frame, three cancels.
    EXPECT_EQ(cancelled, (std::vector<bool>{false, false, true, true, true, false, false}));
    EXPECT_EQ(ctx->noise_level, 3);
    param.charging = 0;
    feed(SLOT_DOWN, 7000, 16000);
    charger_noise_filter(ctx);
    EXPECT_EQ(ctx->finger_slots[0].state, SLOT_DOWN);
}

// ---- Jitter filter ----

class JitterFilterTest : public FilterTest {
  protected:
    void SetUp() override {
        FilterTest::SetUp();
        param.point_filter.function_en.jitter_filter_en = 1;
    }
    // A finger past its landing, output at (5000, 5000), threshold steady at the moving one.
    void moving_at_rest() {
        run_stage(jitter_filter, SLOT_DOWN, 5000, 5000);
        jitter_state& js = ctx->jitter[0];
        js.landing = js.landing_prev = 0;
        js.last_lock_thd = 100;
    }
};

TEST_F(JitterFilterTest, DiagonalMoveBeyondTheThresholdMovesByTheExcess) {
    moving_at_rest();
    const auto out = run_stage(jitter_filter, SLOT_MOVE, 5106, 5106);  // 150 away
    const int moved = point_distance(5000, 5000, out.first, out.second);
    EXPECT_NEAR(moved, 50, 2);
    EXPECT_EQ(out.first - 5000, out.second - 5000);
}

TEST_F(JitterFilterTest, Table) {
    struct Case {
        const char* name;
        std::function<void(touch_param&)> set;
        int x, y;        // the move from (5000, 5000)
        int out_x, out_y;
    };
    const Case cases[] = {
            {"inside the threshold: held", [](touch_param&) {}, 5060, 5060, 5000, 5000},
            // Nearly vertical: x moves by at most J / 5 = 6 a frame, or not at all when what
            // is left of its change is smaller.
            {"vertical limits x", [](touch_param&) {}, 5030, 5300, 5006, 5201},
            {"vertical small x snaps to the lock", [](touch_param&) {}, 5005, 5300, 5000, 5201},
            {"water level 2 holds 40 px", [](touch_param& p) {
                 p.water_mode = 1;
                 p.water_move_level = 2;
             }, 5000, 5390, 5000, 5000},
            {"water level 1 holds 20 px", [](touch_param& p) {
                 p.water_mode = 1;
                 p.water_move_level = 1;
             }, 5000, 5390, 5000, 5192},
            {"switched off", [](touch_param& p) {
                 p.point_filter.function_en.jitter_filter_en = 0;
             }, 5060, 5060, 5060, 5060},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.set(param);
        const bool on = param.point_filter.function_en.jitter_filter_en != 0;
        param.point_filter.function_en.jitter_filter_en = 1;
        moving_at_rest();
        param.point_filter.function_en.jitter_filter_en = on;
        const auto out = run_stage(jitter_filter, SLOT_MOVE, c.x, c.y);
        EXPECT_EQ(out.first, c.out_x);
        EXPECT_EQ(out.second, c.out_y);
    }
}

TEST_F(JitterFilterTest, LandingThresholdReadsTheNewestThreeEntries) {
    struct Case {
        std::vector<int> areas;  // pos_count of the newest three entries, oldest first
        int threshold;
    };
    const Case cases[] = {
            {{1000, 1000, 1000}, 500},  // all big: the big-thumb distance
            {{900, 1000, 1000}, 300},   // the third newest is small: the first distance
            {{1000, 1000, 900}, 300},
    };
    for (const Case& c : cases) {
        SetUp();
        finger_slot& f = feed(SLOT_DOWN, 5000, 5000, c.areas[0]);
        jitter_filter(ctx);
        feed(SLOT_MOVE, 5000, 5000, c.areas[1]);
        jitter_filter(ctx);
        feed(SLOT_MOVE, 5000, 5000, c.areas[2]);
        jitter_filter(ctx);
        EXPECT_EQ(f.report_frames, 3);
        EXPECT_EQ(ctx->jitter[0].lock_thd, c.threshold) << c.areas[0] << c.areas[2];
    }
}

TEST_F(JitterFilterTest, LockDistancesStayAboveTheMovingOne) {
    param.jitter.move_jitter_lock_dis = 400;
    run_stage(jitter_filter, SLOT_DOWN, 5000, 5000);
    EXPECT_EQ(param.jitter.first_jitter_lock_dis, 420);
    EXPECT_EQ(param.jitter.first_jitter_lock_dis_game_mode, 420);
    EXPECT_EQ(param.jitter.stable_jitter_lock_dis, 410);
    EXPECT_EQ(param.jitter.stable_jitter_lock_dis_game_mode, 410);
}

// ---- First-frame skip, remedy, bypass (through curve_smooth and the report) ----

class ChainTest : public FilterTest {
  protected:
    // One frame of the chain and the report with the finger (or none) as tracking left it.
    const point_report* frame(std::function<void()> track) {
        ctx->last_finger_num = ctx->finger_num;
        track();
        curve_smooth(ctx);
        return alg_input_report(ctx);
    }
    void down(int x, int y) {
        feed(SLOT_DOWN, x, y);
        ctx->finger_num = 1;
    }
    void move(int x, int y) {
        feed(SLOT_MOVE, x, y);
        ctx->finger_num = 1;
    }
    void lift() {
        register_raw_up(ctx, 0);
        ctx->finger_num = 0;
    }
};

TEST_F(ChainTest, FirstFrameSkipHoldsANewFingerBack) {
    struct Case {
        int glove;
        int held;  // frames without a report before the down
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}}) {
        SCOPED_TRACE(c.glove);
        SetUp();
        param.threshold1.skip_first_frame_num = 1;
        param.glove_state = c.glove;
        const point_report* r = frame([&] { down(7000, 16000); });
        for (int i = 0; i < c.held; ++i) {
            EXPECT_EQ(r->point_num, 0) << i;
            EXPECT_EQ(r->release_all_request, 0) << i;
            EXPECT_EQ(ctx->forced_detection, 1) << i;
            r = frame([&] { move(7000, 16000 + 10 * (i + 1)); });
        }
        EXPECT_EQ(r->point_num, 1);
        EXPECT_EQ(r->points[0].touch_status, 1);
        r = frame([&] { move(7000, 16100); });
        EXPECT_EQ(r->points[0].touch_status, 2);
    }
}

TEST_F(ChainTest, ATapLiftedWhileHeldIsDroppedOrReportedByTheRemedy) {
    struct Case {
        int32_t value_min;
        bool reported;
    };
    for (const Case c : {Case{0, true}, Case{100000, false}}) {
        SCOPED_TRACE(c.reported);
        SetUp();
        param.threshold1.skip_first_frame_num = 1;
        param.point_filter.remedy.remedy_value_min = c.value_min;
        param.point_filter.remedy.remedy_area_min = 100000;
        param.point_filter.remedy.remedy_area_max = 100;
        frame([&] { down(7000, 16000); });
        const point_report* r = frame([&] { lift(); });
        if (c.reported) {
            ASSERT_EQ(r->point_num, 1);
            EXPECT_EQ(r->points[0].touch_status, 1);
            EXPECT_EQ(r->points[0].abs_x, 7000);  // at the down position
            EXPECT_EQ(r->abnormal_num, 1);
            r = frame([&] { lift(); });
            EXPECT_EQ(r->points[0].touch_status, 0);
            EXPECT_EQ(r->points[0].need_report, 1);
        } else {
            EXPECT_EQ(r->point_num, 0);
            EXPECT_EQ(r->points[0].need_report, 0);
            EXPECT_EQ(ctx->finger_mask, 0u);
        }
    }
}

TEST_F(ChainTest, BypassSendsTheTrackedPositionsStraightToTheOutput) {
    param.point_filter.function_en.landlock_filter_en = 1;
    param.point_filter.function_en.jitter_process_en = 1;
    param.point_filter.function_en.alpha_filter_en = 1;
    param.threshold1.skip_first_frame_num = 2;
    ctx->filter_bypass = 1;
    const point_report* r = frame([&] { down(7000, 16000); });
    EXPECT_EQ(r->points[0].touch_status, 1);
    r = frame([&] { move(7010, 16005); });
    EXPECT_EQ(r->points[0].abs_x, 7010);
    EXPECT_EQ(r->points[0].abs_y, 16005);
    ctx->filter_bypass = 0;
    r = frame([&] { move(7020, 16010); });
    EXPECT_EQ(r->points[0].abs_x, 7020);  // no lock was ever set for this touch
}

// The cancel filters in the chain's order: a new finger is taken out for as many frames as its
// count says, each time it shows up as new, then reported.
TEST_F(ChainTest, CancelFiltersTakeNewFingersOutForTheirCount) {
    struct Case {
        const char* name;
        std::function<void(touch_param&, alg_context*)> set;  // the first frame's conditions
        int cancelled;                                        // frames without a report
    };
    constexpr int kNever = 5;  // still cancelled after this many frames
    const Case cases[] = {
            {"nothing fires", [](touch_param&, alg_context*) {}, 0},
            {"negative neighbour, count 1",
             [](touch_param& p, alg_context* c) {
                 p.point_filter.abnormal_point_filter.abnormal_point_filter_cnt = 1;
                 c->smooth_map[9 * 40 + 19] = -150;
             },
             1},
            {"negative neighbour, count 2: once more as new, then allowed",
             [](touch_param& p, alg_context* c) {
                 p.point_filter.abnormal_point_filter.abnormal_point_filter_cnt = 2;
                 c->smooth_map[8 * 40 + 20] = -150;
             },
             2},
            {"a small spot inside: the miscellaneous filter once",
             [](touch_param& p, alg_context*) {
                 p.point_filter.abnormal_point_filter.abnormal_point_filter_cnt = 1;
                 p.point_filter.misc_point_filter.misc_filter_area_3 = 10;
             },
             1},
            {"a weak single-node peak inside: the point filter, every time it shows up so",
             [](touch_param& p, alg_context*) {
                 p.point_filter.point_filter.point_filter_small_thd = 700;
                 p.point_filter.point_filter.point_filter_area_3 = 9;
             },
             kNever},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        alg_track_statics_reset();
        param.point_filter.abnormal_point_filter.abnormal_value = -100;
        c.set(param, ctx);
        const point_report* r = frame([&] { down(7000, 16000); });
        // Only the first frame carries the conditions (the misc and point rules stay: their
        // counts decide).
        std::memset(ctx->smooth_map, 0, sizeof ctx->smooth_map);
        int held = 0;
        while (r->point_num == 0 && held < kNever) {
            EXPECT_EQ(ctx->finger_mask, 0u);
            ++held;
            r = frame([&] { down(7000, 16000); });
        }
        EXPECT_EQ(held, c.cancelled);
        if (c.cancelled != kNever) {
            EXPECT_EQ(r->points[0].touch_status, 1);
        }
    }
}

}  // namespace
}  // namespace algtest
