// The dead-point filter on single slots: the concentration ratios, the big-contact rule, a new
// normal touch, and the catch-up glide.
#include "filter_bench.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace filterbench;
using thp::filters::edge_state;

// Runs the filter once on slot 0 as a new touch at (x, y) with this shape; returns its verdict.
int judge_new(Bench& b, int32_t x, int32_t y, const Shape& shape) {
    b.alg_frame({Finger{0, x, y, shape}});
    b.edge();
    return b.report.points[0].need_report;
}

TEST(DeadPointFilter, ConcentrationRatios) {
    struct Case {
        int32_t a, b, ratio;
    } cases[] = {{0, 50, 0}, {0, 0, 0}, {100, 0, 255}, {100, 20, 76}, {20, 100, 0},
                 {100, 100, 0}, {1000, 1, 255}, {16, 1, 128}};
    for (const Case& c : cases) {
        Bench b;
        Shape s;
        s.edge_row_sum = c.a;
        s.edge_row2_sum = c.b;
        s.edge_col_sum = c.a;
        s.edge_col2_sum = c.b;
        s.corner_sum = c.a;
        s.corner2_sum = c.b;
        judge_new(b, 5400, 12000, s);
        EXPECT_EQ(edge_state().slot.rowRatio[0], c.ratio) << c.a << "/" << c.b;
        EXPECT_EQ(edge_state().slot.colRatio[0], c.ratio);
        EXPECT_EQ(edge_state().slot.cornerRatio[0], c.ratio);
    }
}

// A touch that begins in the top edge band is held as an edge touch, or as a big contact when its
// edge footprint says so.
TEST(DeadPointFilter, BigContactRuleAtTheEdgeRowBoundary) {
    struct Case {
        int32_t rows, row_sum, row2_sum;
        int32_t kind;
    } cases[] = {
            {9, 0, 0, thp::filters::kKindBig},       // nine edge rows: big whatever the ratio
            {8, 100, 20, thp::filters::kKindBig},    // eight rows, ratio 76 above 75
            {8, 100, 21, thp::filters::kKindEdge},   // eight rows, ratio 72
            {7, 100, 20, thp::filters::kKindEdge},   // seven rows, ratio 76
    };
    for (const Case& c : cases) {
        Bench b;
        b.p.panel_orientation = 0;
        b.zones_changed();
        Shape s;
        s.edge_row_num = c.rows;
        s.edge_row_sum = c.row_sum;
        s.edge_row2_sum = c.row2_sum;
        s.top = 0;
        s.bottom = 1;
        s.left = 4;
        s.right = 4 + c.rows;
        EXPECT_EQ(judge_new(b, 5400, 100, s), 0);
        EXPECT_EQ(edge_state().slot.zoneKind[0], c.kind) << c.rows << " rows, " << c.row_sum
                                                         << "/" << c.row2_sum;
        EXPECT_EQ(edge_state().slot.edgeState[0], thp::filters::kStateHeld);
    }
}

TEST(DeadPointFilter, NewNormalTouchIsReportedAtOnceAndMarksItsHalf) {
    struct Case {
        int32_t y;
        int32_t bit;
        bool upper;
    } cases[] = {{6000, thp::filters::kUpperDown, true},
                 {kY / 2, thp::filters::kUpperDown, true},
                 {kY / 2 + 1, thp::filters::kLowerDown, false}};
    for (const Case& c : cases) {
        Bench b;
        b.frame({});  // the frame prologue sets the panel's half
        // The half's bit lives for the frame of the down (the restrain pass clears it after).
        b.alg_frame({Finger{0, 5400, c.y}});
        EXPECT_EQ(zone_type_dead_point_filter(&b.p, 0, &b.report), 1);
        const auto& m = edge_state().m;
        EXPECT_EQ(m.restrainFlags, c.bit) << c.y;
        EXPECT_EQ(c.upper ? m.upperSlot : m.lowerSlot, 0);
        EXPECT_EQ(c.upper ? m.lowerSlot : m.upperSlot, -1);
        EXPECT_EQ(edge_state().slot.edgeState[0], thp::filters::kStateReported);
    }
}

// A touch near the side border (no zone) is held for a frame, then glides from its down position
// to the live one.
TEST(DeadPointFilter, NearBorderTouchIsCaughtUpFromItsDownPosition) {
    Bench b;
    b.frame({Finger{0, 500, 12000}});
    EXPECT_EQ(b.sent(0), -1);
    EXPECT_EQ(edge_state().slot.zoneKind[0], thp::filters::kKindNearBorder);
    b.frame({Finger{0, 700, 12000}});
    EXPECT_EQ(b.sent(0), 2);
    EXPECT_EQ(b.report.points[0].abs_x, 500);  // reported where it went down
    EXPECT_EQ(edge_state().slot.edgeState[0], thp::filters::kStateCatching);
    std::vector<int32_t> xs;
    for (int i = 0; i < 8 && edge_state().slot.edgeState[0] == thp::filters::kStateCatching; ++i) {
        b.frame({Finger{0, 700, 12000}});
        xs.push_back(b.report.points[0].abs_x);
    }
    // catchFrames 2 is clamped to five steps.
    EXPECT_EQ(xs, (std::vector<int32_t>{540, 580, 620, 660, 700}));
    EXPECT_EQ(edge_state().slot.edgeState[0], thp::filters::kStateReported);
}

// The catch-up steps, set up directly: catchFrames clamped to [min, max] (and to at least one
// step), slow and fast moves.
TEST(DeadPointFilter, CatchUpStepsAreClampedAndFastMovesSkipAhead) {
    struct Case {
        const char* what;
        int32_t catch_frames, count_max, move_dis;
        std::vector<int32_t> steps;
    } cases[] = {
            {"one frame, clamped to five", 1, 20, 0, {1, 2, 3, 4, 5}},
            {"fast move, five", 1, 20, 250, {3, 4, 5}},
            {"fast move, twenty", 20, 20, 250, {6, 12, 18, 19, 20}},
            {"medium move, twenty", 20, 20, 150, {3, 6, 9, 12, 15, 18, 19, 20}},
            {"maximum 0 still ends", 9, 0, 0, {1}},
    };
    for (const Case& c : cases) {
        Bench b;
        b.p.edge_filter.edge_catching_count_max = c.count_max;
        auto& s = edge_state().slot;
        // A finger in its second frame, held at (0, 0)'s far side so it never comes within 3 px.
        b.alg_frame({Finger{0, 5400, 12000}});
        b.alg_frame({Finger{0, 9000, 20000}});
        b.report.points[0].move_dis = c.move_dis;
        s.edgeState[0] = thp::filters::kStateCatching;
        s.zoneKind[0] = thp::filters::kKindNearBorder;
        s.catchFrames[0] = c.catch_frames;
        s.catchStep[0] = 0;
        s.downX[0] = 1000;
        s.downY[0] = 12000;
        std::vector<int32_t> steps;
        for (int i = 0; i < 25 && s.edgeState[0] == thp::filters::kStateCatching; ++i) {
            b.report.points[0].abs_x = 9000;
            b.report.points[0].abs_y = 20000;
            EXPECT_EQ(zone_type_dead_point_filter(&b.p, 0, &b.report), 1);
            steps.push_back(s.catchStep[0]);
        }
        EXPECT_EQ(steps, c.steps) << c.what;
        EXPECT_EQ(s.edgeState[0], thp::filters::kStateReported) << c.what;
        EXPECT_EQ(s.statsReset[0], 1);
    }
}

TEST(DeadPointFilter, CatchUpBlendsLiveAndDownPositions) {
    Bench b;
    auto& s = edge_state().slot;
    b.alg_frame({Finger{0, 5400, 12000}});
    b.alg_frame({Finger{0, 5400, 12000}});
    s.edgeState[0] = thp::filters::kStateCatching;
    s.zoneKind[0] = thp::filters::kKindNearBorder;
    s.catchFrames[0] = 8;  // eight steps
    s.downX[0] = 1000;
    s.downY[0] = 2001;
    b.report.points[0].abs_x = 9000;
    b.report.points[0].abs_y = 2000;
    zone_type_dead_point_filter(&b.p, 0, &b.report);
    // 1/8 of the way: 9000/8 + 1000*7/8 = 2000; 2000/8 + 2001*7/8 = 2000.875, rounded.
    EXPECT_EQ(b.report.points[0].abs_x, 2000);
    EXPECT_EQ(b.report.points[0].abs_y, 2001);
}

}  // namespace
