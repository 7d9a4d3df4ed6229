// The cancel filters of the point filter chain: a new finger whose block looks like a tail of
// another contact, an abnormal (negative-edged) spot or an edge artefact is cancelled before it
// is ever reported, and cancelled again in the following frames it shows up in as new, as many
// times as its count says.
#include "alg_detail.h"
#include "alg_tracking.h"
#include "thp_param.h"

#include <cstdlib>

using namespace alg_detail;

namespace {

// Cancellations still owed to each slot, counting down. The value outlives the frame and is
// cleared once the slot is seen in a state other than SLOT_DOWN.
int32_t g_point_cancel[ALG_FINGER_SLOTS];
// Cancellations already spent on each slot, counting up towards misc_value(), so it runs in the
// opposite direction to g_point_cancel.
int32_t g_misc_cancel[ALG_FINGER_SLOTS];

// Clamps block_num to 0..ALG_MAX_BLOCKS so that the loops over ctx->blocks stay inside the table.
int block_count(const alg_context* ctx) {
    return ctx->block_num < 0 ? 0 : (ctx->block_num < ALG_MAX_BLOCKS ? ctx->block_num : ALG_MAX_BLOCKS);
}

// A smooth-map value, 0 outside the panel.
int32_t smooth(const alg_context* ctx, int tx, int rx) {
    return inside(ctx, tx, rx) ? ctx->smooth_map[node(ctx, tx, rx)] : 0;
}

// A neighbour value that may be absent; an absent one never wins a comparison.
struct maybe {
    bool present;
    int32_t v;
};

// Strict comparison, so a neighbour exactly at the limit does not count.
bool below(int32_t f, maybe n) {
    return n.present && f < n.v;
}

// The tail test of a weak peak beside a stronger contact: the peak row falls off too slowly.
bool tail_shape(const alg_context* ctx, const track_point& P, int32_t v, int32_t w) {
    const auto& t = ctx->param->point_filter.tail_abnormal;
    const int c = P.peak_tx, r = P.peak_rx, T = ctx->tx_num;
    const int32_t F = smooth(ctx, c, r);
    maybe H{false, 0}, G{false, 0}, J{false, 0}, I{false, 0};
    const int32_t left = smooth(ctx, c - 1, r), right = smooth(ctx, c + 1, r);
    if (c > 1) {
        // Fewer than two columns remain to the right, so both H and G come from the left. With T =
        // 16 these are columns 14 and 15, and only 14 still has a right neighbour for I.
        if (c > T - 3) {
            H = {true, left};
            G = {true, smooth(ctx, c - 2, r)};
            if (c < T - 1) I = {true, right};
        } else {
            // Away from the sides H is the larger neighbour and G the smaller, so the H.v >= G.v
            // test below can fail only near the side columns.
            G = {true, left < right ? left : right};
            H = {true, left > right ? left : right};
        }
    } else {
        H = {true, right};
        G = {true, smooth(ctx, c + 2, r)};
        if (c == 1) J = {true, left};
    }
    // The coefficients are tenths: with F = 200 and a middle coefficient of 6, H must exceed 120.
    const bool tail = below(F * t.tail_abnormal_coef_middle / 10, H) &&
                      below(F * t.tail_abnormal_coef_min / 10, G) && H.v >= G.v;
    // A peak that reaches w is not a tail, whatever its row looks like.
    if (v >= w) return false;
    const int32_t F2 = F * t.tail_abnormal_coef_max / 10;
    // The second way to qualify: H passes the larger share and at least one other present
    // neighbour passes it too.
    return tail || (below(F2, H) && (below(F2, J) || below(F2, I) || below(F2, G)));
}

// The candidate count of the point filter (0 when no rule fires).
int32_t point_candidates(const alg_context* ctx, const track_point& P) {
    const touch_param* p = ctx->param;
    const auto& k = p->point_filter.point_filter;
    const int32_t a = P.pos_count, v = P.peak_value;
    const int c = P.peak_tx, r = P.peak_rx, T = ctx->tx_num, R = ctx->rx_num;
    const bool small = v < k.point_filter_small_thd;
    const bool single = P.left == P.right;
    const bool no_row = r <= 0;
    const bool inner = 0 < c && c < T - 1 && r < R - 1;
    bool general = false;
    int32_t w = k.point_filter_big_thd;
    if (small && single && a <= k.point_filter_area_3) {
        if (!no_row) {
            if (inner) return 1;
            general = true;
        }
    } else if (v < k.point_filter_thd && a == k.point_filter_area_min) {
        if (!no_row) {
            if (inner) return 1;
            general = true;
        }
    } else {
        general = true;
    }
    if (general) {
        if (c > T - 3 || c < 2 || r > R - 2) {
            w = k.point_filter_big_thd;
        } else {
            // The limit follows the frame's strongest signal but is capped: diff_max 900 with
            // coefficient 4 gives 360, which a point_filter_thd of 300 cuts to 300.
            const int32_t scaled = ctx->summary.diff_max * k.point_filter_coef / 10;
            w = scaled < k.point_filter_thd ? scaled : k.point_filter_thd;
        }
    }
    // Both are differences of inclusive bounds, so a box of one column has width 0 and columns 4
    // to 6 give 2.
    const int32_t width = P.right - P.left, height = P.bottom - P.top;
    for (int b = 0; b < block_count(ctx); ++b) {
        const block_record& B = ctx->blocks[b];
        if (B.peak_value == v) continue;  // the finger's own block
        const int dc = std::abs(c - B.peak_tx), dr = std::abs(r - B.peak_rx);
        // Both distances must exceed 2, so a block in the same column still counts as near when it
        // is many rows away.
        const bool apart = dc > 2 && dr > 2;
        if (r < R - 1 && !no_row && !apart && v < 2 * B.peak_value / 3 && dr < R - 1) {
            if (tail_shape(ctx, P, v, w)) return k.point_filter_cnt;
            // For a contact weaker than two thirds of the other peak, a weak large area or a very
            // small area counts as suspicious; a one-row contact within two rows of the other peak
            // need not be weak for the small-area rule.
            if ((small && a >= k.point_filter_area_5) ||
                (v < k.point_filter_thd && a >= k.point_filter_area_max) ||
                ((small || (dr < 3 && P.top == P.bottom)) && a <= k.point_filter_area_4))
                return k.point_filter_cnt;
        }
        if (!apart && r < R - 1 && !no_row && dr < R - 1 &&
            ((width >= k.point_filter_delta_tx_min && height == k.point_filter_delta_rx_min) ||
             (width >= k.point_filter_delta_tx_max && height <= k.point_filter_delta_rx_max)))
            return k.point_filter_cnt;
    }
    return 0;
}

// The abnormal-point count: a negative neighbour of the peak, or a wide flat edge contact.
int32_t abnormal_count(const alg_context* ctx, const track_point& P) {
    const touch_param* p = ctx->param;
    const auto& k = p->point_filter.abnormal_point_filter;
    const int c = P.peak_tx, r = P.peak_rx, T = ctx->tx_num, R = ctx->rx_num;
    const int32_t left = smooth(ctx, c - 1, r);
    // The last column is not read as a right neighbour, nor the last row as a lower one; they
    // count as 0, whereas column 0 and row 0 are read normally.
    const int32_t right = c >= T - 2 ? 0 : smooth(ctx, c + 1, r);
    const int32_t up = smooth(ctx, c, r - 1);
    const int32_t down = r >= R - 2 ? 0 : smooth(ctx, c, r + 1);
    const int32_t av = k.abnormal_value;
    if (left < av || right < av || up < av || down < av) return k.abnormal_point_filter_cnt;
    // Vendor projects leave here, so for them only the neighbour test above can cancel a finger.
    if (vendor_project(p)) return 0;
    const int32_t width = P.right - P.left, height = P.bottom - P.top;
    const bool outer = c < 2 || c > T - 3 || r < 2 || r > R - 3;
    // The box must reach far to one side of the peak: with a limit of 5, a peak at column 3 in a
    // box from 2 to 8 qualifies, since 8 - 3 = 5.
    const bool far_edge =
            c - P.left >= k.abnormal_point_delta_tx_max || P.right - c >= k.abnormal_point_delta_tx_max;
    if (width >= k.abnormal_point_delta_tx_max && height < k.abnormal_point_delta_rx_max && outer &&
        far_edge)
        return k.abnormal_point_filter_cnt;
    // A less wide contact qualifies anywhere on the panel, but only when its peak is weak.
    if (width >= k.abnormal_point_delta_tx_middle && height < k.abnormal_point_delta_rx_middle &&
        P.peak_value < k.abnormal_point_value)
        return k.abnormal_point_filter_cnt;
    return 0;
}

// Another block of the frame whose peak lies within two columns and passes `strong`.
template <typename Test>
bool block_near(const alg_context* ctx, const track_point& P, Test strong) {
    for (int b = 0; b < block_count(ctx); ++b) {
        const block_record& B = ctx->blocks[b];
        if (B.peak_value == P.peak_value) continue;
        if (std::abs(B.peak_tx - P.peak_tx) <= 2 && strong(B)) return true;
    }
    return false;
}

// The miscellaneous filter's count for a new finger.
int32_t misc_value(const alg_context* ctx, const track_point& P) {
    const touch_param* p = ctx->param;
    const auto& m = p->point_filter.misc_point_filter;
    const auto& k = p->point_filter.point_filter;
    const int32_t a = P.pos_count, v = P.peak_value, av = p->point_filter.abnormal_point_filter.abnormal_value;
    const int c = P.peak_tx, r = P.peak_rx, T = ctx->tx_num, R = ctx->rx_num;
    const bool one = P.top == P.bottom;
    const bool single = P.left == P.right;
    const int32_t cnt = p->point_filter.abnormal_point_filter.abnormal_point_filter_cnt;
    const int32_t width = P.right - P.left, height = P.bottom - P.top;
    // With T = 16 the side columns are 0, 1, 14 and 15, and middle covers columns 2 to 13 without
    // the last row.
    const bool side = c < 2 || c >= T - 2;
    const bool middle = 2 <= c && c <= T - 3 && r <= R - 2;
    int32_t V = 0;
    // 1. A one-row spot on the side columns.
    if (m.misc_filter_area_2 <= a && a <= m.misc_filter_area_3 && one && P.bottom != R - 1 &&
        P.top != 0 && (c == 0 || c == T - 1) && v < m.misc_filter_value_min)
        V = cnt;
    // 2. Wide contacts at the side.
    if (width >= m.misc_filter_delta_tx_min && v < m.misc_filter_value_level1 && side) V = cnt;
    if (width >= m.misc_filter_delta_tx_max && side) V = cnt;
    // 3. Thin columns and small spots inside.
    if (single && height >= m.misc_filter_delta_rx_max && r > 0 && v < m.misc_filter_value_level3 &&
        middle)
        V = cnt;
    if (r > 0 && (one || single) && a <= m.misc_filter_area_3 && middle) V = cnt;
    // 4. A tall narrow column lit all along beside another finger.
    if (height >= m.misc_filter_delta_rx_middle && width <= m.misc_filter_delta_rx_min &&
        v < m.misc_filter_value_max) {
        // With v = 200 and a coefficient of 3, C is 60, and each row of the peak column within the
        // box must lie above 60; the first dimmer row ends the scan.
        const int32_t C = v * (v < m.misc_filter_value_level2 ? m.misc_filter_coef_min
                                                              : m.misc_filter_coef_max) / 10;
        bool lit = true;
        for (int row = P.top; row <= P.bottom && lit; ++row) lit = smooth(ctx, c, row) > C;
        if (lit && block_near(ctx, P, [](const block_record&) { return true; })) V = cnt;
    }
    // 5. A weak peak beside a strong one.
    if (v < m.misc_filter_value_level1 &&
        block_near(ctx, P, [&m](const block_record& B) { return B.peak_value > m.misc_filter_value_max; }))
        V = cnt;
    // 6. A spot on the first or last row beside another block.
    for (int b = 0; b < block_count(ctx); ++b) {
        const block_record& B = ctx->blocks[b];
        if (B.peak_value == v) continue;
        const int dc = std::abs(c - B.peak_tx), dr = std::abs(r - B.peak_rx);
        // The spot must be below four tenths of the other peak, so under 200 beside a peak of 500.
        // It must also be weak, large with a peak below point_filter_thd, or a small one-row spot.
        bool skip = (r != 0 && r != R - 1) || (dc > 2 && dr > 2) || v >= 4 * B.peak_value / 10 ||
                    (v >= k.point_filter_small_thd &&
                     (a < k.point_filter_area_max || v >= k.point_filter_thd) &&
                     (!one || k.point_filter_area_4 < a));
        // A very large block within two columns overrides the skip, including its row condition,
        // so this case also catches spots on inner rows.
        if (v < B.peak_value / 2 && dc <= 2 && B.pos_count >= 2 * k.point_filter_area_max) skip = false;
        if (!skip) {
            V = k.point_filter_cnt;
            break;
        }
    }
    // 7. Vendor 1: a new spot in the column of a finger that moves fast or on a negative edge.
    if (p->project_infor.project_vendor_id == 1) {
        const int32_t above = P.top > 0 ? smooth(ctx, c, P.top - 1) : 0;
        const int32_t beneath = P.bottom < R - 1 ? smooth(ctx, c, P.bottom + 1) : 0;
        bool negative = false;
        for (int row = P.top; row <= P.bottom && !negative; ++row)
            negative = inside(ctx, c, row) && smooth(ctx, c, row) < av;
        // Only the first moving finger within one column, in slot order, is judged. Without such a
        // finger a negative edge alone changes nothing here.
        for (const finger_slot& f : ctx->finger_slots) {
            if (f.state != SLOT_MOVE) continue;
            const track_point* Q = finger_history_get(&f.history, 0);
            if (Q == nullptr || std::abs(Q->peak_tx - c) > 1) continue;
            if (Q->move_dis > static_cast<float>(p->flying_param.max_fly_th_per_frame >> 1) ||
                negative || above < av || beneath < av)
                V = cnt;
            break;
        }
    }
    return V;
}

}  // namespace

// Clearing changed along with setting SLOT_UP makes the lift silent: output_copy() pushes no point
// for it. The history stays in place, and the mask bit is built in 64 bits to cover high slots.
void cancel_new_finger(alg_context* ctx, int slot) {
    finger_slot& f = ctx->finger_slots[slot];
    f.up_time = alg_get_frame_time_us();
    f.state = SLOT_UP;
    f.changed = 0;
    ctx->finger_mask &= ~(uint64_t{1} << slot);
}

// The larger of the fresh count and the remaining one applies. With a count of 3 from a rule that
// fires once, the slot is cancelled in that frame and in the next two if it is new again each
// time; a rule that keeps firing renews the count.
void point_filter(alg_context* ctx) {
    if (ctx->last_finger_num == 0)
        for (int32_t& n : g_point_cancel) n = 0;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        const finger_slot& f = ctx->finger_slots[s];
        // A frame in any other state breaks the run, so an old count cannot hit a later, unrelated
        // finger.
        if (f.state != SLOT_DOWN) {
            g_point_cancel[s] = 0;
            continue;
        }
        const track_point* P = finger_history_get(&f.history, 0);
        if (P == nullptr) continue;
        const int32_t c1 = vendor_project(ctx->param) ? 0 : point_candidates(ctx, *P);
        const int32_t c2 = abnormal_count(ctx, *P);
        int32_t n = c1 > c2 ? c1 : c2;
        if (g_point_cancel[s] > n) n = g_point_cancel[s];
        if (n > 0) {
            cancel_new_finger(ctx, s);
            g_point_cancel[s] = n - 1;
        }
    }
}

// Here the count is a ceiling: with misc_value() at 2 the slot is cancelled at 0 and at 1, then
// passes at 2 even if the rule still fires. A finger point_filter() has just cancelled arrives as
// SLOT_UP, which restarts its count.
void misc_point_filter(alg_context* ctx) {
    if (ctx->last_finger_num == 0)
        for (int32_t& n : g_misc_cancel) n = 0;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        const finger_slot& f = ctx->finger_slots[s];
        if (f.state != SLOT_DOWN) {
            g_misc_cancel[s] = 0;
            continue;
        }
        const track_point* P = finger_history_get(&f.history, 0);
        if (P == nullptr) continue;
        if (g_misc_cancel[s] < misc_value(ctx, *P)) {
            cancel_new_finger(ctx, s);
            g_misc_cancel[s] += 1;
        }
    }
}

// Both arrays persist between frames, so a restart of the algorithm state has to clear them here.
void cancel_filters_reset(void) {
    for (int32_t& n : g_point_cancel) n = 0;
    for (int32_t& n : g_misc_cancel) n = 0;
}
