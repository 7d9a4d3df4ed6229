// Adaptive areas on hand-made finger slots (creation, matching, type changes, expiry, rotation)
// and the floating-ground threshold ladder on hand-made previous-frame results.
#include "alg_fixture.h"
#include "alg_geometry.h"
#include "alg_tracking.h"

#include <climits>

namespace algtest {
namespace {

class AdaptTest : public AlgTest {
  protected:
    void SetUp() override {
        AlgTest::SetUp();
        adapt_lgm_reset();
        auto& a = param.adapt;
        a.adapt_quick_click_time = 100000;
        a.adapt_quick_slow_speed = 18;
        a.adapt_range_thd = 300;
        a.adapt_click_range_thd = 150;
        a.adapt_override_dis_thd = 30;
        param.threshold3.touch_down_threshold_cfg = 300;
        param.threshold3.touch_up_threshold_cfg = 220;
        param.threshold3.touch_up_threshold_min = 150;
        param.point_filter.alpha_filter.alpha_angle_const = 90;
        param.point_filter.alpha_filter.alpha_angle_const_min = 20;
        param.point_filter.alpha_filter.alpha_angle_const_max = 200;
        param.panel_orientation = 1;
        param.scan_rate = 120;
        adapt_area_init(ctx);
        fd.time = 1000000000;
        alg_set_current_frame(&fd);
    }
    void TearDown() override { alg_set_current_frame(nullptr); }
    int64_t now() const { return fd.time / 1000; }
    void next_frame(int64_t us = 8333) { fd.time += us * 1000; }

    // Slot 0 touches down at (x, y) with a peak value.
    void down(int x, int y, int peak = 800) {
        finger_slot& f = ctx->finger_slots[0];
        f.state = SLOT_DOWN;
        f.changed = 1;
        f.down_frames = 1;
        f.down_pos[0] = x;
        f.down_pos[1] = y;
        f.down_time = f.update_time = now();
        finger_history_clear(&f.history);
        track_point q{};
        q.x = x;
        q.y = y;
        q.peak_value = peak;
        finger_history_push(&f.history, &q);
        ctx->finger_mask |= 1;
        adapt_area_match(ctx);
    }
    // Slot 0 moves to (x, y) in the next frame.
    void move_to(int x, int y) {
        next_frame();
        finger_slot& f = ctx->finger_slots[0];
        track_point q = *finger_history_get(&f.history, 0);
        q.move_dis = point_distance_f(q.x, q.y, x, y);
        q.max_move_dis = q.move_dis > q.max_move_dis ? q.move_dis : q.max_move_dis;
        q.x = x;
        q.y = y;
        finger_history_push(&f.history, &q);
        f.state = SLOT_MOVE;
        f.changed = 1;
        f.down_frames += 1;
        f.update_time = now();
        adapt_area_match(ctx);
    }
    // Slot 0 lifts after `held_us`, ending `dx` further along x.
    void lift(int64_t held_us, int dx = 0) {
        next_frame(held_us);
        finger_slot& f = ctx->finger_slots[0];
        track_point q = *finger_history_get(&f.history, 0);
        q.x += dx;
        finger_history_push(&f.history, &q);
        f.update_time = now();
        register_raw_up(ctx, 0);
        adapt_area_match(ctx);
        next_frame();
    }
    void click(int x, int y) {
        down(x, y);
        lift(50000);
    }
    const adapt_area& area(int i) const { return ctx->adapt_areas[i]; }
    FRAME_DATA fd{};
};

TEST_F(AdaptTest, FourQuickClicksMakeAClickArea) {
    click(5000, 8000);
    ASSERT_EQ(area(0).active, 1);
    EXPECT_EQ(area(0).type, 0);
    EXPECT_EQ(area(0).pending_type, 1);
    EXPECT_EQ(area(0).range, 150);
    click(5010, 8000);
    click(5000, 8010);
    EXPECT_EQ(area(0).type, 0);
    click(5000, 8000);
    EXPECT_EQ(area(0).type, 1);
    EXPECT_EQ(area(0).range, 150);
    EXPECT_TRUE(logs.contains("adapt_type_check:adapt area:0 change type to 1"));
    // The lifted slot forgot its area; the next finger down inside takes its type.
    EXPECT_EQ(ctx->finger_slots[0].area_check_state, -1);
    down(5000, 8000);
    EXPECT_EQ(ctx->finger_slots[0].area_type, 1);
    EXPECT_EQ(adapt_area_filter_const(ctx, 0), 90);
}

TEST_F(AdaptTest, ADifferentReleaseRestartsTheCount) {
    click(5000, 8000);
    click(5000, 8000);
    down(5000, 8000);
    lift(200000);  // a plain release: the area's own type 0 is confirmed
    EXPECT_EQ(area(0).pending_type, ADAPT_NO_TYPE);
    EXPECT_EQ(area(0).count, 1);
    click(5000, 8000);
    click(5000, 8000);
    click(5000, 8000);
    EXPECT_EQ(area(0).type, 0);
    click(5000, 8000);
    EXPECT_EQ(area(0).type, 1);
}

// A finger creeping away from its touch-down point in steps far below the slow speed is a slow
// drag: what counts is how far it got from the touch-down point, not its largest single step.
TEST_F(AdaptTest, ASlowCreepMakesASlowDragArea) {
    down(5000, 8000);
    for (int i = 1; i <= 40; ++i) move_to(5000 + 5 * i, 8000);  // 5 a frame, 200 in all
    ASSERT_EQ(area(0).active, 1);
    EXPECT_EQ(area(0).type, 2);
    EXPECT_EQ(area(0).range, 300);
    lift(0);
    EXPECT_EQ(area(0).type, 2);
    EXPECT_EQ(area(0).pending_type, 0) << "the lift is a plain release";
}

TEST_F(AdaptTest, WithAllAreasActiveTheOldestIsReplaced) {
    for (int i = 0; i < ALG_ADAPT_AREAS; ++i) click(1000 + 1000 * i, 5000);
    for (int i = 0; i < ALG_ADAPT_AREAS; ++i) EXPECT_EQ(area(i).active, 1) << i;
    ctx->adapt_areas[3].last_time = 1;  // the oldest
    click(30000, 30000);
    EXPECT_EQ(area(3).x, 30000);
    EXPECT_EQ(area(3).pending_type, 1);
    EXPECT_EQ(area(0).x, 1000);
}

TEST_F(AdaptTest, AWeakFingerInAClickAreaIsLiftedOrKept) {
    for (int i = 0; i < 4; ++i) click(5000, 8000);
    ASSERT_EQ(area(0).type, 1);
    down(5000, 8000, 299);  // below the touch-down threshold
    EXPECT_EQ(ctx->finger_mask, 0u);
    down(5000, 8000, 301);
    EXPECT_EQ(ctx->finger_mask, 1u);
    // Moving on: the click type's lower up threshold keeps a finger of 160.
    finger_slot& f = ctx->finger_slots[0];
    f.state = SLOT_MOVE;
    finger_history_get(&f.history, 0)->peak_value = 160;
    next_frame();
    adapt_area_match(ctx);
    EXPECT_EQ(ctx->finger_mask, 1u);
    finger_history_get(&f.history, 0)->peak_value = 149;
    adapt_area_match(ctx);
    EXPECT_EQ(ctx->finger_mask, 0u);
}

TEST_F(AdaptTest, RotationMirrorsAndPortraitClears) {
    ctx->x_res = 14400;
    ctx->y_res = 32000;
    adapt_area_set_rotation(ctx, 1);
    click(1000, 2000);
    adapt_area_set_rotation(ctx, 3);
    EXPECT_EQ(area(0).x, 14400 - 1 - 1000);
    EXPECT_EQ(area(0).y, 32000 - 1 - 2000);
    adapt_area_set_rotation(ctx, 3);
    EXPECT_EQ(area(0).x, 14400 - 1 - 1000);
    adapt_area_set_rotation(ctx, 0);
    EXPECT_EQ(area(0).active, 0);
    EXPECT_EQ(area(0).type, 0);
    // In portrait no area is made.
    param.panel_orientation = 0;
    click(1000, 2000);
    EXPECT_EQ(area(0).active, 0);
}

TEST_F(AdaptTest, FilterConstantPerType) {
    const int32_t expected[4] = {90, 90, 20, 200};
    for (int t = 0; t < 4; ++t) {
        ctx->finger_slots[2].area_type = t;
        EXPECT_EQ(adapt_area_filter_const(ctx, 2), expected[t]) << t;
    }
}

class LadderTest : public AdaptTest {
  protected:
    void SetUp() override {
        AdaptTest::SetUp();
        auto& l = param.adapt_lgm_thres;
        l.adapt_lgm_thres_en = 1;
        l.lgm_intervals = 6;
        l.lgm_level_th_max = 950;
        l.lgm_level_th_min = 500;
        l.adapt_mc_peak_thd_min = 180;
        l.adapt_down_thd_min = 250;
        l.adapt_up_thd_min = 180;
        param.threshold1.mc_peak_thd_cfg = 220;
        param.framecnt_after_resume = 100;
        param.mc_peak_thd_cur = 220;
        param.touch_down_threshold_cur = 300;
        param.touch_up_threshold_cur = 220;
    }
    // A single-finger tap whose previous-frame results show `peak` for `frames` frames.
    void tap(int32_t peak, int frames = 12) {
        block_record& b = ctx->blocks[0];
        b.pos_count = 20;
        b.peak_tx = 20;
        b.peak_rx = 9;
        b.left = 18;
        b.right = 22;
        b.top = 7;
        b.bottom = 11;
        for (int i = 0; i < frames; ++i) {
            ctx->last_finger_num = 1;
            ctx->last_block_num = 1;
            ctx->last_diff_max = peak;
            update_lgm_thresholds(ctx);
        }
        ctx->last_finger_num = 0;
        ctx->last_block_num = 0;
        update_lgm_thresholds(ctx);
    }
    std::vector<int32_t> thresholds() const {
        return {param.mc_peak_thd_cur, param.touch_down_threshold_cur,
                param.touch_up_threshold_cur};
    }
};

TEST_F(LadderTest, WeakTapsLowerTheThresholdsAndAStrongTouchRaisesThemAtOnce) {
    // Boundaries 950, 838, 726, 614, 502: a tap of 700 lies below three of them.
    for (int i = 0; i < 14; ++i) tap(700);
    EXPECT_EQ(thresholds(), (std::vector<int32_t>{220, 300, 220}));
    tap(700);  // the fifteenth piece of evidence
    EXPECT_EQ(thresholds(), (std::vector<int32_t>{220 - 3 * 8, 300 - 3 * 10, 220 - 3 * 8}));
    tap(960, 1);
    EXPECT_EQ(thresholds(), (std::vector<int32_t>{220, 300, 220}));
}

TEST_F(LadderTest, UnusableConfigurationsDoNothing) {
    struct Case {
        const char* name;
        int intervals, max, peak_min;
    } cases[] = {
            {"two intervals with max != min", 2, 950, 180},
            {"eleven intervals", 11, 950, 180},
            {"configured peak below its minimum", 6, 950, 230},
    };
    for (const Case& c : cases) {
        SetUp();
        param.adapt_lgm_thres.lgm_intervals = c.intervals;
        param.adapt_lgm_thres.lgm_level_th_max = c.max;
        param.adapt_lgm_thres.adapt_mc_peak_thd_min = c.peak_min;
        param.mc_peak_thd_cur = 1;
        for (int i = 0; i < 20; ++i) tap(700);
        EXPECT_EQ(param.mc_peak_thd_cur, 1) << c.name;
    }
}

TEST_F(LadderTest, GloveAndFilmHoldTheThresholds) {
    for (int i = 0; i < 15; ++i) tap(700);
    ASSERT_EQ(param.mc_peak_thd_cur, 196);
    param.mc_peak_thd_cur = 5;  // as a glove command would leave it
    param.glove_state = 1;
    update_lgm_thresholds(ctx);
    EXPECT_EQ(param.mc_peak_thd_cur, 5);
    param.glove_state = 0;
    update_lgm_thresholds(ctx);
    EXPECT_EQ(param.mc_peak_thd_cur, 196);  // the first frame after the glove
    param.film_state = 1;
    param.mc_peak_thd_cur = 5;
    update_lgm_thresholds(ctx);
    param.film_state = 0;
    update_lgm_thresholds(ctx);
    EXPECT_EQ(param.mc_peak_thd_cur, 5);
    update_lgm_thresholds(ctx);
    EXPECT_EQ(param.mc_peak_thd_cur, 196);  // the second frame after the film
}

}  // namespace
}  // namespace algtest
