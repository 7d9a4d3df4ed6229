// Disconnection detection: the phase record functions, the phase check of a lifted finger, the
// ghost exemption, the point-jump speed rules on hand-made values, and broken strokes of the
// synthetic panel through the whole algorithm.
#include "alg_disconnect.h"
#include "alg_fixture.h"
#include "disconnect_values.h"
#include "alg_tracking.h"
#include "detect_fixture.h"
#include "sample_detection_values.h"

#include <cmath>

namespace {

phase_record rec(int kind, int id = 0) {
    phase_record r{};
    r.kind = kind;
    r.id = id;
    return r;
}

TEST(DisconnectPhases, PhaseMatchFindsAKindOneKindTwoPair) {
    struct Case {
        int k0, k1, k2;
        int expected;
    } cases[] = {
            {1, 2, 0, 0}, {0, 1, 2, 1}, {1, 1, 2, 1}, {1, 2, 2, 0},
            {2, 1, 0, -1}, {0, 0, 0, -1}, {1, 0, 2, -1}, {2, 2, 1, -1},
    };
    block_record blocks[ALG_MAX_BLOCKS] = {};
    for (const Case& c : cases) {
        blocks[3].phase_records[0] = rec(c.k0);
        blocks[3].phase_records[1] = rec(c.k1);
        blocks[3].phase_records[2] = rec(c.k2);
        EXPECT_EQ(phase_match(blocks, 3, 0), c.expected) << c.k0 << c.k1 << c.k2;
    }
    // Out-of-range indices are no block.
    EXPECT_EQ(phase_match(blocks, -1, 0), -1);
    EXPECT_EQ(phase_match(blocks, ALG_MAX_BLOCKS, 0), -1);
    phase_init(blocks, 3);
    EXPECT_EQ(blocks[3].phase_count, 0);
    for (const phase_record& r : blocks[3].phase_records) {
        EXPECT_EQ(r.kind, 0);
        EXPECT_EQ(r.id, -1);
        EXPECT_EQ(r.partner, -1);
        EXPECT_EQ(r.dis, -1);
        EXPECT_EQ(r.x, -1);
        EXPECT_EQ(r.y, -1);
    }
    phase_init(blocks, ALG_MAX_BLOCKS);  // no write outside the table
}

TEST(DisconnectPhases, GhostLookupTakesTheFirstActiveTrackOfAColumn) {
    ghost_track g[DISCONNECT_GHOSTS] = {};
    g[2].active = 1;
    g[2].col = 4;
    g[5].active = 1;
    g[5].col = 4;
    g[7].col = 1;  // inactive
    EXPECT_EQ(ghost_lookup(g, 4), 2);
    EXPECT_EQ(ghost_lookup(g, 1), DISCONNECT_NO_GHOST);
    EXPECT_EQ(ghost_lookup(g, 0), DISCONNECT_NO_GHOST);
}

TEST(DisconnectPhases, CountersAndTheStatisticsText) {
    disconnect_detector_reset();
    EXPECT_STREQ(get_disconnect_detect_info(), "0:0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(disconnect_count_phase(0), 9);
    EXPECT_EQ(disconnect_count_phase(1), 19);
    EXPECT_EQ(disconnect_count_phase(0), 9);
    alg_context ctx_dummy{};
    disconnect_count_point_phase(&ctx_dummy, 2);
    disconnect_count_point_phase(&ctx_dummy, 13);
    disconnect_count_point_phase(&ctx_dummy, 7);
    EXPECT_EQ(disconnect_get_total_cnt(), 6);
    // total: phases 2, 3, 7, 0, 9, 12, 13, 17, 0, 19
    EXPECT_STREQ(get_disconnect_detect_info(), "6:1,0,1,0,2,0,1,0,0,1");
    // The slot flags take slots 0 to 11 only.
    disconnect_set_slot_reported(11, 1);
    disconnect_set_slot_reported(12, 1);
    disconnect_set_slot_reported(-1, 1);
    EXPECT_EQ(disconnect_get_slot_reported(11), 1);
    EXPECT_EQ(disconnect_get_slot_reported(12), 0);
    disconnect_detect_init(nullptr);  // the counters stay
    EXPECT_EQ(disconnect_get_total_cnt(), 6);
    EXPECT_EQ(disconnect_get_slot_reported(11), 0);
    disconnect_detector_reset();
}

TEST(DisconnectPoints, SpeedEstimatesAndJumpThreshold) {
    auto pts = [](float a, float b, float c) {
        std::vector<track_point> v(3);
        v[0].speed = a;
        v[1].speed = b;
        v[2].speed = c;
        return v;
    };
    const int32_t a = 10;  // 8a = 80
    struct Case {
        float sa, sb, sc;
        int reversed;
        float three, two;
    } cases[] = {
            // plain means
            {60, 60, 60, 0, 60, 60},
            {120, 60, 90, 0, (360 + 120 + 90) / 6.0f, (360 + 60) / 4.0f},
            // accelerating: newest > 2.2 x oldest with a slow oldest, newest > 2 x second
            {200, 90, 50, 0, 200 + 75, (600 + 90) / 4.0f},
            {200, 70, 50, 0, 275, 2 * 200 - 70},
            // reversed: the oldest point is sa
            {50, 90, 200, 1, 275, (3 * 90 + 50) / 4.0f},
    };
    for (const Case& c : cases) {
        const auto v = pts(c.sa, c.sb, c.sc);
        EXPECT_FLOAT_EQ(trace_speed3(v.data(), a, c.reversed), c.three) << c.sa;
        EXPECT_FLOAT_EQ(trace_speed2(v.data(), a, c.reversed), c.two) << c.sa;
    }
    EXPECT_EQ(jump_threshold(5, a), 1600);   // floor 160a
    EXPECT_EQ(jump_threshold(100, a), 2000);  // 20 V
    EXPECT_EQ(jump_threshold(400, a), 6400);  // cap 640a
}

// Tracking on hand-made blocks with the detection on; blocks below the up threshold are weak.
struct Blk {
    int x, y, peak;
};

class PhaseCheckTest : public algtest::AlgTest {
  protected:
    void SetUp() override {
        AlgTest::SetUp();
        alg_track_statics_reset();
        disconnect_detector_reset();
        param.touch_down_threshold_cur = 300;
        param.touch_up_threshold_cur = 220;
        param.scan_rate = 120;
        algtest::sample_flying_values(param);
        algtest::disconnect_detection_values(param);
        disconnect_detect_init(&param);
        fd.time = 1000000000;
        alg_set_current_frame(&fd);
    }
    void TearDown() override {
        alg_set_current_frame(nullptr);
        disconnect_detector_reset();
    }

    void frame(const std::vector<Blk>& blocks) {
        fd.time += 8333333;
        fd.frame_cnt += 1;
        ctx->frame_info.frame_cnt = fd.frame_cnt;
        ctx->last_finger_num = ctx->finger_num;
        ctx->last_block_num = ctx->block_num;
        ctx->block_num = static_cast<int>(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            block_record& b = ctx->blocks[i];
            b = block_record{};
            for (phase_record& r : b.phase_records) r = phase_record{0, -1, -1, 0, -1, 0, -1, -1, 0, 0};
            b.match_slot = ALG_FINGER_SLOTS;
            b.px = blocks[i].x;
            b.py = blocks[i].y;
            b.peak_value = blocks[i].peak;
            b.weak = blocks[i].peak < 220;
            b.block_no = static_cast<int>(i) + 1;
            b.peak_tx = blocks[i].y / 800;
            b.peak_rx = blocks[i].x / 800;
            b.left = b.right = b.peak_tx;
            b.top = b.bottom = b.peak_rx;
            b.pos_count = 9;
        }
        param.disconnect_dump_request = 0;
        process_finger(ctx);
        finger_disconnect_detect(nullptr);
        dumps += param.disconnect_dump_request;
        for (finger_slot& f : ctx->finger_slots) f.changed = 0;
    }
    // A stroke along x from x0 by dx a frame, `n` frames, with this peak.
    int stroke(int x0, int dx, int n, int peak, int y = 12000) {
        for (int k = 0; k < n; ++k) frame({{x0 + dx * k, y, peak}});
        return x0 + dx * n;
    }

    FRAME_DATA fd{};
    int dumps = 0;
};

TEST_F(PhaseCheckTest, AShortOrSlowFingerIsOnlyMarkedExempt) {
    struct Case {
        int frames, step;
    } cases[] = {{5, 300}, {12, 30}};  // 5 frames; a path of 11 x 30 < 400
    for (const Case& c : cases) {
        disconnect_detector_reset();
        disconnect_detect_init(&param);
        stroke(2000, c.step, c.frames, 800);
        // A prepared chain on the finger's block is dropped instead of counted.
        const int b = ctx->finger_slots[0].history.entries[ctx->finger_slots[0].history.newest].block_no - 1;
        ctx->phase_last_blocks[b].phase_records[0] = rec(1);
        ctx->phase_last_blocks[b].phase_records[1] = rec(2);
        ctx->phase_last_blocks[b].phase_count = 2;
        fd.time += 8333333;  // lifted in the next frame: its block is the previous frame's
        register_raw_up(ctx, 0);
        EXPECT_EQ(ctx->phase_last_blocks[b].lift_exempt, 1) << c.frames;
        EXPECT_EQ(ctx->phase_last_blocks[b].phase_count, 0) << c.frames;
        EXPECT_EQ(ctx->phase_last_blocks[b].block_role, 2) << c.frames;
        EXPECT_EQ(disconnect_get_total_cnt(), 0) << c.frames;
    }
}

TEST_F(PhaseCheckTest, AChainOnTheLiftedFingersBlockIsCountedOncePerNewFinger) {
    stroke(2000, 100, 8, 800);
    const int b = 0;
    ctx->phase_last_blocks[b].phase_records[0] = rec(1, 0);
    ctx->phase_last_blocks[b].phase_records[1] = rec(2, 3);
    ctx->phase_last_blocks[b].phase_count = 2;
    // Tracking carries the records to the finger's next block; the lift counts them.
    stroke(2800, 100, 2, 800);
    EXPECT_EQ(ctx->blocks[0].phase_count, 2);
    frame({});
    EXPECT_EQ(disconnect_get_total_cnt(), 1);
    EXPECT_EQ(disconnect_detector_state()->counters.phase9, 1);
    EXPECT_EQ(disconnect_get_slot_reported(0), 1);
    EXPECT_EQ(dumps, 1);
    EXPECT_EQ(logs.count_containing("register_raw_up:disconnection phase 9 is detected"), 1);

    // Game mode counts phase 19; a slot already reported counts nothing until a finger is
    // created in it again.
    param.game_mode = 1;
    stroke(2000, 100, 8, 800);
    disconnect_set_slot_reported(0, 1);
    ctx->phase_last_blocks[0].phase_records[0] = rec(1);
    ctx->phase_last_blocks[0].phase_records[1] = rec(2);
    ctx->phase_last_blocks[0].phase_count = 2;
    frame({});
    EXPECT_EQ(disconnect_get_total_cnt(), 1);
    stroke(2000, 100, 8, 800);
    ctx->phase_last_blocks[0].phase_records[1] = rec(1);
    ctx->phase_last_blocks[0].phase_records[2] = rec(2);
    ctx->phase_last_blocks[0].phase_count = 3;
    frame({});
    EXPECT_EQ(disconnect_detector_state()->counters.phase19, 1);
    EXPECT_EQ(dumps, 2);
}

TEST_F(PhaseCheckTest, AWeakStretchChainsTheLiftTheGhostAndTheNewFinger) {
    // Strong for 8 frames, weak (an unowned block: a ghost) for `gap` frames, strong again for 8
    // (a new finger), then lifted. The ghost's filtered path must reach 10a = 100: the ghost's
    // landing lock (30 px) and alpha ramp hold a short ghost still, so it is exempt.
    struct Case {
        int step, gap;
        int counted;
    } cases[] = {{150, 1, 0}, {150, 5, 0}, {150, 6, 1}, {300, 4, 0}, {300, 5, 1}, {300, 9, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " gap " << c.gap);
        disconnect_detector_reset();
        disconnect_detect_init(&param);
        dumps = 0;
        frame({});
        int x = stroke(2000, c.step, 8, 800);
        x = stroke(x, c.step, c.gap, 150);
        EXPECT_EQ(ctx->finger_slots[0].state, SLOT_UP);
        // One ghost track followed the weak block all along.
        const disconnect_detector* d = disconnect_detector_state();
        EXPECT_EQ(d->ghosts[0].active, 1);
        EXPECT_EQ(d->ghosts[0].frames, c.gap);
        EXPECT_EQ(ghost_lookup(d->ghosts, 0), 0);
        EXPECT_EQ(ctx->blocks[0].phase_records[0].kind, 1);  // the lifted finger's record
        EXPECT_EQ(ctx->blocks[0].phase_records[0].id, 0);
        stroke(x, c.step, 8, 800);
        EXPECT_EQ(ctx->finger_slots[0].state, SLOT_MOVE);  // a new finger in slot 0
        EXPECT_EQ(ctx->blocks[0].phase_count, 2 * c.counted);
        EXPECT_EQ(disconnect_get_total_cnt(), 0);  // counted when that finger lifts
        frame({});
        EXPECT_EQ(disconnect_detector_state()->counters.phase9, c.counted);
        EXPECT_EQ(dumps, c.counted);
    }
}

TEST_F(PhaseCheckTest, GhostExemption) {
    disconnect_detect_init(&param);  // a = 10: ghost path 100, zone limits 1600, step 50
    struct Case {
        int path, shift_x, frames, peak_avg;
        uint8_t in_zone;
        int unowned, water, fingers;
        int exempt;
    } cases[] = {
            {99, 0, 3, 800, 0, 1, 0, 1, 1},       // path below 10a
            {100, 0, 3, 800, 0, 1, 0, 1, 0},      // long enough
            {1500, 1700, 3, 800, 1, 1, 0, 1, 1},  // in a zone: path below 160a
            {1700, 1500, 3, 800, 1, 1, 0, 1, 1},  // in a zone: shifts below 160a
            {1700, 1700, 3, 800, 1, 1, 0, 1, 0},
            {300, 0, 3, 800, 0, 9, 0, 1, 0},      // crowded, strong, step 100
            {120, 0, 3, 800, 0, 9, 0, 1, 1},      // crowded, step 40, small shift
            {300, 0, 3, 200, 0, 1, 1, 1, 1},      // water, weak peaks
            {300, 0, 3, 800, 0, 1, 0, 7, 0},      // many fingers, strong, moving
    };
    for (const Case& c : cases) {
        ghost_track g{};
        g.path = c.path;
        g.shift_x = c.shift_x;
        g.frames = c.frames;
        g.peak_sum = static_cast<int64_t>(c.peak_avg) * c.frames;
        g.in_zone = c.in_zone;
        param.water_mode = c.water;
        ctx->finger_num = c.fingers;
        EXPECT_EQ(ghost_exempt(ctx, &g, c.unowned), c.exempt) << c.path << " " << c.shift_x;
    }
}

// The point-level detectors on hand-made reports and traces (a = 10).
class PointDetectTest : public algtest::AlgTest {
  protected:
    void SetUp() override {
        AlgTest::SetUp();
        disconnect_detector_reset();
        param.touch_up_threshold_cur = 220;
        disconnect_detect_init(&param);
        ctx->base_refresh.refresh_request = 0;
    }
    void TearDown() override {
        disconnect_detector_reset();
    }
    // The report of slot s: an event with this status.
    void event(int s, int status) {
        report.points[s].need_report = 1;
        report.points[s].touch_status = status;
    }
    void quiet() {
        for (report_point& p : report.points) p.need_report = 0;
    }
    static track_point at(int x, int y, int64_t t, float speed, float move_sum) {
        track_point p{};
        p.x = x;
        p.y = y;
        p.time = t;
        p.speed = speed;
        p.move_sum = move_sum;
        return p;
    }
    point_report report{};
};

TEST_F(PointDetectTest, BaseRefreshCountsWhileFingersAreReported) {
    struct Case {
        int point_num, last_point_num, blocks, diff_max;
        uint8_t refresh, game;
        int phase7, phase17;
    } cases[] = {
            {1, 1, 1, 500, 1, 0, 1, 0},  {1, 1, 1, 500, 1, 1, 0, 1},
            {0, 1, 1, 500, 1, 0, 0, 0},  {1, 0, 1, 500, 1, 0, 0, 0},
            {1, 1, 0, 500, 1, 0, 0, 0},  {1, 1, 1, 220, 1, 0, 0, 0},
            {1, 1, 1, 500, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        disconnect_detector_reset();
        report.point_num = c.point_num;
        report.last_point_num = c.last_point_num;
        ctx->block_num = c.blocks;
        ctx->summary.diff_max = c.diff_max;
        ctx->base_refresh.refresh_request = c.refresh;  // the baseline stage's decision
        param.game_mode = c.game;
        finger_delta_disconnect_detect(ctx, &report);
        const disconnect_counters& n = disconnect_detector_state()->counters;
        EXPECT_EQ(n.phase7, c.phase7) << c.point_num << c.last_point_num << c.blocks << c.diff_max;
        EXPECT_EQ(n.phase17, c.phase17);
        EXPECT_EQ(n.total, c.phase7 + c.phase17);
    }
    EXPECT_EQ(logs.count_containing("finger_delta_disconnect_detect:disconnection phase 7 is "
                                    "detected: frame_cnt: 0, total_cnt: 1, reason is base refresh!"),
              1);
}

TEST_F(PointDetectTest, AOnePointFingerVanishingAfterItsLinkIsCounted) {
    disconnect_detector& d = *disconnect_detector_state();
    // The old finger's speed V = 100 (threshold 2000); the new one was seen 20 ms after it,
    // D away: w = D / 20 must fit V within a factor 1.8 and D must exceed the threshold.
    struct Case {
        int D;
        int counted;
    } cases[] = {
            {2000, 0},  // not above the threshold
            {2100, 1},
            {3500, 1},  // w = 175
            {3700, 0},  // w = 185: too fast for V
            {9000, 0},  // farther than 0.6 of the panel width (8640)
    };
    for (const Case& c : cases) {
        disconnect_detector_reset();
        disconnect_detect_init(&param);
        d.traces_armed = 1;
        point_trace& G = d.gone_traces[3];  // the old finger, linked to slot 0
        G.saved_count = 6;
        G.link_flags = 2;
        G.link_slot = 0;
        G.trace_points[0] = at(1000, 5000, 1000000, 100, 900);
        G.trace_points[1] = at(0, 0, 0, 100, 0);
        G.trace_points[2] = at(0, 0, 0, 100, 0);
        point_trace& L = d.live_traces[0];
        L.trace_count = 1;
        L.trace_points[0] = at(1000 + c.D, 5000, 1020000, 0, 300);
        d.gone_traces[0].last_status = 2;
        event(0, 0);  // slot 0 lifts after one point
        finger_point_disconnect_detect(ctx, &report);
        EXPECT_EQ(d.counters.phase3, c.counted) << c.D;
        EXPECT_EQ(d.slot_reported[0], c.counted) << c.D;
        EXPECT_EQ(+param.disconnect_dump_request, c.counted) << c.D;
        param.disconnect_dump_request = 0;
        EXPECT_EQ(d.gone_traces[0].saved_count, 1);  // the one-point trace is kept as gone
        quiet();
    }
}

TEST_F(PointDetectTest, AGoneTraceIsResetInTheSeventhFrameWithoutAFinger) {
    disconnect_detector& d = *disconnect_detector_state();
    d.traces_armed = 1;
    point_trace& G = d.gone_traces[2];
    G.trace_count = 9;
    G.last_status = 2;
    G.trace_points[0] = at(100, 100, 5, 10, 10);
    event(2, 0);
    finger_point_disconnect_detect(ctx, &report);  // the finger lifts: frame 1 without it
    quiet();
    EXPECT_EQ(G.saved_count, 9);
    for (int frame = 2; frame <= 6; ++frame) {
        finger_point_disconnect_detect(ctx, &report);
        EXPECT_EQ(G.saved_count, 9) << frame;
    }
    finger_point_disconnect_detect(ctx, &report);
    EXPECT_EQ(G.saved_count, 0);
    EXPECT_EQ(G.trace_points[0].x, 0);
    EXPECT_EQ(G.link_slot, ALG_FINGER_SLOTS);
}

TEST_F(PointDetectTest, ANewFingerLinksToAGoneTraceNearby) {
    disconnect_detector& d = *disconnect_detector_state();
    // The gone finger of slot 2 was last seen at (1000, 5000) at time 1 s with speed 100; a new
    // finger shows up in slot 5, D away along x, dt later. A trace of one or two points links
    // whenever it is not far, needing no speed; a longer one only when w = D / dt fits its
    // speed within a factor 1.8.
    struct Case {
        int saved, D;
        int64_t dt;
        bool linked;
    } cases[] = {
            {1, 2000, 20000, true},  {2, 2000, 20000, true},
            {1, 2000, 0, true},  // replayed frames with equal stamps
            {2, 2000, -5000, true},   {2, 9000, 0, false},  // farther than 0.6 of the width
            {4, 2000, 20000, true},   {4, 4000, 20000, false},  // w = 200: too fast
            {4, 2000, 0, false},  // no time: no speed to compare
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.saved << " " << c.D << " " << c.dt);
        disconnect_detector_reset();
        disconnect_detect_init(&param);
        d.traces_armed = 1;
        point_trace& G = d.gone_traces[2];
        G.saved_count = c.saved;
        G.gone_frames = 1;
        for (track_point& p : G.trace_points) p = at(1000, 5000, 1000000, 100, 900);
        point_history& O = ctx->output_slots[5].history;
        finger_history_clear(&O);
        const track_point E = at(1000 + c.D, 5000, 1000000 + c.dt, 0, 0);
        finger_history_push(&O, &E);
        event(5, 1);
        finger_point_disconnect_detect(ctx, &report);
        EXPECT_EQ(G.link_slot, c.linked ? 5 : ALG_FINGER_SLOTS);
        EXPECT_EQ(G.link_self, c.linked ? 2 : ALG_FINGER_SLOTS);
        EXPECT_EQ((G.link_flags & 2) != 0, c.linked);
        quiet();
    }
}

}  // namespace
