// Edge filter sequences: report sequences in, what the report step would send out.
#include "filter_bench.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace filterbench;
using thp::filters::edge_state;

// Portrait panel with its built-in zones: edge bands 20 px high at the top and bottom.
void portrait(Bench& b, bool camera = false) {
    b.p.panel_orientation = 0;
    b.p.camera_mode = camera ? 1 : 0;
    b.zones_changed();
}

// A tap in the top edge band held for `frames` frames (the down frame included), then lifted.
// Returns what slot 0 sent, frame by frame, from the down on: 1 down, 2 move, 0 up, '-' nothing.
std::string edge_tap(Bench& b, int frames, bool lift_as_up, int after) {
    std::string out;
    auto note = [&] { out += b.sent(0) < 0 ? '-' : static_cast<char>('0' + b.sent(0)); };
    for (int i = 0; i < frames; ++i) {
        b.frame({Finger{0, 5400, 100}});
        note();
    }
    b.frame({}, lift_as_up);
    note();
    for (int i = 0; i < after; ++i) {
        b.frame({});
        note();
    }
    return out;
}

TEST(EdgeFilter, HeldEdgeTapIsReAddedAtItsRelease) {
    struct Case {
        const char* what;
        int frames;
        bool lift_as_up;
        const char* sent;
    } cases[] = {
            // 41.7 ms: the lift frame reports the up, the release-alls that follow re-add it:
            // down for three frames, up on the fourth.
            {"tap lifted as an up", 10, true, "----------1110--"},
            // The lift is itself the release-all: two frames and the up.
            {"tap lifted by a release-all", 10, false, "----------110---"},
            // 20.8 ms is too short for a tap: the up of a finger never shown goes out alone.
            {"too short", 5, true, "-----0-----"},
    };
    for (const Case& c : cases) {
        Bench b;
        portrait(b);
        EXPECT_EQ(edge_tap(b, c.frames, c.lift_as_up, 5), c.sent) << c.what;
    }
}

// A finger resting in the band past the long-press limit is no tap: it is not re-added.
TEST(EdgeFilter, LongPressOnTheEdgeIsNotReAdded) {
    Bench b;
    portrait(b);
    b.p.camera_mode = 1;  // keeps the resting finger under judgement
    std::string out;
    for (int i = 0; i < 130; ++i) b.frame({Finger{0, 5400, 100}});
    b.frame({}, true);
    EXPECT_EQ(b.sent(0), 0);
    b.frame({});
    EXPECT_EQ(b.sent(0), -1);
}

// A tap that comes within 30 ms of the previous release is a quick click: not re-added.
TEST(EdgeFilter, QuickClickAfterAReleaseIsNotReAdded) {
    Bench b;
    portrait(b);
    // A normal finger elsewhere lifts while the second finger goes down on the edge.
    b.frame({Finger{1, 5400, 12000}});
    b.frame({Finger{1, 5400, 12000}});
    b.frame({Finger{0, 5400, 100}});  // slot 1 lifted in this frame
    for (int i = 0; i < 9; ++i) b.frame({Finger{0, 5400, 100}});
    b.frame({}, true);
    EXPECT_EQ(b.sent(0), 0);  // the up only
}

// A still finger in a bottom corner zone (camera mode keeps its corner judgement stable) gets no
// verdict and is reported once the corner time limit has passed. A finger resting so still that
// the algorithm reports no event for it (its slot carries neither an event nor a status while it
// is down) is reported where it rests, as a touch, not as a lift.
TEST(EdgeFilter, CornerHoldIsReleasedAfterTheCornerTimeLimit) {
    for (bool without_events : {false, true}) {
        SCOPED_TRACE(without_events ? "resting without events" : "reported every frame");
        Bench b;
        portrait(b, true);
        b.p.edge_zone_count = 1;
        const int32_t corner[5] = {0, 0, kY - 1 - 1500, 1500, kY - 1};
        std::memcpy(b.p.edge_zones[0], corner, sizeof corner);
        const int64_t limit = b.p.edge_filter.zone_corner_report_time_limit;
        int first_sent = -1;
        for (int i = 0; i < 200 && first_sent < 0; ++i) {
            b.alg_frame({Finger{0, 500, 22800}});
            if (without_events && i > 0) {
                b.report.points[0].need_report = 0;
                b.report.points[0].touch_status = 0;
                b.report.point_num = 0;
            }
            b.edge();
            if (b.sent(0) >= 0) first_sent = i;
        }
        ASSERT_GE(first_sent, 0);
        EXPECT_EQ(b.sent(0), 2);
        EXPECT_EQ(b.report.points[0].abs_x, 500);
        EXPECT_EQ(edge_state().slot.zoneKind[0], thp::filters::kKindCorner);
        // Reported in the first frame more than the limit after the down, not before.
        EXPECT_GT(first_sent * kPeriodUs, limit);
        EXPECT_LE((first_sent - 1) * kPeriodUs, limit);
        b.frame({Finger{0, 510, 22800}});
        EXPECT_EQ(b.sent(0), 2);
    }
}

// A grip along the side next to a normal touch that went down with it is restrained; the normal
// touch is reported at once. Alone, the same grip (in the corner of the side column and the first
// row) is held for 20 frames, then reported.
TEST(EdgeFilter, GripBesideANormalTouchIsRestrained) {
    Shape grip;
    grip.edge_row_num = 6;
    grip.peak_rx = 0;
    grip.left = 0;
    grip.right = 1;
    grip.top = 0;
    grip.bottom = 5;
    grip.area = 8;
    for (bool with_touch : {true, false}) {
        Bench b;
        portrait(b);
        int grip_frames = 0;
        int touch_frames = 0;
        for (int i = 0; i < 40; ++i) {
            std::vector<Finger> f{Finger{1, 200, 13000, grip}};
            if (with_touch) f.push_back(Finger{0, 5400, 11000});
            b.frame(f);
            if (b.sent(1) >= 0) ++grip_frames;
            if (with_touch && b.sent(0) >= 0) ++touch_frames;
        }
        if (with_touch) {
            EXPECT_EQ(grip_frames, 0);
            EXPECT_EQ(touch_frames, 40);
            EXPECT_NE(edge_state().slot.restrain[1], 0);
        } else {
            EXPECT_EQ(grip_frames, 20);
        }
    }
}

// A brief touch near the side border (held for its first frame, kind 5) that lifts while held:
// its down goes out through the remedy path and the slot itself carries the lift, so the finger
// is not left down until every finger lifts.
TEST(EdgeFilter, HeldNearBorderTapLiftsAtItsRelease) {
    struct Case {
        const char* what;
        bool other_finger;
        bool lift_as_up;
        const char* sent;  // slot 1 from its down on, as in edge_tap
    } cases[] = {
            {"beside a finger that stays", true, true, "-0---"},
            {"alone, lifted as an up", false, true, "-0---"},
            {"alone, lifted by a release-all", false, false, "-0---"},
    };
    for (const Case& c : cases) {
        Bench b;
        portrait(b);
        std::vector<Finger> other;
        if (c.other_finger) other.push_back(Finger{0, 7200, 16000});
        for (int i = 0; i < 10; ++i) b.frame(other);
        std::string out;
        auto note = [&] { out += b.sent(1) < 0 ? '-' : static_cast<char>('0' + b.sent(1)); };
        std::vector<Finger> with_tap = other;
        with_tap.push_back(Finger{1, 400, 10000});
        b.frame(with_tap);
        note();
        EXPECT_EQ(edge_state().slot.zoneKind[1], thp::filters::kKindNearBorder) << c.what;
        EXPECT_EQ(edge_state().slot.edgeState[1], thp::filters::kStateHeld) << c.what;
        b.frame(other, c.lift_as_up);
        note();
        for (int i = 0; i < 3; ++i) {
            b.frame(other);
            note();
        }
        EXPECT_EQ(out, c.sent) << c.what;
    }
}

// On suspend every touch is forgotten: a finger still down afterwards starts as a new touch.
TEST(EdgeFilter, SuspendResetsEveryTouch) {
    Bench b;
    portrait(b);
    for (int i = 0; i < 3; ++i) b.frame({Finger{0, 5400, 100}});
    EXPECT_EQ(edge_state().slot.edgeState[0], thp::filters::kStateHeld);
    edge_filter_enter_suspend(true);
    EXPECT_EQ(edge_state().slot.edgeState[0], thp::filters::kStateNew);
    EXPECT_EQ(edge_state().slot.zoneKind[0], thp::filters::kKindNone);
}

}  // namespace
