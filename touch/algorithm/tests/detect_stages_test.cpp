// The detection stages one by one on hand-made maps: difference frame, peak search and thinning,
// noise filter, connected domains, blocks, coordinates and edge stretching, panel capacity.
#include "alg_reset.h"
#include "detect_fixture.h"

#include <cmath>

namespace algtest {
namespace {

class StageTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        clear_maps();
    }
    void clear_maps() {
        std::memset(ctx->diff_map, 0, sizeof ctx->diff_map);
        std::memset(ctx->smooth_map, 0, sizeof ctx->smooth_map);
    }
    void set(int tx, int rx, int32_t v) {
        ctx->diff_map[rx * 40 + tx] = ctx->smooth_map[rx * 40 + tx] = v;
    }
    // A 3 x 3 contact: centre v, sides v / 2, corners v / 4.
    void blob(int tx, int rx, int32_t v) {
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const int n = std::abs(dr) + std::abs(dc);
                if (tx + dc >= 0 && tx + dc < 40 && rx + dr >= 0 && rx + dr < 18)
                    set(tx + dc, rx + dr, n == 0 ? v : (n == 1 ? v / 2 : v / 4));
            }
    }
    // The detection chain of the pipeline on the maps as they are.
    void detect() {
        detect_domains();
        search_block_from_peak(ctx);
        findout_peak(ctx);
        caculate_coordinates(ctx);
        mapping_axis(ctx);
    }
};

// --- Difference frame ---

TEST_F(StageTest, DifferencesHaveTouchPositive) {
    ctx->base_ready = 1;
    for (int i = 0; i < 720; ++i) ctx->base_map[i] = 3000;
    for (int i = 0; i < 58; ++i) ctx->sc_base[i] = ctx->sc2_base[i] = 6000;
    for (int i = 0; i < 720; ++i) ctx->raw_map[i] = 3000;
    for (int i = 0; i < 58; ++i) ctx->sc_raw[i] = ctx->sc2_raw[i] = 6000;
    ctx->raw_map[100] = 2970;
    ctx->sc_raw[3] = 6030;
    ctx->sc2_raw[4] = 5990;
    EXPECT_EQ(get_base_delta(ctx), 0);
    EXPECT_EQ(ctx->diff_map[100], 30);
    EXPECT_EQ(ctx->smooth_map[100], 30);
    EXPECT_EQ(ctx->raw_diff_map[100], 30);
    EXPECT_EQ(ctx->sc_diff[3], 30);
    EXPECT_EQ(ctx->sc_raw_diff[3], 30);
    EXPECT_EQ(ctx->sc2_diff[4], -10);
}

TEST_F(StageTest, FirstFrameIsTheBaseline) {
    ctx->base_ready = 0;
    logs.clear();
    for (int i = 0; i < 720; ++i) ctx->raw_map[i] = 2000 + i;
    ctx->sc_raw[0] = 6100;
    get_base_delta(ctx);
    EXPECT_EQ(ctx->base_ready, 1);
    for (int i = 0; i < 720; ++i) ASSERT_EQ(ctx->diff_map[i], 0);
    EXPECT_EQ(ctx->sc_base[0], 6100);
    EXPECT_EQ(logs.count_containing("get_base_delta:get base ready"), 1);
    get_base_delta(ctx);
    EXPECT_EQ(logs.count_containing("get_base_delta:get base ready"), 1);

    // Normalised raw values: the baseline is 10000 everywhere.
    param.base_trace.base_mode = 3;
    ctx->base_ready = 0;
    ctx->raw_map[5] = 9900;
    ctx->sc_raw[2] = 10040;
    get_base_delta(ctx);
    EXPECT_EQ(ctx->diff_map[5], 100);
    EXPECT_EQ(ctx->sc_diff[2], 40);
}

TEST_F(StageTest, FlaggedFrameHoldsThePreviousDifferences) {
    struct Case {
        int vendor, freq;
        uint16_t status[3];
        bool held;
    } cases[] = {
            {5, 2, {0, 0xFFFE, 0}, true},  {6, 1, {0xFFFE, 0, 0}, true},
            {6, 3, {0, 0, 0xFFFE}, true},  {5, 2, {0xFFFE, 0, 0}, false},
            {4, 2, {0, 0xFFFE, 0}, false}, {5, 0, {0xFFFE, 0xFFFE, 0xFFFE}, false},
            {5, 2, {0, 0xFFFF, 0}, false},
    };
    for (const Case& c : cases) {
        param.project_infor.project_vendor_id = c.vendor;
        ctx->base_ready = 1;
        for (int i = 0; i < 720; ++i) {
            ctx->base_map[i] = 3000;
            ctx->raw_map[i] = 2900;
            ctx->last_smooth_map[i] = 7;
        }
        ctx->last_sc_diff[1] = 9;
        ctx->frame_info.freq_no = c.freq;
        for (int k = 0; k < 3; ++k) ctx->frame_info.noise[k] = c.status[k];
        EXPECT_EQ(frame_hold_check(ctx), c.held ? 1 : 0) << c.vendor << " " << c.freq;
        get_base_delta(ctx);
        EXPECT_EQ(ctx->diff_map[10], c.held ? 7 : 100);
        EXPECT_EQ(ctx->smooth_map[10], c.held ? 7 : 100);
        EXPECT_EQ(ctx->raw_diff_map[10], 100) << "the raw difference always shows this frame";
        EXPECT_EQ(ctx->sc_diff[1], c.held ? 9 : 0);
    }
}

TEST_F(StageTest, WaterSmoothingAndSelfFilter) {
    param.water_mode = 1;
    param.water_check.gaussian_kernel_core = 8;
    for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) set(10 + dc, 5 + dr, 10);
    set(10, 5, 100);
    set(20, 8, -5);
    diff_smooth_3x3(ctx);
    EXPECT_EQ(ctx->diff_smoothed, 1);
    EXPECT_EQ(ctx->diff_map[5 * 40 + 10], 55);  // (800 + 80) / 16
    EXPECT_EQ(ctx->diff_map[8 * 40 + 20], -5);  // not smoothed
    EXPECT_EQ(ctx->smooth_map[5 * 40 + 10], 55);
    param.glove_state = 1;
    diff_smooth_3x3(ctx);
    EXPECT_EQ(ctx->diff_smoothed, 0);

    // 75/25 recursive filter of the self difference.
    ctx->sc_valid = 1;
    ctx->sc_diff[0] = 100;
    sc_diff_iir(ctx);
    EXPECT_EQ(ctx->sc_diff[0], 75);
    ctx->sc_diff[0] = 100;
    sc_diff_iir(ctx);
    EXPECT_EQ(ctx->sc_diff[0], 93);  // (7500 + 1875) / 100
    ctx->sc_valid = 0;               // invalid self data: untouched, memory kept
    ctx->sc_diff[0] = 100;
    sc_diff_iir(ctx);
    EXPECT_EQ(ctx->sc_diff[0], 100);
    ctx->sc_valid = 1;
    sc_diff_iir(ctx);
    EXPECT_EQ(ctx->sc_diff[0], 98);  // (7500 + 2325) / 100
}

// --- Peak search and thinning ---

TEST_F(StageTest, PeakThresholdsAndExtremes) {
    set(5, 5, 400);
    set(30, 10, 150);   // below the threshold of 220
    set(20, 12, -350);  // a valley
    set(0, 0, -50);     // first node: raises the running maximum, never the minimum
    search_mc_peak_point(0);
    ASSERT_EQ(ctx->summary.mc_peak_num, 1);
    EXPECT_EQ(ctx->peak_list[0].value, 400);
    EXPECT_EQ(ctx->peak_list[0].ref_value, 400);
    EXPECT_EQ(ctx->summary.neg_peak_num, 1);
    EXPECT_EQ(ctx->neg_peak_list[0].value, -350);
    EXPECT_EQ(ctx->summary.diff_max, 400);
    EXPECT_EQ(ctx->summary.diff_max2, 400);
    EXPECT_EQ(ctx->summary.diff_min, -350);
    EXPECT_EQ(ctx->summary.pos_area_num, 1);
    EXPECT_EQ(ctx->summary.neg_area_num, 1);

    // Halved with disconnection detection, but never below 100.
    clear_maps();
    set(5, 5, 120);
    search_mc_peak_point(1);
    EXPECT_EQ(ctx->summary.mc_peak_num, 1);
    set(5, 5, 99);
    search_mc_peak_point(1);
    EXPECT_EQ(ctx->summary.mc_peak_num, 0);
    EXPECT_EQ(ctx->summary.diff_max, 99);
}

// The area counts take the zeros in only where an area threshold does (other nodes only past a
// peak threshold), and each extreme keeps the last node that reached it, wherever it sits in the
// row.
TEST_F(StageTest, PeakSearchAreasAndExtremePlaces) {
    struct Case {
        const char* name;
        int32_t area, neg_area;  // the area thresholds
        int pos, neg;            // expected area counts on the 720 nodes
    } cases[] = {{"zeros left out", 50, -50, 2, 1},
                 {"zeros above the area threshold", -1, -50, 716, 1},
                 {"zeros below the negative area threshold", 50, 1, 2, 715}};
    for (const Case& c : cases) {
        clear_maps();
        param.big_area_param.mc_area_thd = c.area;
        param.big_area_param.mc_neg_area_thd = c.neg_area;
        set(6, 5, 400);
        set(33, 16, 400);  // the same maximum again: its place moves there
        set(21, 12, -350);
        set(38, 2, 30);    // between the area thresholds: no area
        set(39, 17, 60);   // in the last node
        set(9, 1, -70);    // between the peak thresholds: no area
        search_mc_peak_point(0);
        EXPECT_EQ(ctx->summary.pos_area_num, c.pos) << c.name;
        EXPECT_EQ(ctx->summary.neg_area_num, c.neg) << c.name;
        EXPECT_EQ(ctx->summary.diff_max, 400) << c.name;
        EXPECT_EQ(ctx->summary.diff_max_tx, 33) << c.name;
        EXPECT_EQ(ctx->summary.diff_max_rx, 16) << c.name;
        EXPECT_EQ(ctx->summary.diff_min, -350) << c.name;
        EXPECT_EQ(ctx->summary.diff_min_tx, 21) << c.name;
        EXPECT_EQ(ctx->summary.diff_min_rx, 12) << c.name;
    }
}

// The peak hold looks at the previous frame's fingers in whichever slots they sit: a lone finger
// in slot 3 near the up threshold lowers the peak threshold after a few frames.
TEST_F(StageTest, PeakHoldFindsAFingerInAHighSlot) {
    param.scan_rate = 120;
    ctx->last_finger_num = 1;
    ctx->finger_mask = uint64_t{1} << 3;
    output_slot& out = ctx->output_slots[3];
    out.state = SLOT_MOVE;
    out.history.count = 60;  // scan_rate / 2 frames
    out.history.newest = 59 % ALG_HISTORY_LEN;
    out.history.entries[out.history.newest].peak_value = 300;  // between up (220) and max (400)
    out.history.entries[out.history.newest].peak_tx = 20;
    out.history.entries[out.history.newest].peak_rx = 9;
    set(20, 9, 190);  // below 220, above 220 - 50
    for (int i = 0; i < 6; ++i) search_mc_peak_point(0);
    EXPECT_EQ(ctx->peak_hold_active, 1);
    EXPECT_EQ(ctx->summary.mc_peak_num, 1);
}

TEST_F(StageTest, AtMostThirtyOnePeaksAndThinningToThirtyTwo) {
    for (int i = 0; i < 40; ++i) set((i % 10) * 4, (i / 10) * 4, 300 + i);
    search_mc_peak_point(0);
    EXPECT_EQ(ctx->summary.mc_peak_num, 31);
    filter_peak_by_touchthd(32);
    ASSERT_EQ(ctx->summary.mc_peak_num, 31);
    for (int i = 0; i + 1 < 31; ++i)
        EXPECT_GT(ctx->peak_list[i].value, ctx->peak_list[i + 1].value);
    EXPECT_EQ(ctx->peak_list[0].value, 330);
    // A smaller limit cuts the sorted list.
    filter_peak_by_touchthd(5);
    EXPECT_EQ(ctx->summary.mc_peak_num, 5);
}

TEST_F(StageTest, EqualPeaksKeepTheirFoundOrder) {
    set(30, 2, 500);
    set(10, 8, 400);
    set(20, 8, 500);
    set(5, 14, 400);
    search_mc_peak_point(0);
    filter_peak_by_touchthd(32);
    ASSERT_EQ(ctx->summary.mc_peak_num, 4);
    const int expected[4][2] = {{30, 2}, {20, 8}, {10, 8}, {5, 14}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ctx->peak_list[i].tx, expected[i][0]) << i;
        EXPECT_EQ(ctx->peak_list[i].rx, expected[i][1]) << i;
    }
}

TEST_F(StageTest, NeighbouringEqualPeaksLoseOne) {
    // Two equal tops side by side: the one with the larger neighbourhood average stays
    // ((400 + 400) / 2 against (400 + 400 + 300) / 3).
    set(10, 5, 400);
    set(11, 5, 400);
    set(12, 5, 300);
    search_mc_peak_point(0);
    ASSERT_EQ(ctx->summary.mc_peak_num, 2);
    filter_peak_by_touchthd(32);
    ASSERT_EQ(ctx->summary.mc_peak_num, 1);
    EXPECT_EQ(ctx->peak_list[0].tx, 10);
    // Equal neighbourhoods: the earlier one in the sorted list is dropped.
    clear_maps();
    set(10, 5, 400);
    set(11, 5, 400);
    search_mc_peak_point(0);
    filter_peak_by_touchthd(32);
    ASSERT_EQ(ctx->summary.mc_peak_num, 1);
    EXPECT_EQ(ctx->peak_list[0].tx, 11);
}

TEST_F(StageTest, SelfLinePeaks) {
    ctx->sc_valid = 1;
    ctx->sc_diff[0] = 200;  // first RX line: compared with 0 outside
    ctx->sc_diff[1] = 100;
    ctx->sc_diff[9] = 90;
    ctx->sc_diff[18 + 20] = 150;  // TX line 20
    ctx->sc_diff[18 + 30] = -150;
    search_sc_line_peak();
    EXPECT_EQ(ctx->sc_peaks.rx_num, 2);
    EXPECT_EQ(ctx->sc_peaks.rx_list[0], 0);
    EXPECT_EQ(ctx->sc_peaks.rx_list[1], 9);
    EXPECT_EQ(ctx->sc_peaks.tx_num, 1);
    EXPECT_EQ(ctx->sc_peaks.tx_list[0], 20);
    EXPECT_EQ(ctx->sc_peaks.product, 2);
    EXPECT_EQ(ctx->sc_peaks.tx_neg_num, 1);
    EXPECT_EQ(ctx->sc_peaks.rx_flag[1], 1);
    EXPECT_EQ(ctx->sc_peaks.rx_flag[2], 0);
    // Doubled while charging.
    param.charging = 1;
    search_sc_line_peak();
    EXPECT_EQ(ctx->sc_peaks.rx_num, 1);
    // Invalid self data keeps the lists.
    ctx->sc_valid = 0;
    param.charging = 0;
    search_sc_line_peak();
    EXPECT_EQ(ctx->sc_peaks.rx_num, 1);
}

TEST_F(StageTest, ValleyCheckAndNeighbourMax) {
    EXPECT_EQ(peak_neighbour_max(0, 0), 0);
    set(1, 1, 80);
    EXPECT_EQ(peak_neighbour_max(0, 0), 80);
    clear_maps();
    for (int i = 0; i < 720; ++i) ctx->diff_map[i] = -40000;
    EXPECT_EQ(peak_neighbour_max(5, 5), -32767);
    clear_maps();
    // Neighbours of 300 around both peaks, mean 800, valley 100: g = 700, d = 500.
    blob(10, 5, 600);
    blob(20, 5, 600);
    EXPECT_EQ(peak_valley_check(10, 5, 20, 5, 100, 800), 0);   // 700 is not above 6 x 500
    EXPECT_EQ(peak_valley_check(10, 5, 20, 5, 100, 420), 0);   // d = 120, g = 320 < 720
    EXPECT_EQ(peak_valley_check(10, 5, 20, 5, 1200, 420), 1);  // g = 780 > 720
}

// --- Noise filter ---

TEST_F(StageTest, NoiseFilter) {
    int32_t map[6] = {100, 99, -500, 0, 101, 5000};
    filter_noise(map, 3, 2, 100);
    EXPECT_EQ(std::vector<int32_t>(map, map + 6), (std::vector<int32_t>{100, 0, 0, 0, 101, 5000}));
    int32_t low[4] = {-3, 0, 7, -1};
    filter_noise(low, 2, 2, -1);
    EXPECT_EQ(std::vector<int32_t>(low, low + 4), (std::vector<int32_t>{0, 0, 7, -1}));
    int32_t none[2] = {-5, -5};
    filter_noise(none, 0, 2, 100);
    filter_noise(none, 2, 0, 100);
    EXPECT_EQ(none[0], -5);
}

// --- Connected domains ---

TEST_F(StageTest, DomainShapes) {
    set(3, 3, 150);
    set(4, 4, 150);    // diagonal neighbours connect
    set(20, 10, 100);  // equal to the threshold: not high
    set(30, 15, 101);  // a single node
    search_connected_domain(ctx);
    ASSERT_EQ(ctx->domain_num, 2);
    const connected_domain& a = ctx->domains[0];
    EXPECT_EQ(a.joined_count, 1);
    EXPECT_EQ(a.width, 2);
    EXPECT_EQ(a.height, 2);
    EXPECT_EQ(ctx->domain_label_map[4 * 40 + 4], 1);
    EXPECT_EQ(ctx->domain_label_map[10 * 40 + 20], 0);
    const connected_domain& b = ctx->domains[1];
    EXPECT_EQ(b.joined_count, 0);
    EXPECT_EQ(b.width, 1);
    EXPECT_EQ(b.height, 1);
    EXPECT_EQ(b.label, 2);
}

TEST_F(StageTest, AtMostThirtyTwoDomains) {
    for (int i = 0; i < 33; ++i) set((i % 11) * 3 + 1, (i / 11) * 4 + 1, 200);
    search_connected_domain(ctx);
    EXPECT_EQ(ctx->domain_num, 32);
    EXPECT_EQ(ctx->domain_label_map[9 * 40 + 31], 0);  // the 33rd island in row-major order
}

TEST_F(StageTest, DomainOnTheEdge) {
    // Portrait: the densest row decides.
    for (int tx = 10; tx <= 14; ++tx) set(tx, 0, 300);
    set(12, 1, 300);
    for (int rx = 6; rx <= 10; ++rx) set(0, rx, 300);  // only touches column 0
    set(1, 8, 300);
    search_connected_domain(ctx);
    ASSERT_EQ(ctx->domain_num, 2);
    EXPECT_EQ(ctx->domains[0].on_edge, 1);
    EXPECT_EQ(ctx->domains[1].on_edge, 0);
    param.panel_orientation = 1;  // landscape: the densest column
    search_connected_domain(ctx);
    EXPECT_EQ(ctx->domains[0].on_edge, 0);
    EXPECT_EQ(ctx->domains[1].on_edge, 1);
}

TEST_F(StageTest, CornerDomainFillsItsBorderLines) {
    // A contact in the bottom-left corner filling row 17 and column 0.
    for (int tx = 0; tx <= 4; ++tx) set(tx, 17, 300);
    for (int rx = 15; rx <= 17; ++rx) set(0, rx, 300);
    set(1, 16, 300);
    search_connected_domain(ctx);
    ASSERT_EQ(ctx->domain_num, 1);
    EXPECT_EQ(ctx->domains[0].on_edge, 1);
    EXPECT_EQ(ctx->domains[0].edge_filled, 1);
    // The same shape in the bottom-right corner.
    clear_maps();
    for (int tx = 35; tx <= 39; ++tx) set(tx, 17, 300);
    for (int rx = 15; rx <= 17; ++rx) set(39, rx, 300);
    search_connected_domain(ctx);
    EXPECT_EQ(ctx->domains[0].edge_filled, 1);
    // A gap in the border row: not filled.
    set(36, 17, 0);
    set(37, 17, 0);
    set(37, 16, 300);
    search_connected_domain(ctx);
    EXPECT_EQ(ctx->domains[0].edge_filled, 0);
}

TEST_F(StageTest, DomainsWithoutPeaksAreDropped) {
    blob(5, 3, 300);                                    // domain 1, peak
    for (int tx = 15; tx <= 17; ++tx) set(tx, 5, 150);  // domain 2, no peak
    blob(30, 12, 400);                                  // domain 3, peak
    search_mc_peak_point(0);
    filter_peak_by_touchthd(32);
    search_connected_domain(ctx);
    ASSERT_EQ(ctx->domain_num, 3);
    match_peak_with_domain(ctx);
    refine_domains(ctx);
    ASSERT_EQ(ctx->domain_num, 2);
    EXPECT_EQ(ctx->domains[1].label, 2);
    EXPECT_EQ(ctx->domains[1].left, 29);  // the last domain took the empty place
    EXPECT_EQ(ctx->domain_label_map[12 * 40 + 30], 2);
    EXPECT_EQ(ctx->domain_label_map[5 * 40 + 16], 0);
    EXPECT_EQ(ctx->domains[1].peak_num, 1);
    EXPECT_EQ(ctx->domains[1].max_peak_value, 400);
}

TEST_F(StageTest, DroppingADomainKeepsTheLabelsOfOthersInItsBox) {
    // A finger, then an L-shaped strip without a peak whose box encloses the finger.
    blob(5, 3, 400);
    for (int rx = 2; rx <= 10; ++rx) set(12, rx, 150);
    for (int tx = 2; tx <= 12; ++tx) set(tx, 10, 150);
    search_mc_peak_point(0);
    filter_peak_by_touchthd(32);
    search_connected_domain(ctx);
    ASSERT_EQ(ctx->domain_num, 2);
    match_peak_with_domain(ctx);
    refine_domains(ctx);
    ASSERT_EQ(ctx->domain_num, 1);
    EXPECT_EQ(ctx->domain_label_map[3 * 40 + 5], 1);
    EXPECT_EQ(ctx->domains[0].peak_num, 1);
    EXPECT_EQ(ctx->domain_label_map[10 * 40 + 8], 0);
    search_block_from_peak(ctx);
    findout_peak(ctx);
    EXPECT_EQ(ctx->block_num, 1);
    EXPECT_EQ(ctx->blocks[0].domain_label, 1);
}

TEST_F(StageTest, ApartPairs) {
    struct Case {
        int gap_rows;
        bool apart;
    } cases[] = {{3, true}, {2, false}};
    for (const Case& c : cases) {
        clear_maps();
        blob(10, 3, 400);
        blob(10, 3 + 2 + c.gap_rows + 1, 400);  // same columns, gap_rows empty rows between boxes
        blob(30, 14, 400);
        detect();
        ASSERT_EQ(ctx->domain_num, 3);
        EXPECT_EQ(ctx->domains[0].apart_pair, c.apart ? 1 : 0) << c.gap_rows;
        EXPECT_EQ(ctx->domains[0].apart_along_rx, c.apart ? 1 : 0) << c.gap_rows;
    }
}

TEST_F(StageTest, PartsOfAWholeDomainOfThePreviousFrameAreJoined) {
    // Last frame one domain kept whole over rows 2 to 12 of columns 8 to 12; now two parts in it,
    // too close to be an apart pair, plus a third domain elsewhere.
    connected_domain& prev = ctx->last_domains[0];
    prev.left = 8;
    prev.right = 12;
    prev.top = 2;
    prev.bottom = 12;
    prev.whole_block = 1;
    prev.apart_pair = 1;
    ctx->last_domain_num = 1;
    blob(10, 4, 400);
    blob(10, 8, 380);
    blob(30, 14, 400);
    for (int tx = 9; tx <= 11; ++tx) set(tx, 6, 0);  // the gap between the parts
    detect();
    ASSERT_EQ(ctx->domain_num, 3);
    const connected_domain& d = ctx->domains[0];
    EXPECT_EQ(d.peak_num, 2);
    EXPECT_EQ(d.was_whole, 1);
    EXPECT_EQ(d.top, 3);
    EXPECT_EQ(d.bottom, 9);
    EXPECT_EQ(d.joined_count, 4 + 5);  // its own four, then the other part's five non-zero nodes
    EXPECT_EQ(ctx->domains[1].peak_num, 0);
    EXPECT_EQ(ctx->domain_label_map[8 * 40 + 10], 1);
    EXPECT_EQ(ctx->last_domains[0].overlap_num, 2);
}

TEST_F(StageTest, DomainKeptWholeBecomesOneBlock) {
    blob(10, 4, 500);
    blob(10, 8, 400);
    set(10, 6, 150);
    search_mc_peak_point(0);
    filter_noise(ctx->diff_map, 40, 18, 100);
    filter_peak_by_touchthd(32);
    search_connected_domain(ctx);
    match_peak_with_domain(ctx);
    refine_domains(ctx);
    ASSERT_EQ(ctx->domain_num, 1);
    ctx->domains[0].whole_block = 1;
    for (int k = 0; k < ctx->domains[0].peak_num; ++k)
        ctx->peak_list[ctx->domains[0].peak_id[k]].in_whole_block = 1;
    search_block_from_peak(ctx);
    findout_peak(ctx);
    ASSERT_EQ(ctx->block_num, 1);
    EXPECT_EQ(ctx->blocks[0].top, 3);
    EXPECT_EQ(ctx->blocks[0].bottom, 9);
    EXPECT_EQ(ctx->claims[6 * 40 + 10].whole_mark, 1);
    // Without the mark the valley keeps two blocks.
    ctx->domains[0].whole_block = 0;
    for (int k = 0; k < 2; ++k) ctx->peak_list[k].in_whole_block = 0;
    search_block_from_peak(ctx);
    EXPECT_EQ(ctx->block_num, 2);
}

TEST_F(StageTest, StrongestAndWeakestPeakOfADomain) {
    set(10, 5, 300);
    set(10, 6, 250);
    set(10, 7, 300);
    search_mc_peak_point(0);
    search_connected_domain(ctx);
    match_peak_with_domain(ctx);
    const connected_domain& d = ctx->domains[0];
    ASSERT_EQ(d.peak_num, 2);
    EXPECT_EQ(d.max_peak_id, 0);  // equal values: the earlier peak
    EXPECT_EQ(d.min_peak_id, 0);
    EXPECT_EQ(d.peak_mask, 3u);
    EXPECT_EQ(ctx->peak_list[1].domain_label, 1);
}

// --- Blocks ---

TEST_F(StageTest, ValleyDecidesTheMerge) {
    // Peaks of 800 and 600 four columns apart on row 5: they merge when the valley is above
    // 600 x 65 / 100 = 390.
    struct Case {
        int32_t valley;
        int blocks;
    } cases[] = {{301, 2}, {390, 2}, {391, 1}};
    for (const Case& c : cases) {
        clear_maps();
        set(10, 5, 800);
        for (int tx = 11; tx <= 13; ++tx) set(tx, 5, c.valley);
        set(14, 5, 600);
        detect();
        EXPECT_EQ(ctx->domain_num, 1);
        EXPECT_EQ(ctx->block_num, c.blocks) << c.valley;
        if (c.blocks == 1) {
            EXPECT_EQ(ctx->peak_list[0].valid + ctx->peak_list[1].valid, 1);
            EXPECT_EQ(ctx->peak_list[1].block_id, 1);
        }
    }
}

TEST_F(StageTest, PeaksTenColumnsApartNeverMerge) {
    // A full ridge between them, yet ten columns apart: two blocks.
    for (int tx = 10; tx <= 20; ++tx) set(tx, 5, 700);
    set(10, 5, 800);
    set(20, 5, 800);
    detect();
    EXPECT_EQ(ctx->block_num, 2);
}

TEST_F(StageTest, PeakReachedByAnotherAreaFormsNoBlock) {
    // The weaker top lies on the stronger one's downhill slope only through equal values.
    set(10, 5, 500);
    set(11, 5, 300);
    set(12, 5, 300);
    set(13, 5, 300);
    search_mc_peak_point(0);
    filter_peak_by_touchthd(32);
    search_connected_domain(ctx);
    match_peak_with_domain(ctx);
    refine_domains(ctx);
    search_block_from_peak(ctx);
    ASSERT_GE(ctx->summary.mc_peak_num, 2);
    EXPECT_EQ(ctx->peak_list[1].keep, 0);
    EXPECT_EQ(ctx->block_num, 1);
}

TEST_F(StageTest, ContestedNodeGoesToTheNearerPeak) {
    // Two peaks three columns apart with a two-node plateau between them.
    set(10, 5, 600);
    set(11, 5, 200);
    set(12, 5, 200);
    set(13, 5, 500);
    detect();
    ASSERT_EQ(ctx->block_num, 2);
    EXPECT_EQ(ctx->block_map[5 * 40 + 11], 1);
    EXPECT_EQ(ctx->block_map[5 * 40 + 12], 2);
    EXPECT_EQ(ctx->block_map[5 * 40 + 10], 101);
    EXPECT_EQ(ctx->block_map[5 * 40 + 13], 102);
    // Equally far: to the stronger.
    clear_maps();
    set(10, 5, 600);
    set(11, 5, 200);
    set(12, 5, 500);
    detect();
    ASSERT_EQ(ctx->block_num, 2);
    EXPECT_EQ(ctx->block_map[5 * 40 + 11], 1);
}

TEST_F(StageTest, AtMostTwelveBlocksInTheTable) {
    for (int i = 0; i < 14; ++i) blob((i % 7) * 5 + 2, (i / 7) * 8 + 3, 400 + i);
    detect();
    EXPECT_EQ(ctx->summary.mc_peak_num, 14);
    EXPECT_EQ(ctx->block_num, 12);
    EXPECT_EQ(ctx->valid_block_num, 14);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(ctx->blocks[i].block_no, i + 1);
}

TEST_F(StageTest, BlockRecordAndEdgeStatistics) {
    blob(0, 8, 600);  // on the left column
    detect();
    ASSERT_EQ(ctx->block_num, 1);
    const block_record& b = ctx->blocks[0];
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 1);
    EXPECT_EQ(b.top, 7);
    EXPECT_EQ(b.bottom, 9);
    EXPECT_EQ(b.pos_count, 6);
    EXPECT_EQ(b.pos_sum, 600 + 300 * 3 + 150 * 2);
    EXPECT_EQ(b.peak_value, 600);
    EXPECT_EQ(b.edge_col_num, 3);
    EXPECT_EQ(b.edge_col_sum, 600 + 300 + 300);
    EXPECT_EQ(b.edge_col2_num, 3);
    EXPECT_EQ(b.edge_col2_sum, 300 + 150 + 150);
    EXPECT_EQ(b.edge_row_num, 0);
    EXPECT_EQ(b.match_slot, 12);
    EXPECT_EQ(b.phase_records[2].id, -1);
}

TEST_F(StageTest, CornerStatistics) {
    blob(0, 0, 600);
    detect();
    ASSERT_EQ(ctx->block_num, 1);
    const block_record& b = ctx->blocks[0];
    // Row 0 from the corner to column 1, column 0 from row 1 to row 1.
    EXPECT_EQ(b.corner_num, 3);
    EXPECT_EQ(b.corner_sum, 600 + 300 + 300);
    // The second row (1) from column 1; the second column starts one node further in.
    EXPECT_EQ(b.corner2_num, 1);
    EXPECT_EQ(b.corner2_sum, 150);
}

TEST_F(StageTest, SatelliteNextToAFingerIsDropped) {
    // A weak small block in the same columns as a strong finger, whose node had no signal in the
    // previous frame.
    blob(10, 4, 900);
    set(10, 9, 300);
    set(11, 9, 110);
    std::memset(ctx->last_smooth_map, 0, sizeof ctx->last_smooth_map);
    ctx->last_block_num = 0;
    detect();
    EXPECT_EQ(ctx->block_num, 1);
    EXPECT_EQ(ctx->blocks[0].peak_value, 900);
    EXPECT_EQ(ctx->valid_block_num, 2);
    // Alone in its columns it is no satellite.
    clear_maps();
    blob(30, 4, 900);
    set(10, 9, 300);
    set(11, 9, 110);
    detect();
    EXPECT_EQ(ctx->block_num, 2);
}

TEST_F(StageTest, WeakNewBlockNeedsAFingerNearby) {
    blob(20, 9, 280);  // below the touch-down threshold of 300
    detect();
    EXPECT_EQ(ctx->block_num, 0);
    // A finger of the previous frame covering it keeps it.
    output_slot& out = ctx->output_slots[0];
    out.state = SLOT_MOVE;
    out.history.newest = 0;
    out.history.entries[0].left = 19;
    out.history.entries[0].right = 21;
    out.history.entries[0].top = 8;
    out.history.entries[0].bottom = 10;
    detect();
    EXPECT_EQ(ctx->block_num, 1);
}

TEST_F(StageTest, WeakPointPass) {
    blob(5, 5, 500);
    blob(25, 12, 310);
    detect();
    ASSERT_EQ(ctx->block_num, 2);
    param.touch_up_threshold_cur = 400;
    weak_point_pass(ctx);
    EXPECT_EQ(ctx->blocks[0].weak, 0);
    EXPECT_EQ(ctx->blocks[1].weak, 1);
    EXPECT_EQ(ctx->valid_block_num, 1);
}

// --- Coordinates ---

TEST_F(StageTest, SingleNodeCoordinates) {
    set(17, 7, 300);
    detect();
    ASSERT_EQ(ctx->block_num, 1);
    const block_record& b = ctx->blocks[0];
    EXPECT_EQ(b.px, (40 + 80 * 7) * 10);
    EXPECT_EQ(b.py, (40 + 80 * 17) * 10);
    EXPECT_FLOAT_EQ(b.fx, 6000.0f);
    // A block whose values are all at the reduce level: no weight, the position is 0.
    param.threshold1.coor_cal_reduce_level = 300;
    caculate_coordinates(ctx);
    EXPECT_EQ(ctx->blocks[0].fx, 0.0f);
    EXPECT_EQ(ctx->blocks[0].px, 0);
}

// A strong value at a far position: the weighted sums pass 2^31 and must not wrap.
TEST_F(StageTest, StrongValuesAtFarPositionsDoNotWrapTheSums) {
    set(17, 7, 100000);
    ctx->mapping_x[7 * 40 + 17] = 700;   // x 7000
    ctx->mapping_y[7 * 40 + 17] = 3000;  // y 30000: 100000 x 30000 > 2^31
    detect();
    ASSERT_EQ(ctx->block_num, 1);
    EXPECT_EQ(ctx->blocks[0].px, 7000);
    EXPECT_EQ(ctx->blocks[0].py, 30000);
}

TEST_F(StageTest, FlipsAndRounding) {
    set(17, 7, 300);
    detect();
    ctx->x_flip = 1;
    caculate_coordinates(ctx);
    EXPECT_EQ(ctx->blocks[0].px, 14400 - 6000);
    ctx->x_flip = 0;
    ctx->xy_flip = 1;
    caculate_coordinates(ctx);
    EXPECT_EQ(ctx->blocks[0].px, 14000);  // swapped
    EXPECT_FLOAT_EQ(ctx->blocks[0].fx, 14000.0f);
    EXPECT_EQ(ctx->blocks[0].py, 6000);
    // Swapped past the x resolution: clamped, and the rounded value is x_res - 1.
    ctx->xy_flip = 0;
    ctx->y_flip = 1;  // fy = tx_res - fy = 32000 - 14000
    ctx->xy_flip = 1;
    ctx->mapping_x[7 * 40 + 17] = 1600;  // fx = 16000 before the swap
    caculate_coordinates(ctx);
    EXPECT_FLOAT_EQ(ctx->blocks[0].fx, 14400.0f);
    EXPECT_EQ(ctx->blocks[0].px, 14399);
    EXPECT_EQ(ctx->blocks[0].py, 16000);
}

TEST_F(StageTest, EdgeStretching) {
    ctx->block_num = 1;
    block_record& b = ctx->blocks[0];
    struct Case {
        int px, py, sx, sy;
    } cases[] = {
            {799, 5000, 798, 5000},  // 5100 x 1 / 2560 = 1
            {0, 5000, 0, 5000},      // the stretch reaches the border
            {800, 5000, 800, 5000},  // outside the zone
            {5000, 700, 5000, 669},  // (2560 + 800) x 100 / 2560 = 131
            {5000, 0, 5000, 1},      // the top stops at 1
            {14399, 31999, 14399, 31999}, {13700, 31300, 13799, 31331},
    };
    for (const Case& c : cases) {
        b.pos_count = 3;
        b.px = c.px;
        b.py = c.py;
        mapping_axis(ctx);
        EXPECT_EQ(b.px, c.sx) << c.px;
        EXPECT_EQ(b.py, c.sy) << c.py;
    }
    b.pos_count = 0;  // no nodes: left alone
    b.px = 10;
    mapping_axis(ctx);
    EXPECT_EQ(b.px, 10);
    b.pos_count = 1;
    param.edge_limit.cfg_lcd_base_edge = 0;  // no divisor: no stretch amount
    mapping_axis(ctx);
    EXPECT_EQ(b.px, 799);
    // Tables at the ends of their range stretch without overflowing (a recorded or hostile
    // configuration reaches here through the replay tool).
    auto& e = param.edge_limit;
    e.cfg_lcd_base_edge = e.cfg_k_x_l_edge = e.cfg_lcd_x_l_edge = e.cfg_lcd_y_u_edge = INT32_MAX;
    b.px = 10;
    b.py = 20;
    mapping_axis(ctx);
    EXPECT_EQ(b.px, 9);
    EXPECT_EQ(b.py, 1);
}

TEST_F(StageTest, ContactEllipseOfAnElongatedContact) {
    // Taller than wide along the rows: the major axis is longer than the minor.
    for (int rx = 3; rx <= 9; ++rx) set(20, rx, rx == 6 ? 600 : 500);
    for (int rx = 4; rx <= 8; ++rx) {
        set(19, rx, 300);
        set(21, rx, 300);
    }
    detect();
    ASSERT_EQ(ctx->block_num, 1);
    const block_record& b = ctx->blocks[0];
    EXPECT_GT(b.major, b.minor);
    EXPECT_GT(b.axis_ratio, 1.0f);
    EXPECT_TRUE(std::abs(b.angle) == 90 || b.angle == 0) << b.angle;
    // A block without a peak value gives a flat, zero shape instead of a division by zero.
    ctx->blocks[0].peak_value = 0;
    contact_ellipse(ctx);
    EXPECT_EQ(ctx->blocks[0].major, 0);
    EXPECT_EQ(ctx->blocks[0].minor, 0);
    EXPECT_EQ(ctx->blocks[0].axis_ratio, 0.0f);
}

// --- Capacity ---

TEST(PanelCapacity, InitRefusesPanelsBeyondTheArrays) {
    struct Case {
        int rows, columns, result;
    } cases[] = {{18, 40, 0},  {50, 50, 0},  {2, 2, 0},  {1, 40, 0},
                 {51, 40, -1}, {40, 51, -1}, {0, 40, -1}};
    log_stderr_set_quiet(1);
    for (const Case& c : cases) {
        drop_algorithm();
        alg_context** cell = get_alg_context_cell();
        hw_project_info hw = sample_panel(c.rows, c.columns);
        EXPECT_EQ(alg_init(&hw), c.result) << c.rows << " x " << c.columns;
        if (c.rows == 1) {
            EXPECT_EQ((*cell)->rx_pitch, 0.0f);  // one line: no pitch, no division
        }
    }
}

}  // namespace
}  // namespace algtest
