// Base trace mode 1: frees every RX row of the difference map from line-shaped disturbances
// before the peak search. Each row loses its common mode; the segment search (base_trace_scan.cpp)
// marks the abnormal stretches; each row is then classified by what it holds and corrected by a
// fitted line, a line plus the fixed interference profile, or a robust line.
#include "alg_detail.h"
#include "base_trace_detail.h"
#include "thp_log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

using namespace alg_detail;
using namespace base_trace_detail;

namespace {

// The controller's interference profile along a row, by column.
constexpr int kProfileLen = 40;
constexpr int32_t kProfile[kProfileLen] = {
        257,  331,  341,  335,  349,  345,  325,  322,  307,  308,  281,  282, 267,  246,
        220,  211,  138,  155,  129,  92,   87,   4,    28,   -37,  -37,  -69, -106, -143,
        -214, -233, -265, -301, -336, -382, -456, -477, -509, -567, -607, -613};

// A condition as a 0/1 word.
inline int32_t bit(bool b) {
    return static_cast<int32_t>(b);
}

// The least-squares line from its sums over the used columns. A fit of fewer than two columns
// has no denominator and gives the zero line.
line_fit line_from_sums(int64_t n, int64_t sk, int64_t skk, int64_t sy, int64_t sky) {
    const int64_t den = n * skk - sk * sk;
    if (den == 0) return {};
    line_fit f;
    f.slope = static_cast<float>(n * sky - sk * sy) / static_cast<float>(den);
    f.intercept = static_cast<float>(skk * sy - sk * sky) / static_cast<float>(den);
    return f;
}

// Values below this size keep every sum of a row (at most ALG_MAX_PANEL_LINES columns) within 32
// bits: the largest, the sum of k * y(k), stays below 1225 * 2^20 < 2^31.
constexpr int32_t kNarrowValue = int32_t{1} << 20;

// A least-squares line over the columns k where use(k) holds, values y(k); 64-bit sums, or 32-bit
// ones where they cannot overflow.
template <class Use, class Value>
line_fit fit_where(int c, Use use, Value y) {
    int32_t lo = 0, hi = 0;
    for (int k = 0; k < c; ++k) {
        lo = std::min(lo, static_cast<int32_t>(y(k)));
        hi = std::max(hi, static_cast<int32_t>(y(k)));
    }
    if (c <= ALG_MAX_PANEL_LINES && lo > -kNarrowValue && hi < kNarrowValue) {
        // The same sums in 32 bits, branch-free (masks select the used columns).
        int32_t n = 0, sk = 0, skk = 0, sy = 0, sky = 0;
        for (int k = 0; k < c; ++k) {
            const int32_t m = -bit(use(k));
            const int32_t v = static_cast<int32_t>(y(k));
            n -= m;
            sk += k & m;
            skk += (k * k) & m;
            sy += v & m;
            sky += (k * v) & m;
        }
        return line_from_sums(n, sk, skk, sy, sky);
    }
    int64_t n = 0, sk = 0, skk = 0, sy = 0, sky = 0;
    for (int k = 0; k < c; ++k) {
        if (!use(k)) continue;
        const int64_t v = y(k);
        ++n;
        sk += k;
        skk += static_cast<int64_t>(k) * k;
        sy += v;
        sky += k * v;
    }
    return line_from_sums(n, sk, skk, sy, sky);
}

// fit_where over the columns whose flag is set, values y[k], four columns a step. The sum of
// k * y(k) is taken without products: over the steps q of one lane, the sum of q * a(q) is the
// steps times the lane's sum less the sum of its running sums. The sums wrap in 32 bits; with
// every value within kNarrowValue in size none of them leaves 32 bits, other rows are summed wide.
line_fit fit_flagged(const int32_t* y, const int32_t* flags, int c) {
    if (c > ALG_MAX_PANEL_LINES)
        return fit_where(
                c, [&](int k) { return flags[k] != 0; }, [&](int k) { return y[k]; });
    const int steps = c / 4;
    const uint32x4 none = {0, 0, 0, 0};
    uint32x4 K = {0, 1, 2, 3}, KK = {0, 1, 4, 9};  // k and k * k of the step's columns
    uint32x4 n4 = none, sk4 = none, skk4 = none, run = none, runs = none, biased = none;
    for (int q = 0; q < steps; ++q) {
        uint32x4 v;
        std::memcpy(&v, y + 4 * q, sizeof v);
        const uint32x4 m = __builtin_convertvector(load4(flags + 4 * q) != 0, uint32x4);
        n4 -= m;
        sk4 += K & m;
        skk4 += KK & m;
        run += v & m;
        runs += run;
        biased |= v + static_cast<uint32_t>(kNarrowValue);
        KK += (K << 3) + 16u;
        K += 4u;
    }
    uint32_t n = 0, sk = 0, skk = 0, sy = 0, sky = 0, wide = 0;
    for (int l = 0; l < 4; ++l) {
        n += n4[l];
        sk += sk4[l];
        skk += skk4[l];
        sy += run[l];
        sky += 4u * (static_cast<uint32_t>(steps) * run[l] - runs[l]) +
               static_cast<uint32_t>(l) * run[l];
        wide |= biased[l];
    }
    for (int k = 4 * steps; k < c; ++k) {
        const uint32_t v = static_cast<uint32_t>(y[k]);
        const uint32_t m = static_cast<uint32_t>(-bit(flags[k] != 0));
        const uint32_t uk = static_cast<uint32_t>(k);
        n -= m;
        sk += uk & m;
        skk += (uk * uk) & m;
        sy += v & m;
        sky += (uk * v) & m;
        wide |= v + static_cast<uint32_t>(kNarrowValue);
    }
    if (wide >= 2u * kNarrowValue)
        return fit_where(
                c, [&](int k) { return flags[k] != 0; }, [&](int k) { return y[k]; });
    return line_from_sums(static_cast<int32_t>(n), static_cast<int32_t>(sk),
                          static_cast<int32_t>(skk), static_cast<int32_t>(sy),
                          static_cast<int32_t>(sky));
}

int32_t mean_mode_of(const int32_t* mode, const int32_t* fit, int from, int to, int* count) {
    int64_t sum = 0;
    int n = 0;
    for (int k = from < 0 ? 0 : from; k <= to; ++k) {
        const int32_t f = bit(fit[k] != 0);
        sum += mode[k] & -f;
        n += f;
    }
    *count = n;
    return n > 0 ? static_cast<int32_t>(sum / n) : 0;
}

float mode_slope(const int32_t* mode, const int32_t* fit, int c) {
    return std::fabs(fit_flagged(mode, fit, c).slope);
}

}  // namespace

namespace base_trace_detail {

int32_t line_fit::at(int k) const {
    return static_cast<int32_t>(intercept + slope * static_cast<float>(k));
}

}  // namespace base_trace_detail

namespace {

// out[k] = in[k] - f.at(k) for k in [from, c): four columns a step (the same float operations
// lane by lane, truncated alike), then one by one.
void subtract_line(int32_t* out, const int32_t* in, const line_fit& f, int from, int c) {
    const float32x4 none = {0, 0, 0, 0};
    const float32x4 a = none + f.intercept, b = none + f.slope;
    float32x4 K = {0, 1, 2, 3};
    K += static_cast<float>(from);
    int k = from;
    for (; k + 4 <= c; k += 4) {
        const int32x4 o = load4(in + k) - __builtin_convertvector(a + b * K, int32x4);
        std::memcpy(out + k, &o, sizeof o);
        K += 4.0f;
    }
    for (; k < c; ++k) out[k] = in[k] - f.at(k);
}

}  // namespace

void base_trace1_setup(alg_context* ctx) {
    base_trace1_state& st = ctx->base_trace1;
    st.usable = ctx->tx_num <= ALG_MAX_PANEL_LINES && ctx->rx_num <= ALG_MAX_PANEL_LINES &&
                ctx->tx_num >= 5 && ctx->rx_num >= 1;
    if (!st.usable)
        thp_alg_log(THP_LOG_STATE, "%s:panel %dx%d: base trace mode 1 off", "base_trace1_setup",
                    ctx->rx_num, ctx->tx_num);
}

namespace {

// The int64 form of the row mode: any row.
void row_mode_remove_wide(int32_t* out, const int32_t* in, int32_t* mode, int c) {
    int64_t total = 0;
    for (int k = 0; k < c; ++k) total += in[k];
    int64_t front = 0;
    for (int k = 0; k < c; ++k) {
        front += in[k];
        const int64_t back = total - front + in[k];
        const int32_t f = static_cast<int32_t>(front / (k + 1));
        const int32_t b = static_cast<int32_t>(back / (c - k));
        mode[k] = (f + b) / 2;
        out[k] = in[k] - mode[k];
    }
}

// Below this bound every partial sum and its quotient by a column count is exact in float, and
// truncating the rounded float quotient gives the integer quotient: a non-integer quotient a / n
// lies at least 1 / n from the next integer, more than its rounding error |a / n| * 2^-24. Rows of
// at most ALG_MAX_PANEL_LINES values each within kFloatBias in size keep every sum below it.
constexpr int32_t kFloatExact = int32_t{1} << 24;
constexpr int32_t kFloatBias = int32_t{1} << 18;
static_assert(static_cast<int64_t>(kFloatBias) * ALG_MAX_PANEL_LINES < kFloatExact);

}  // namespace

namespace {

// The gradients of a row t; the first column has no first gradient, the end columns no second.
// Four inner columns a step, then one by one.
void row_gradients(const int32_t* t, int c, int32_t* g1, int32_t* g2) {
    g1[0] = 0;
    g2[0] = 0;
    int k = 1;
    for (; k + 4 <= c - 1; k += 4) {
        const int32x4 before = load4(t + k - 1);
        const int32x4 d1 = load4(t + k) - before, d2 = load4(t + k + 1) - before;
        std::memcpy(g1 + k, &d1, sizeof d1);
        std::memcpy(g2 + k, &d2, sizeof d2);
    }
    for (; k < c; ++k) {
        g1[k] = t[k] - t[k - 1];
        if (k < c - 1) g2[k] = t[k + 1] - t[k - 1];
    }
    g2[c - 1] = 0;
}

// row_mode_remove, and where g1 is given the gradients of out into g1 and g2.
void row_mode_pass(int32_t* out, const int32_t* in, int32_t* mode, int c, int32_t* g1,
                   int32_t* g2) {
    if (c > ALG_MAX_PANEL_LINES) {
        row_mode_remove_wide(out, in, mode, c);
        if (g1 != nullptr) row_gradients(out, c, g1, g2);
        return;
    }
    // Forward sums (wrapping where the values are too large for them; the wide form takes those
    // rows), and whether every value lies in [-kFloatBias, kFloatBias): then its biased value
    // stays below 2 * kFloatBias, and so does the OR of them all. One pass for both.
    int32_t front[ALG_MAX_PANEL_LINES];
    uint32_t run = 0, biased = 0;
    int done = 0;
    // Four columns a step: their own forward sums in two shifted adds, plus the run before them.
    const uint32x4 none = {0, 0, 0, 0};
    uint32x4 run4 = none, biased4 = none;
    for (; done + 4 <= c; done += 4) {
        uint32x4 v;
        std::memcpy(&v, in + done, sizeof v);
        biased4 |= v + static_cast<uint32_t>(kFloatBias);
        uint32x4 sums = v + __builtin_shufflevector(none, v, 0, 4, 5, 6);
        sums += __builtin_shufflevector(none, sums, 0, 1, 4, 5);
        sums += run4;
        std::memcpy(front + done, &sums, sizeof sums);
        run4 = __builtin_shufflevector(sums, sums, 3, 3, 3, 3);
    }
    run = run4[0];
    biased = biased4[0] | biased4[1] | biased4[2] | biased4[3];
    for (int k = done; k < c; ++k) {
        const uint32_t v = static_cast<uint32_t>(in[k]);
        run += v;
        front[k] = static_cast<int32_t>(run);
        biased |= v + static_cast<uint32_t>(kFloatBias);
    }
    if (biased >= 2u * kFloatBias) {
        row_mode_remove_wide(out, in, mode, c);
        if (g1 != nullptr) row_gradients(out, c, g1, g2);
        return;
    }
    // The forward and backward means, four columns a step (the same float operations lane by
    // lane), then one by one.
    const int32_t total = static_cast<int32_t>(run);
    float32x4 up = {1, 2, 3, 4};  // k + 1
    const float cf = static_cast<float>(c);
    float32x4 down = {cf, cf - 1, cf - 2, cf - 3};  // c - k
    int k = 0;
    for (; k + 4 <= c; k += 4) {
        const int32x4 fr = load4(front + k), v = load4(in + k);
        const int32x4 back = total - fr + v;
        const float32x4 fq = __builtin_convertvector(fr, float32x4) / up;
        const float32x4 bq = __builtin_convertvector(back, float32x4) / down;
        const int32x4 f = __builtin_convertvector(fq, int32x4);
        const int32x4 b = __builtin_convertvector(bq, int32x4);
        const int32x4 m = (f + b) / 2;
        const int32x4 o = v - m;
        std::memcpy(mode + k, &m, sizeof m);
        std::memcpy(out + k, &o, sizeof o);
        up += 4.0f;
        down -= 4.0f;
    }
    for (; k < c; ++k) {
        const int32_t back = total - front[k] + in[k];
        const int32_t f =
                static_cast<int32_t>(static_cast<float>(front[k]) / static_cast<float>(k + 1));
        const int32_t b =
                static_cast<int32_t>(static_cast<float>(back) / static_cast<float>(c - k));
        mode[k] = (f + b) / 2;
        out[k] = in[k] - mode[k];
    }
    if (g1 != nullptr) row_gradients(out, c, g1, g2);
}

}  // namespace

void row_mode_remove(int32_t* out, const int32_t* in, int32_t* mode, int c) {
    row_mode_pass(out, in, mode, c, nullptr, nullptr);
}

void trace_row_analyse(alg_context* ctx, int row) {
    base_trace1_state& st = ctx->base_trace1;
    const int c = ctx->tx_num, h = c / 2;
    const int32_t* NF = st.trace_node_flags + row * c;
    const int32_t* G1 = st.grad1_map + row * c;
    const int32_t* G2 = st.grad2_map + row * c;
    const int32_t* col = st.trace_col_flags;
    int32_t* fit = st.trace_fit_map + row * c;
    auto g1 = [&](int k) { return k >= 0 && k < c ? std::abs(G1[k]) : 0; };
    auto g2 = [&](int k) { return k >= 0 && k < c ? std::abs(G2[k]) : 0; };

    // 1. Usable nodes of usable columns (the row's fit flags start from them); then the first
    // and the last of them. (Flags as 0/1 words keep the loops free of branches.)
    auto usable = [&](int k) { return bit(NF[k] == 1) & bit(col[k] == 1); };
    int q = 0, b = -1, e = -1;
    for (int k = 0; k < c; ++k) {
        const int32_t u = usable(k);
        fit[k] = u;
        q += u;
    }
    if (q > 0) {
        b = 0;
        while (!usable(b)) ++b;
        e = c - 1;
        while (!usable(e)) --e;
    }
    auto take = [&](int k) {
        if (!fit[k]) {
            fit[k] = 1;
            ++q;
        }
    };
    // 2. Left end.
    if ((b > c / 4 || q < h) && NF[0] == 1 && NF[1] == 1 && col[0] == 0 && col[1] == 0 &&
        g2(1) < 50) {
        if (g2(2) < 50 && !(q >= h && g2(3) >= 50)) {
            take(0);
            take(1);
            b = 0;
        } else if (b > c / 5 && g1(1) <= 44) {
            take(0);
            b = 0;
        }
    }
    // 3. Right end.
    if (!(q >= h && e >= (3 * c) / 4) && NF[c - 1] == 1 && NF[c - 2] == 1 && col[c - 1] == 0 &&
        col[c - 2] == 0 && g2(c - 2) < 50) {
        if (g2(c - 3) < 50 && !(q >= h && g2(c - 4) >= 50)) {
            take(c - 2);
            take(c - 1);
            e = c - 1;
        } else if (e < (4 * c) / 5 && g1(c - 1) <= 44) {
            take(c - 1);
            e = c - 1;
        }
    }
    // 4. Quiet inner columns.
    if (c > 4 && (b > c / 3 || q < h || e < (2 * c) / 3)) {
        for (int m = 2; m <= c - 3; ++m) {
            if (col[m] != 0) continue;
            if (g2(m - 1) > 24 || g2(m) > 24 || g2(m + 1) > 24) continue;
            if (NF[m] == 1 || (NF[m] == 3 && (m >= c - 3 || g2(m + 2) <= 24))) take(m);
        }
    }
    // 5. Count and centre: the mean column of the fit nodes, with at least five of them only of
    // those beside another fit node.
    st.trace_row_count[row] = q;
    int32_t sum = 0, n = 0;
    auto add = [&](int k, int32_t counted) {
        sum += k & -counted;
        n += counted;
    };
    auto in_fit = [&](int k) { return bit(fit[k] != 0); };
    if (q < 5) {
        for (int k = 0; k < c; ++k) add(k, in_fit(k));
    } else if (c >= 2) {
        add(0, in_fit(0) & in_fit(1));
        for (int k = 1; k < c - 1; ++k) add(k, in_fit(k) & (in_fit(k - 1) | in_fit(k + 1)));
        add(c - 1, in_fit(c - 1) & in_fit(c - 2));
    }
    st.trace_row_center[row] = n > 0 ? sum / n : h;
}

int trace_row_classify(alg_context* ctx, int row) {
    base_trace1_state& st = ctx->base_trace1;
    const int c = ctx->tx_num;
    const int32_t* fit = st.trace_fit_map + row * c;
    const int32_t* NF = st.trace_node_flags + row * c;
    const int32_t* mode = st.row_mode_map + row * c;
    // Fit nodes: i of them (the row's count: the analysis counted every fit flag it wrote), from
    // v to w; the others: j. Their places are looked up only where a test reads them.
    const int Q = st.trace_row_count[row], X = st.trace_row_center[row], W = Q / 2;
    const int i = Q, j = c - i;
    // The first and last fit node; read only for rows of at most 10 of them.
    int v = -1, w = -1;
    if (i > 0 && i <= 10) {
        for (v = 0; !fit[v];) ++v;
        for (w = c - 1; !fit[w];) --w;
    }
    // The j other nodes all at one end of the row.
    auto others_at_end = [&] {
        bool front = true, back = true;
        for (int k = 0; k < j; ++k) {
            front = front && !fit[k];
            back = back && !fit[c - 1 - k];
        }
        return front || back;
    };
    const int T = ctx->param->game_mode ? (Q > c / 2 ? 4 : 1) : 4;
    const int profile_class = c <= kProfileLen ? 3 : 1;  // the profile covers 40 columns

    bool segment_tests = false;
    if (i < 5) {
        segment_tests = false;
    } else if (i == 5 && ((w == c - 1 && v > c - 6) || (w <= 4 && v == 0) || w - v < 7)) {
        segment_tests = false;
    } else if ((i == 6 || i == 7) && w - v < i + 2) {
        segment_tests = false;
    } else if (i > 10) {
        segment_tests = true;
    } else {
        segment_tests = w >= (3 * c) / 5 && v <= (2 * c) / 5;
    }

    if (segment_tests) {
        if (Q < (2 * c) / 5) {
            if (X - W < 5 || X + W > c - 6) return 10;
        } else if (Q <= c / 2 + 1) {
            if (X - W < 1) {
                int n1 = 0, n2 = 0;
                const int32_t m1 = mean_mode_of(mode, fit, 0, 4, &n1);
                const int32_t m2 = mean_mode_of(mode, fit, X + W - 4, X + W, &n2);
                return n1 > 2 && n2 > 2 && std::abs(m1 - m2) > 80 ? profile_class : T;
            }
            if (X + W >= c - 1) {
                int n1 = 0, n2 = 0;
                const int32_t m1 = mean_mode_of(mode, fit, X - W, X - W + 4, &n1);
                const int32_t m2 = mean_mode_of(mode, fit, c - 5, c - 1, &n2);
                return n1 > 2 && n2 > 2 && std::abs(m1 - m2) > 100 ? profile_class : T;
            }
        }
        if (Q <= c / 2 && c / 2 - 5 < X && X < c / 2 + 5) return T;
        if (j >= 1 && j <= 4 && others_at_end()) return profile_class;
        int n1 = 0, n2 = 0;
        const int32_t m1 = mean_mode_of(mode, fit, 0, 4, &n1);
        const int32_t m2 = mean_mode_of(mode, fit, c - 5, c - 1, &n2);
        if (n1 > 2 && n2 > 2) {
            if (std::abs(m1 - m2) > 200) return profile_class;
        } else if (Q > (2 * c) / 3) {
            const float s = mode_slope(mode, fit, c);
            if (s > 10.0f) return profile_class;
            if (s > 5.0f) return T;
        }
        return 1;
    }

    // Final test.
    if (i != w - v + 1 || v <= c / 3 - 3 || w >= (2 * c) / 3 + 3 || i <= 7) return 10;
    // The other nodes not usable.
    int odd_flags = 0;
    for (int k = 0; k < c; ++k) odd_flags += bit(fit[k] == 0) & bit(NF[k] != 1);
    if (odd_flags <= (4 * j) / 5) return 10;
    if (mode_slope(mode, fit, c) > 20.0f) return 10;
    return T;
}

void fit_profile_row(int32_t* out, const int32_t* in, const int32_t* profile, const int32_t* fit,
                     int c) {
    if (c > kProfileLen) c = kProfileLen;
    float A[3][kProfileLen], rhs[kProfileLen], R[3][3] = {};
    for (int k = 0; k < c; ++k) {
        const float f = fit[k] ? 1.0f : 0.0f;
        A[0][k] = f;
        A[1][k] = f * static_cast<float>(k);
        A[2][k] = f * static_cast<float>(profile[k]);
        rhs[k] = f * static_cast<float>(in[k]);
    }
    float coef[3] = {0, 0, 0};
    bool ok = true;
    // Modified Gram-Schmidt: A's columns become Q's.
    for (int j = 0; j < 3 && ok; ++j) {
        for (int i = 0; i < j; ++i) {
            float d = 0;
            for (int k = 0; k < c; ++k) d += A[i][k] * A[j][k];
            R[i][j] = d;
            for (int k = 0; k < c; ++k) A[j][k] -= d * A[i][k];
        }
        float norm = 0;
        for (int k = 0; k < c; ++k) norm += A[j][k] * A[j][k];
        norm = std::sqrt(norm);
        if (norm < 1e-6f) {
            ok = false;
            break;
        }
        R[j][j] = norm;
        for (int k = 0; k < c; ++k) A[j][k] /= norm;
    }
    if (ok) {
        float z[3];
        for (int j = 0; j < 3; ++j) {
            float d = 0;
            for (int k = 0; k < c; ++k) d += A[j][k] * rhs[k];
            z[j] = d;
        }
        for (int j = 2; j >= 0; --j) {
            float s = z[j];
            for (int i = j + 1; i < 3; ++i) s -= R[j][i] * coef[i];
            coef[j] = s / R[j][j];
        }
    }
    for (int k = 0; k < c; ++k)
        out[k] = in[k] - static_cast<int32_t>(coef[0] + coef[1] * static_cast<float>(k) +
                                              coef[2] * static_cast<float>(profile[k]));
}

void trace_segment_correct(int32_t* out, const int32_t* y, const int32_t* t, int c) {
    if (c < 1 || c > ALG_MAX_PANEL_LINES) return;
    int32_t r[ALG_MAX_PANEL_LINES], p[ALG_MAX_PANEL_LINES];
    uint8_t keep[ALG_MAX_PANEL_LINES];
    auto all = [](int) { return true; };
    // 1. Residuals of the row against its own line.
    const line_fit fy = fit_where(c, all, [&](int k) { return y[k]; });
    int32_t A = -10000;
    for (int k = 0; k < c; ++k) {
        r[k] = y[k] - fy.at(k);
        if (r[k] > A) A = r[k];
    }
    // 2. The common mode's line, centred.
    const line_fit fm = fit_where(c, all, [&](int k) { return y[k] - t[k]; });
    int64_t psum = 0;
    for (int k = 0; k < c; ++k) psum += p[k] = fm.at(k);
    const int32_t pmean = static_cast<int32_t>(psum / c);
    for (int k = 0; k < c; ++k) p[k] -= pmean;
    // 3. Outliers leave the fit set.
    for (int k = 0; k < c; ++k) keep[k] = 1;
    for (int k = 0; k < c; ++k) {
        const bool high = r[k] > (3 * A) / 4;
        const bool low = r[k] < A / (-3);
        if (!high && !low) continue;
        keep[k] = 0;
        for (int n : {k - 1, k + 1}) {
            if (n < 0 || n >= c) continue;
            if ((high && r[k] < r[n] + 200) || (low && r[n] < r[k] + 100)) keep[n] = 0;
        }
    }
    int kept = 0;
    for (int k = 0; k < c; ++k) kept += keep[k];
    // 4. The segment's own line.
    if (kept >= 5) {
        const line_fit ft = fit_where(
                c, [&](int k) { return keep[k] != 0; }, [&](int k) { return t[k]; });
        for (int k = 0; k < c; ++k) out[k] = t[k] - ft.at(k) + p[k];
    } else {
        const line_fit ft = fit_where(c, all, [&](int k) { return t[k]; });
        subtract_line(out, t, ft, 0, c);
    }
}

void trace_first_column_fix(alg_context* ctx) {
    const int c = ctx->tx_num, rows = ctx->rx_num;
    if (rows < 1) return;
    int32_t col[ALG_MAX_PANEL_LINES];
    int high = 0, mid = 0;
    int64_t sum = 0;
    for (int r = 0; r < rows; ++r) {
        col[r] = ctx->diff_map[r * c];
        if (col[r] > 400) ++high;
        if (col[r] >= 101 && col[r] <= 250) ++mid;
        sum += col[r];
    }
    // The counts are judged against the row length, as the limits were set.
    if (ctx->frame_info.freq_no == ctx->frame_info.base_freq && (high >= c / 4 || mid <= c / 3))
        return;
    const int32_t mean = static_cast<int32_t>(sum / rows);
    if (rows >= 2) {
        const int32_t first = col[0], last = col[rows - 1];
        col[0] = (3 * first + col[1]) / 4;
        col[rows - 1] = (3 * last + col[rows - 2]) / 4;
    }
    for (int r = 0; r < rows; ++r) ctx->diff_map[r * c] = col[r] - mean;
}

void trace_classify_and_correct(alg_context* ctx) {
    base_trace1_state& st = ctx->base_trace1;
    const int c = ctx->tx_num, rows = ctx->rx_num;
    const int nodes = node_num(ctx);
    trace_segment_heal(ctx);

    // 2. Fit nodes of every row (each row writes all of its flags).
    int counted = 0;
    int64_t count_sum = 0, center_sum = 0;
    for (int r = 0; r < rows; ++r) {
        if (st.trace_row_flags[r] == 1) {
            for (int k = 0; k < c; ++k) st.trace_fit_map[r * c + k] = 1;
            st.trace_row_count[r] = c;
            st.trace_row_center[r] = c / 2;
            continue;
        }
        trace_row_analyse(ctx, r);
        if (st.trace_row_count[r] < c / 2) {
            ++counted;
            count_sum += st.trace_row_count[r];
            center_sum += st.trace_row_center[r];
        }
    }
    // 3. Where the fit regions of the incomplete rows lie.
    const int w = counted > 0 ? static_cast<int>(count_sum / counted) : c;
    const int a = counted > 0 ? static_cast<int>(center_sum / counted) : c / 2;
    st.trace_side = 0;
    if (w < (2 * c) / 5) {
        if (a - w / 2 <= 4)
            st.trace_side = 1;
        else if (c - 6 < a + w / 2)
            st.trace_side = 2;
    }
    // 4 and 5. Classes, a lone tilted row between linear rows counts as linear.
    for (int r = 0; r < rows; ++r) st.trace_row_class[r] = trace_row_classify(ctx, r);
    if (rows >= 3) {
        for (int r = 0; r < rows; ++r) {
            if (st.trace_row_class[r] != 4) continue;
            const int n1 = r == 0 ? 1 : (r == rows - 1 ? rows - 3 : r - 1);
            const int n2 = r == 0 ? 2 : (r == rows - 1 ? rows - 2 : r + 1);
            if (st.trace_row_class[n1] == 1 && st.trace_row_class[n2] == 1)
                st.trace_row_class[r] = 1;
        }
    }
    // 6. Corrections.
    for (int r = 0; r < rows; ++r) {
        int32_t* d = ctx->diff_map + r * c;
        const int32_t* t = st.trace_diff_map + r * c;
        int32_t* fit = st.trace_fit_map + r * c;
        d[0] = (3 * d[0] + d[1]) / 4;
        switch (st.trace_row_class[r]) {
            case 1: {
                fit[0] = 0;
                const line_fit f = fit_flagged(d, fit, c);
                d[0] -= static_cast<int32_t>(f.intercept);
                subtract_line(d, d, f, 1, c);
                break;
            }
            case 3:
                fit_profile_row(d, d, kProfile, fit, c);
                break;
            case 4: {
                const line_fit f = fit_flagged(t, fit, c);
                subtract_line(d, t, f, 0, c);
                break;
            }
            case 10:
                trace_segment_correct(d, d, t, c);
                break;
            default:
                break;
        }
    }
    // 7 and 8.
    trace_first_column_fix(ctx);
    std::memcpy(ctx->smooth_map, ctx->diff_map, static_cast<size_t>(nodes) * sizeof(int32_t));
}

void base_trace_mode1(alg_context* ctx) {
    base_trace1_state& st = ctx->base_trace1;
    const int c = ctx->tx_num, rows = ctx->rx_num;
    // Panels beyond the per-line tables, and rows too short for the end tests, run without it.
    if (!st.usable) {
        alg_stage_ok("base_trace_mode1");
        return;
    }
    // Each row's mode removed, with the gradients of what is left.
    for (int r = 0; r < rows; ++r)
        row_mode_pass(st.trace_diff_map + r * c, ctx->diff_map + r * c, st.row_mode_map + r * c, c,
                      st.grad1_map + r * c, st.grad2_map + r * c);
    trace_segment_search(ctx);
    trace_classify_and_correct(ctx);
    alg_stage_ok("base_trace_mode1");
}
