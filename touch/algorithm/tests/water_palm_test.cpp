// Palm detection, the environment check, the negative self-line suppression, the water state
// machine and the water rules, each on hand-made maps and tables.
#include "alg_tracking.h"
#include "detect_fixture.h"
#include "water_detail.h"

#include <cstring>

namespace algtest {
namespace {

class WaterPalmTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        sample_water_values(param);
        alg_detect_statics_reset();
        param.water_mode = 0;
        clear();
    }
    void clear() {
        std::memset(ctx->diff_map, 0, sizeof ctx->diff_map);
        std::memset(ctx->smooth_map, 0, sizeof ctx->smooth_map);
        std::memset(ctx->raw_diff_map, 0, sizeof ctx->raw_diff_map);
        std::memset(ctx->sc_diff, 0, sizeof ctx->sc_diff);
        std::memset(ctx->block_map, 0, 720 * sizeof(int32_t));
        std::memset(static_cast<void*>(ctx->blocks), 0, sizeof ctx->blocks);
        ctx->summary = alg_frame_summary{};
        ctx->domain_num = 0;
        ctx->block_num = 0;
        ctx->diff_smoothed = 0;
        ctx->sc_valid = 0;
    }
    void set(int tx, int rx, int32_t v) {
        ctx->diff_map[rx * 40 + tx] = ctx->smooth_map[rx * 40 + tx] = v;
    }
    void one_peak(int tx, int rx, int32_t v) {
        set(tx, rx, v);
        ctx->peak_list[0] = mc_peak_point{};
        ctx->peak_list[0].tx = tx;
        ctx->peak_list[0].rx = rx;
        ctx->peak_list[0].value = v;
        ctx->peak_list[0].keep = 1;
        ctx->summary.mc_peak_num = 1;
        ctx->summary.diff_max = v;
    }
    // The water decision on the map as it stands, with the frame's peaks searched first.
    void decide() {
        search_mc_peak_point(0);
        water_sts_check(ctx);
    }
    // Water mode from a running model check: six frames on a map without spots.
    void force_water() {
        param.water_check_state = 1;
        for (int i = 0; i < 6; ++i) {
            clear();
            decide();
        }
        param.water_check_state = 0;
    }
    int32_t& sc_rx(int r) { return ctx->sc_diff[r]; }
    int32_t& sc_tx(int t) { return ctx->sc_diff[18 + t]; }
};

// --- Environment check and suppression ---

TEST_F(WaterPalmTest, TouchPresentIsStrictlyAboveThePeakThreshold) {
    for (auto [max, present] : {std::pair{219, 0}, {220, 0}, {221, 1}}) {
        ctx->summary.diff_max = max;
        touch_environment_check();
        EXPECT_EQ(ctx->env.touch_present, present) << max;
    }
}

TEST_F(WaterPalmTest, NegativeSelfLinesClearTheirNodesInWaterMode) {
    struct Case {
        int32_t rx, tx;
        bool cleared;
    } cases[] = {{-20, 5, false}, {-21, 5, true}, {-1, -1, true}, {3, -20, false},
                 {3, -21, true},  {0, -1, false}, {-5, 40, false}};
    for (const Case& c : cases) {
        clear();
        ctx->sc_valid = 1;
        param.water_mode = 1;
        sc_rx(4) = c.rx;
        sc_tx(7) = c.tx;
        ctx->diff_map[4 * 40 + 7] = 300;
        ctx->diff_map[5 * 40 + 8] = 300;  // lines at 0: stays
        neg_sc_suppress();
        EXPECT_EQ(ctx->diff_map[4 * 40 + 7], c.cleared ? 0 : 300) << c.rx << ' ' << c.tx;
        EXPECT_EQ(ctx->diff_map[5 * 40 + 8], 300);
    }
    // Outside water mode, in glove mode or without self data nothing changes.
    for (int variant = 0; variant < 3; ++variant) {
        clear();
        ctx->sc_valid = variant == 2 ? 0 : 1;
        param.water_mode = variant == 0 ? 0 : 1;
        param.glove_state = variant == 1 ? 1 : 0;
        sc_rx(4) = -50;
        ctx->diff_map[4 * 40 + 7] = 300;
        neg_sc_suppress();
        EXPECT_EQ(ctx->diff_map[4 * 40 + 7], 300) << variant;
    }
    param.glove_state = 0;
}

// --- Palm detection ---

// A region of `columns` x `rows` nodes of 600 around a peak of value v at (tx, rx).
TEST_F(WaterPalmTest, PeakTestNeedsFiveColumnsAndEnoughNodes) {
    struct Case {
        int32_t v;
        int columns, rows;
        bool trim;  // one node of the far corner below the band
        bool palm;
    } cases[] = {
            {700, 31, 2, false, true},                               // 62 nodes at M = 700
            {700, 31, 2, true, false},                               // 61
            {701, 26, 2, false, true},                               // 52 at M = 701
            {701, 26, 2, true, false},                               // 51
            {900, 4, 18, false, false},                              // 72 nodes on four columns
            {900, 5, 18, false, true},  {499, 31, 4, false, false},  // peak below palm_peak_thd_min
    };
    for (const Case& c : cases) {
        clear();
        alg_detect_statics_reset();
        ctx->palm = alg_palm_state{};
        for (int r = 0; r < c.rows; ++r)
            for (int t = 0; t < c.columns; ++t) set(t, r, 600 < c.v ? 600 : c.v);
        if (c.trim) set(c.columns - 1, c.rows - 1, 100);
        one_peak(0, 0, c.v);
        palm_process(1);
        EXPECT_EQ(+param.palm_detected, c.palm ? 1 : 0) << c.v << ' ' << c.columns;
        EXPECT_EQ(ctx->summary.mc_peak_num, c.palm ? 0 : 1);
    }
}

TEST_F(WaterPalmTest, AreaAndDomainTests) {
    struct Case {
        int32_t M;
        int32_t pos_area, neg_area;
        int32_t nodes;  // of the one domain (0: none)
        int width, height;
        bool palm;
    } cases[] = {
            {800, 216, 0, 0, 0, 0, false},  // 0.3 of 720 nodes: not above
            {800, 200, 17, 0, 0, 0, true},
            {800, 111, 31, 0, 0, 0, true},  // level-one areas
            {800, 110, 31, 0, 0, 0, false},
            {800, 0, 0, 111, 12, 12, true},
            {800, 0, 0, 110, 12, 12, false},
            {749, 0, 0, 100, 9, 9, true},
            {750, 0, 0, 100, 9, 9, false},
            {749, 0, 0, 100, 8, 9, false},  // box 8 wide: 7 as a difference
            {749, 0, 0, 95, 9, 9, false},
    };
    for (const Case& c : cases) {
        clear();
        ctx->palm = alg_palm_state{};
        one_peak(20, 9, 300);  // below palm_peak_thd_min: no peak test
        ctx->summary.diff_max = c.M;
        ctx->summary.pos_area_num = c.pos_area;
        ctx->summary.neg_area_num = c.neg_area;
        if (c.nodes > 0) {
            ctx->domains[0] = connected_domain{};
            ctx->domains[0].joined_count = c.nodes - 1;
            ctx->domains[0].left = 2;
            ctx->domains[0].right = 2 + c.width - 1;
            ctx->domains[0].top = 1;
            ctx->domains[0].bottom = 1 + c.height - 1;
            ctx->domain_num = 1;
        }
        palm_process(1);
        EXPECT_EQ(+param.palm_detected, c.palm ? 1 : 0)
                << c.M << ' ' << c.pos_area << ' ' << c.nodes;
        EXPECT_EQ(ctx->domain_num, c.palm || c.nodes == 0 ? 0 : 1);
    }
}

TEST_F(WaterPalmTest, HoldRunsDownTwiceAsFastOnAQuietMap) {
    one_peak(20, 9, 300);
    ctx->summary.pos_area_num = 300;
    palm_process(1);
    ASSERT_EQ(ctx->palm.palm_hold, 20);
    // Later frames without peaks on a quiet map.
    ctx->summary = alg_frame_summary{};
    ctx->summary.diff_max = 150;
    std::vector<int32_t> holds;
    for (int i = 0; i < 6; ++i) {
        palm_process(0);
        holds.push_back(ctx->palm.palm_hold);
        EXPECT_EQ(ctx->palm.palm_active, 1);
    }
    EXPECT_EQ(holds, (std::vector<int32_t>{9, 4, 3, 2, 1, 0}));
    palm_process(0);
    EXPECT_EQ(ctx->palm.palm_active, 0);

    // A frame with peaks while the hold runs loses them, though no test holds.
    ctx->palm.palm_active = 1;
    ctx->palm.palm_hold = 5;
    one_peak(20, 9, 300);
    palm_process(1);
    EXPECT_EQ(ctx->summary.mc_peak_num, 0);
    EXPECT_EQ(ctx->palm.palm_hold, 4);
    EXPECT_EQ(+param.palm_detected, 1);
}

TEST_F(WaterPalmTest, WaterModeAndPocket) {
    // Water mode: no detection, the hold untouched.
    param.water_mode = 1;
    ctx->palm.palm_active = 1;
    ctx->palm.palm_hold = 7;
    param.palm_detected = 1;
    one_peak(20, 9, 300);
    ctx->summary.pos_area_num = 300;
    palm_process(1);
    EXPECT_EQ(+param.palm_detected, 0);
    EXPECT_EQ(ctx->palm.palm_hold, 7);
    EXPECT_EQ(ctx->palm.palm_active, 1);
    EXPECT_EQ(ctx->summary.mc_peak_num, 1);
    param.water_mode = 0;

    // Pocket value follows the palm only while pocket mode is on.
    for (int32_t pocket : {0, 1}) {
        for (bool palm : {true, false}) {
            clear();
            ctx->palm = alg_palm_state{};
            param.pocket_mode_enable = pocket;
            param.pocket_value = 7;
            one_peak(20, 9, 300);
            ctx->summary.pos_area_num = palm ? 300 : 0;
            palm_process(1);
            EXPECT_EQ(+param.pocket_value, pocket ? (palm ? 1 : 0) : 7) << pocket << palm;
        }
    }
    param.pocket_mode_enable = 0;
}

TEST_F(WaterPalmTest, PalmCompletionLineOnlyWithoutAPalm) {
    param.alg_debug_level = 2;
    one_peak(20, 9, 300);
    logs.clear();
    palm_process(1);
    EXPECT_TRUE(logs.contains("palm_process:palm_process OK"));
    logs.clear();
    ctx->summary.pos_area_num = 300;
    palm_process(1);
    EXPECT_FALSE(logs.contains("palm_process OK"));
    param.alg_debug_level = 0;
}

// --- Water state machine ---

// Two isolated positive spots that are peaks and one isolated negative spot: six frames when
// these are all the peaks, three when another spot below the peak threshold shows up.
TEST_F(WaterPalmTest, EntryAfterSixOrThreeFrames) {
    for (bool weak_spot : {false, true}) {
        alg_detect_statics_reset();
        param.water_mode = 0;
        const int need = weak_spot ? 3 : 6;
        for (int frame = 1; frame <= need; ++frame) {
            clear();
            set(5, 5, 400);
            set(20, 10, 400);
            set(30, 5, -400);
            if (weak_spot) set(12, 14, 150);  // a spot but no peak
            decide();
            EXPECT_EQ(+param.water_mode, frame == need ? 1 : 0) << need << ' ' << frame;
            EXPECT_EQ(+param.water_flag, frame == need ? 1 : 0);
        }
        EXPECT_EQ(water_score_get(), 300);
        EXPECT_EQ(+param.water_sc_check_mode, 2);
        EXPECT_EQ(+param.water_move_level, 1);
    }
}

TEST_F(WaterPalmTest, ScoreDecaysByHowQuietTheMapIs) {
    struct Case {
        int32_t negative;  // one node of this value, the rest 0
        int frames;
    } cases[] = {{0, 60}, {-500, 6}};
    for (const Case& c : cases) {
        alg_detect_statics_reset();
        force_water();
        ASSERT_EQ(water_score_get(), 300);
        int left = 0;
        for (int i = 1; i <= 100 && left == 0; ++i) {
            clear();
            if (c.negative != 0) set(10, 9, c.negative);
            decide();
            if (param.water_mode == 0) left = i;
        }
        EXPECT_EQ(left, c.frames) << c.negative;
        EXPECT_TRUE(logs.contains("water_sts_check:exit water mode"));
    }
}

TEST_F(WaterPalmTest, DropRuleOnlyForVendorElevenAfterTwelveFrames) {
    for (int32_t vendor : {11, 5}) {
        alg_detect_statics_reset();
        param.water_mode = 0;
        param.project_infor.project_vendor_id = vendor;
        int entered = 0;
        for (int i = 1; i <= 20 && entered == 0; ++i) {
            clear();
            ctx->sc_valid = 1;
            set(10, 8, 400);   // one standing-alone peak on weak lines
            set(25, 8, -300);  // a negative peak
            decide();
            if (param.water_mode) entered = i;
        }
        EXPECT_EQ(entered, vendor == 11 ? 12 : 0) << vendor;
    }
    param.project_infor.project_vendor_id = 0;
}

TEST_F(WaterPalmTest, NoiseGateEndsWaterModeAndItsLevels) {
    force_water();
    ASSERT_EQ(+param.water_mode, 1);
    logs.clear();
    ctx->frame_info.noise_M = 2;
    decide();
    EXPECT_EQ(+param.water_mode, 0);
    EXPECT_EQ(water_score_get(), 0);
    EXPECT_EQ(+param.water_sc_check_mode, 0);
    EXPECT_EQ(+param.water_move_level, 0);
    EXPECT_FALSE(logs.contains("exit water mode"));
    ctx->frame_info.noise_M = 0;
    decide();
    EXPECT_TRUE(logs.contains("exit water mode"));
}

TEST_F(WaterPalmTest, ReplayKeepsTheRecordedWaterModeUnlessTheRulesForcedIt) {
    param.replay_mode = 1;
    for (uint8_t rule : {0, 1}) {
        param.water_mode = 1;
        param.water_rule_flag = rule;
        decide();
        EXPECT_EQ(water_score_get(), 0);
        EXPECT_EQ(+param.water_mode, rule ? 0 : 1) << +rule;
    }
    param.replay_mode = 0;
    param.water_rule_flag = 0;
}

TEST_F(WaterPalmTest, DisabledAndThresholdChoice) {
    // Threshold 0: nothing runs, water mode keeps its value.
    param.water_check.water_check_thd = 0;
    param.water_mode = 1;
    decide();
    EXPECT_EQ(+param.water_mode, 1);
    param.water_check.water_check_thd = 100;

    // In water mode the floating-ground and film values follow the map's maximum.
    param.water_check_state = 1;
    for (int i = 0; i < 6; ++i) {
        clear();
        set(10, 9, 600);
        decide();
    }
    EXPECT_EQ(+param.water_lgm_state, 1);
    EXPECT_EQ(+param.water_film_state, 1);
    EXPECT_EQ(+param.water_check.water_peak_thd, 280 - 70);
    EXPECT_EQ(+param.water_check.water_sc_dynamic_thd_ratio, 14);
    clear();
    set(10, 9, 900);
    decide();
    EXPECT_EQ(+param.water_lgm_state, 0);
    EXPECT_EQ(+param.water_check.water_peak_thd, 350);
    EXPECT_EQ(+param.water_check.finger_touch_thd, 700);
    // Weak peaks lose their keep flag in water mode.
    clear();
    set(10, 9, 900);
    set(30, 9, 300);
    decide();
    ASSERT_EQ(ctx->summary.mc_peak_num, 2);
    EXPECT_EQ(ctx->peak_list[0].keep + ctx->peak_list[1].keep, 1);

    // With lower >= upper the thresholds stay.
    param.water_check.water_lgm_lower_thd = 800;
    clear();
    set(10, 9, 300);
    decide();
    EXPECT_EQ(+param.water_check.water_peak_thd, 350);
    param.water_check_state = 0;
}

// --- Water rules ---

class WaterRulesTest : public WaterPalmTest {
  protected:
    // A block of `nodes` nodes in a box from (left, top), peak v at (ptx, prx), drawn on the maps.
    void add_block(int left, int top, int right, int bottom, int ptx, int prx, int32_t v) {
        block_record& b = ctx->blocks[ctx->block_num];
        b = block_record{};
        b.block_no = ctx->block_num + 1;
        b.left = left;
        b.top = top;
        b.right = right;
        b.bottom = bottom;
        b.peak_tx = ptx;
        b.peak_rx = prx;
        b.peak_value = v;
        for (int r = top; r <= bottom; ++r)
            for (int t = left; t <= right; ++t) {
                set(t, r, t == ptx && r == prx ? v : v * 9 / 10);
                ctx->block_map[r * 40 + t] = t == ptx && r == prx ? b.block_no + 100 : b.block_no;
                ++b.pos_count;
                b.pos_sum += ctx->diff_map[r * 40 + t];
            }
        ++ctx->block_num;
        ctx->summary.diff_max = v > ctx->summary.diff_max ? v : ctx->summary.diff_max;
    }
};

TEST_F(WaterRulesTest, WeakSmallBlockDroppedInWaterModeEvenWithItsLinesUp) {
    struct Case {
        int32_t check_thd;
        int32_t water_mode;
        bool dropped;
    } cases[] = {{100, 1, true}, {100, 0, false}, {0, 1, false}};
    for (const Case& c : cases) {
        clear();
        alg_detect_statics_reset();
        param.water_check.water_check_thd = c.check_thd;
        param.water_mode = c.water_mode;
        param.water_sc_check_mode = 2;
        ctx->sc_valid = 1;
        for (int r = 0; r < 18; ++r) sc_rx(r) = 200;
        for (int t = 0; t < 40; ++t) sc_tx(t) = 200;
        add_block(10, 5, 12, 5, 11, 5, 380);   // 3 nodes in a row
        add_block(25, 8, 27, 10, 26, 9, 900);  // a finger
        water_block_rules(ctx);
        EXPECT_EQ(ctx->block_num, c.dropped ? 1 : 2) << c.check_thd << ' ' << c.water_mode;
        EXPECT_EQ(ctx->blocks[0].peak_value, c.dropped ? 900 : 380);
        if (c.check_thd != 0) {
            EXPECT_EQ(+param.water_drop_blocks, c.dropped ? 1 : 0);
        }
    }
    param.water_check.water_check_thd = 100;
}

// A block that splits into a strong part and a small isolated one: the rules force water mode
// for three frames, follow the small part as a drop and take it out, and flag the old block.
TEST_F(WaterRulesTest, SplitOffDropIsFollowedAndForcesWaterMode) {
    add_block(10, 5, 16, 11, 13, 8, 900);  // 49 nodes
    ctx->last_peak_num = 0;
    water_block_rules(ctx);
    ASSERT_EQ(ctx->block_num, 1);
    std::memcpy(ctx->last_block_map, ctx->block_map, 720 * sizeof(int32_t));
    ctx->last_block_num = 1;
    ctx->last_peak_num = 1;

    for (int frame = 0; frame < 4; ++frame) {
        clear();
        param.water_rule_flag = 0;
        param.water_mode = 0;
        add_block(10, 5, 14, 9, 12, 7, 900);     // the finger
        add_block(16, 11, 16, 11, 16, 11, 250);  // a drop left behind, inside the old block
        water_block_rules(ctx);
        const bool forced = frame < 3;
        EXPECT_EQ(+param.water_mode, forced ? 1 : 0) << frame;
        EXPECT_EQ(+param.water_rule_flag, forced ? 1 : 0) << frame;
        ASSERT_EQ(ctx->block_num, 1) << frame;  // the drop is followed and taken out
        EXPECT_EQ(ctx->blocks[0].peak_value, 900);
        EXPECT_EQ(+param.water_drop_blocks, 1);
        if (frame == 0) {
            track_point p{};
            p.block_no = 1;
            EXPECT_EQ(water_block_listed(&p), 1);  // the block it split from is flagged
        }
        // Keep the frame's blocks as the previous ones, as the end of the frame does.
        std::memcpy(ctx->last_block_map, ctx->block_map, 720 * sizeof(int32_t));
    }
}

TEST_F(WaterRulesTest, WideBlockNarrowsTheNextNine) {
    param.water_mode = 1;
    clear();
    add_block(5, 5, 11, 7, 8, 6, 900);  // 7 x 3
    water_block_rules(ctx);
    ASSERT_EQ(ctx->block_num, 1);
    EXPECT_EQ(+param.water_move_level, 2);
    for (int i = 1; i <= 10; ++i) {
        clear();
        param.water_move_level = 1;
        add_block(2, 2, 10, 10, 6, 6, 900);  // 9 x 9: not big itself
        water_block_rules(ctx);
        ASSERT_EQ(ctx->block_num, 1);
        const block_record& b = ctx->blocks[0];
        if (i <= 9) {
            EXPECT_EQ(b.left, 3) << i;
            EXPECT_EQ(b.right, 9);
            EXPECT_EQ(b.top, 3);
            EXPECT_EQ(b.bottom, 9);
            EXPECT_EQ(+param.water_move_level, 2);
        } else {
            EXPECT_EQ(b.left, 2) << i;
            EXPECT_EQ(b.right, 10);
            EXPECT_EQ(+param.water_move_level, 1);
        }
    }
}

TEST_F(WaterRulesTest, WeakNewFingerReleasedTwiceOrThriceThenKept) {
    for (int32_t rate : {120, 240}) {
        alg_detect_statics_reset();
        param.water_mode = 1;
        param.scan_rate = rate;
        ctx->last_peak_num = 1;
        finger_slot& f = ctx->finger_slots[0];
        std::vector<int> states;
        for (int frame = 0; frame < 5; ++frame) {
            f.state = SLOT_DOWN;  // the tracking finds it again as a new finger
            ctx->finger_mask |= 1;
            finger_history_clear(&f.history);
            track_point e{};
            e.peak_value = 600;  // above the weak-finger level, below the finger level
            e.left = e.right = 20;
            e.top = e.bottom = 9;
            finger_history_push(&f.history, &e);
            water_finger_check(ctx);
            states.push_back(f.state);
        }
        const int releases = rate > 180 ? 3 : 2;
        for (int frame = 0; frame < 5; ++frame)
            EXPECT_EQ(states[static_cast<size_t>(frame)], frame < releases ? SLOT_UP : SLOT_DOWN)
                    << rate << ' ' << frame;
        EXPECT_EQ(ctx->finger_mask & 1, 1u);
    }
}

TEST_F(WaterRulesTest, ListedBlocks) {
    track_point p{};
    EXPECT_EQ(water_block_listed(&p), 0);
    EXPECT_EQ(water_block_listed(nullptr), 0);
    p.block_no = 3;
    EXPECT_EQ(water_block_listed(&p), 0);
}

TEST_F(WaterRulesTest, BlockRemovalByNumberClosesTheTable) {
    add_block(2, 2, 4, 4, 3, 3, 500);
    add_block(10, 2, 12, 4, 11, 3, 600);
    add_block(20, 2, 22, 4, 21, 3, 700);
    EXPECT_TRUE(block_table_remove(ctx, 102));  // a peak-node number counts as its block
    ASSERT_EQ(ctx->block_num, 2);
    EXPECT_EQ(ctx->blocks[0].block_no, 1);
    EXPECT_EQ(ctx->blocks[1].block_no, 3);
    EXPECT_EQ(ctx->blocks[2].block_no, 0);
    EXPECT_FALSE(block_table_remove(ctx, 2));
    EXPECT_FALSE(block_table_remove(ctx, 0));
    EXPECT_FALSE(block_table_remove(ctx, 13));
    EXPECT_EQ(ctx->block_num, 2);
}

}  // namespace
}  // namespace algtest
