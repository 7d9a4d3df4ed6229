// The domain split and the floating-ground pass on hand-made maps of the 18 x 40 panel: split
// thresholds, profiles, valley searches, the direction choice, the cuts, the per-domain decisions
// and the joining and raising of floating-ground domains.
#include "alg_split.h"
#include "detect_fixture.h"

#include <cmath>

namespace algtest {
namespace {

class SplitTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        clear();
    }
    void clear() {
        std::memset(ctx->diff_map, 0, sizeof ctx->diff_map);
        std::memset(ctx->smooth_map, 0, sizeof ctx->smooth_map);
        std::memset(ctx->last_smooth_map, 0, sizeof ctx->last_smooth_map);
        ctx->last_domain_num = 0;
    }
    void set(int tx, int rx, int32_t v) {
        ctx->diff_map[rx * 40 + tx] = ctx->smooth_map[rx * 40 + tx] = v;
    }
    int32_t at(int tx, int rx) const { return ctx->diff_map[rx * 40 + tx]; }
    // A band on rows top..bottom: column c holds v[c - left] on the middle row, half on the others.
    void band(int left, int top, int bottom, const std::vector<int32_t>& v) {
        const int mid = (top + bottom) / 2;
        for (size_t k = 0; k < v.size(); ++k)
            for (int r = top; r <= bottom; ++r)
                set(left + static_cast<int>(k), r, r == mid ? v[k] : v[k] / 2);
    }
    // Peaks and domains of the map, as the pipeline finds them before the split.
    void domains() {
        search_mc_peak_point(0);
        filter_noise(ctx->diff_map, 40, 18, param.threshold1.filter_noise);
        filter_peak_by_touchthd(32);
        search_connected_domain(ctx);
        match_peak_with_domain(ctx);
    }
    connected_domain& dom(int i = 0) { return ctx->domains[i]; }
    void ratios(float as, float am, float ds, float dm) {
        ctx->split_work.axis_sum_ratio = as;
        ctx->split_work.axis_max_ratio = am;
        ctx->split_work.diag_sum_ratio = ds;
        ctx->split_work.diag_max_ratio = dm;
    }
};

// --- Split thresholds ---

TEST_F(SplitTest, SplitRatiosByDomainHistory) {
    struct Case {
        const char* name;
        uint8_t apart, was_split, was_whole;
        int32_t max_peak, water;
        float axis_sum, axis_max, diag_sum, diag_max;
    } cases[] = {
            {"apart, weak", 1, 0, 0, 500, 0, 0.3f, 0.3f, 0.3f, 0.3f},
            {"apart, strong", 1, 0, 0, 701, 0, 0.6f, 0.72f, 0.6f, 0.72f},
            {"apart, split before", 1, 1, 0, 500, 0, 0.6f, 0.72f, 0.6f, 0.72f},
            {"kept whole", 0, 0, 1, 500, 0, 0.45f, 0.5f, 0.35f, 0.39f},
            {"fresh", 0, 0, 0, 500, 0, 0.52f, 0.59f, 0.52f, 0.59f},
            {"kept whole in water", 0, 0, 1, 500, 1, 0.15f, 0.2f, 0.05f, 0.09f},
    };
    for (const Case& c : cases) {
        connected_domain& d = dom();
        d = connected_domain{};
        d.apart_pair = c.apart;
        d.was_split = c.was_split;
        d.was_whole = c.was_whole;
        d.max_peak_value = c.max_peak;
        param.water_mode = c.water;
        ctx->domain_num = 1;
        set_split_ratios(ctx, 0, 4);
        set_split_ratios(ctx, 0, 2);
        const domain_split_work& w = ctx->split_work;
        EXPECT_NEAR(w.axis_sum_ratio, c.axis_sum, 1e-5) << c.name;
        EXPECT_NEAR(w.axis_max_ratio, c.axis_max, 1e-5) << c.name;
        EXPECT_NEAR(w.diag_sum_ratio, c.diag_sum, 1e-5) << c.name;
        EXPECT_NEAR(w.diag_max_ratio, c.diag_max, 1e-5) << c.name;
    }
}

TEST_F(SplitTest, PreviousRatiosAreBoundedAndRaisingIsCapped) {
    connected_domain& d = dom();
    d.was_split = 1;
    ctx->domain_num = 1;
    domain_split_work& w = ctx->split_work;
    w.last_axis_sum_ratio = 0.39f;  // too low: 0.52, also kept as the previous value
    w.last_axis_max_ratio = 1.3f;   // too high: 1.1
    w.last_diag_sum_ratio = 0.2f;   // too low: 0.52, the previous value stays
    w.last_diag_max_ratio = 0.7f;
    set_split_ratios(ctx, 0, 4);
    set_split_ratios(ctx, 0, 2);
    EXPECT_FLOAT_EQ(w.axis_sum_ratio, 0.52f);
    EXPECT_FLOAT_EQ(w.axis_max_ratio, 1.1f);
    EXPECT_FLOAT_EQ(w.last_axis_sum_ratio, 0.52f);
    EXPECT_FLOAT_EQ(w.diag_sum_ratio, 0.52f);
    EXPECT_FLOAT_EQ(w.last_diag_sum_ratio, 0.2f);
    EXPECT_FLOAT_EQ(w.diag_max_ratio, 0.7f);
    ratios(0.9f, 1.1f, 0.3f, 0.5f);
    split_raise_axis(ctx);
    split_raise_diag(ctx);
    EXPECT_FLOAT_EQ(w.axis_sum_ratio, 1.1f);
    EXPECT_FLOAT_EQ(w.axis_max_ratio, 1.1f);
    EXPECT_FLOAT_EQ(w.diag_sum_ratio, 0.55f);
    EXPECT_FLOAT_EQ(w.diag_max_ratio, 0.75f);
}

// --- Profiles ---

TEST_F(SplitTest, RowColumnAndDiagonalProfiles) {
    // Box columns 10-13, rows 4-6:
    //   row 4:  200   0   0 300
    //   row 5:  400 500   0   0
    //   row 6:    0 600 700   0
    set(10, 4, 200), set(13, 4, 300);
    set(10, 5, 400), set(11, 5, 500);
    set(11, 6, 600), set(12, 6, 700);
    connected_domain& d = dom();
    d.left = 10, d.right = 13, d.top = 4, d.bottom = 6;
    ctx->domain_num = 1;
    split_profile_step(ctx, 0);
    const domain_split_work& w = ctx->split_work;
    const split_line_entry& r4 = w.rx_profile[4];
    EXPECT_EQ(r4.extent, 3);
    EXPECT_EQ(r4.count, 2);
    EXPECT_EQ(r4.sum, 500);
    EXPECT_EQ(r4.average, 250);
    EXPECT_EQ(r4.max, 300);
    EXPECT_EQ(r4.first, 10);
    EXPECT_EQ(r4.last, 13);
    EXPECT_EQ(r4.line, 4);
    const split_line_entry& c12 = w.tx_profile[12];
    EXPECT_EQ(c12.extent, 0);
    EXPECT_EQ(c12.count, 1);
    EXPECT_EQ(c12.sum, 700);
    // Narrow columns: 12 and 13 (one node each); 10 spans two rows with two nodes but extent 1.
    EXPECT_EQ(d.narrow_line_num, 2);
    EXPECT_EQ(w.stat_sum, 2700);
    EXPECT_EQ(w.stat_count, 6);
    EXPECT_EQ(w.stat_average, 450);
    EXPECT_FLOAT_EQ(w.centre_row, 5.0f);
    EXPECT_FLOAT_EQ(w.centre_col, 11.5f);
    EXPECT_EQ(w.centre_col_int, 11);
    EXPECT_EQ(w.centre_col_round, 12);

    // Rising to the right from the left column, then along the bottom row.
    split_diag_entry e[SPLIT_DIAG_MAX];
    ctx->split_work.stat_empty_diag = 0;
    const int n0 = build_diag_profile(ctx, 0, e, 0);
    // Lines: (4,10) | (5,10)(4,11) | (6,10)(5,11)(4,12) | (6,11)(5,12)(4,13) | (6,12)(5,13) | (6,13)
    ASSERT_EQ(n0, 5);  // the last line is empty and not counted
    EXPECT_EQ(e[0].count, 1);
    EXPECT_EQ(e[1].sum, 400);
    EXPECT_EQ(e[2].sum, 500);
    EXPECT_EQ(e[2].max_row, 5);
    EXPECT_EQ(e[2].max_col, 11);
    EXPECT_EQ(e[3].count, 2);
    EXPECT_EQ(e[3].start_row, 6);
    EXPECT_EQ(e[3].start_col, 11);
    EXPECT_EQ(e[3].end_row, 4);
    EXPECT_EQ(e[3].end_col, 13);
    EXPECT_NEAR(e[3].length, std::sqrt(8.0f), 1e-5);
    EXPECT_EQ(e[4].sum, 700);
    EXPECT_EQ(ctx->split_work.stat_empty_diag, 0);
    // Rising to the left from the right column: (4,13) | (5,13)(4,12) | (6,13)(5,12)(4,11) |
    // (6,12)(5,11)(4,10) | (6,11)(5,10) | (6,10). The second line is empty between filled ones.
    const int n1 = build_diag_profile(ctx, 0, e, 1);
    ASSERT_EQ(n1, 5);
    EXPECT_EQ(e[1].count, 0);
    EXPECT_EQ(e[3].sum, 1400);
    EXPECT_EQ(e[4].sum, 1000);
    EXPECT_EQ(ctx->split_work.stat_empty_diag, 1);
}

// --- Valley searches ---

TEST_F(SplitTest, AxisValleyBetweenTwoPeakColumns) {
    // Columns 10-16 on rows 7-9: peaks at 10 and 16, two equal dips at 12 and 14.
    band(10, 7, 9, {600, 400, 150, 400, 150, 400, 600});
    connected_domain& d = dom();
    d.left = 10, d.right = 16, d.top = 7, d.bottom = 9;
    ctx->domain_num = 1;
    split_profile_step(ctx, 0);
    ratios(0.52f, 0.59f, 0.52f, 0.59f);
    split_valley v{};
    EXPECT_EQ(find_axis_valley(ctx, 0, 10, 11, &v, 3), 0);  // neighbouring lines
    ASSERT_EQ(find_axis_valley(ctx, 0, 10, 16, &v, 3), 1);
    EXPECT_EQ(v.col, 14);  // equal S + M: the later line
    EXPECT_EQ(v.row, 0);
    EXPECT_EQ(v.sum, 300);
    EXPECT_EQ(v.max, 150);
    // A shallow dip is no valley.
    ratios(0.2f, 0.2f, 0.52f, 0.59f);
    EXPECT_EQ(find_axis_valley(ctx, 0, 10, 16, &v, 3), 0);
    // A repeated search on the same lines only moves the thresholds: 300 / 1200 + 0.01 is not
    // above 0.52, so they stay.
    ratios(0.52f, 0.59f, 0.52f, 0.59f);
    repeat_axis_valley(ctx, 0, 10, 16, 3);
    EXPECT_FLOAT_EQ(ctx->split_work.axis_sum_ratio, 0.52f);
    // With a deeper reference the lowest score lifts the sum ratio.
    band(12, 7, 9, {500});
    band(14, 7, 9, {500});
    split_profile_step(ctx, 0);
    ratios(0.9f, 0.9f, 0.52f, 0.59f);
    repeat_axis_valley(ctx, 0, 10, 16, 3);
    // Column 11 (400 on 600) scores lowest; the later columns with equal scores lose.
    EXPECT_NEAR(ctx->split_work.axis_sum_ratio, 800.0f / 1200 + 0.01f, 1e-5);
    EXPECT_NEAR(ctx->split_work.axis_max_ratio, 400.0f / 600 + 0.01f, 1e-5);
}

TEST_F(SplitTest, DiagonalValleyTakesTheEarlierOfEqualEntriesAndAnotherLine) {
    split_diag_entry e[6] = {};
    const int32_t sums[6] = {1200, 300, 800, 300, 700, 1200};
    for (int i = 0; i < 6; ++i) {
        e[i].count = 3;
        e[i].sum = sums[i];
        e[i].max = sums[i] / 2;
        e[i].start_row = 10 + i, e[i].start_col = 5;
        e[i].end_row = 8 + i, e[i].end_col = 7;
    }
    dom() = connected_domain{};
    ctx->domain_num = 1;
    ratios(0.52f, 0.59f, 0.52f, 0.59f);
    split_valley v{};
    EXPECT_EQ(find_diag_valley(ctx, 0, 0, 1, e, 0, &v), 0);
    ASSERT_EQ(find_diag_valley(ctx, 0, 0, 5, e, 0, &v), 1);
    EXPECT_EQ(v.sum, 300);
    EXPECT_EQ(v.start_row, 11);  // entry 1, the earlier of the two
    EXPECT_EQ(v.direction, -1);
    // Its neighbours are entry 0 (one end) and entry 2: the second line is entry 2.
    EXPECT_EQ(v.second_line, 2);
    EXPECT_EQ(v.second_start_row, 12);
    ASSERT_EQ(find_diag_valley(ctx, 0, 2, 4, e, 1, &v), 1);
    EXPECT_EQ(v.direction, 1);
    EXPECT_EQ(v.second_line, -1);  // both neighbours are the ends
}

TEST_F(SplitTest, RepeatedDiagonalValleyMovesTheThresholdsToTheValley) {
    // Entries 0 and 2 are the peaks' lines (sum 1000, maximum 500, length 2.83); entry 1 between.
    struct Case {
        const char* name;
        int32_t count, sum, max;
        float length;
        uint8_t apart;
        float sum_ratio, max_ratio;  // afterwards
    } cases[] = {
            {"two nodes side by side", 2, 300, 200, 1.41f, 0, 0.31f, 0.41f},
            {"two nodes far apart", 2, 300, 200, 2.0f, 0, 0.52f, 0.59f},
            {"one node", 1, 200, 200, 0, 0, 0.21f, 0.41f},
            {"one node of an apart pair", 1, 200, 200, 0, 1, 0.52f, 0.59f},
            {"no node", 0, 0, 0, 0, 0, 0.01f, 0.01f},
            {"three nodes, short", 3, 400, 250, 2.83f, 0, 0.41f, 0.51f},
            {"three nodes, too strong", 3, 600, 250, 2.83f, 0, 0.52f, 0.59f},
    };
    for (const Case& c : cases) {
        split_diag_entry e[3] = {};
        e[0].count = e[2].count = 3;
        e[0].sum = e[2].sum = 1000;
        e[0].max = e[2].max = 500;
        e[0].length = e[2].length = 2.83f;
        e[1].count = c.count, e[1].sum = c.sum, e[1].max = c.max, e[1].length = c.length;
        dom() = connected_domain{};
        dom().apart_pair = c.apart;
        ratios(0.52f, 0.59f, 0.52f, 0.59f);
        repeat_diag_valley(ctx, 0, 0, 2, e, 0);
        EXPECT_NEAR(ctx->split_work.diag_sum_ratio, c.sum_ratio, 1e-5) << c.name;
        EXPECT_NEAR(ctx->split_work.diag_max_ratio, c.max_ratio, 1e-5) << c.name;
        EXPECT_FLOAT_EQ(ctx->split_work.axis_sum_ratio, 0.52f) << c.name;
    }
}

TEST_F(SplitTest, ClearingAxisLinesStaysInsideTheBox) {
    for (int r = 0; r < 18; ++r)
        for (int c = 0; c < 40; ++c) set(c, r, 300);
    connected_domain& d = dom();
    d.left = 5, d.right = 9, d.top = 3, d.bottom = 6;
    split_clear_tx_line(ctx, &d, 7);
    split_clear_rx_line(ctx, &d, 4);
    split_clear_tx_line(ctx, &d, 40);  // off the panel: nothing
    for (int r = 0; r < 18; ++r)
        for (int c = 0; c < 40; ++c) {
            const bool cut = (c == 7 && r >= 3 && r <= 6) || (r == 4 && c >= 5 && c <= 9);
            EXPECT_EQ(at(c, r), cut ? 0 : 300) << c << "," << r;
        }
}

TEST_F(SplitTest, DirectionChoice) {
    struct Case {
        const char* name;
        int32_t axis_sum, axis_max, row, col;  // axis_sum < 0: no axis result
        int32_t diag_sum, diag_max, dir;       // dir 0: no diagonal result
        int32_t expected;
    } cases[] = {
            {"axis row only", 500, 400, 5, 0, 0, 0, 0, SPLIT_RX},
            {"axis column only", 500, 400, 0, 7, 0, 0, 0, SPLIT_TX},
            {"axis on row 0 and column 0", 500, 400, 0, 0, 0, 0, 0, SPLIT_NONE},
            {"diagonal rising right", -1, 0, 0, 0, 400, 200, -1, SPLIT_POSI},
            {"diagonal rising left", -1, 0, 0, 0, 400, 200, 1, SPLIT_NEG},
            {"axis 900 against 700", 600, 300, 5, 0, 500, 200, -1, SPLIT_RX},
            {"axis 900 against 600", 600, 300, 5, 0, 400, 200, -1, SPLIT_POSI},
    };
    for (const Case& c : cases) {
        split_valley axis{}, diag{};
        axis.sum = c.axis_sum, axis.max = c.axis_max, axis.row = c.row, axis.col = c.col;
        diag.sum = c.diag_sum, diag.max = c.diag_max, diag.direction = c.dir;
        EXPECT_EQ(split_direction_choice(ctx, c.axis_sum < 0 ? nullptr : &axis,
                                         c.dir == 0 ? nullptr : &diag),
                  c.expected)
                << c.name;
    }
}

// --- Cuts ---

TEST_F(SplitTest, ClearingADiagonalStopsAtTheTopRowAndThePanelSide) {
    for (int r = 0; r < 18; ++r)
        for (int c = 0; c < 40; ++c) set(c, r, 300);
    // Rising to the right from (2, 36) towards a far end column: stops at column 39.
    split_valley cut{};
    cut.start_row = 2, cut.start_col = 36, cut.end_row = 0, cut.end_col = 45;
    cut.second_line = -1;
    split_clear_diag(ctx, &cut, SPLIT_POSI);
    EXPECT_EQ(at(36, 2), 0);
    EXPECT_EQ(at(37, 1), 0);
    EXPECT_EQ(at(38, 0), 0);
    EXPECT_EQ(at(39, 0), 300);  // the walk stopped at row 0
    // Rising to the left from (5, 1), with a second line from (6, 1).
    cut.start_row = 5, cut.start_col = 1, cut.end_row = 3, cut.end_col = -3;
    cut.second_line = 1;
    cut.second_start_row = 6, cut.second_start_col = 1, cut.second_end_row = 5,
    cut.second_end_col = 0;
    split_clear_diag(ctx, &cut, SPLIT_NEG);
    EXPECT_EQ(at(1, 5), 0);
    EXPECT_EQ(at(0, 4), 0);
    EXPECT_EQ(at(1, 6), 0);
    EXPECT_EQ(at(0, 5), 0);
    EXPECT_EQ(at(0, 3), 300);
    EXPECT_EQ(at(2, 5), 300);
}

TEST_F(SplitTest, SegmentsFromCutsAndRegionTags) {
    connected_domain& d = dom();
    d.left = 4, d.right = 20, d.top = 3, d.bottom = 9;
    const int32_t cols[] = {8, 14};
    split_fill_segments(ctx, &d, cols, 2, SPLIT_TX);
    ASSERT_EQ(d.segment_num, 3);
    EXPECT_EQ(d.segments_ready, 1);
    const int tx_boxes[3][8] = {{4, 3, 8, 9, 3, 9, 8, 8},
                                {9, 3, 14, 9, 3, 9, 14, 14},
                                {15, 3, 20, 9, 3, 9, 20, 20}};
    for (int i = 0; i < 3; ++i) {
        const domain_segment& s = d.segments[i];
        const int got[8] = {s.left, s.top, s.right, s.bottom, s.line_first_row, s.line_last_row,
                            s.line_first_col, s.line_last_col};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], tx_boxes[i][k]) << "segment " << i;
    }
    const int32_t rows[] = {6};
    split_fill_segments(ctx, &d, rows, 1, SPLIT_RX);
    ASSERT_EQ(d.segment_num, 2);
    EXPECT_EQ(d.segments[0].bottom, 6);
    EXPECT_EQ(d.segments[0].line_first_row, 6);
    EXPECT_EQ(d.segments[0].line_first_col, 4);
    EXPECT_EQ(d.segments[0].line_last_col, 20);
    EXPECT_EQ(d.segments[1].top, 7);
    EXPECT_EQ(d.segments[1].bottom, 9);

    // A cut rising to the right from (8, 10) to column 14: peaks left of it are side 1, the
    // others side 2.
    split_valley cut{};
    cut.start_row = 8, cut.start_col = 10, cut.end_col = 14;
    EXPECT_EQ(split_region_tag(&cut, SPLIT_POSI, 8, 12), 1);
    EXPECT_EQ(split_region_tag(&cut, SPLIT_POSI, 5, 9), 2);
    EXPECT_EQ(split_region_tag(&cut, SPLIT_POSI, 9, 16), 1);
}

// --- Decisions ---

TEST_F(SplitTest, NothingIsSplitInGloveModeOrWithoutDomainsOrWithTooMany) {
    struct Case {
        const char* name;
        int32_t glove;
        int domains;
    } cases[] = {{"glove", 1, 1}, {"no domain", 0, 0}, {"seven domains", 0, 7}};
    for (const Case& c : cases) {
        clear();
        band(10, 7, 9, {600, 400, 150, 400, 600});
        domains();
        param.glove_state = c.glove;
        if (c.domains != 1) ctx->domain_num = c.domains;
        domain_split(ctx);
        const connected_domain& d = dom();
        EXPECT_EQ(d.split_code, 0) << c.name;
        EXPECT_EQ(d.split_made, 0) << c.name;
        EXPECT_EQ(d.whole_block, 0) << c.name;
        EXPECT_FLOAT_EQ(ctx->split_work.axis_sum_ratio, 0) << c.name;
    }
    param.glove_state = 0;
    clear();
    band(10, 7, 9, {600, 400, 150, 400, 600});
    domains();
    domain_split(ctx);
    EXPECT_EQ(dom().split_code, SPLIT_TX);
    EXPECT_EQ(dom().split_made, 1);
}

TEST_F(SplitTest, TwoPeaksWithoutAValleyAreKeptWholeUpToSixtyNodes) {
    // Two peaks two columns apart with a shallow dip: no cut, one block if small enough.
    struct Case {
        int rows;  // band height: 3 rows (33 nodes) or 7 rows (77 nodes)
        uint8_t whole;
    } cases[] = {{3, 1}, {7, 0}};
    for (const Case& c : cases) {
        clear();
        const int top = 8 - c.rows / 2;
        for (int r = top; r < top + c.rows; ++r)
            for (int k = 0; k < 11; ++k) set(10 + k, r, 200);  // below the peak threshold
        set(14, 8, 700), set(16, 8, 690), set(15, 8, 650);
        domains();
        ASSERT_EQ(dom().peak_num, 2);
        domain_split(ctx);
        EXPECT_EQ(dom().split_code, 0) << c.rows;
        EXPECT_EQ(dom().whole_block, c.whole) << c.rows;
        for (int k = 0; k < 2; ++k) {
            const mc_peak_point& pk = ctx->peak_list[dom().peak_id[k]];
            EXPECT_EQ(pk.in_whole_block, c.whole) << c.rows;
            if (c.whole) {
                EXPECT_EQ(pk.valid, pk.value == 700 ? 1 : 0);
                EXPECT_EQ(pk.ref_value, 700);
            }
        }
    }
}

TEST_F(SplitTest, GappedDomainIsKeptWhole) {
    // A ring of weak nodes around an empty centre: broken rows and columns.
    for (int c = 10; c <= 14; ++c) set(c, 6, 200), set(c, 10, 200);
    for (int r = 7; r <= 9; ++r) set(10, r, 200), set(14, r, 200);
    set(12, 6, 450), set(12, 10, 440);
    domains();
    ASSERT_EQ(ctx->domain_num, 1);
    ASSERT_EQ(dom().peak_num, 2);
    domain_split(ctx);
    EXPECT_EQ(dom().gapped, 1);
    EXPECT_EQ(dom().whole_block, 1);
}

// Peaks in one row at columns 5, 9, 13 (and 17), dips at 7, 11 (and 15).
void fingers_in_a_row(SplitTest* t, int fingers, std::vector<int32_t>* v) {
    (void)t;
    v->clear();
    for (int k = 0; k < fingers; ++k) {
        if (k > 0) v->insert(v->end(), {350, 150, 350});
        v->push_back(600);
    }
}

TEST_F(SplitTest, CarriedAxisSplitCutsBetweenEveryPairOfNeighbours) {
    // The walk goes on from the line after each valley: four fingers give three cuts, three
    // give two; a domain split last frame drops its last cut and keeps one segment per cut left.
    struct Case {
        int fingers;
        uint8_t was_split;
        int segments;
        std::vector<int32_t> cuts;
    } cases[] = {{3, 0, 3, {7, 11}}, {4, 0, 4, {7, 11, 15}}, {4, 1, 3, {7, 11}}};
    for (const Case& c : cases) {
        clear();
        std::vector<int32_t> v;
        fingers_in_a_row(this, c.fingers, &v);
        band(5, 7, 9, v);
        domains();
        ASSERT_EQ(dom().peak_num, c.fingers);
        dom().last_split_code = SPLIT_TX;
        dom().was_split = c.was_split;
        domain_split(ctx);
        const connected_domain& d = dom();
        EXPECT_EQ(d.split_code, SPLIT_TX) << c.fingers;
        ASSERT_EQ(d.segment_num, c.segments) << c.fingers;
        for (size_t i = 0; i < c.cuts.size(); ++i)
            EXPECT_EQ(d.segments[i].right, c.cuts[i]) << c.fingers << " cut " << i;
        EXPECT_EQ(d.segments[c.segments - 1].right, d.right);
        // Every peak lies in a segment and gets its block from it.
        search_block_from_peak(ctx);
        findout_peak(ctx);
        EXPECT_EQ(ctx->block_num, c.was_split ? c.segments : c.fingers) << c.fingers;
    }
}

TEST_F(SplitTest, FreshSplitOfThreeFingersMakesThreeSegments) {
    std::vector<int32_t> v;
    fingers_in_a_row(this, 3, &v);
    band(5, 7, 9, v);
    domains();
    domain_split(ctx);
    const connected_domain& d = dom();
    EXPECT_EQ(d.split_code, SPLIT_TX);
    EXPECT_EQ(d.split_settled, 1);
    ASSERT_EQ(d.segment_num, 3);
    EXPECT_EQ(d.segments[0].right, 7);
    EXPECT_EQ(d.segments[1].right, 11);
    for (int k = 0; k < 3; ++k) {
        const mc_peak_point& pk = ctx->peak_list[d.peak_id[k]];
        EXPECT_EQ(pk.segment_peak, 1);
        EXPECT_EQ(pk.in_split_domain, 1);
    }
}

TEST_F(SplitTest, ContinuityCarriesTheSplitAndAnEmptyBoxGivesNoRatio) {
    band(10, 7, 9, {600, 400, 150, 400, 600});
    domains();
    domain_split(ctx);
    ASSERT_EQ(dom().split_made, 1);
    // The next frame: the same domain continues the split one.
    std::memcpy(ctx->last_smooth_map, ctx->smooth_map, sizeof ctx->smooth_map);
    backup_last_info(ctx);
    ASSERT_EQ(ctx->last_domain_num, 1);
    domains();
    domain_split(ctx);
    EXPECT_EQ(dom().was_split, 1);
    EXPECT_EQ(dom().last_split_code, SPLIT_TX);
    EXPECT_EQ(dom().prev_peak_num, 2);
    EXPECT_EQ(dom().split_made, 1);
    // A previous domain over nodes without signal: its ratio is 0, the domain starts afresh
    // instead of taking the ratio of the pair before it.
    backup_last_info(ctx);
    std::memset(ctx->last_smooth_map, 0, sizeof ctx->last_smooth_map);
    domains();
    domain_split(ctx);
    EXPECT_EQ(dom().was_split, 0);
    EXPECT_EQ(dom().last_split_code, 0);
}

// --- Floating ground ---

TEST_F(SplitTest, FloatLineCount) {
    struct Case {
        std::vector<int32_t> profile;
        int32_t h;
        int count;
    } cases[] = {
            {{0, 100, 500, 100, 0}, 96, 1},            // one hump
            {{0, 500, 0, 500, 0}, 96, 2},              // two humps
            {{0, 200, 400, 512}, 96, 1},               // rising to the end
            {{0, 50, 90, 50, 0}, 96, 0},               // nothing steep
            {{0, 500, 420, 500, 0}, 96, 1},            // a shallow dip inside one hump
            {{512, 0, 0, 0}, 96, 1},                   // falling from the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(float_line_count(c.profile.data(), static_cast<int>(c.profile.size()), c.h),
                  c.count);
}

class FloatTest : public SplitTest {
  protected:
    void SetUp() override {
        SplitTest::SetUp();
        param.game_mode = 1;
        param.panel_orientation = 1;
        param.water_mode = 1;
        auto& f = param.float_proc;
        f.project_sum_max = 512, f.target_max_diff = 896, f.line_search_norm_thd = 96;
        f.line_search_tx_thd_sub = 400, f.line_search_rx_thd_sub = 200;
        f.domain_boundary_thd = 54, f.domain_paek_thd = 150, f.diff_pos_thd = 700;
        f.diff_neg_thd = -100, f.pro_diff_sum_thd = 300, f.domain_center_thd = 100;
        f.prosum_rx_thd_max = 192, f.prosum_rx_thd_middle = 128, f.prosum_rx_thd_min = 48;
        f.big_rect_size = 30, f.domain_size_thd = 7, f.domain_dis_pitch = 40;
        f.domain_pitch_line = 6, f.domain_width_thd = 9, f.domain_height_thd = 9;
    }
    // Two small weak domains above each other (columns 12-14, rows 3-5 and 7-8), a third one
    // far away (columns 30-32, rows 12-14) and a negative line on row 16.
    void lobe(int left, int top, const std::vector<std::vector<int32_t>>& rows) {
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                set(left + static_cast<int>(c), top + static_cast<int>(r), rows[r][c]);
    }
    void three_lobes() {
        lobe(12, 3, {{150, 200, 150}, {250, 320, 250}, {150, 200, 150}});
        lobe(12, 7, {{250, 310, 250}, {150, 200, 150}});
        lobe(30, 12, {{150, 200, 150}, {255, 305, 255}, {150, 200, 150}});
        for (int c = 0; c < 40; ++c) set(c, 16, -150);
        domains();
        ASSERT_EQ(ctx->domain_num, 3);
    }
};

TEST_F(FloatTest, GatesLeaveEverythingButTheCopy) {
    struct Case {
        const char* name;
        uint8_t game;
        int32_t orientation, water, charging, pocket;
    } cases[] = {{"water off", 1, 1, 0, 0, 0},     {"game mode off", 0, 1, 1, 0, 0},
                 {"portrait", 1, 0, 1, 0, 0},      {"charging", 1, 1, 1, 1, 0},
                 {"pocket mode", 1, 1, 1, 0, 1}};
    for (const Case& c : cases) {
        clear();
        three_lobes();
        param.game_mode = c.game;
        param.panel_orientation = c.orientation;
        param.water_mode = c.water;
        param.charging = c.charging;
        param.pocket_mode_enable = c.pocket;
        ctx->float_work.row_proj[3] = 99;  // stale: zeroed by every call
        float_proc(ctx);
        EXPECT_EQ(ctx->domain_num, 3) << c.name;
        EXPECT_EQ(dom().float_candidate, 0) << c.name;
        EXPECT_EQ(ctx->float_work.row_proj[3], 0) << c.name;
        EXPECT_EQ(ctx->float_work.smooth_copy[8 * 40 + 12], 150) << c.name;
    }
}

TEST_F(FloatTest, NeighbouringWeakDomainsAreJoinedIntoOne) {
    three_lobes();
    param.alg_debug_level = 2;
    logs.clear();
    float_proc(ctx);
    ASSERT_EQ(ctx->domain_num, 2);
    const connected_domain& d = dom();
    EXPECT_EQ(d.float_combined, 1);
    EXPECT_EQ(d.left, 12);
    EXPECT_EQ(d.right, 14);
    EXPECT_EQ(d.top, 3);
    EXPECT_EQ(d.bottom, 8);
    EXPECT_EQ(logs.count_containing("reorder_domain:domain: 0 and domain: 1 combined! new left: "
                                    "12, right: 14, top: 3, bottom: 8"),
              1);
    // The far domain moved down one place and kept its own label and peak.
    EXPECT_EQ(dom(1).left, 30);
    EXPECT_EQ(dom(1).float_combined, 0);
    EXPECT_EQ(dom(1).peak_num, 1);
    // The joined domain owns every node and peak of its parts.
    EXPECT_EQ(d.peak_num, 2);
    EXPECT_EQ(d.max_peak_value, 320);
    EXPECT_EQ(d.min_peak_value, 310);
    for (int r : {3, 4, 5, 7, 8})
        for (int c = 12; c <= 14; ++c)
            EXPECT_EQ(ctx->domain_label_map[r * 40 + c], d.label) << r << "," << c;
    for (int k = 0; k < d.peak_num; ++k)
        EXPECT_EQ(ctx->peak_list[d.peak_id[k]].domain_label, d.label);
    EXPECT_GE(logs.count_containing("float_proc:float_proc OK"), 1);
    // One block for the joined domain, one for the far one.
    domain_split(ctx);
    search_block_from_peak(ctx);
    findout_peak(ctx);
    EXPECT_EQ(ctx->block_num, 2);
}

TEST_F(FloatTest, NarrowDomainsGetTheProjectionShapedAdd) {
    // Two long weak streaks on rows 6-9 across columns 4-17 and 20-33: a wide shape; both are
    // raised, most where the row and column projections peak, and the peaks are found again.
    auto streaks = [&] {
        clear();
        for (int c = 4; c <= 33; ++c) {
            if (c == 18 || c == 19) continue;
            for (int r = 6; r <= 9; ++r) set(c, r, r == 7 ? 200 : 150);
        }
        set(10, 7, 300);
        set(26, 7, 280);
        domains();
        ASSERT_EQ(ctx->domain_num, 2);
    };
    streaks();
    float_proc(ctx);
    EXPECT_EQ(ctx->float_work.float_shape, 1);
    EXPECT_EQ(at(10, 7), 896);  // 300 + (896 - 300) at the projections' maxima
    EXPECT_EQ(ctx->smooth_map[7 * 40 + 10], 896);
    EXPECT_EQ(ctx->float_work.smooth_copy[7 * 40 + 10], 300);
    EXPECT_GT(at(26, 7), 280);
    EXPECT_EQ(ctx->summary.diff_max, 896);
    EXPECT_EQ(ctx->domains[0].float_candidate, 0);  // found again: fresh records
    EXPECT_GE(ctx->domain_num, 1);
    // Without a projection scale nothing is added.
    streaks();
    param.float_proc.project_sum_max = 0;
    float_proc(ctx);
    EXPECT_EQ(at(10, 7), 300);
}

}  // namespace
}  // namespace algtest
