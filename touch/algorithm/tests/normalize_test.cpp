// Normalisation study checks on a normalised 18 x 40 panel: the flatness measure on hand-made
// maps, the baseline refresh after a scan, the K and B table checks and their request cadence,
// the quiet and stability counters and the scan requests.
#include "alg_fixture.h"
#include "alg_normalize.h"

#include <vector>

namespace {

TEST(ConsistMeasure, SecondDifferencesAboveTheirMargins) {
    // 4 columns, 2 rows: one e per row. Row 0 ends in a step of 100: e = 100, 40 above the edge
    // margin; row 1 is flat. Between the rows f = 100: 56 above the loose edge margin, doubled as
    // the first (and last) pair; nothing above the strict one.
    const int32_t map[8] = {0, 0, 0, 100, 5, 5, 5, 5};
    consist_info c{};
    consist_measure(map, 4, 2, &c, 0);
    EXPECT_EQ(c.tx_consist_sum, 40);
    EXPECT_EQ(c.tx_differ_max, 40);
    EXPECT_EQ(c.consist_sum, 112);
    EXPECT_EQ(c.differ_max, 56);
    consist_measure(map, 4, 2, &c, 1);
    EXPECT_EQ(c.consist_sum, 0);
    // Inner columns use the smaller margins: 6 columns, row 0 with a bump at column 4 gives
    // e = 0, 100, 100: the inner one 70 above its margin, the edge one 40.
    const int32_t wide[12] = {0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0};
    consist_measure(wide, 6, 2, &c, 0);
    EXPECT_EQ(c.tx_consist_sum, 70 + 40);
    EXPECT_EQ(c.tx_differ_max, 70);
    // f = 0, 100, 100: inner 78, edge 56; doubled.
    EXPECT_EQ(c.consist_sum, 2 * (78 + 56));
    EXPECT_EQ(c.differ_max, 78);
    // Too narrow or too short: nothing.
    consist_measure(map, 3, 2, &c, 0);
    EXPECT_EQ(c.tx_consist_sum + c.consist_sum, 0);
}

class NormalizeTest : public algtest::AlgTest {
  protected:
    static constexpr int kNodes = 720;
    void SetUp() override {
        AlgTest::SetUp();
        normalize_state_reset();
        param.hw_project_copy.hw.kb_raw_normalize = 1;
        param.hw_project_copy.hw.scan_freq_num = 2;
        k_list.assign(2 * kNodes, 1000);
        b_list.assign(2 * kNodes, 50);
        param.hw_project_copy.normalize_k_list = k_list.data();
        param.scan_rate = 120;
        raw.assign(kNodes, 10000);
        fd.normalize_b_list = b_list.data();
        fd.fw_status_normal = 1;  // study done
        fd.normalize_B_complete = 1;
        fd.freq_no = 1;
    }
    // One frame with the raw map `raw` and quiet differences unless told otherwise.
    void frame(int32_t diff_max = 0, int32_t diff_min = 0) {
        param.framecnt_after_resume += 1;
        std::copy(raw.begin(), raw.end(), ctx->raw_map);
        ctx->frame_info.freq_no = fd.freq_no;
        ctx->summary.diff_max = diff_max;
        ctx->summary.diff_min = diff_min;
        normalize_study_checks(&fd, ctx);
    }
    normalize_state& st() { return *normalize_state_get(); }

    std::vector<int32_t> k_list, b_list, raw;
    FRAME_DATA fd{};
};

TEST_F(NormalizeTest, NothingWithoutNormalisationOrWithDifferenceFrames) {
    param.hw_project_copy.hw.kb_raw_normalize = 0;
    k_list[3] = 0;
    frame();
    EXPECT_EQ(+param.normalize_k_request, 0);
    param.hw_project_copy.hw.kb_raw_normalize = 1;
    param.project_infor.use_diff_frame = 1;
    frame();
    EXPECT_EQ(+param.normalize_k_request, 0);
    param.project_infor.use_diff_frame = 0;
    frame();
    EXPECT_EQ(+param.normalize_k_request, 0);  // frequency 1: the zero is in frequency 0's table
    EXPECT_EQ(ctx->norm_k_table, k_list.data() + kNodes);
}

TEST_F(NormalizeTest, AScanRefreshesTheBaselineOnlyWhenTheCountGoesUpByOne) {
    // The controller's scan count is a 16-bit word: 65535 is followed by 0.
    struct Case {
        uint16_t before, after;
        bool refresh;
    } cases[] = {{7, 8, true}, {65535, 0, true}, {8, 10, false}, {0, 65535, false}};
    for (const Case& c : cases) {
        SetUp();
        const std::string at = std::to_string(c.before) + " to " + std::to_string(c.after);
        fd.fw_normalize_scan_times = c.before;
        frame();
        const int32_t base_before = ctx->base_map[100];
        raw.assign(kNodes, 10100);
        fd.fw_normalize_scan_times = c.after;
        frame();
        EXPECT_EQ(ctx->base_map[100], c.refresh ? 10100 : base_before) << at;
        EXPECT_EQ(logs.count_containing("raw_normalize_reinit:fw_normalize_scan_times_bak:" +
                                        std::to_string(c.before) +
                                        ", fw_normalize_scan_times:" + std::to_string(c.after)),
                  1)
                << at;
        EXPECT_EQ(st().scan_count, 1) << at;
    }
    EXPECT_EQ(
            logs.count_containing("raw_normalize_reinit:normalize scan executed, do base refresh!"),
            2);
}

TEST_F(NormalizeTest, BadKTableRequestsAKTableOnTheFirstAndEveryFifteenthFrame) {
    k_list[kNodes + 17] = 0;
    std::vector<int> requests;
    for (int f = 0; f < 31; ++f) {
        frame();
        if (param.normalize_k_request) requests.push_back(f);
        param.normalize_k_request = 0;  // the daemon sends and clears it
        EXPECT_EQ(+param.normalize_request_active, 1);
        EXPECT_EQ(st().coef_countdown, 50);  // every bad frame restarts the window
    }
    EXPECT_EQ(requests, (std::vector<int>{0, 15, 30}));
    EXPECT_EQ(+param.normalize_b_request, 0);
    EXPECT_EQ(logs.count_containing("normalize_coef_check:normalize_k is invalid"), 31);
}

TEST_F(NormalizeTest, MissingOrIncompleteBTablesRequestABTable) {
    struct Case {
        bool b_list, done, complete;
        int b_request;
    } cases[] = {
            {true, true, true, 0},
            {false, true, true, 1},
            {true, false, true, 1},
            {true, true, false, 1},
    };
    for (const Case& c : cases) {
        normalize_state_reset();
        param.framecnt_after_resume = 0;
        param.normalize_b_request = 0;
        fd.normalize_b_list = c.b_list ? b_list.data() : nullptr;
        fd.fw_status_normal = c.done;
        fd.normalize_B_complete = c.complete;
        frame();
        EXPECT_EQ(+param.normalize_b_request, c.b_request) << c.b_list << c.done << c.complete;
        EXPECT_EQ(+st().b_ready, c.b_request ? 0 : 1);
    }
    // An all-zero B table of the frame's frequency is invalid too.
    normalize_state_reset();
    param.framecnt_after_resume = 0;
    fd.normalize_b_list = b_list.data();
    fd.fw_status_normal = 1;
    fd.normalize_B_complete = 1;
    std::fill(b_list.begin() + kNodes, b_list.end(), 0);
    frame();
    EXPECT_EQ(+param.normalize_b_request, 1);
    EXPECT_EQ(logs.count_containing("normalize_coef_check:normalize_b is invalid"), 1);
}

TEST_F(NormalizeTest, FrequencyIndexBeyondTheTablesSelectsNothing) {
    fd.freq_no = 2;  // two tables: 0 and 1
    frame();
    EXPECT_EQ(ctx->norm_k_table, nullptr);
    EXPECT_EQ(ctx->norm_b_table, nullptr);
    EXPECT_EQ(+st().b_ready, 0);
}

TEST_F(NormalizeTest, CalibratedMapsFollowTheBTable) {
    frame();
    EXPECT_EQ(ctx->calib_raw_map[5], 10000 - 50);
    EXPECT_EQ(ctx->calib_ref_map[5], 10000 - 50);
    EXPECT_EQ(logs.count_containing("consistency_calc:calc calib_before_norm consist_sum!"), 1);
    frame();  // the reference stays valid on the same frequency
    EXPECT_EQ(logs.count_containing("consistency_calc:calc calib_before_norm consist_sum!"), 1);
    fd.freq_no = 0;
    frame();
    EXPECT_EQ(logs.count_containing("consistency_calc:calc calib_before_norm consist_sum!"), 2);
}

TEST_F(NormalizeTest, QuietStableFromTheNinthQuietFrame) {
    for (int f = 1; f <= 8; ++f) {
        frame();
        EXPECT_EQ(+st().quiet_stable, 0) << f;
    }
    frame();
    EXPECT_EQ(+st().quiet_stable, 1);
    EXPECT_EQ(int32_t{param.quiet_frame_count}, 8);
    frame(160);  // not quiet
    EXPECT_EQ(+st().quiet_stable, 0);
    EXPECT_EQ(int32_t{param.quiet_frame_count}, 0);
}

TEST_F(NormalizeTest, StabilityScoreReachesItsThresholdAt120Hz) {
    // Nine frames to quiet_stable, one snapshot frame, then 10 matching frames of 180 points.
    for (int f = 0; f < 10; ++f) frame();
    for (int f = 0; f < 8; ++f) frame();
    EXPECT_EQ(int32_t{param.stable_count}, 0);
    frame();
    EXPECT_EQ(int32_t{param.stable_count}, 1);
    // With the controller reporting its scan state it takes 1800 frames.
    param.cur_scan_mode_flag = 1;
    for (int f = 0; f < 1799; ++f) frame();
    EXPECT_EQ(int32_t{param.stable_count}, 1);
    frame();
    EXPECT_EQ(int32_t{param.stable_count}, 2);
}

TEST_F(NormalizeTest, RawMutationNeeds51QuietFramesOfAShiftedMap) {
    struct Case {
        int32_t value;
        int scan_type;
    } cases[] = {{14001, 3}, {14000, 0}, {5999, 3}};
    for (const Case& c : cases) {
        normalize_state_reset();
        param.framecnt_after_resume = 0;
        param.normalize_scan_type = 0;
        raw.assign(kNodes, c.value);
        for (int f = 0; f < 8 + 50; ++f) frame();
        EXPECT_EQ(int32_t{param.normalize_scan_type}, 0) << c.value;
        frame();
        EXPECT_EQ(int32_t{param.normalize_scan_type}, c.scan_type) << c.value;
    }
}

TEST_F(NormalizeTest, ScanRequestsStandFifteenFramesApartInActiveScan) {
    fd.fw_status_bit7 = 0x80;  // the controller asks for a study
    param.cur_scan_mode_flag = 1;
    std::vector<int> requests;
    for (int f = 0; f < 40; ++f) {
        frame();
        if (param.normalize_scan_type == 4) requests.push_back(f);
        param.normalize_scan_type = 0;
    }
    // quiet_stable from frame 8; the counter allows frames 8, 23 and 38.
    EXPECT_EQ(requests, (std::vector<int>{8, 23, 38}));
    EXPECT_EQ(+param.normalize_request_active, 1);
}

TEST_F(NormalizeTest, ResumeResetsTheRequestFields) {
    k_list[kNodes] = -1;
    frame();
    param.stable_count = 4;
    param.normal_study_enabled = 0;
    param.framecnt_after_resume = 0;
    k_list[kNodes] = 1000;
    frame();
    EXPECT_EQ(int32_t{param.stable_count}, 0);
    EXPECT_EQ(+param.normal_study_enabled, 1);
    EXPECT_EQ(+param.raw_revert_enabled, 1);
    EXPECT_EQ(st().coef_countdown, 49);
}

}  // namespace
