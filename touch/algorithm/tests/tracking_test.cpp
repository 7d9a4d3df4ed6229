// Finger tracking on hand-made block tables, the assignment against a brute-force optimum, the
// Kalman step against hand-computed values, the history ring's wrap and rewind, and the output
// copy.
#include "alg_fixture.h"
#include "alg_tracking.h"
#include "sample_detection_values.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace {

struct B {
    int x, y, peak;
};

class TrackTest : public algtest::AlgTest {
  protected:
    void SetUp() override {
        AlgTest::SetUp();
        alg_track_statics_reset();
        param.touch_down_threshold_cur = 300;
        param.touch_up_threshold_cur = 220;
        param.scan_rate = 120;
        algtest::sample_flying_values(param);
        fd.time = 1000000000;
        alg_set_current_frame(&fd);
    }
    void TearDown() override { alg_set_current_frame(nullptr); }

    // One frame of tracking on these blocks (8.333 ms after the previous one).
    int track(const std::vector<B>& blocks) {
        fd.time += 8333333;
        ctx->last_finger_num = ctx->finger_num;
        ctx->block_num = static_cast<int>(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            block_record& b = ctx->blocks[i];
            b = block_record{};
            b.px = blocks[i].x;
            b.py = blocks[i].y;
            b.peak_value = blocks[i].peak;
            b.block_no = static_cast<int>(i) + 1;
            b.peak_tx = blocks[i].y / 800;
            b.peak_rx = blocks[i].x / 800;
            b.left = b.right = b.peak_tx;
            b.top = b.bottom = b.peak_rx;
            b.pos_count = 9;
        }
        const int n = process_finger(ctx);
        for (finger_slot& f : ctx->finger_slots) f.changed = 0;
        return n;
    }
    int state(int s) const { return ctx->finger_slots[s].state; }
    int x(int s) const { return ctx->finger_slots[s].raw_x; }

    FRAME_DATA fd{};
};

TEST_F(TrackTest, FirstTouchTakesSlotsInBlockOrderAboveTheDownThreshold) {
    EXPECT_EQ(track({{3000, 5000, 800}, {9000, 5000, 300}, {6000, 20000, 301}, {2000, 30000, 900}}),
              3);
    EXPECT_EQ(x(0), 3000);
    EXPECT_EQ(x(1), 6000);  // exactly at the threshold creates nothing on the first touch
    EXPECT_EQ(x(2), 2000);
    EXPECT_EQ(state(3), 0);
    EXPECT_EQ(ctx->finger_mask, 0b111u);
    // With fingers present a block at the threshold does create one, in the lowest free slot.
    EXPECT_EQ(track({{3000, 5000, 800}, {6000, 20000, 800}, {2000, 30000, 900}, {9000, 5000, 300}}),
              4);
    EXPECT_EQ(state(3), 1);
    EXPECT_EQ(x(3), 9000);
    EXPECT_EQ(state(0), 2);
}

TEST_F(TrackTest, CrossingFingersKeepTheirIdsThroughThePrediction) {
    // Two fast fingers on nearly the same line pass each other; at the crossing the swapped
    // pairing is shorter, the predicted one is not.
    for (int k = 0; k < 5; ++k) {
        const int a = 2900 + 600 * k, b = 6700 - 600 * k;
        EXPECT_EQ(track({{a, 10000, 800}, {b, 10200, 800}}), 2) << k;
        EXPECT_EQ(x(0), a) << k;
        EXPECT_EQ(x(1), b) << k;
    }
    EXPECT_EQ(ctx->finger_slots[0].down_frames, 5);
    EXPECT_EQ(ctx->finger_slots[1].down_frames, 5);
}

TEST_F(TrackTest, AFingerAppearsFarAwayWhileAnotherLifts) {
    track({{3000, 10000, 800}});
    ASSERT_EQ(state(0), 1);
    track({{12000, 28000, 800}});
    // Too far for one frame: the old finger lifts and the new contact gets a new slot.
    EXPECT_EQ(state(0), 0);
    EXPECT_EQ(state(1), 1);
    EXPECT_EQ(x(1), 12000);
    EXPECT_EQ(ctx->finger_mask, 0b10u);
    EXPECT_EQ(ctx->finger_num, 1);
    // A plausible step moves the finger instead.
    track({{12300, 28200, 800}});
    EXPECT_EQ(state(1), 2);
    EXPECT_EQ(x(1), 12300);
}

TEST_F(TrackTest, WeakBlockAndNoBlockLiftTheFinger) {
    track({{3000, 10000, 800}});
    track({{3100, 10000, 219}});  // below the up threshold
    EXPECT_EQ(state(0), 0);
    EXPECT_EQ(ctx->finger_num, 0);
    track({{3000, 10000, 800}});
    track({});
    EXPECT_EQ(state(0), 0);
    EXPECT_EQ(ctx->finger_mask, 0u);
}

TEST_F(TrackTest, ANewFingerStartsWithoutFirstFrameSkip) {
    ctx->finger_slots[0].skip_count = 3;  // left over from the slot's previous finger
    track({{3000, 10000, 800}});
    EXPECT_EQ(state(0), 1);
    EXPECT_EQ(ctx->finger_slots[0].skip_count, 0);
}

TEST_F(TrackTest, AThirteenthContactGetsNoSlot) {
    std::vector<B> blocks;
    for (int i = 0; i < 12; ++i)
        blocks.push_back({1000 + 1000 * (i % 6), 5000 + 10000 * (i / 6), 800});
    EXPECT_EQ(track(blocks), 12);
    blocks.push_back({7000, 30000, 900});
    EXPECT_EQ(track(blocks), 12);
    for (int s = 0; s < 12; ++s) EXPECT_EQ(state(s), 2) << s;
}

TEST_F(TrackTest, RepeatedTimeStampGivesSpeedZero) {
    track({{3000, 10000, 800}});
    fd.time -= 8333333;  // the next frame carries the same time stamp
    track({{3300, 10000, 800}});
    const track_point* p = finger_history_get(&ctx->finger_slots[0].history, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->speed, 0.0f);
    EXPECT_FLOAT_EQ(p->move_dis, 300.0f);
    EXPECT_FLOAT_EQ(p->move_sum, 300.0f);
}

TEST_F(TrackTest, ASharpTurnAfterAStraightRunWithALongStepIsAFlyingPoint) {
    for (int k = 0; k < 4; ++k) track({{1000 + 1500 * k, 10000, 800}});
    ASSERT_EQ(state(0), 2);
    // A right angle with a step longer than the last-step limit: lifted in the count pass.
    EXPECT_EQ(track({{5500, 13100, 800}}), 0);
    EXPECT_EQ(state(0), 0);
    EXPECT_EQ(ctx->finger_mask, 0u);
    // The same turn with a short step is an ordinary move.
    for (int k = 0; k < 4; ++k) track({{1000 + 1500 * k, 20000, 800}});
    EXPECT_EQ(track({{5500, 21000, 800}}), 1);
}

TEST_F(TrackTest, TheFirstFrameAfterADropRewindsAHistoryOfStills) {
    track({{3000, 10000, 800}});
    track({{3000, 10000, 800}});
    track({{3000, 10000, 800}});
    point_history& h = ctx->finger_slots[0].history;
    ASSERT_EQ(h.count, 3);
    block_record b{};
    b.peak_value = 800;
    // D = 2 with two still steps: the history goes back to its first entry.
    EXPECT_EQ(finger_jump_check(ctx, 0, 100, &b, 2), 0);
    EXPECT_EQ(h.count, 1);
    EXPECT_EQ(h.newest, 0);
    EXPECT_EQ(finger_history_get(&h, 1), nullptr);
    // D = 0 (a dropped frame): no check at all.
    EXPECT_EQ(finger_jump_check(ctx, 0, 100000, &b, 0), 0);
    // Beyond the speed limit the block is never the same finger.
    EXPECT_EQ(finger_jump_check(ctx, 0, 11001, &b, 1), 1);
}

// The best total weight over all assignments of rows to distinct columns.
int64_t brute_force(const std::vector<int32_t>& w, int rows, int n) {
    std::vector<int> cols(static_cast<size_t>(n));
    std::iota(cols.begin(), cols.end(), 0);
    int64_t best = INT64_MIN;
    do {
        int64_t sum = 0;
        for (int r = 0; r < rows; ++r)
            sum += w[static_cast<size_t>(r * n + cols[static_cast<size_t>(r)])];
        best = std::max(best, sum);
    } while (std::next_permutation(cols.begin(), cols.end()));
    return best;
}

TEST(KuhnMunkres, MatchesTheBruteForceOptimum) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 7);
        const int rows = 1 + static_cast<int>(rng() % static_cast<unsigned>(n));
        std::vector<int32_t> w(static_cast<size_t>(rows * n));
        for (auto& v : w) v = (rng() % 5 == 0) ? -40000 : -static_cast<int32_t>(rng() % 3000);
        int32_t assigned[12];
        ASSERT_TRUE(kuhn_munkres_assign(w.data(), rows, n, assigned));
        int64_t sum = 0;
        std::vector<bool> used(static_cast<size_t>(n));
        for (int r = 0; r < rows; ++r) {
            ASSERT_GE(assigned[r], 0);
            ASSERT_LT(assigned[r], n);
            ASSERT_FALSE(used[static_cast<size_t>(assigned[r])]);
            used[static_cast<size_t>(assigned[r])] = true;
            sum += w[static_cast<size_t>(r * n + assigned[r])];
        }
        EXPECT_EQ(sum, brute_force(w, rows, n)) << "trial " << trial;
    }
    int32_t out[2];
    const int32_t more_rows[] = {0, 0};
    EXPECT_FALSE(kuhn_munkres_assign(more_rows, 2, 1, out));
}

TEST(HistoryRing, WrapAndRewind) {
    point_history ring{};
    track_point p{};
    p.x = 1;
    finger_history_push(&ring, &p);
    ASSERT_NE(finger_history_get(&ring, 0), nullptr);
    EXPECT_EQ(finger_history_get(&ring, 0), &ring.entries[0]);
    EXPECT_EQ(finger_history_get(&ring, 1), nullptr);
    for (int i = 2; i <= 41; ++i) {
        p.x = i;
        finger_history_push(&ring, &p);
    }
    EXPECT_EQ(ring.count, 41);
    EXPECT_EQ(ring.newest, 0);
    EXPECT_EQ(finger_history_get(&ring, 0)->x, 41);
    EXPECT_EQ(finger_history_get(&ring, 39)->x, 2);
    EXPECT_EQ(finger_history_get(&ring, 39), &ring.entries[1]);
    EXPECT_EQ(finger_history_get(&ring, 40), nullptr);
    EXPECT_EQ(finger_history_get(&ring, -1), nullptr);

    // Rewinding forgets the newest entries; the next push takes the freed place.
    finger_history_rewind(&ring, 38);
    EXPECT_EQ(ring.newest, 37);
    EXPECT_EQ(finger_history_get(&ring, 0)->x, 38);
    p.x = 99;
    finger_history_push(&ring, &p);
    EXPECT_EQ(ring.newest, 38);
    EXPECT_EQ(finger_history_get(&ring, 1)->x, 38);
    finger_history_rewind(&ring, 0);  // at least one entry stays
    EXPECT_EQ(ring.count, 1);
    EXPECT_NE(finger_history_get(&ring, 0), nullptr);
    finger_history_clear(&ring);
    EXPECT_EQ(finger_history_get(&ring, 0), nullptr);

    // A very long touch folds the count back without losing the slot order.
    ring.count = (1 << 30) - 1;
    ring.newest = (ring.count - 1) % 40;
    p.x = 7;
    finger_history_push(&ring, &p);
    EXPECT_LT(ring.count, 80);
    EXPECT_EQ(finger_history_get(&ring, 0)->x, 7);
    EXPECT_EQ(ring.newest, ((1 << 30) - 1) % 40);
}

class KalmanTest : public TrackTest {
  protected:
    void SetUp() override {
        TrackTest::SetUp();
        auto& k = param.point_filter.kalman_filter;
        k.finger_kalman_lamda_div_min = 100;
        k.finger_kalman_q_div_min = 25;
        k.finger_kalman_lamda_div_max = 20000;
        k.finger_kalman_q_div_max = 5000;
        param.point_filter.function_en.kalman_filter_smooth_en = 1;
    }
    void step(finger_state state, int zx, int zy) {
        finger_slot& f = ctx->finger_slots[0];
        f.state = state;
        f.out_x = zx;
        f.out_y = zy;
        f.raw_x = zx;
        f.raw_y = zy;
        kalman_smooth(ctx);
    }
};

TEST_F(KalmanTest, OneStepAgainstHandComputedValues) {
    track_point p{};
    p.pos_count = 9;
    finger_history_push(&ctx->finger_slots[0].history, &p);
    step(SLOT_DOWN, 10000, 20000);
    EXPECT_EQ(ctx->finger_slots[0].out_x, 10000);
    EXPECT_FLOAT_EQ(ctx->kalman_tunes[0].q_div, 10.0f);      // 4 x 25 / 10
    EXPECT_FLOAT_EQ(ctx->kalman_tunes[0].lamda_div, 40.0f);  // 4 x 100 / 10
    // A still finger's speed class asks for the slow divisors; the rise is held back.
    step(SLOT_MOVE, 10010, 20000);
    const kalman_state& k = ctx->kalman[0];
    EXPECT_FLOAT_EQ(ctx->kalman_tunes[0].q_div, 10.0f);
    EXPECT_EQ(ctx->kalman_tunes[0].hold, 2);
    // P' = F diag(10, 2) F' + Q / 8 = [[12.00125, 2], [2, 2.000125]]; K = P' col 0 / (1 + P'00).
    const double p00 = 12.00125, k00 = p00 / (1 + p00), k10 = 2 / (1 + p00);
    EXPECT_NEAR(k.X[0], 10000 + 10 * k00, 1e-2);
    EXPECT_NEAR(k.X[1], 10 * k10, 1e-4);
    EXPECT_FLOAT_EQ(k.X[2], 20000.0f);
    EXPECT_NEAR(k.P[0], (1 - k00) * p00, 1e-5);
    EXPECT_NEAR(k.w, std::sqrt(10 * k00 * 10) / 10, 1e-4);
    EXPECT_FLOAT_EQ(k.lambda, 1.0f);  // the innovation is small against the covariance
    EXPECT_EQ(ctx->finger_slots[0].out_x, static_cast<int>(10000 + 10 * k00));
}

TEST_F(KalmanTest, AFingerAtRestStaysAndTheFadingFactorStaysInItsBand) {
    track_point p{};
    p.pos_count = 9;
    finger_history_push(&ctx->finger_slots[0].history, &p);
    step(SLOT_DOWN, 5000, 5000);
    for (int i = 0; i < 30; ++i) step(SLOT_MOVE, 5000, 5000);
    EXPECT_EQ(ctx->finger_slots[0].out_x, 5000);
    EXPECT_EQ(ctx->finger_slots[0].out_y, 5000);
    EXPECT_LT(ctx->kalman[0].w, 1e-3f);
    // Jerky input: λ never leaves [1, 1.6] and rises by at most 0.02 a frame.
    float last = ctx->kalman[0].lambda;
    for (int i = 0; i < 60; ++i) {
        step(SLOT_MOVE, 5000 + ((i % 2) ? 3000 : -3000), 5000 + 100 * i);
        const float l = ctx->kalman[0].lambda;
        EXPECT_GE(l, 1.0f);
        EXPECT_LE(l, 1.6f);
        EXPECT_LE(l - last, 0.0201f);
        EXPECT_FALSE(std::isnan(l));
        last = l;
    }
}

TEST_F(KalmanTest, ZeroDivisorsAreFlooredAtOne) {
    auto& kf = param.point_filter.kalman_filter;
    kf.finger_kalman_lamda_div_min = kf.finger_kalman_q_div_min = 0;
    kf.finger_kalman_lamda_div_max = kf.finger_kalman_q_div_max = 0;
    track_point p{};
    finger_history_push(&ctx->finger_slots[0].history, &p);
    step(SLOT_DOWN, 5000, 5000);
    EXPECT_FLOAT_EQ(ctx->kalman_tunes[0].q_div, 1.0f);
    EXPECT_FLOAT_EQ(ctx->kalman_tunes[0].lamda_div, 1.0f);
    for (int i = 0; i < 5; ++i) step(SLOT_MOVE, 5000 + 40 * i, 5000);
    EXPECT_FALSE(std::isnan(ctx->kalman[0].lambda));
    EXPECT_FALSE(std::isnan(ctx->kalman[0].X[0]));
}

TEST_F(TrackTest, OutputCopyClampsAndStartsTheOutputHistoryAtTheDown) {
    track({{3000, 10000, 800}});
    finger_slot& f = ctx->finger_slots[0];
    f.changed = 1;
    f.out_x = -5;
    f.out_y = 40000;
    output_copy(ctx);
    const output_slot& out = ctx->output_slots[0];
    EXPECT_EQ(out.state, SLOT_DOWN);
    EXPECT_EQ(out.changed, 1);
    EXPECT_EQ(out.history.count, 1);
    EXPECT_EQ(finger_history_get(&out.history, 0)->x, 0);
    EXPECT_EQ(finger_history_get(&out.history, 0)->y, 32000 - 1);
    EXPECT_EQ(finger_history_get(&out.history, 0)->peak_value, 800);
    EXPECT_EQ(f.changed, 0);
    // Not changed: copied as unchanged, nothing pushed.
    output_copy(ctx);
    EXPECT_EQ(out.changed, 0);
    EXPECT_EQ(out.history.count, 1);
}

}  // namespace
