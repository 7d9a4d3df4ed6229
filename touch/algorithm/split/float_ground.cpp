// Floating ground: a phone lying ungrounded gives weak, spread touches. In game mode with a water
// state, small neighbouring domains are joined into one, and narrow domains get a synthetic
// amount shaped by the row and column projections, after which the peaks and domains are found
// again on the raised map.
#include "alg_detail.h"
#include "alg_split.h"
#include "thp_log.h"
#include "thp_param.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

using namespace alg_detail;

namespace {

int iabs(int v) {
    return v < 0 ? -v : v;
}

// Columns are tested before rows, so a domain in a corner reports its column side. The column
// margin is two lines deep and the row margin one: with tx_num 16, columns 0, 1, 14 and 15 count
// as edge, but only the first and last row do. 0 means the domain touches no edge.
int32_t float_edge_of(const alg_context* ctx, const connected_domain& d) {
    if (d.left <= 1) return 3;
    if (d.right >= ctx->tx_num - 2) return 4;
    if (d.top == 0) return 1;
    if (d.bottom == ctx->rx_num - 1) return 2;
    return 0;
}

// An empty range gives 0. Otherwise the search starts from v[0], so a range of negative values
// gives its largest negative value, not 0.
int32_t largest(const int32_t* v, int n) {
    int32_t m = n > 0 ? v[0] : 0;
    for (int i = 1; i < n; ++i)
        if (v[i] > m) m = v[i];
    return m;
}

// Values scaled so that the largest becomes full: quotient and product in single precision, the
// half added in double precision. A maximum of 0 (or below) gives 0.
void normalise(const int32_t* v, int n, int32_t max, int32_t full, int32_t* out) {
    for (int i = 0; i < n; ++i) {
        if (max <= 0) {
            out[i] = 0;
            continue;
        }
        const float q =
                static_cast<float>(v[i]) / static_cast<float>(max) * static_cast<float>(full);
        // The cast truncates toward zero, so adding the half rounds to nearest only for values of
        // 0 and above. With max 200 and full 1000, 50 becomes 250.
        out[i] = static_cast<int32_t>(static_cast<double>(q) + 0.5);
    }
}

// Stops once the receiving domain holds ALG_MAX_PEAKS; the peaks of the other domain beyond that
// are not handed over.
void fold_peaks(alg_context* ctx, connected_domain& into, const connected_domain& from) {
    for (int k = 0; k < from.peak_num && into.peak_num < ALG_MAX_PEAKS; ++k)
        domain_take_peak(ctx, into, from.peak_id[k]);
}

// Joins domain j into domain i: i takes the joined box, j's nodes and peaks take i's label so that
// every later reader sees one domain, and the records after j move down over it.
void join_domains(alg_context* ctx, int i, int j, int left, int top, int right, int bottom) {
    // Both are references into the array, not copies. b must be read for its box, label and peaks
    // before the shift below overwrites its slot.
    connected_domain& a = ctx->domains[i];
    const connected_domain& b = ctx->domains[j];
    for (int r = b.top; r <= b.bottom; ++r)
        for (int c = b.left; c <= b.right; ++c) {
            // Boxes of different domains can overlap, so a node is relabelled only if it carries
            // b's label.
            int32_t& label = ctx->domain_label_map[node(ctx, c, r)];
            if (label == b.label) label = a.label;
        }
    fold_peaks(ctx, a, b);
    a.left = left;
    a.top = top;
    a.right = right;
    a.bottom = bottom;
    a.float_combined = 1;
    for (int k = j; k + 1 < ctx->domain_num; ++k) ctx->domains[k] = ctx->domains[k + 1];
    --ctx->domain_num;
    thp_alg_log(
            THP_LOG_STATE,
            "%s:domain: %d and domain: %d combined! new left: %d, right: %d, top: %d, bottom: %d\n",
            "reorder_domain", i, j, left, right, top, bottom);
}

void reorder_domain(alg_context* ctx, int col_limit) {
    const touch_param* p = ctx->param;
    const tp_float_proc& fp = p->float_proc;
    float_work_record& fw = ctx->float_work;
    for (int i = 0; i < ctx->domain_num; ++i) {
        if (ctx->domains[i].float_edge != 0 || !ctx->domains[i].float_candidate) continue;
        // Joins into i form their box from i's box as it was before the first of them.
        const connected_domain before = ctx->domains[i];
        for (int j = i + 1; j < ctx->domain_num; ++j) {
            const connected_domain& a = ctx->domains[i];
            const connected_domain& b = ctx->domains[j];
            if (b.float_edge != 0 || !b.float_candidate) continue;
            // Centres are whole lines, halves cut off: columns 4..7 have centre 5 and 8..9 have
            // centre 8, so dx is -3. domain_dis_pitch is compared with the squared distance and is
            // therefore in squared lines, while domain_pitch_line limits each axis by itself.
            const int dx = (a.left + a.right) / 2 - (b.left + b.right) / 2;
            const int dy = (a.top + a.bottom) / 2 - (b.top + b.bottom) / 2;
            if (!(dx * dx + dy * dy < fp.domain_dis_pitch && iabs(dy) < fp.domain_pitch_line &&
                  iabs(dx) < fp.domain_pitch_line))
                continue;
            const int top = before.top < b.top ? before.top : b.top;
            const int left = before.left < b.left ? before.left : b.left;
            const int bottom = before.bottom > b.bottom ? before.bottom : b.bottom;
            const int right = before.right > b.right ? before.right : b.right;
            // The first two tests use the span, the third the line count: rows 3..7 have a span of
            // 4 but count as 5 rows in the area. A box that is too big ends the whole pass, not
            // just this pair, and joins already made stay.
            if (bottom - top >= fp.domain_width_thd || right - left >= fp.domain_height_thd ||
                (bottom - top + 1) * (right - left + 1) > fp.domain_boundary_thd)
                return;
            // The box must look like one touch: at most two humps along the rows and col_limit
            // along the columns, both peaks strong enough, and signal at the middle of both
            // projections. The projections are those float_proc built before any join.
            if (float_line_count(&fw.row_proj[top], bottom - top + 1, fp.line_search_tx_thd_sub) >
                        2 ||
                float_line_count(&fw.col_proj[left], right - left + 1, fp.line_search_rx_thd_sub) >
                        col_limit ||
                a.max_peak_value <= fp.domain_paek_thd || b.max_peak_value <= fp.domain_paek_thd ||
                fw.col_proj[(left + right) / 2] <= fp.domain_center_thd ||
                fw.row_proj[(top + bottom) / 2] <= fp.domain_center_thd)
                continue;
            join_domains(ctx, i, j, left, top, right, bottom);
            // The record that moved into place j is not compared with i in this pass.
        }
    }
}

// Adds the projection-shaped amount to the narrow domains; returns whether any got it.
bool float_mutual_add_diff(alg_context* ctx) {
    const touch_param* p = ctx->param;
    const tp_float_proc& fp = p->float_proc;
    float_work_record& fw = ctx->float_work;
    const int32_t full = fp.project_sum_max;
    if (full == 0) return false;  // no scale: nothing to add
    // Shape 2 accepts boxes five nodes smaller.
    const int32_t area_limit = fp.big_rect_size - (fw.float_shape == 2 ? 5 : 0);
    // The room left below the target. float_proc has already checked that diff_max2 does not
    // exceed target_max_diff, so this is not negative.
    const int32_t gain = fp.target_max_diff - ctx->summary.diff_max2;
    const int32_t level = fw.float_shape == 2 ? fp.prosum_rx_thd_middle : fp.prosum_rx_thd_max;
    const float scale = static_cast<float>(full) * static_cast<float>(full);
    bool any = false;
    for (int k = 0; k < ctx->domain_num; ++k) {
        connected_domain& d = ctx->domains[k];
        const int area = (d.right - d.left + 1) * (d.bottom - d.top + 1);
        if (!d.float_candidate || d.height > fp.domain_width_thd || area < area_limit) continue;
        thp_alg_log(THP_LOG_STATE, "%s:domain: %d need add diff, size: %d\n",
                    "float_mutual_add_diff", k, area);
        // Index 0 stands for column d.left. The sums are scaled to this domain's own strongest
        // column, unlike col_norm, which is scaled to the strongest column of the panel.
        int32_t sums[ALG_MAX_PANEL_LINES] = {};
        int32_t norm[ALG_MAX_PANEL_LINES] = {};
        const int cols = d.right - d.left + 1;
        for (int c = d.left; c <= d.right; ++c)
            for (int r = d.top; r <= d.bottom; ++r)
                sums[c - d.left] +=
                        fw.smooth_copy[node(ctx, c, r)] * fw.row_weight[r] * fw.col_weight[c];
        normalise(sums, cols, largest(sums, cols), full, norm);
        for (int r = d.top; r <= d.bottom; ++r)
            for (int c = d.left; c <= d.right; ++c) {
                // Each norm acts as a fraction of full: with full 100, row_norm 80, col_norm 50
                // and gain 200 the amount is 4000 / 10000 * 200 = 80. Rows or columns in a joined
                // box that no candidate covered have a norm of 0 and get nothing.
                const float a = static_cast<float>(fw.row_norm[r]) *
                                static_cast<float>(fw.col_norm[c]) / scale *
                                static_cast<float>(gain);
                // The three outer columns on each side use level, which is the max threshold
                // unless the shape is 2. With tx_num 16, columns 3..12 use the middle one.
                const int32_t column_level =
                        c >= 3 && c <= ctx->tx_num - 4 ? fp.prosum_rx_thd_middle : level;
                if (a > 0 && norm[c - d.left] > column_level) {
                    const int i = node(ctx, c, r);
                    // Built from the untouched copy, so a node lying in two overlapping boxes is
                    // raised once, not twice.
                    ctx->diff_map[i] = ctx->smooth_map[i] =
                            fw.smooth_copy[i] + static_cast<int32_t>(a);
                }
            }
        // Set for a domain that passed the size tests even if no node was raised, so the new
        // search follows in that case too.
        d.float_added = 1;
        any = true;
    }
    return any;
}

void float_done(void) {
    alg_stage_ok("float_proc");
}

}  // namespace

// Counts humps in a profile, ignoring steps of h or less. A steep fall counts one hump and arms
// the counter, so the rest of that slope is not counted again until a steep rise disarms it. With
// h 3, the profile 0,10,2,9,1 gives 2, but 0,10,2,4,0 gives 1. A profile that starts high and
// falls, or is still up at its end, also counts. Fewer than two values give 0.
int float_line_count(const int32_t* profile, int n, int32_t h) {
    int count = 0;
    bool up = false, armed = false;
    for (int i = 1; i < n; ++i) {
        const int32_t d = profile[i] - profile[i - 1];
        armed = armed && (up || d <= h);
        if (d < -h && !armed) {
            ++count;
            up = false;
            armed = true;
        } else {
            up = up || d > h;
            if (i == n - 1 && up) {
                ++count;
                up = false;
                armed = true;
            }
        }
    }
    return count;
}

void float_proc(alg_context* ctx) {
    const touch_param* p = ctx->param;
    const tp_float_proc& fp = p->float_proc;
    float_work_record& fw = ctx->float_work;
    // The copy covers the panel's nodes; the rest of smooth_copy is never written and stays zero
    // from set-up, so only the words after it are cleared.
    std::memcpy(fw.smooth_copy, ctx->smooth_map,
                static_cast<size_t>(node_num(ctx)) * sizeof(int32_t));
    // Relies on the layout of float_work_record: row_proj and all fields behind it are zeroed on
    // each call, so a field that must start at zero belongs there. This runs before the early
    // returns, so they leave no results from the previous frame.
    std::memset(reinterpret_cast<char*>(&fw) + offsetof(float_work_record, row_proj), 0,
                sizeof fw - offsetof(float_work_record, row_proj));
    if (ctx->float_too_large) return;
    if (p->pocket_mode_enable != 0 || p->charging != 0 || !p->game_mode ||
        p->panel_orientation == 0 || p->water_mode == 0)
        return;

    int32_t t = p->mc_peak_thd_cur;
    // With six or more domains the peak limit rises by half, 100 to 150, so more edge domains are
    // dropped.
    if (ctx->domain_num >= 6) t = (3 * t) / 2;
    int lost = 0;
    // Order is top, bottom, left, right. Starting inverted makes the projection loops below run
    // zero times when no domain is a candidate.
    fw.union_box[0] = INT_MAX;
    fw.union_box[1] = 0;
    fw.union_box[2] = INT_MAX;
    fw.union_box[3] = 0;
    for (int k = 0; k < ctx->domain_num; ++k) {
        connected_domain& d = ctx->domains[k];
        d.float_candidate = 1;
        d.float_combined = d.float_added = 0;
        d.float_edge = float_edge_of(ctx, d);
        // A domain is dropped only if it is at an edge, small and weak all at once. Skipping the
        // rest keeps it out of the union box and the weights.
        if (d.float_edge != 0 && d.joined_count < fp.domain_size_thd && d.max_peak_value < t) {
            d.float_candidate = 0;
            ++lost;
            continue;
        }
        if (d.top < fw.union_box[0]) fw.union_box[0] = d.top;
        if (d.bottom > fw.union_box[1]) fw.union_box[1] = d.bottom;
        if (d.left < fw.union_box[2]) fw.union_box[2] = d.left;
        if (d.right > fw.union_box[3]) fw.union_box[3] = d.right;
        // Rows and columns are marked separately, so a node is projected if some candidate covers
        // its row and some candidate, perhaps another one, covers its column.
        for (int r = d.top; r <= d.bottom; ++r) fw.row_weight[r] = 1;
        for (int c = d.left; c <= d.right; ++c) fw.col_weight[c] = 1;
    }
    if (ctx->domain_num == 0) {
        float_done();
        return;
    }
    // Taken before any join; reorder_domain lowers domain_num but not this count.
    const int candidates = ctx->domain_num - lost;

    for (int r = fw.union_box[0]; r <= fw.union_box[1]; ++r)
        for (int c = fw.union_box[2]; c <= fw.union_box[3]; ++c) {
            const int32_t v = fw.smooth_copy[node(ctx, c, r)] * fw.row_weight[r] * fw.col_weight[c];
            fw.row_proj[r] += v;
            fw.col_proj[c] += v;
        }
    fw.row_proj_max = largest(fw.row_proj, ctx->rx_num);
    fw.col_proj_max = largest(fw.col_proj, ctx->tx_num);
    normalise(fw.row_proj, ctx->rx_num, fw.row_proj_max, fp.project_sum_max, fw.row_norm);
    normalise(fw.col_proj, ctx->tx_num, fw.col_proj_max, fp.project_sum_max, fw.col_norm);
    const int n_rows = float_line_count(fw.row_norm, ctx->rx_num, fp.line_search_norm_thd);
    const int n_cols = float_line_count(fw.col_norm, ctx->tx_num, fp.line_search_norm_thd);
    // Both projections sum the same nodes, so their maxima differ by how stretched the touch is.
    // Ten rows by two columns of 100 give 200 and 1000, a gap of 800; a square block gives 0.
    const int proj_gap = iabs(fw.row_proj_max - fw.col_proj_max);

    // Three or four candidates may be joined first, two go straight to the shape test, and other
    // counts end here. Failing the inner test only skips the joining.
    if (candidates == 3 || candidates == 4) {
        if (ctx->summary.diff_max2 <= fp.diff_pos_thd &&
            ctx->summary.diff_min2 <= fp.diff_neg_thd && proj_gap >= fp.pro_diff_sum_thd &&
            n_rows + n_cols <= 6 && ctx->domain_num >= 2) {
            const int col_limit = n_cols == 1 && fw.col_proj_max > 2 * fw.row_proj_max ? 2 : 1;
            reorder_domain(ctx, col_limit);
        }
    } else if (candidates != 2) {
        return;
    }

    if (!(n_rows + n_cols <= 6 && n_rows <= 4 && n_cols <= 2 &&
          ctx->summary.diff_max2 <= fp.target_max_diff && proj_gap > fp.pro_diff_sum_thd)) {
        fw.float_shape = 0;
        float_done();
        return;
    }
    // These are spans, one less than the number of lines covered.
    const int w = fw.union_box[3] - fw.union_box[2], h = fw.union_box[1] - fw.union_box[0];
    // Shape 2 is long across the rows and shape 1 long across the columns. With rx_num 36 and w 5,
    // shape 2 needs h of at least 24; with tx_num 16 and h 3, shape 1 needs w of at least 8.
    if (n_rows >= n_cols && w <= 8 && h >= 2 * w - 1 && h >= (2 * ctx->rx_num) / 3)
        fw.float_shape = 2;
    else if (n_rows <= 2 && n_cols >= n_rows && h > 2 && w >= 2 * h + 2 && w >= ctx->tx_num / 2)
        fw.float_shape = 1;
    else
        fw.float_shape = 0;
    // The order of the && matters: float_mutual_add_diff writes the maps and must not run for
    // shape 0. Peaks and labels found before the raise no longer fit the maps, so both are
    // rebuilt, with the matching last because it needs the two.
    if (fw.float_shape != 0 && float_mutual_add_diff(ctx)) {
        search_mc_peak_point(0);
        filter_noise(ctx->diff_map, ctx->tx_num, ctx->rx_num, p->threshold1.filter_noise);
        filter_peak_by_touchthd(ALG_MAX_PEAKS);
        search_connected_domain(ctx);
        match_peak_with_domain(ctx);
    }
    float_done();
}
