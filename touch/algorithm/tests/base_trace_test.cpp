// Base trace mode 1 on hand-made rows: the row common mode, the segment scanner's states and the
// flags it records, the healing of the flags, the row classes and their corrections.
#include "alg_fixture.h"

#include <cstdlib>

namespace algtest {
namespace {

class BaseTraceTest : public AlgTest {
  protected:
    void SetUp() override {
        AlgTest::SetUp();
        param.base_trace.base_mode = 1;
        ASSERT_EQ(ctx->base_trace1.usable, 1);
        c = ctx->tx_num;
        rows = ctx->rx_num;
    }
    base_trace1_state& st() { return ctx->base_trace1; }
    // A row of the common-mode-free map with its gradients (all other rows zero).
    void trace_row(int r, const std::vector<int32_t>& d) {
        for (int k = 0; k < c; ++k) st().trace_diff_map[r * c + k] = k < int(d.size()) ? d[k] : 0;
        gradients();
    }
    void gradients() {
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < c; ++k) {
                const int32_t* t = st().trace_diff_map + r * c;
                st().grad1_map[r * c + k] = k == 0 ? 0 : t[k] - t[k - 1];
                st().grad2_map[r * c + k] = (k == 0 || k == c - 1) ? 0 : t[k + 1] - t[k - 1];
            }
    }
    int32_t nf(int r, int k) { return st().trace_node_flags[r * c + k]; }
    // The row's flags as a string of digits.
    std::string flags(int r) {
        std::string s;
        for (int k = 0; k < c; ++k) s += static_cast<char>('0' + nf(r, k));
        return s;
    }
    int c = 0, rows = 0;
};

TEST_F(BaseTraceTest, RowModeKeepsTheForwardAndBackwardMeans) {
    struct Case {
        std::vector<int32_t> in, mode, out;
    } cases[] = {
            {{100, 100, 100, 100, 100}, {100, 100, 100, 100, 100}, {0, 0, 0, 0, 0}},
            {{0, 10, 20, 30, 40}, {10, 15, 20, 25, 30}, {-10, -5, 0, 5, 10}},
            {{0, 0, 500, 0, 0}, {50, 62, 166, 62, 50}, {-50, -62, 334, -62, -50}},
    };
    for (const Case& t : cases) {
        std::vector<int32_t> out(5), mode(5);
        row_mode_remove(out.data(), t.in.data(), mode.data(), 5);
        EXPECT_EQ(mode, t.mode);
        EXPECT_EQ(out, t.out);
    }
}

// Every row length up to the widest panel, with values small, about the size where the float
// quotients stop being exact, and far beyond: the means are the truncated integer quotients.
TEST_F(BaseTraceTest, RowModeMatchesIntegerMeansForAnyLengthAndSize) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const int32_t size : {300, 1 << 18, (1 << 18) + 5000, 1 << 24, 1 << 28}) {
        for (int c = 1; c <= ALG_MAX_PANEL_LINES; ++c) {
            std::vector<int32_t> in(static_cast<size_t>(c)), out(in.size()), mode(in.size());
            for (int32_t& v : in)
                v = static_cast<int32_t>(next() % (2u * static_cast<uint32_t>(size))) - size;
            if (c > 2) in[static_cast<size_t>(c / 2)] = -size;  // the lowest value in range
            row_mode_remove(out.data(), in.data(), mode.data(), c);
            int64_t total = 0;
            for (int32_t v : in) total += v;
            int64_t front = 0;
            for (int k = 0; k < c; ++k) {
                const size_t i = static_cast<size_t>(k);
                front += in[i];
                const int64_t back = total - front + in[i];
                const int32_t want = static_cast<int32_t>((front / (k + 1) + back / (c - k)) / 2);
                ASSERT_EQ(mode[i], want) << "size " << size << " length " << c << " column " << k;
                ASSERT_EQ(out[i], in[i] - want) << "size " << size << " length " << c;
            }
        }
    }
}

TEST_F(BaseTraceTest, ScannerStatesOnOneRow) {
    std::vector<int32_t> spike(40, 0), bump(40, 0), left_fall(40, 0), right_step(40, 0);
    spike[10] = 1000;                                   // rise then fall: state 6
    bump[20] = 180;                                     // weak: trimmed short segment, state 2
    for (int k = 0; k <= 3; ++k) left_fall[k] = 400;    // fall at the left end: state 4
    for (int k = 36; k < 40; ++k) right_step[k] = 700;  // strong rise to the end: state 5
    // The row's flags: 1 everywhere except `flag` over columns [from, to].
    auto row = [](int from, int to, char flag) {
        std::string s(40, '1');
        for (int k = from; k <= to; ++k) s[static_cast<size_t>(k)] = flag;
        return s;
    };
    struct Case {
        const char* name;
        const std::vector<int32_t>* row;
        std::string flags;
    } cases[] = {
            {"quiet", nullptr, std::string(40, '1')},
            {"spike", &spike, row(9, 11, '0')},
            {"bump", &bump, row(18, 22, '2')},
            {"left fall", &left_fall, row(0, 4, '4')},
            {"right step", &right_step, row(35, 39, '5')},
    };
    for (const Case& t : cases) {
        trace_row(5, t.row ? *t.row : std::vector<int32_t>{});
        trace_segment_search(ctx);
        EXPECT_EQ(flags(5), t.flags) << t.name;
        // The neighbouring rows' usable nodes beside a recorded segment are marked 3.
        if (t.row == &spike) {
            EXPECT_EQ(flags(4).substr(9, 3), "333") << t.name;
        }
        EXPECT_EQ(st().trace_row_flags[5] == 1, t.row == nullptr) << t.name;
        trace_row(5, {});
    }
}

// A strong rise that falls back slowly and then goes quiet: the segment ends at the first column
// where the row is quiet around the scan column and the segment is long (more than 6 inner
// columns), so the quiet columns after it and the step further on stay out of it.
TEST_F(BaseTraceTest, ALongStrongSegmentEndsWhereTheRowGoesQuiet) {
    std::vector<int32_t> row(40, 110);
    for (int k = 0; k <= 8; ++k) row[k] = -100;
    const int32_t fall[] = {0, 600, 510, 420, 330, 240, 150};  // columns 9 to 15
    for (int k = 0; k < 7; ++k) row[9 + k] = fall[k];
    for (int k = 21; k < 40; ++k) row[k] = -200;
    trace_row(5, row);
    trace_segment_search(ctx);
    // The segment 9..16, the quiet columns 17 and 18 usable, the step at 20 a short segment.
    EXPECT_EQ(flags(5), "1111111110000000011222111111111111111111");
}

TEST_F(BaseTraceTest, ASegmentInTheFirstRowMarksOnlyTheRowBelow) {
    std::vector<int32_t> spike(40, 0);
    spike[10] = 1000;
    trace_row(0, spike);
    trace_segment_search(ctx);
    EXPECT_EQ(flags(0).substr(9, 3), "000");
    EXPECT_EQ(flags(1).substr(9, 3), "333");
    EXPECT_EQ(st().trace_row_flags[1], 3);
    EXPECT_EQ(flags(2), std::string(40, '1'));
}

TEST_F(BaseTraceTest, HealingLeavesRowFlagsAtZeroOrOne) {
    std::vector<int32_t> spike(40, 0), bump(40, 0);
    spike[10] = 1000;
    bump[20] = 180;
    trace_row(5, spike);
    for (int k = 0; k < c; ++k) st().trace_diff_map[9 * c + k] = bump[k];
    gradients();
    trace_segment_search(ctx);
    trace_segment_heal(ctx);
    for (int r = 0; r < rows; ++r) {
        const int32_t f = st().trace_row_flags[r];
        EXPECT_TRUE(f == 0 || f == 1) << r;
    }
    EXPECT_EQ(st().trace_row_flags[5], 0);
    EXPECT_EQ(st().trace_row_flags[4], 0);  // its 3s sit above a 0: they stay
    EXPECT_EQ(st().trace_row_flags[9], 0);  // a short segment
    EXPECT_EQ(st().trace_row_flags[0], 1);
    // Columns with a 0 are unusable; those with only 1 and 2 stay usable.
    EXPECT_EQ(st().trace_col_flags[10], 0);
    EXPECT_EQ(st().trace_col_flags[20], 1);
    EXPECT_EQ(st().trace_col_flags[30], 1);
}

TEST_F(BaseTraceTest, CleanRowsLoseTheirLineOrProfile) {
    struct Case {
        const char* name;
        int slope;  // diff_map row = 100 + slope × k
        int row_class;
    } cases[] = {
            {"constant", 0, 1},
            {"ramp 10", 10, 1},
            {"ramp 20: the common mode differs by 390 end to end", 20, 3},
    };
    for (const Case& t : cases) {
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < c; ++k) ctx->diff_map[r * c + k] = 100 + t.slope * k;
        base_trace_mode1(ctx);
        EXPECT_EQ(st().trace_row_class[7], t.row_class) << t.name;
        EXPECT_EQ(st().trace_row_flags[7], 1) << t.name;
        for (int k = 1; k < c; ++k) EXPECT_LE(std::abs(ctx->diff_map[7 * c + k]), 2) << t.name << k;
        EXPECT_EQ(ctx->smooth_map[7 * c + 5], ctx->diff_map[7 * c + 5]) << t.name;
    }
    // A constant row comes out exactly 0, the first column included.
    for (int i = 0; i < c * rows; ++i) ctx->diff_map[i] = 100;
    base_trace_mode1(ctx);
    for (int k = 0; k < c; ++k) EXPECT_EQ(ctx->diff_map[3 * c + k], 0) << k;
}

TEST_F(BaseTraceTest, ARowAFingerCrossesKeepsTheFingerAndLosesItsLevel) {
    // Every row stands 200 above its base; row 5 also carries a narrow contact at column 10.
    for (int i = 0; i < c * rows; ++i) ctx->diff_map[i] = 200;
    ctx->diff_map[5 * c + 10] += 1000;
    base_trace_mode1(ctx);
    // The contact is a segment: its columns stay out of the fits of its row and its neighbours.
    EXPECT_EQ(flags(5).substr(9, 3), "000");
    EXPECT_EQ(st().trace_col_flags[10], 0);
    for (int r : {4, 5, 6}) EXPECT_EQ(st().trace_row_class[r], 1) << r;
    EXPECT_NEAR(ctx->diff_map[5 * c + 10], 1000, 2);
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < c; ++k)
            if (!(r == 5 && k == 10)) {
                EXPECT_LE(std::abs(ctx->diff_map[r * c + k]), 1) << r << "," << k;
            }
}

TEST_F(BaseTraceTest, ProfileFitRemovesLinePlusProfile) {
    std::vector<int32_t> profile(40), in(40), out(40), fit(40, 1);
    for (int k = 0; k < 40; ++k) profile[k] = 300 - 20 * k + (k % 3) * 7;  // not a line
    for (int k = 0; k < 40; ++k) in[k] = 50 + 3 * k + profile[k] / 2;
    fit_profile_row(out.data(), in.data(), profile.data(), fit.data(), 40);
    for (int k = 0; k < 40; ++k) EXPECT_LE(std::abs(out[k]), 1) << k;
    // Without fit nodes the decomposition stops: nothing is subtracted.
    std::vector<int32_t> none(40, 0);
    fit_profile_row(out.data(), in.data(), profile.data(), none.data(), 40);
    EXPECT_EQ(out, in);
}

TEST_F(BaseTraceTest, SegmentCorrectionFitsAroundTheOutliers) {
    std::vector<int32_t> t(40), out(40);
    for (int k = 0; k < 40; ++k) t[k] = 3 * k;
    t[10] += 1000;
    trace_segment_correct(out.data(), t.data(), t.data(), 40);
    for (int k = 0; k < 40; ++k) EXPECT_NEAR(out[k], k == 10 ? 1000 : 0, 2) << k;
}

TEST_F(BaseTraceTest, FirstColumnLosesItsMeanWhenTheFrequencyChanged) {
    for (int r = 0; r < rows; ++r) ctx->diff_map[r * c] = 100 + 10 * r;
    ctx->frame_info.freq_no = 2;
    ctx->frame_info.base_freq = 1;
    trace_first_column_fix(ctx);
    const int mean = 100 + 10 * (rows - 1) / 2;  // 185 for 18 rows
    EXPECT_EQ(ctx->diff_map[0], (3 * 100 + 110) / 4 - mean);
    EXPECT_EQ(ctx->diff_map[5 * c], 150 - mean);
    // Same frequency and no mid values: the column stays.
    for (int r = 0; r < rows; ++r) ctx->diff_map[r * c] = 50;
    ctx->frame_info.freq_no = 1;
    trace_first_column_fix(ctx);
    EXPECT_EQ(ctx->diff_map[0], 50);
}

TEST_F(BaseTraceTest, PanelsBeyondTheLineTablesRunWithoutMode1) {
    const int saved = ctx->tx_num;
    ctx->tx_num = 51;
    ctx->rx_num = 10;
    base_trace1_setup(ctx);
    EXPECT_EQ(ctx->base_trace1.usable, 0);
    EXPECT_TRUE(logs.contains("base trace mode 1 off"));
    ctx->diff_map[3] = 777;
    base_trace_mode1(ctx);
    EXPECT_EQ(ctx->diff_map[3], 777);
    ctx->tx_num = 4;  // too short for the end tests
    base_trace1_setup(ctx);
    EXPECT_EQ(ctx->base_trace1.usable, 0);
    ctx->tx_num = saved;
    ctx->rx_num = 18;
    base_trace1_setup(ctx);
    EXPECT_EQ(ctx->base_trace1.usable, 1);
}

}  // namespace
}  // namespace algtest
