// Fingers from the synthetic panel through the whole pipeline: peaks, domains, blocks and their
// super-resolution coordinates, including the edge zones and noise below the thresholds.
#include "detect_fixture.h"

#include <cmath>

namespace algtest {
namespace {

TEST_F(DetectTest, OneFingerOnANode) {
    run({finger(600, 1400)});  // node rx 7, tx 17
    ASSERT_EQ(ctx->summary.mc_peak_num, 1);
    EXPECT_EQ(ctx->peak_list[0].rx, 7);
    EXPECT_EQ(ctx->peak_list[0].tx, 17);
    EXPECT_EQ(ctx->domain_num, 1);
    ASSERT_EQ(ctx->block_num, 1);
    const block_record& b = block(0);
    EXPECT_EQ(b.block_no, 1);
    EXPECT_EQ(b.peak_rx, 7);
    EXPECT_EQ(b.peak_tx, 17);
    EXPECT_NEAR(b.px, 6000, 10);
    EXPECT_NEAR(b.py, 14000, 10);
    EXPECT_EQ(b.center_rx, 7);
    EXPECT_EQ(b.center_tx, 17);
    EXPECT_GT(b.pos_count, 4);
    EXPECT_EQ(ctx->block_map[7 * 40 + 17], 101);  // the peak node
    EXPECT_EQ(ctx->domain_label_map[7 * 40 + 17], 1);
    // A round contact: no direction, equal axes.
    EXPECT_EQ(b.angle, 0);
    EXPECT_GT(b.major, 0);
    EXPECT_EQ(b.major, b.minor);
}

TEST_F(DetectTest, FingerBetweenNodesLandsBetweenThem) {
    struct Case {
        float x, y;
    } cases[] = {{640, 1400}, {600, 1440}, {640, 1440}, {620, 1410}};
    for (const Case& c : cases) {
        run({finger(c.x, c.y)});
        ASSERT_EQ(ctx->block_num, 1) << c.x << "," << c.y;
        EXPECT_NEAR(block(0).px, c.x * 10, 200) << c.x;
        EXPECT_NEAR(block(0).py, c.y * 10, 200) << c.y;
    }
}

TEST_F(DetectTest, FingerMovingAlongALineGivesMonotonicCoordinates) {
    int last = -1;
    for (float y = 1000; y <= 1800; y += 20) {
        run({finger(700, y)});
        ASSERT_EQ(ctx->block_num, 1) << y;
        EXPECT_GT(block(0).py, last) << y;
        EXPECT_NEAR(block(0).py, y * 10, 250) << y;
        last = block(0).py;
    }
}

TEST_F(DetectTest, TwoFarFingersGiveTwoDomainsAndTwoBlocks) {
    run({finger(280, 600), finger(1160, 2600, 500)});
    EXPECT_EQ(ctx->summary.mc_peak_num, 2);
    EXPECT_EQ(ctx->domain_num, 2);
    ASSERT_EQ(ctx->block_num, 2);
    // Blocks are numbered in peak order: the stronger first.
    EXPECT_NEAR(block(0).px, 2800, 200);
    EXPECT_NEAR(block(0).py, 6000, 200);
    EXPECT_NEAR(block(1).px, 11600, 200);
    EXPECT_NEAR(block(1).py, 26000, 200);
    EXPECT_NE(ctx->domain_label_map[3 * 40 + 7], ctx->domain_label_map[14 * 40 + 32]);
}

TEST_F(DetectTest, TouchingFingersShareADomainButKeepTheirBlocks) {
    // Two rows of five fingers three nodes apart: their skirts join each row into one domain, the
    // valleys between the peaks keep the blocks apart.
    std::vector<touchsim::Touch> touches;
    for (int i = 0; i < 10; ++i)
        touches.push_back(finger(200 + 240 * (i % 5), 600 + 1600 * (i / 5)));
    run(touches);
    EXPECT_EQ(ctx->summary.mc_peak_num, 10);
    ASSERT_EQ(ctx->domain_num, 2);
    EXPECT_EQ(ctx->domains[0].peak_num, 5);
    EXPECT_EQ(ctx->domains[1].peak_num, 5);
    ASSERT_EQ(ctx->block_num, 10);
    for (int i = 0; i < 10; ++i) {
        bool found = false;
        for (int k = 0; k < 10; ++k)
            if (std::abs(block(k).px - (200 + 240 * (i % 5)) * 10) < 200 &&
                std::abs(block(k).py - (600 + 1600 * (i / 5)) * 10) < 200)
                found = true;
        EXPECT_TRUE(found) << "finger " << i;
    }
}

TEST_F(DetectTest, TwoFingersCloseTogetherMergeWithoutAValley) {
    // Two nodes apart with a shallow valley: one block; three nodes apart the valley keeps two.
    run({finger(600, 1400), finger(600, 1560)});
    EXPECT_EQ(ctx->domain_num, 1);
    EXPECT_EQ(ctx->block_num, 1);
    run({finger(600, 1400), finger(600, 1640)});
    EXPECT_EQ(ctx->domain_num, 1);
    EXPECT_EQ(ctx->block_num, 2);
}

TEST_F(DetectTest, FingersOnEdgesAndCornersAreStretched) {
    struct Case {
        const char* name;
        float x, y;
    } cases[] = {
            {"left", 40, 1600},        {"right", 1400, 1600},        {"top", 720, 40},
            {"bottom", 720, 3160},     {"top-left", 40, 40},         {"top-right", 1400, 40},
            {"bottom-left", 40, 3160}, {"bottom-right", 1400, 3160},
    };
    for (const Case& c : cases) {
        run({finger(c.x, c.y)});
        ASSERT_EQ(ctx->block_num, 1) << c.name;
        const block_record& b = block(0);
        // Before the stretch the position is the weighted one, near the finger.
        const int px = static_cast<int>(b.fx + 0.5f), py = static_cast<int>(b.fy + 0.5f);
        EXPECT_NEAR(px, c.x * 10, 300) << c.name;
        EXPECT_NEAR(py, c.y * 10, 300) << c.name;
        EXPECT_EQ(b.px, stretch_x(px, 14400)) << c.name;
        EXPECT_EQ(b.py, stretch_y(py, 32000)) << c.name;
        if (c.x < 100) {
            EXPECT_LT(b.px, px) << c.name;
        }
        if (c.x > 1300) {
            EXPECT_GT(b.px, px) << c.name;
        }
        if (c.y < 100) {
            EXPECT_LT(b.py, py) << c.name;
        }
        if (c.y > 3100) {
            EXPECT_GT(b.py, py) << c.name;
        }
        EXPECT_GE(b.px, 0);
        EXPECT_LT(b.px, 14400);
        EXPECT_GE(b.py, 0);
        EXPECT_LT(b.py, 32000);
    }
}

TEST_F(DetectTest, NoiseBelowTheThresholdsGivesNothing) {
    touchsim::PanelOptions noisy;
    noisy.noise_sigma = 15;
    stream = touchsim::FrameStream(touchsim::StreamOptions{touchsim::FrameLayout::C, 120, 1000000},
                                   {}, noisy);
    ctx->base_ready = 0;
    for (int i = 0; i < 20; ++i) {
        run();
        EXPECT_EQ(ctx->summary.mc_peak_num, 0) << i;
        EXPECT_EQ(ctx->block_num, 0) << i;
    }
    // A weak contact below the peak threshold neither.
    run({finger(700, 1600, 180)});
    EXPECT_EQ(ctx->summary.mc_peak_num, 0);
    EXPECT_GT(ctx->summary.diff_max, 100);
    // A finger in the same noise is found.
    run({finger(700, 1600)});
    EXPECT_EQ(ctx->block_num, 1);
}

TEST_F(DetectTest, CompletionLinesOfTheDetectionStages) {
    param.alg_debug_level = 2;
    logs.clear();
    run({finger(600, 1400)});
    for (const char* stage :
         {"search_mc_peak_point", "filter_peak_by_touchthd", "search_connected_domain",
          "match_peak_with_domain", "search_block_from_peak", "findout_peak",
          "caculate_coordinates", "mapping_axis", "backup_last_info"})
        EXPECT_GE(logs.count_containing(std::string(stage) + ":" + stage + " OK"), 1) << stage;
}

TEST_F(DetectTest, PreviousFrameCopies) {
    run({finger(600, 1400)});
    const int32_t max = ctx->summary.diff_max2;
    run();
    EXPECT_EQ(ctx->last_diff_max, ctx->summary.diff_max2);
    EXPECT_EQ(ctx->last_peak_num, 0);
    EXPECT_EQ(ctx->last_block_num, 0);
    run({finger(600, 1400)});
    EXPECT_EQ(ctx->last_peak_num, 1);
    EXPECT_EQ(ctx->last_block_num, 1);
    EXPECT_EQ(ctx->last_domain_num, 1);
    EXPECT_EQ(ctx->last_diff_max, max);
    EXPECT_EQ(ctx->last_peak_list[0].tx, 17);
    EXPECT_EQ(ctx->last_domains[0].peak_num, 1);
    EXPECT_EQ(ctx->last_block_map[7 * 40 + 17], 101);
    EXPECT_EQ(std::memcmp(ctx->last_smooth_map, ctx->smooth_map, sizeof ctx->smooth_map), 0);
}

// Suspend releases every finger: after the resume nothing is lifted a second time, whether the
// panel sent frames while suspended or not.
TEST_F(DetectTest, NoSecondLiftAfterSuspendAndResume) {
    for (bool frames_while_suspended : {false, true}) {
        SCOPED_TRACE(frames_while_suspended);
        for (int i = 0; i < 3; ++i) run({finger(600, 1400)});
        ASSERT_NE(ctx->finger_mask, 0u);
        ASSERT_EQ(alg_point_report()->points[0].touch_status, 2);
        alg_pass_suspend_state(1);
        if (frames_while_suspended) run();
        alg_pass_suspend_state(2);
        for (int i = 0; i < 3; ++i) {
            const point_report* r = run();
            EXPECT_EQ(r->point_num, 0) << i;
            for (const report_point& rp : r->points) EXPECT_EQ(rp.need_report, 0) << i;
        }
        for (const finger_slot& f : ctx->finger_slots) EXPECT_EQ(f.state, SLOT_UP);
    }
}

// The frames-since-resume count stops at its largest value instead of wrapping.
TEST_F(DetectTest, FramesSinceResumeSaturates) {
    param.framecnt_after_resume = INT32_MAX - 1;
    run();
    EXPECT_EQ(param.framecnt_after_resume, INT32_MAX);
    run();
    EXPECT_EQ(param.framecnt_after_resume, INT32_MAX);
}

}  // namespace
}  // namespace algtest
