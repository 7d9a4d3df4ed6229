// Baseline refresh and compensation on hand-made maps: the refresh hold-back, the rate table,
// the row bounds, the timed compensation of the doze scan, the mode-1 and mode-2 tests.
#include "alg_fixture.h"
#include "base_trace_values.h"

#include <cstring>

namespace algtest {
namespace {

// Each test starts from a quiet panel: raw equals base at 3000 on every node and both frequencies
// match. The tests call the baseline functions directly, so whatever an earlier stage would supply
// (difference maps, extremes, peaks) is filled in by hand.
class BaselineTest : public AlgTest {
  protected:
    // Tests also call this between their cases, to drop what the last case did to the base and to
    // the refresh count. It puts base mode 2 back, so a case that needs another mode must set it
    // after the call.
    void SetUp() override {
        AlgTest::SetUp();
        base_trace_defaults(param, 2);
        // This is the P of the row bounds: U = 200 and L = -300. The water cases use it too: 300
        // shows a side, 200 does not.
        param.mc_peak_thd_cur = 200;
        param.touch_up_threshold_cur = 200;
        // In nanoseconds; the doze test adds 8333333 for each frame at 120 Hz.
        fd.time = 1000000000;
        // The doze test advances fd.time without setting the frame again, so it relies on the
        // pointer to fd staying current.
        alg_set_current_frame(&fd);
        for (int i = 0; i < nodes(); ++i) ctx->raw_map[i] = ctx->base_map[i] = 3000;
        // Equal numbers, because in mode 2 a new frequency on a quiet panel causes a refresh at
        // once.
        ctx->frame_info.freq_no = ctx->frame_info.base_freq = 1;
    }
    // fd is a member of the fixture, so the pointer to it must not outlive the test.
    void TearDown() override { alg_set_current_frame(nullptr); }
    int nodes() const { return ctx->tx_num * ctx->rx_num; }
    // Raw and difference maps from a difference map (difference = base - raw).
    void set_diff(int tx, int rx, int32_t v) {
        const int i = rx * ctx->tx_num + tx;
        // Worked from the present base, not from 3000: after the base has moved, a second call
        // gives the same difference again. The frame summary and the peak list are not touched.
        ctx->raw_map[i] = ctx->base_map[i] - v;
        // All the difference maps get the value, since the functions do not all read the same one:
        // the tilt tests at the end fill diff_map for one check and raw_diff_map for the other.
        ctx->diff_map[i] = ctx->raw_diff_map[i] = ctx->smooth_map[i] = v;
    }
    int32_t base(int tx, int rx) const { return ctx->base_map[rx * ctx->tx_num + tx]; }
    // A raw frame of a new value everywhere: the refresh must take it.
    void quiet_flat_frame(int32_t flatness, int32_t base_flatness) {
        ctx->frame_info.raw_flatness = flatness;
        ctx->frame_info.base_raw_flatness = base_flatness;
        // The difference maps stay as they were, so a base of 2990 shows that the raw frame itself
        // was taken.
        for (int i = 0; i < nodes(); ++i) ctx->raw_map[i] = 2990;
    }
    FRAME_DATA fd{};
};

// Raw flatness 100 against 150 for the base asks for a refresh in every frame. The count runs from
// 1 to 8 while the base is held, and the ninth request takes the raw frame and sets the count to
// 0.
TEST_F(BaselineTest, FlatterRawRefreshesOnTheNinthConsecutiveRequest) {
    for (int frame = 1; frame <= 9; ++frame) {
        quiet_flat_frame(100, 150);
        base_compensate(ctx);
        if (frame < 9) {
            EXPECT_EQ(ctx->base_refresh.refresh_delay, frame) << frame;
            EXPECT_EQ(base(0, 0), 3000) << frame;  // held back: not even compensated
        }
    }
    EXPECT_EQ(ctx->base_refresh.refresh_delay, 0);
    EXPECT_EQ(base(5, 5), 2990);
    EXPECT_EQ(ctx->frame_info.base_raw_flatness, 100);
    EXPECT_TRUE(logs.contains("base_refresh:do base refresh"));
    // A frame without a request in between starts the count again.
    quiet_flat_frame(100, 150);
    // The refresh has brought the base flatness down to 100, so the 150 has to be given again for
    // this frame to ask for another one.
    base_compensate(ctx);
    EXPECT_EQ(ctx->base_refresh.refresh_delay, 1);
    // Equal flatness asks for nothing, which drops the count from 1 to 0.
    quiet_flat_frame(100, 100);
    base_compensate(ctx);
    EXPECT_EQ(ctx->base_refresh.refresh_delay, 0);
}

// One call is enough here, with no hold-back. The last case has both reasons at once, group 1 and
// a new frequency, and mode 3 still keeps its base.
TEST_F(BaselineTest, ImmediateRefreshes) {
    struct Case {
        const char* name;
        int mode;
        uint8_t group;
        int32_t freq;
        bool refreshed;
    } cases[] = {
            {"frequency group 1", 2, 1, 1, true},
            {"new frequency on a quiet panel, mode 2", 2, 0, 2, true},
            {"new frequency, other modes wait", 0, 0, 2, false},
            {"mode 3 never", 3, 1, 2, false},
    };
    for (const Case& c : cases) {
        SetUp();
        param.base_trace.base_mode = c.mode;
        ctx->frame_info.freq_group = c.group;
        ctx->frame_info.freq_no = c.freq;
        // Compensation takes only a part of a difference, at most half in the rate table below, so
        // a base of exactly 2900 can be told from a compensated one.
        for (int i = 0; i < nodes(); ++i) ctx->raw_map[i] = 2900;
        base_compensate(ctx);
        EXPECT_EQ(base(3, 3) == 2900, c.refreshed) << c.name;
        if (c.refreshed) {
            EXPECT_EQ(ctx->frame_info.base_freq, c.freq) << c.name;
        }
    }
}

// The stages after a refresh see an empty frame: no peak, no extremes, nothing touching.
TEST_F(BaselineTest, TheRefreshFrameIsEmptyForTheStagesAfterIt) {
    ctx->frame_info.freq_group = 1;
    set_diff(20, 9, 600);
    // The results of a 600 peak at this node, as the earlier stages would leave them. They start
    // away from zero so that the zeros checked below must come from base_compensate.
    ctx->summary.mc_peak_num = 1;
    ctx->summary.diff_max = ctx->summary.diff_max2 = 600;
    ctx->summary.diff_max_tx = 20;
    ctx->summary.diff_max_rx = 9;
    ctx->summary.diff_min = ctx->summary.diff_min2 = -30;
    ctx->summary.neg_peak_num = 1;
    ctx->peak_list[0].rx = 9;
    ctx->peak_list[0].tx = 20;
    ctx->peak_list[0].value = 600;
    ctx->sc_peaks.tx_num = ctx->sc_peaks.rx_num = 1;
    ctx->sc_peaks.product = 1;
    ctx->env.touch_present = 1;
    base_compensate(ctx);
    ASSERT_EQ(base(20, 9), 2400);  // refreshed
    const alg_frame_summary& sum = ctx->summary;
    EXPECT_EQ(sum.mc_peak_num, 0);
    EXPECT_EQ(sum.neg_peak_num, 0);
    EXPECT_EQ(sum.diff_max, 0);
    EXPECT_EQ(sum.diff_max2, 0);
    EXPECT_EQ(sum.diff_min, 0);
    EXPECT_EQ(sum.diff_min2, 0);
    EXPECT_EQ(ctx->sc_peaks.tx_num + ctx->sc_peaks.rx_num + ctx->sc_peaks.product, 0);
    EXPECT_EQ(ctx->env.touch_present, 0);
}

TEST_F(BaselineTest, TheWaterRulesRequestIsTakenOnceInWaterModeWithBothSidesShowing) {
    struct Case {
        const char* name;
        uint8_t water_mode;
        int32_t max2, min2;
        uint8_t request;
        int delay;
    } cases[] = {
            {"water on both sides", 1, 300, -300, 1, 1},
            {"no request", 1, 300, -300, 0, 0},
            {"not in water mode", 0, 300, -300, 1, 0},
            {"no positive side", 1, 200, -300, 1, 0},
            {"no negative side", 1, 300, -200, 1, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        // Equal flatness asks for no refresh, so a delay of 1 can come only from the water
        // request.
        quiet_flat_frame(100, 100);
        param.water_mode = c.water_mode;
        param.water_refresh_request = c.request;
        ctx->summary.diff_max2 = c.max2;
        ctx->summary.diff_min2 = c.min2;
        base_compensate(ctx);
        EXPECT_EQ(ctx->base_refresh.refresh_delay, c.delay) << c.name;
        // The request is cleared even when it is not followed, so it cannot start a refresh in
        // some later frame.
        EXPECT_EQ(param.water_refresh_request, 0) << c.name;
    }
}

TEST_F(BaselineTest, CompensationRateFollowsTheFrameExtremes) {
    // Node (4, 4) is 120 below its base; the frame's extremes choose the rate N, and the base
    // moves by 120 / N (when that is more than 3).
    struct Case {
        // The moves 60, 40, 30 and 10 mean N = 2, 3, 4 and 12. The extreme further from zero
        // decides: 30 alone gives 4, but with -41 beside it N is 3. The values 61, -61, -41 and
        // -21 lie just past a limit.
        int32_t diff_max, diff_min, moved;
    } cases[] = {
            {61, 0, 60},   {50, -61, 60}, {50, -40, 40}, {30, -61, 60}, {30, -41, 40},
            {30, -20, 30}, {20, -61, 60}, {20, -41, 40}, {20, -21, 30}, {20, -20, 10},
    };
    for (const Case& c : cases) {
        SetUp();
        param.base_trace.base_mode = 0;
        set_diff(4, 4, 120);
        // The rate comes from these summary values, not from the 120 in the map.
        ctx->summary.diff_max = c.diff_max;
        ctx->summary.diff_min = c.diff_min;
        base_compensate(ctx);
        EXPECT_EQ(3000 - base(4, 4), c.moved) << c.diff_max << " " << c.diff_min;
    }
}

// The extremes are left small, so N is 12. The division drops the remainder: 150 / 42 gives 3, and
// a difference of 2 gives no step at all.
TEST_F(BaselineTest, SmallDifferencesMoveByTheSofterStep) {
    param.base_trace.base_mode = 0;
    set_diff(1, 1, 30);   // 30 / 12 = 2, at most 3: (5 * 30) / (12 + 30) = 3
    set_diff(2, 1, -30);  // -3
    set_diff(3, 1, 2);    // 10 / 14 = 0
    base_compensate(ctx);
    EXPECT_EQ(base(1, 1), 2997);
    EXPECT_EQ(base(2, 1), 3003);
    EXPECT_EQ(base(3, 1), 3000);
}

TEST_F(BaselineTest, ARowWithANodeOutsideItsBoundsIsLeftAlone) {
    param.base_trace.base_mode = 0;
    set_diff(0, 2, 201);  // above U = P
    // Within the bounds itself, but it shares row 2 with the 201 and so must stay; the same 100 in
    // row 3 moves.
    set_diff(5, 2, 100);
    set_diff(5, 3, 100);
    set_diff(0, 4, -300);  // exactly L = -3P/2: the row is compensated but the node is skipped
    set_diff(5, 4, 100);
    base_compensate(ctx);
    EXPECT_EQ(base(0, 2), 3000);
    EXPECT_EQ(base(5, 2), 3000);
    // 100 / 12 = 8 is more than 3, so the plain step is used and the base becomes 2992.
    EXPECT_EQ(base(5, 3), 3000 - 100 / 12);
    // Without the skip this node would rise by 300 / 12 = 25 to 3025.
    EXPECT_EQ(base(0, 4), 3000);
    EXPECT_EQ(base(5, 4), 3000 - 100 / 12);
}

TEST_F(BaselineTest, ARateOfZeroCountsAsOne) {
    param.base_trace.base_mode = 0;
    param.base_trace.mc_base_trace_rate = 0;
    set_diff(1, 1, 2);
    base_compensate(ctx);
    // N = 1: (5 * 2) / (1 + 2) = 3; a rate of 0 would move every quiet node by 5.
    EXPECT_EQ(base(1, 1), 2997);
    // With no difference the step is (5 * 0) / (1 + 0) = 0.
    EXPECT_EQ(base(2, 2), 3000);
}

TEST_F(BaselineTest, DozeScanCompensatesOncePerIntervalAndNeverOnTheFirstQuietFrame) {
    param.base_trace.base_mode = 0;
    param.cur_scan_mode_flag = 1;
    ctx->frame_info.base_state = 0;
    int moves = 0;
    for (int frame = 0; frame < 60; ++frame) {
        // Set again in every frame, so the difference is still 120 after a move and each move is
        // 120 / 12 = 10.
        set_diff(1, 1, 120);
        const int32_t before = base(1, 1);
        base_compensate(ctx);
        if (base(1, 1) != before) {
            ++moves;
            EXPECT_EQ(before - base(1, 1), 10);  // the configured rate 12
            EXPECT_NE(frame, 0);
        }
        fd.time += 8333333;  // 120 Hz: 83 ms is about every tenth frame
    }
    // From the first frame to the last is 59 * 8.33 = 492 ms, or 5.9 intervals of 83 ms: at least
    // five moves, at most six.
    EXPECT_GE(moves, 5);
    EXPECT_LE(moves, 6);
}

// A present contact or a peak in the previous frame is enough on its own to hold the base. The
// first case shows that the same difference of 120 does move it when both are zero.
TEST_F(BaselineTest, TouchOrPeaksStopCompensation) {
    param.base_trace.base_mode = 0;
    struct Case {
        uint8_t present;
        int32_t last_peaks;
        bool moves;
    } cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}};
    for (const Case& c : cases) {
        SetUp();
        param.base_trace.base_mode = 0;
        ctx->env.touch_present = c.present;
        ctx->last_peak_num = c.last_peaks;
        set_diff(1, 1, 120);
        base_compensate(ctx);
        EXPECT_EQ(base(1, 1) != 3000, c.moves) << +c.present << " " << c.last_peaks;
    }
}

TEST_F(BaselineTest, ConsistencySumsCountLineShapedChangesBetweenRows) {
    param.base_trace.base_mode = 1;
    // Row 3 of the raw map carries a comb (every fourth node 100 higher) the other rows do not
    // have: its consistency value is 100 at every column.
    for (int tx = 0; tx < ctx->tx_num; tx += 4) ctx->raw_map[3 * ctx->tx_num + tx] += 100;
    consis_noise_sum(ctx);
    EXPECT_EQ(ctx->base_refresh.base_consis_sum, 0);
    // Row pairs 2/3 and 3/4: 100 - 15 at the inner columns, 100 - 30 at the two edge columns.
    const int inner = ctx->tx_num - 5;
    // With 40 columns inner is 35, so one row pair gives 35 * 85 + 2 * 70 = 3115 and the two pairs
    // 6230.
    EXPECT_EQ(ctx->base_refresh.raw_consis_sum, 2 * (inner * 85 + 2 * 70));
    // In the first row pair the sum counts double.
    for (int tx = 0; tx < ctx->tx_num; tx += 4) ctx->raw_map[3 * ctx->tx_num + tx] -= 100;
    // The comb moves from row 3 to row 0, which has a neighbour on one side only. Its single pair
    // counted twice gives the same 6230.
    for (int tx = 0; tx < ctx->tx_num; tx += 4) ctx->raw_map[tx] += 100;
    consis_noise_sum(ctx);
    EXPECT_EQ(ctx->base_refresh.raw_consis_sum, 2 * (inner * 85 + 2 * 70));
}

TEST_F(BaselineTest, GhostPointChecks) {
    param.base_trace.base_mode = 1;
    // The order is rx, tx, the reverse of the arguments of set_diff.
    struct Peak {
        int rx, tx, value;
    };
    struct Case {
        const char* name;
        std::vector<Peak> now, before;
        int corner, edge;
    } cases[] = {
            {"weak peak staying in a corner", {{0, 39, 300}}, {{0, 39, 300}}, 1, 1},
            {"strong corner peak", {{0, 39, 600}}, {{0, 39, 300}}, 0, 0},
            {"corner peak that moved", {{1, 38, 300}}, {{0, 39, 300}}, 0, 0},
            {"weak peaks on both long edges", {{8, 0, 300}, {9, 39, 300}}, {{8, 0, 300}}, 0, 1},
            {"two edge peaks close together", {{8, 0, 300}, {12, 1, 300}}, {{8, 0, 300}}, 0, 0},
            {"peak inside the panel", {{8, 20, 300}}, {{8, 20, 300}}, 0, 0},
    };
    // There is no SetUp between these cases, so a flag raised by one case must be cleared by the
    // check in the next, as from the first case to the second.
    for (const Case& c : cases) {
        ctx->summary.mc_peak_num = static_cast<int32_t>(c.now.size());
        ctx->last_peak_num = static_cast<int32_t>(c.before.size());
        auto put = [](mc_peak_point& p, const Peak& from) {
            p = mc_peak_point{};
            p.rx = from.rx;
            p.tx = from.tx;
            p.value = from.value;
        };
        for (size_t i = 0; i < c.now.size(); ++i) put(ctx->peak_list[i], c.now[i]);
        for (size_t i = 0; i < c.before.size(); ++i) put(ctx->last_peak_list[i], c.before[i]);
        // Raw and base maps are flat here, so only the peak lists set the cases apart.
        consis_noise_sum(ctx);
        ghost_point_check(ctx);
        EXPECT_EQ(ctx->base_refresh.corner_ghost_flag, c.corner) << c.name;
        EXPECT_EQ(ctx->base_refresh.edge_ghost_flag, c.edge) << c.name;
    }
}

TEST_F(BaselineTest, RawFlatCheckFindsAnEvenTiltWithoutAFinger) {
    const int tx = ctx->tx_num;
    // Every call writes the whole map, so the bump of one call is gone in the next.
    auto tilt = [&](int step, int bump) {
        for (int rx = 0; rx < ctx->rx_num; ++rx)
            for (int k = 0; k < tx; ++k) ctx->diff_map[rx * tx + k] = k * step;
        ctx->diff_map[5 * tx + 20] += bump;
        ctx->summary.diff_max = (tx - 1) * step + bump;
        ctx->summary.diff_min = 0;
    };
    tilt(2, 0);
    EXPECT_EQ(raw_flat_check(ctx), 1);
    EXPECT_EQ(ctx->base_refresh.raw_tilt_flag, 1);
    tilt(2, 40);  // a bump: not smooth
    EXPECT_EQ(raw_flat_check(ctx), 0);
    tilt(0, 0);  // flat: no span
    EXPECT_EQ(raw_flat_check(ctx), 0);
}

TEST_F(BaselineTest, DiffTiltCheckBoundsAnEvenlyTiltedDifference) {
    const int tx = ctx->tx_num;
    for (int rx = 0; rx < ctx->rx_num; ++rx)
        for (int k = 0; k < tx; ++k) {
            const int i = rx * tx + k;
            ctx->raw_diff_map[i] = 150 + 4 * k;  // 150 at the left end, 306 at the right
            // Left at zero so that the bound can come only from the tilt in raw_diff_map.
            ctx->diff_map[i] = 0;
        }
    ctx->base_refresh.raw_consis_sum = 0;
    int32_t bound = 0;
    EXPECT_EQ(diff_tilt_check(ctx, &bound), 1);
    // The bound lies a third above the largest difference: 4 * 306 / 3 = 408.
    EXPECT_NEAR(bound, (4 * 306) / 3, 1);
    // The maps are unchanged; the large row-to-row sum alone makes the check refuse the tilt.
    ctx->base_refresh.raw_consis_sum = 1000;
    EXPECT_EQ(diff_tilt_check(ctx, &bound), 0);
}

}  // namespace
}  // namespace algtest
