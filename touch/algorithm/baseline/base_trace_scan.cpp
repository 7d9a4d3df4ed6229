// The segment search of base trace mode 1: a scanner that walks every row's second gradient and
// finds the abnormal segments (steep rises or falls a finger does not make, stretches that rise
// and fall back), records them into the node, row and column flags, and finally settles the flags
// that the row classification reads. Every read outside the row counts as 0.
#include "alg_detail.h"
#include "base_trace_detail.h"
#include "thp_log.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace alg_detail;
using namespace base_trace_detail;

namespace {

constexpr int kSearching = 1000;
constexpr int kPad = 4;

// One row of the scan: the row's arrays are read through bounded accessors. The registers are
// kept here while the row is scanned and stored into the context when it is done.
struct Scan {
    alg_context* ctx;
    base_trace1_state& st;
    int r;
    int n;
    const int32_t* D;
    const int32_t* G1;
    const int32_t* G2;
    int32_t* NF;
    int32_t seg_start = 0;
    int32_t seg_end = 0;
    int32_t scan_x = 1;
    int32_t scan_state = kSearching;
    int32_t strong_edge = 0;

    int32_t& S() { return seg_start; }
    int32_t& E() { return seg_end; }
    int32_t& x() { return scan_x; }
    int32_t& state() { return scan_state; }
    int32_t& strong() { return strong_edge; }
    void store() const {
        st.seg_start = seg_start;
        st.seg_end = seg_end;
        st.scan_x = scan_x;
        st.scan_state = scan_state;
        st.strong_edge = strong_edge;
    }

    // The row's G2 between kPad zeros on either side, set before the first step of the row:
    // every step reads G2 within a column or two of the row.
    const int32_t* padded = nullptr;

    int32_t d(int k) const { return k >= 0 && k < n ? D[k] : 0; }
    int32_t g1(int k) const { return k >= 0 && k < n ? G1[k] : 0; }
    int32_t g2(int k) const { return padded[k]; }
    int32_t nf(int k) const { return k >= 0 && k < n ? NF[k] : 0; }
    bool quiet_triple(int k, int bound = 40) const {
        return std::abs(g2(k - 1)) < bound && std::abs(g2(k)) < bound &&
               std::abs(g2(k + 1)) < bound;
    }
    // G2 of another row at column k (0 outside the panel).
    int32_t g2_row(int row, int k) const {
        if (row < 0 || row >= ctx->rx_num || k < 0 || k >= n) return 0;
        return st.grad2_map[row * n + k];
    }
};

// How many of the `budget` columns from g2 pass in a row with |g2[k]| < 150: four columns a test
// while they last (the first loud one is found in its four), then one by one.
int quiet_run(const int32_t* g2, int budget) {
    int passed = 0;
    for (; passed + 4 <= budget; passed += 4) {
        const int32x4 v = load4(g2 + passed);
        const int32x4 loud = (v > 149) | (v < -149);
        if (none4(loud)) continue;
        uint64_t halves[2];
        std::memcpy(halves, &loud, sizeof halves);
        const int lane = halves[0] != 0 ? (static_cast<uint32_t>(halves[0]) != 0 ? 0 : 1)
                                        : (static_cast<uint32_t>(halves[1]) != 0 ? 2 : 3);
        return passed + lane;
    }
    while (passed < budget && std::abs(g2[passed]) < 150) ++passed;
    return passed;
}

bool usable_flag(int32_t f) {
    return f == 1 || f == 3;
}

// Trims a short segment around x; true when one is left (state 2).
bool segment_trim(Scan& s) {
    const int n = s.n, x = s.x();
    if (s.nf(x) == 2) return false;
    int S = x, E = x;
    for (int k = x; k >= 1; --k) {
        if (!usable_flag(s.nf(k)) || !usable_flag(s.nf(k - 1))) break;
        if (std::abs(s.g2(k)) <= 120 && std::abs(s.g2(k - 1)) <= 120) break;
        S = k - 1;
    }
    for (int k = x; k <= n - 2; ++k) {
        if (std::abs(s.g2(k)) >= 200) break;
        if (std::abs(s.g2(k)) <= 120 && std::abs(s.g2(k + 1)) <= 120) break;
        E = k + 1;
    }
    if (S == E) {
        s.S() = s.E() = 0;
        return false;
    }
    if (S == 1) {
        if (E > n / 4 - 2 && (s.g2(1) > 0 || s.g2(2) > 0))
            S = 2;
        else if (E <= n / 4 - 2 && s.g2(1) < -50)
            S = 0;
    }
    if (E == n - 2) {
        if (S < (3 * n) / 4 + 2 && (s.g2(n - 2) < 0 || s.g2(n - 3) < 0))
            E = n - 3;
        else if (S >= (3 * n) / 4 + 2 && s.g2(n - 2) > 50)
            E = n - 1;
    }
    s.S() = S;
    s.E() = E;
    s.state() = 2;
    return true;
}

// The last column of the run of values below `limit` that starts at `from`, at most n - 2.
int run_end(const Scan& s, int from, int32_t limit) {
    int k = from;
    while (k + 1 <= s.n - 2 && s.g2(k + 1) < limit) ++k;
    return k;
}

// Sets E to the last noisy column before x: the segment ends.
void segment_ends(Scan& s) {
    int E = s.x() - 1;
    while (E >= 1 && std::abs(s.g2(E)) < 40) --E;
    s.E() = E;
}

// E = x = the last column, less one when the row's last step is not a fall.
void end_at_last_column(Scan& s) {
    const int last = s.g1(s.n - 1) >= -120 ? s.n - 2 : s.n - 1;
    s.E() = s.x() = last;
}

}  // namespace

int trace_edge_quiet_check(const int32_t* G2, int E, int n) {
    auto g2 = [&](int k) { return k >= 0 && k < n ? G2[k] : 0; };
    if (E <= 1) return 1;
    int b = -1;
    for (int k = E; k >= 2; --k)
        if (std::abs(g2(k - 1)) <= 120 && std::abs(g2(k)) <= 120) {
            b = k;
            break;
        }
    if (b < 3) return 1;
    int64_t abs_sum = 0, sum = 0;
    for (int k = 1; k <= b - 1; ++k) {
        abs_sum += std::abs(g2(k));
        sum += g2(k);
    }
    if (abs_sum > 50 * static_cast<int64_t>(b - 1)) return 1;
    if (b <= 4 && std::llabs(sum) > 350) return 1;
    int L = 0;
    for (int k = b; k >= 2; --k) {
        if (std::abs(g2(k - 1)) < 40 && std::abs(g2(k)) < 40 && std::abs(g2(k + 1)) < 40) return 0;
        if (std::abs(g2(k)) > 60) ++L;
    }
    return (L >= 2 || (L == 1 && b < 4)) ? 1 : 0;
}

int trace_tail_quiet_check(const alg_context* ctx, const int32_t* G2, int a) {
    const int n = ctx->tx_num;
    auto g2 = [&](int k) { return k >= 0 && k < n ? G2[k] : 0; };
    while (a < n - 2 && !(std::abs(g2(a)) <= 120 && std::abs(g2(a + 1)) <= 120)) ++a;
    if (a > n - 3) return 1;
    int64_t abs_sum = 0, sum = 0;
    for (int k = a; k <= n - 2; ++k) {
        abs_sum += std::abs(g2(k));
        sum += g2(k);
    }
    if (abs_sum > 50 * static_cast<int64_t>(n - 1 - a)) return 1;
    if (a > n - 5 && std::llabs(sum) > 350) return 1;
    int L = 0;
    for (int k = a; k <= n - 3; ++k) {
        if (std::abs(g2(k - 1)) < 40 && std::abs(g2(k)) < 40 && std::abs(g2(k + 1)) < 40) return 0;
        if (std::abs(g2(k)) > 60) ++L;
    }
    if (a < n - 4 && L == 1) return 0;
    return L >= 1 ? 1 : 0;
}

namespace {

void segment_start(Scan& s) {
    const int n = s.n;
    int& x = s.x();
    const int32_t a = s.g2(x);
    s.strong() = 0;
    if (a > 350 || (x + 2 < n && a + s.g2(x + 2) > 350)) {
        // 1. Rise.
        s.state() = 6;
        if (a > 583 || (x >= 2 && a + s.g2(x - 2) > 583)) s.strong() = 1;
        if (x == 1) {
            s.S() = s.g1(1) <= 120 ? 1 : 0;
        } else {
            int S = x;
            while (S - 1 >= 1 && s.g2(S - 1) > 120) --S;
            s.S() = S;
        }
    } else if (x < n / 2 && a < -350) {
        // 2. Fall in the left half.
        int E = x;
        while (E + 1 <= n - 2 && s.g2(E + 1) < -120) ++E;
        s.E() = E;
        if (a < -583 || (x >= 2 && a + s.g2(x - 2) < -583)) s.strong() = 1;
        int64_t sum = 0, m = 0;
        int quiet = 0;
        for (int l = E; l >= 1; --l) {
            sum += s.g2(l);
            if (sum < m) m = sum;
            if (x > n / 4 - 2 && l > 3 && s.nf(l) != 1) {
                segment_trim(s);
                if (s.E() != 0) x = s.E() + 1;
                return;
            }
            if (l >= 2 && s.quiet_triple(l)) ++quiet;
        }
        if (E > 2 && m >= -549 && E + 2 < n) {
            int64_t u = s.g2(E + 1) > 0 ? s.g2(E + 1) : 0;
            for (int c = E + 2; c <= n - 1; ++c) {
                if (s.g2(c) >= 350 || (s.g2(c) <= 50 && s.g2(c + 1) <= 50)) break;
                u += s.g2(c);
                if (u > -sum || u > 300 || c == E + 5) {
                    segment_trim(s);
                    if (s.E() != 0) x = s.E() + 1;
                    return;
                }
            }
        }
        if (quiet > 4) {
            segment_trim(s);
        } else if (m < -550) {
            s.state() = 4;
            if (E >= 4 && sum >= -549 && std::abs(s.g2(1)) < 40) {
                int k = 1;
                while (k + 1 <= n - 1 && std::abs(s.g2(k + 1)) < 40) ++k;
                s.S() = k;
                s.state() = 8;
            }
        } else if (E < 3 && m < -300) {
            s.state() = 4;
        } else {
            segment_trim(s);
        }
    } else if (x < 2 || x >= n - 3 || (a <= 200 && a + s.g2(x + 2) <= 300)) {
        // 3. Weak value or row edge.
        if (std::abs(a) > 150 && usable_flag(s.nf(x)) &&
            (x + 2 >= n || std::abs(s.g2(x + 1)) <= 200))
            segment_trim(s);
    } else {
        // 4. Moderate rise.
        int f = n - 2;
        for (int k = x + 1; k <= n - 3; ++k)
            if (s.g2(k) <= 80 && s.g2(k + 1) <= 80) {
                f = k;
                break;
            }
        if ((s.g2(f) < -120 && f < n - 1) || (s.g2(f + 1) < -120 && f + 1 < n - 1) ||
            (s.g2(f + 2) < -120 && f + 2 < n - 1)) {
            s.state() = 8;
            s.S() = s.g2(x - 1) > 80 ? x - 1 : x;
        }
    }

    // 5 to 7.
    if ((s.state() != 4 && s.S() != 0) || s.E() < 4) {
        if (s.S() == 0 && s.E() >= 1 && s.E() <= 3) s.state() = 4;
    } else {
        const int q = trace_edge_quiet_check(s.G2, s.E(), n);
        x = s.E();
        if (q == 1) {
            s.state() = 4;
        } else if (s.S() != 0 || !s.strong()) {
            s.S() = s.E() = 0;
            s.state() = kSearching;
        } else {
            bool noisy = false;
            for (int k = s.E() + 1; k <= n - 2 && !noisy; ++k) noisy = std::abs(s.g2(k)) > 200;
            if (noisy) {
                s.S() = s.E() = 0;
                s.state() = kSearching;
            } else {
                s.S() = 0;
                s.state() = 4;
            }
        }
    }
    if (s.S() > n / 2 && s.E() == n - 1) s.state() = 5;
}

void segment_extend(Scan& s) {
    const int n = s.n;
    int& x = s.x();
    const int S = s.S();
    s.state() = 6;
    s.E() = x + 1;
    if (S == 0) {
        int c = x + 1;
        while (c < n - 1 && s.g2(c) < -120) ++c;
        if (c >= n - 1)
            end_at_last_column(s);
        else
            s.E() = x = c - 1;
        return;
    }
    int64_t sum = S >= 2 && s.g2(S - 1) > 0 ? s.g2(S - 1) : 0;
    int64_t v = 0;
    for (int k = S; k <= x; ++k) {
        sum += s.g2(k);
        if (sum > v) v = sum;
    }
    if (S >= 2)
        for (int k = S - 1; k >= 1 && (s.g2(k) < -120 || s.g2(k - 1) < -120); --k) {
            sum += s.g2(k);
            v += s.g2(k);
        }
    int i = x + 1;
    while (i < n - 1 && s.g2(i + 1) < -120) {
        ++i;
        s.E() = i;
        sum += s.g2(i);
        if (sum > v) v = sum;
    }
    const bool last_row = s.r == s.ctx->rx_num - 1;
    auto row_quiet = [&](int row, int c) {
        return std::abs(s.g2_row(row, c)) <= 40 && std::abs(s.g2_row(row, c + 1)) <= 40;
    };
    int c = i;
    while (c < n - 1 && sum > 300 && (3 * v) / 8 < sum) {
        if (std::abs(s.g2(c - 1)) < 50 && std::abs(s.g2(c)) < 50) {
            if ((sum < v / 2 || sum < 550 || (S < n / 2 && c - i > n / 4)) &&
                std::abs(s.g2(c + 1)) < 50) {
                c = i;
                break;
            }
            if (sum < 550 && std::abs(s.g2(c + 1)) < 40) {
                const bool above = s.r == 0 || row_quiet(s.r - 1, c);
                const bool below = last_row || row_quiet(s.r + 1, c);
                if (above && below) {
                    c = i;
                    break;
                }
            }
        }
        sum += s.g2(c + 1);
        ++c;
        if (sum > v) v = sum;
    }
    s.E() = c;
    while ((c < n - 1 && s.g2(c) < -120) || (c < n - 2 && s.g2(c + 1) + s.g1(c) < -144)) {
        ++c;
        s.E() = c;
    }
    if (S < n - 5 && c == n - 1) {
        if (trace_tail_quiet_check(s.ctx, s.G2, i) == 1) {
            end_at_last_column(s);
            return;
        }
        c = i;
    }
    if (c == n - 1)
        end_at_last_column(s);
    else
        s.E() = x = c > x ? c - 1 : x;
}

void segment_continue(Scan& s) {
    const int n = s.n;
    int& x = s.x();
    const int32_t h = s.g2(x);
    if (s.state() == 6) {
        if (h < -200) {
            segment_extend(s);
            return;
        }
        if (s.S() + 2 < x && s.d(x) - s.d(s.S()) <= 59 && h < 50) {
            s.E() = x;
            return;
        }
    } else if (s.state() == 8) {
        if (h < -350) {
            s.state() = 7;
            int e;
            if (x + 1 == n - 1)
                e = n - 1;
            else if (s.g2(x + 1) >= -120)
                e = x;
            else {
                e = run_end(s, x + 1, -120);
                if (e == n - 2) e = n - 1;
            }
            s.E() = x = e;
            return;
        }
        if (h < -150) {
            if (x + 1 < n - 1 && s.g2(x + 1) < -80) {
                const int e = run_end(s, x + 1, -80);
                for (int k = x + 1; k <= e; ++k)
                    if (s.g2(k) < -350) s.state() = 7;
                s.E() = x = e == n - 2 ? n - 1 : e;
            } else {
                s.E() = x = x + 1 == n - 1 ? n - 1 : x;
            }
            return;
        }
        if (h > 350) {
            s.state() = 6;
            if (h > 583 || s.g2(x - 1) + s.g2(x + 1) > 583 || h + s.g2(x + 2) > 583) s.strong() = 1;
            return;
        }
    }
    // 3. Every state.
    if (x > 1 && x < n - 2 && s.quiet_triple(x, 50) && s.d(x + 2) - s.d(s.S()) <= 119) {
        if (!s.strong()) {
            segment_ends(s);
        } else if (s.S() <= x) {
            // k: the inner columns of the segment so far, counted only when the row is quiet
            // (below 40) around x; a long segment that has gone quiet ends.
            int64_t sum = 0, v = 0;
            int k = 0;
            const bool quiet_here = s.quiet_triple(x);
            for (int j = s.S(); j <= x; ++j) {
                sum += s.g2(j);
                if (sum > v) v = sum;
                if (quiet_here && j > 1 && j < n - 2) ++k;
            }
            if (k > 6 || (sum < (3 * v) / 8 && sum < 300)) segment_ends(s);
        }
        return;
    }
    if (h > 583 || s.g2(x - 1) + s.g2(x + 1) > 583) {
        s.strong() = 1;
        return;
    }
    if (s.state() == 6 && (s.st.row_segment || (s.S() >= 3 && s.S() < n / 3)) && x < n - 2 &&
        x - s.S() >= 8) {
        for (int k = x - 2; k <= x + 2; ++k)
            if (std::abs(s.g2(k)) >= 50) return;
        if (s.E() < x) {
            bool found = false;
            for (int k = x - 1; k >= s.E() + 1; --k)
                if (std::abs(s.g2(k)) > 200) {
                    s.E() = k + 1;
                    found = true;
                    break;
                }
            if (!found) s.state() = kSearching;
        } else if (s.E() == x) {
            s.state() = kSearching;
        }
    }
}

void segment_close(Scan& s) {
    const int n = s.n, S0 = s.S();
    if (s.E() == 0 && S0 > n / 2) {
        int64_t sum = 0, b = 0;
        int quiet = 0;
        for (int j = S0; j <= n - 2; ++j) {
            sum += s.g2(j);
            if (sum > b) b = sum;
            if (j < n - 2 && s.quiet_triple(j)) ++quiet;
        }
        if (S0 > 2 && S0 < n - 2 && b < 550) {
            int64_t c = s.g2(S0 - 1) < 0 ? s.g2(S0 - 1) : 0;
            for (int k = S0 - 2; k >= 1; --k) {
                if (s.g2(k) < -349 || (s.g2(k) >= -50 && s.g2(k - 1) >= -50)) break;
                c += s.g2(k);
                if (c < -sum || c < -300 || k == S0 - 5) {
                    s.state() = kSearching;
                    break;
                }
            }
        }
        if (quiet > 4 || s.state() == kSearching || b <= 550) {
            if (segment_trim(s) && s.S() > 0) s.S() -= 1;
        } else {
            s.E() = n - 1;
            s.state() = 5;
        }
    }
    if (s.state() == 5 && s.S() < n - 4) {
        if (trace_tail_quiet_check(s.ctx, s.G2, s.S()) == 1) return;
        if (s.x() == n - 2 && s.strong()) {
            bool quiet_start = true;
            for (int k = 1; k <= s.S() - 2; ++k)
                quiet_start = quiet_start && std::abs(s.g2(k)) <= 200;
            if (s.S() < 3 || quiet_start) {
                s.E() = n - 1;
                return;
            }
        }
        s.S() = s.E() = 0;
        s.state() = kSearching;
    } else if (s.E() == n - 1 && s.S() >= n - 4) {
        s.state() = 5;
    }
}

void segment_record(Scan& s) {
    base_trace1_state& st = s.st;
    const int n = s.n, rows = s.ctx->rx_num, r = s.r;
    const int S = s.S(), E = s.E(), state = s.state();
    const int S1 = S == 0 ? 0 : S + 1;
    const int E1 = E == n - 1 ? n - 1 : E - 1;
    auto mark_row = [&](int row) {
        if (row >= 0 && row < rows && st.trace_row_flags[row] != 0) st.trace_row_flags[row] = 3;
    };
    auto mark_node = [&](int row, int k) {
        if (row < 0 || row >= rows || k < 0 || k >= n) return;
        int32_t& f = st.trace_node_flags[row * n + k];
        if (f == 1) f = 3;
    };
    if (state == 2) {
        for (int k = E; k >= S && k >= 0; --k) {
            if (k >= n || s.NF[k] == 0) break;
            s.NF[k] = 2;
        }
        if (st.trace_row_flags[r] != 0) st.trace_row_flags[r] = 3;
    } else if (r == 0 || r == rows - 1) {
        const int other = r == 0 ? 1 : rows - 2;
        for (int k = E; k >= S && k >= 0; --k) {
            if (k >= n || s.NF[k] == 0) break;
            s.NF[k] = 0;
            if (other != r) mark_node(other, k);
        }
        if (other != r) mark_row(other);
        st.trace_row_flags[r] = 0;
        for (int k = S1; k <= E1 && k < n; ++k) st.trace_col_flags[k] = 0;
    } else {
        // An inner row: both neighbour rows lie on the panel.
        const int32_t flag = (state == 4 || state == 5) ? state : 0;
        int32_t* above = s.NF - n;
        int32_t* below = s.NF + n;
        for (int k = S; k <= E && k < n; ++k) {
            if (s.NF[k] == 0) break;
            s.NF[k] = flag;
            above[k] = above[k] == 1 ? 3 : above[k];
            below[k] = below[k] == 1 ? 3 : below[k];
        }
        mark_row(r - 1);
        mark_row(r + 1);
        st.trace_row_flags[r] = 0;
        for (int k = S1 + 1; k <= E1 && k < n; ++k) st.trace_col_flags[k] = 0;
    }
    s.S() = s.E() = 0;
    s.state() = kSearching;
}

}  // namespace

void trace_segment_search(alg_context* ctx) {
    base_trace1_state& st = ctx->base_trace1;
    const int n = ctx->tx_num, rows = ctx->rx_num;
    const int nodes = node_num(ctx);
    for (int i = 0; i < nodes; ++i) st.trace_node_flags[i] = 1;
    for (int r = 0; r < rows; ++r) st.trace_row_flags[r] = 1;
    for (int k = 0; k < n; ++k) st.trace_col_flags[k] = 1;
    const int guard_limit = 4 * n + 8;
    int32_t padded[kPad + ALG_MAX_PANEL_LINES + kPad] = {};
    for (int r = 0; r < rows; ++r) {
        Scan s{ctx,
               st,
               r,
               n,
               st.trace_diff_map + r * n,
               st.grad1_map + r * n,
               st.grad2_map + r * n,
               st.trace_node_flags + r * n};
        st.row_segment = 0;
        if (n <= 2) {
            s.store();
            continue;
        }
        // Every pass moves x right by one; the steps may move it further.
        int& x = s.x();
        bool at_a = true;
        for (int guard = 0; guard < guard_limit; ++guard) {
            if (at_a && s.state() == kSearching) {
                // Quiet columns while searching only move x on, one pass each: pass them in one
                // run, as far as the row's end or the pass budget allows. (x starts at 1 and no
                // step moves it left, so the run stays inside the row.)
                const int budget = std::min(n - 1 - x, guard_limit - guard);
                const int passed = quiet_run(s.G2 + x, budget);
                x += passed;
                guard += passed;
                if (passed == budget) break;
                if (s.padded == nullptr) {
                    std::memcpy(padded + kPad, s.G2, static_cast<size_t>(n) * sizeof(int32_t));
                    s.padded = padded + kPad;
                }
                segment_start(s);
            }
            if (x == n - 2 || (s.state() == 5 && s.S() != 0)) segment_close(s);
            if (s.E() != 0) {
                segment_record(s);
                st.row_segment = 1;
            }
            x += 1;
            if (x >= n - 1) break;
            at_a = s.state() == kSearching;
            if (!at_a) segment_continue(s);
        }
        s.store();
    }
}

namespace {

// Where a row holds one flag: its first and last column and how many nodes hold it.
struct flag_run {
    int first = -1, last = -1, count = 0;
    void add(int k) {
        if (first < 0) first = k;
        last = k;
        ++count;
    }
    // The flag covers exactly [first, last] and no other node of the row.
    bool whole() const { return first >= 0 && count == last - first + 1; }
};

template <class Pred>
bool row_has(const int32_t* row, int n, Pred pred) {
    int any = 0;
    for (int k = 0; k < n; ++k) any |= pred(row[k]) ? 1 : 0;
    return any != 0;
}

}  // namespace

void trace_segment_heal(alg_context* ctx) {
    base_trace1_state& st = ctx->base_trace1;
    const int n = ctx->tx_num, rows = ctx->rx_num;
    if (n < 2) return;
    auto NF = [&](int row, int k) -> int32_t& { return st.trace_node_flags[row * n + k]; };
    auto G1 = [&](int row, int k) {
        return row >= 0 && row < rows && k >= 0 && k < n ? st.grad1_map[row * n + k] : 0;
    };
    auto G2 = [&](int row, int k) {
        return row >= 0 && row < rows && k >= 0 && k < n ? st.grad2_map[row * n + k] : 0;
    };
    // A node of a run is blocked where another row holds a 0 in its column. The run's own nodes
    // are 4s or 5s and healing turns only those into 1s, so the zeros of a column, counted once,
    // hold for every row.
    int32_t zeros[ALG_MAX_PANEL_LINES];
    bool zeros_counted = false;
    auto blocked = [&](int k) {
        if (!zeros_counted) {
            for (int c = 0; c < n; ++c) zeros[c] = 0;
            for (int o = 0; o < rows; ++o)
                for (int c = 0; c < n; ++c) zeros[c] += NF(o, c) == 0 ? 1 : 0;
            zeros_counted = true;
        }
        return zeros[k] != 0;
    };
    for (int r = 0; r < rows; ++r) {
        if (st.trace_row_flags[r] == 1) continue;
        const int32_t* flags = &NF(r, 0);
        if (!row_has(flags, n, [](int32_t f) { return f == 4 || f == 5; })) continue;
        flag_run fours, fives;
        for (int k = 0; k < n; ++k) {
            if (flags[k] == 4) fours.add(k);
            if (flags[k] == 5) fives.add(k);
        }
        const bool inner_row = r != 0 && r != rows - 1;
        // 1. A state-4 run from the left end.
        if (fours.whole() && fours.first == 0 && fours.last >= 2) {
            const int e = fours.last;
            bool any = false;
            bool blk[ALG_MAX_PANEL_LINES] = {};
            for (int k = 0; k <= e; ++k) any = (blk[k] = blocked(k)) || any;
            if (any) {
                for (int k = 0; k <= e; ++k) {
                    if (blk[k]) continue;
                    if (k >= 1) {
                        if (std::abs(G1(r, k + 1)) <= 44 && std::abs(G1(r, k)) <= 44 &&
                            NF(r, k - 1) == 1)
                            NF(r, k) = 1;
                    } else if (inner_row && std::abs(G1(r - 1, 1)) <= 44 &&
                               std::abs(G1(r + 1, 1)) <= 44 &&
                               (std::abs(G1(r, 1)) <= 21 ||
                                (std::abs(G1(r, 1)) <= 44 &&
                                 (std::abs(G2(r, 1)) > 200 || std::abs(G2(r, e)) > 200 ||
                                  std::abs(G2(r, e + 1)) > 200)))) {
                        NF(r, 0) = 1;
                    }
                }
            }
        }
        // 2. A state-5 run to the right end (the 4s healed above were no 5s).
        if (fives.whole() && fives.last == n - 1 && n - 1 - fives.first >= 2) {
            const int s0 = fives.first;
            bool any = false;
            bool blk[ALG_MAX_PANEL_LINES] = {};
            for (int k = s0; k <= n - 1; ++k) any = (blk[k] = blocked(k)) || any;
            if (any) {
                for (int k = n - 1; k >= s0; --k) {
                    if (blk[k]) continue;
                    if (k <= n - 2) {
                        if (std::abs(G1(r, k + 1)) <= 44 && std::abs(G1(r, k)) <= 44 &&
                            NF(r, k + 1) == 1)
                            NF(r, k) = 1;
                    } else if (inner_row && std::abs(G1(r - 1, n - 1)) <= 44 &&
                               std::abs(G1(r + 1, n - 1)) <= 44 &&
                               (std::abs(G1(r, n - 1)) <= 21 ||
                                (std::abs(G1(r, n - 1)) <= 44 &&
                                 (std::abs(G2(r, n - 2)) > 200 || std::abs(G2(r, s0 + 1)) > 200 ||
                                  std::abs(G2(r, s0 + 2)) > 200)))) {
                        NF(r, n - 1) = 1;
                    }
                }
            }
        }
    }
    // 3. Nodes next to a segment become usable again where their neighbours are. A row is final
    // once this has passed it (later rows change only themselves), so 4 and 5 follow at once:
    // the row flag (all 1) and, over all rows, the column flags (only 1 and 2).
    int32_t col_ok[ALG_MAX_PANEL_LINES];
    for (int k = 0; k < n; ++k) col_ok[k] = 1;
    for (int r = 0; r < rows; ++r) {
        // A row the search left alone (row flag 1) holds only 1s: nothing to heal, and it keeps
        // every column usable.
        if (st.trace_row_flags[r] == 1) continue;
        int32_t* flags = &NF(r, 0);
        // An end row has no row beyond it: that side counts as usable.
        const int32_t* above = r == 0 ? nullptr : flags - n;
        const int32_t* below = r == rows - 1 ? nullptr : flags + n;
        // Four columns a step, then one by one.
        int32x4 all4 = {-1, -1, -1, -1};
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            int32x4 f = load4(flags + k);
            int32x4 heal = f == 3;
            if (above != nullptr) heal &= load4(above + k) == 1;
            if (below != nullptr) heal &= load4(below + k) == 1;
            f = (f & ~heal) | (heal & 1);
            std::memcpy(flags + k, &f, sizeof f);
            all4 &= f == 1;
            const int32x4 ok = (f == 1) | (f == 2);
            int32x4 col = load4(col_ok + k);
            col &= ok & 1;
            std::memcpy(col_ok + k, &col, sizeof col);
        }
        int all = none4(~all4) ? 1 : 0;
        for (; k < n; ++k) {
            if (flags[k] == 3 && (above == nullptr || above[k] == 1) &&
                (below == nullptr || below[k] == 1))
                flags[k] = 1;
            all &= flags[k] == 1 ? 1 : 0;
            col_ok[k] &= flags[k] == 1 || flags[k] == 2 ? 1 : 0;
        }
        st.trace_row_flags[r] = all;
    }
    for (int k = 0; k < n; ++k) st.trace_col_flags[k] = col_ok[k];
}
