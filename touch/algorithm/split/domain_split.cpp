// The domain split: for every connected domain decide, from its shape, its peaks and what the same
// domain did in the previous frame, whether it is kept whole, marked so that its peaks never
// merge, divided into segments or cut along cleared lines.
#include "alg_detail.h"
#include "alg_split.h"
#include "thp_log.h"
#include "thp_param.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace alg_detail;

namespace {

// Each frame, domain_split clears the split ratios and record flags, then split_frame pairs the
// current domains with the previous frame's in continuity and runs decide on each one. Continuity
// has to come first, because decide chooses its path from the was_ flags and last_split_code that
// continue_domain hands over. A decision is left in three places: flags on the domain, marks on
// its peaks in peak_list, and nodes zeroed in diff_map. The domains share that map and the ratios
// in split_work, so a cut or a raised ratio outlives the step that made it.
constexpr int kMaxSplitDomains = 6;

int iabs(int v) {
    return v < 0 ? -v : v;
}

// The peak number in the summary is capped here, so a loop up to this count stays within the array
// bound even when more peaks were counted.
int peak_count(const alg_context* ctx) {
    return ctx->summary.mc_peak_num < ALG_MAX_PEAKS ? ctx->summary.mc_peak_num : ALG_MAX_PEAKS;
}

// Steps back through the history ring. The remainder is taken twice because C++ keeps the sign:
// with newest 0 and back 1, the first remainder is -1, and adding ALG_HISTORY_LEN turns it into
// the last index.
const track_point& history_entry(const output_slot& slot, int back) {
    const int i =
            ((slot.history.newest - back) % ALG_HISTORY_LEN + ALG_HISTORY_LEN) % ALG_HISTORY_LEN;
    return slot.history.entries[i];
}

bool same_box(const track_point& t, const connected_domain& p) {
    return t.left == p.left && t.top == p.top && t.right == p.right && t.bottom == p.bottom;
}

// A moving finger whose last two moves were both above (fast) or below (slow) the limit and whose
// newest box is the previous domain's box.
bool slot_on_box(const alg_context* ctx, const connected_domain& p, float limit, bool fast) {
    for (const output_slot& s : ctx->output_slots) {
        // With more than two points in the history, both entries read below have an older point
        // before them.
        if (s.state != SLOT_MOVE || s.history.count <= 2) continue;
        const track_point& a = history_entry(s, 0);
        const track_point& b = history_entry(s, 1);
        const bool moved = fast ? a.move_dis > limit && b.move_dis > limit
                                : a.move_dis < limit && b.move_dis < limit;
        if (moved && same_box(a, p)) return true;
    }
    return false;
}

// All four bounds are inclusive, and a box with right below left or bottom below top sums to 0.
// The sum is 64 bits wide so that many large nodes cannot overflow it. Nothing is checked against
// the panel, so the caller must pass a box that lies inside the map.
int64_t box_sum(const alg_context* ctx, const int32_t* map, int left, int top, int right,
                int bottom) {
    const int tx = ctx->tx_num;
    int64_t sum = 0;
    for (int r = top; r <= bottom; ++r) {
        const int32_t* row = map + r * tx;
        for (int c = left; c <= right; ++c) sum += row[c];
    }
    return sum;
}

// Resets only this frame's split results. The was_ flags and last_split_code describe the previous
// frame and must survive, since decide calls this before it reads them.
void clear_split_state(connected_domain& d) {
    d.split_made = d.split_mark2_on = d.split_settled = d.segments_ready = 0;
}

// Both column bounds are inclusive, and from above to does nothing. The signal itself is removed,
// so a box sum taken earlier over these nodes no longer holds.
void zero_columns(alg_context* ctx, int from, int to, int top, int bottom) {
    for (int r = top; r <= bottom; ++r)
        for (int c = from; c <= to; ++c)
            if (inside(ctx, c, r)) ctx->diff_map[node(ctx, c, r)] = 0;
}

// Phase B step 5: D continues P.
void continue_domain(alg_context* ctx, connected_domain& d, connected_domain& p, int dl, int dr) {
    const touch_param* prm = ctx->param;
    // A settled split is rewritten on the previous domain into the form that the tests below look
    // for. With two segments it becomes split_made, which sets inherit and so was_split; with
    // three it becomes split_mark2_on, which sets was_split3. Other segment counts stay as they
    // are.
    if (p.split_settled) {
        if (p.segment_num == 3) p.split_mark2_on = 1;
        if (p.segment_num == 2) p.split_made = 1;
    }
    // The order sets the priority: gapped, whole, split in two and split in three are taken in
    // turn, and each later one that applies clears those before it.
    d.was_gapped = p.gapped;
    if (d.was_gapped) d.was_split = d.was_split3 = 0;
    d.was_whole = p.whole_block;
    if (d.was_whole) d.was_split = d.was_split3 = 0;
    // These two locals follow was_whole and was_split through the rest of the function and switch
    // on the peak tests below.
    bool w = p.whole_block != 0, s = false;
    d.prev_peak_num = p.peak_num;
    d.last_segment_num = p.segment_num;

    const bool inherit = p.split_made || (ctx->last_domain_num == 1 && ctx->last_block_num == 2 &&
                                          (p.split_settled || d.last_split_code == SPLIT_POSI ||
                                           d.last_split_code == SPLIT_NEG));
    if (inherit) {
        d.was_split = 1;
        d.was_whole = d.was_gapped = 0;
        s = true;
        w = false;
        // With one peak left there is nothing to keep apart, so the split is not carried on; the
        // whole and gapped flags have already been dropped.
        if (d.peak_num == 1) {
            d.was_split = 0;
            s = false;
        }
    } else {
        d.was_split = 0;
    }
    if (p.split_mark2_on || (p.split_settled && p.segment_num == 3)) {
        d.was_split3 = 1;
        d.was_split = d.was_whole = d.was_gapped = 0;
        s = w = false;
    } else {
        d.was_split3 = 0;
    }

    if (d.peak_num == 2 && p.peak_num == 2 && (s || w)) {
        // The weaker peak is taken for a new touch when it was small and has more than doubled.
        // For example, 350 before and 720 now passes: 720 is at least 701, 350 is at most 424, and
        // 350 is below 720 / 2 = 360.
        const bool weak_grew = d.min_peak_value >= 701 && p.min_peak_value <= 424 &&
                               p.min_peak_value < d.min_peak_value / 2;
        // The other sign of a new touch: the stronger peak stayed within two lines both ways,
        // while the weaker one jumped at least three lines both ways and the box changed by at
        // least two lines in one direction.
        const bool weak_moved = iabs(d.max_peak_tx - p.max_peak_tx) <= 2 &&
                                iabs(d.max_peak_rx - p.max_peak_rx) <= 2 &&
                                iabs(d.min_peak_tx - p.min_peak_tx) >= 3 &&
                                iabs(d.min_peak_rx - p.min_peak_rx) >= 3 &&
                                (iabs(d.width - p.width) >= 2 || iabs(d.height - p.height) >= 2);
        if (weak_grew || weak_moved) {
            // With the previous code at 0, last_split_code also becomes 0 below, so two_peaks
            // looks for a fresh cut instead of repeating the old one.
            p.split_code = 0;
            d.was_split = d.was_whole = 0;
            s = w = false;
        }
    }

    bool clear = prm->water_mode == 1;
    // A pair marked as apart skips the peak tests, so only water mode can clear its history.
    if (!clear && !d.apart_pair) {
        const int32_t up = prm->touch_up_threshold_cur;
        if (s || w) {
            for (int k = 0; k < d.peak_num && !clear; ++k) {
                const mc_peak_point& pk = ctx->peak_list[d.peak_id[k]];
                const int i = node(ctx, pk.tx, pk.rx);
                const int32_t v = ctx->diff_map[i];
                // A peak counts as new where the previous frame had less than three fifths of its
                // present signal. With 500 now, a previous value of 299 clears the history and 300
                // does not.
                if (v > up && ctx->last_smooth_map[i] < (3 * v) / 5) clear = true;
                // The peak must lie outside the old box in both directions, that is, off one of
                // its corners. Being beyond a single side is accepted as ordinary movement.
                if ((pk.tx < p.left || pk.tx > p.right) && (pk.rx < p.top || pk.rx > p.bottom))
                    clear = true;
            }
        }
        // Only a carried split is also tested from the other side: the previous peaks are looked
        // up in the current map and box to see whether one of them has gone.
        if (s) {
            for (int k = 0; k < p.peak_num && k < ALG_MAX_PEAKS && !clear; ++k) {
                const int id = p.peak_id[k];
                // The previous domain's ids index last_peak_list, so an id outside that list is
                // skipped before it is used.
                if (id < 0 || id >= ALG_MAX_PEAKS) continue;
                const mc_peak_point& pk = ctx->last_peak_list[id];
                const int i = node(ctx, pk.tx, pk.rx);
                if (ctx->last_smooth_map[i] > up && ctx->diff_map[i] < up) clear = true;
                const bool outside =
                        pk.tx < d.left || pk.tx > d.right || pk.rx < d.top || pk.rx > d.bottom;
                // An old peak outside the new box counts as lost only if the box also changed by
                // more than one line in height or width; a box of about the same size may simply
                // have moved.
                if (outside && (iabs(d.height - p.height) > 1 || iabs(d.width - p.width) > 1))
                    clear = true;
            }
        }
    }
    if (clear) {
        d.was_split = d.whole_block = 0;
        d.split_code = 0;
        clear_split_state(d);
        d.was_whole = 0;
        // The code is cleared on the previous domain too, so another current domain that continues
        // the same one later in the loop cannot pick it up.
        p.split_code = 0;
        d.last_split_code = 0;
    } else {
        // Only the four cut kinds are carried on. Any other value becomes 0, which makes two_peaks
        // and multi_peaks search afresh.
        d.last_split_code =
                p.split_code >= SPLIT_TX && p.split_code <= SPLIT_NEG ? p.split_code : 0;
    }

    // A domain that grew by three or more columns on one side loses the new columns again.
    if (dl <= -3 && d.top != 0 && d.bottom != ctx->rx_num - 1) {
        // With a previous left of 10 and a current left of 6, dl is -4: columns 6 to 9 are zeroed
        // and the box starts at 10 again. Boxes touching the first or last row are left alone.
        zero_columns(ctx, d.left, p.left - 1, d.top, d.bottom);
        d.left = p.left;
        d.width = d.right - d.left + 1;
    }
    if (d.height >= 3 && d.width >= 3 && dr >= 3 && d.top != 0 && d.bottom != ctx->rx_num - 1) {
        // The mirror case on the right. The width tested above already includes a trim on the
        // left, so a box that has become narrower than three columns is not cut again.
        zero_columns(ctx, p.right + 1, d.right, d.top, d.bottom);
        d.right = p.right;
        d.width = d.right - d.left + 1;
    }
}

// Compares every previous domain with every current one. When a current domain continues several
// previous ones, the later call overwrites most of what the earlier one set, so the order of
// last_domains matters.
void continuity(alg_context* ctx) {
    const float sr = static_cast<float>(ctx->super_resolution_factor);
    std::memset(ctx->split_work.overlap_scratch, 0, sizeof ctx->split_work.overlap_scratch);
    const int last_num = std::min(ctx->last_domain_num, ALG_MAX_DOMAINS);
    // Whole-box sums are taken once: a previous box's stays (nothing here writes the previous
    // map), a current box's until a continuation trims that box and the difference map.
    bool d_sum_known[ALG_MAX_DOMAINS] = {};
    int64_t d_sums[ALG_MAX_DOMAINS];
    for (int pi = 0; pi < last_num; ++pi) {
        connected_domain& p = ctx->last_domains[pi];
        bool p_sum_known = false;
        int64_t p_sum = 0;
        for (int di = 0; di < ctx->domain_num; ++di) {
            connected_domain& d = ctx->domains[di];
            const int l = std::max(d.left, p.left), r = std::min(d.right, p.right);
            const int t = std::max(d.top, p.top), b = std::min(d.bottom, p.bottom);
            int dl = 0, dr = 0;
            if (l <= r) {
                // Signed shifts of the sides: a negative dl means the box grew to the left, a
                // positive dr that it grew to the right. They are passed on to the column trimming
                // in continue_domain.
                dl = d.left - p.left;
                dr = d.right - p.right;
            }
            if (l > r || t > b) continue;
            // The hold is reset for each overlapping pair, so the last previous domain that
            // overlaps this one decides it.
            d.slot_hold = 0;
            // A box without signal gives a ratio of 0, never the previous pair's.
            if (!p_sum_known) {
                p_sum = box_sum(ctx, ctx->last_smooth_map, p.left, p.top, p.right, p.bottom);
                p_sum_known = true;
            }
            const bool cached = di < ALG_MAX_DOMAINS && d_sum_known[di];
            const int64_t d_sum =
                    cached ? d_sums[di]
                           : box_sum(ctx, ctx->diff_map, d.left, d.top, d.right, d.bottom);
            if (!cached && di < ALG_MAX_DOMAINS) {
                d_sums[di] = d_sum;
                d_sum_known[di] = true;
            }
            // An overlap that is a whole box sums to that box's sum.
            const bool p_whole = l == p.left && t == p.top && r == p.right && b == p.bottom;
            const bool d_whole = l == d.left && t == d.top && r == d.right && b == d.bottom;
            // The share of the previous box's signal that lies in the overlap; r2 is the same
            // share for the current box. With a box sum of 1000 and 900 of it in the overlap, the
            // ratio is 0.9 and passes the 0.85 limit.
            float r1 = p_sum > 0 ? static_cast<float>(p_whole ? p_sum
                                                              : box_sum(ctx, ctx->last_smooth_map,
                                                                        l, t, r, b)) /
                                           static_cast<float>(p_sum)
                                 : 0.0f;
            float r2 =
                    d_sum > 0 ? static_cast<float>(
                                        d_whole ? d_sum : box_sum(ctx, ctx->diff_map, l, t, r, b)) /
                                        static_cast<float>(d_sum)
                              : 0.0f;
            int32_t* scratch = ctx->split_work.overlap_scratch;
            scratch[0] = l;
            scratch[1] = t;
            scratch[2] = r;
            scratch[3] = b;
            scratch[4] = dl;
            scratch[5] = dr;
            // The float's bits are copied into the integer word unconverted. The words keep the
            // measured ratios, because the adjustment for a fast finger comes afterwards.
            std::memcpy(&scratch[6], &r1, sizeof r1);
            std::memcpy(&scratch[7], &r2, sizeof r2);
            // A fast finger leaves its old box, so both overlaps are only partial. Raising both
            // ratios to 0.9 lets the pair through as a continuation, and zeroing the shifts keeps
            // the columns it moved into from being trimmed as growth.
            if (r1 > 0.2f && r1 < 0.85f && r2 > 0.2f && r2 < 0.85f &&
                slot_on_box(ctx, p, 80.0f * sr, true)) {
                r1 = r2 = 0.9f;
                dl = dr = 0;
            }
            // Nearly all of the old signal is still covered, but the current domain holds much
            // more, as with ratios of 0.9 and 0.6 around a slow finger. The pair is held but not
            // continued, since r2 stays below the limit.
            if (r1 > 0.85f && r2 > 0.2f && r2 < 0.85f && slot_on_box(ctx, p, 20.0f * sr, false)) {
                d.slot_hold = 1;
                if (d.apart_along_rx) d.apart_pair = 0;
            }
            if (r1 > 0.85f && r2 > 0.85f) {
                continue_domain(ctx, d, p, dl, dr);
                // All the cached sums are dropped, not just this domain's: boxes are rectangles
                // and may overlap, so a zeroed column can also lie inside a neighbour's box.
                std::fill(d_sum_known, d_sum_known + ALG_MAX_DOMAINS, false);
            }
        }
    }
}

// The working set for one domain. The arrays start uninitialised, and only the first n, n0 or n1
// entries hold data. The peaks in local are copies, so a mark meant to last must be written to
// peak_list. Because n counts peaks by label while peak_num belongs to the domain, n is tested
// before local is indexed.
struct domain_job {
    domain_job(alg_context* c, int i, connected_domain& dom) : ctx(c), index(i), d(dom) {}
    alg_context* ctx;
    int index;
    connected_domain& d;
    mc_peak_point local[ALG_MAX_PEAKS];
    int n = 0;
    int32_t rows[ALG_MAX_PEAKS];
    int32_t cols[ALG_MAX_PEAKS];
    split_diag_entry diag0[SPLIT_DIAG_MAX];
    split_diag_entry diag1[SPLIT_DIAG_MAX];
    int n0 = 0, n1 = 0;
};

// Marks the domain whole so that it counts as one touch, but only up to 60 non-zero nodes. With 61
// it returns early and the domain stays as decide reset it, neither whole nor split.
void whole_check(domain_job& j) {
    alg_context* ctx = j.ctx;
    connected_domain& d = j.d;
    int count = 0;
    for (int r = d.top; r <= d.bottom; ++r)
        for (int c = d.left; c <= d.right; ++c) count += ctx->diff_map[node(ctx, c, r)] != 0;
    if (count > 60) return;
    // There are only ten records, so a domain with a higher index goes without this flag.
    if (j.index < 10) ctx->split_work.split_records[j.index][105] = 1;
    d.whole_block = 1;
    for (int k = 0; k < d.peak_num; ++k) {
        mc_peak_point& pk = ctx->peak_list[d.peak_id[k]];
        pk.in_whole_block = 1;
        // Only peaks whose reference equals the domain's maximum stay valid, and two equal ones
        // both do. The others then take on that maximum, so a second run over the same peaks would
        // make them all valid; each path through decide therefore calls this at most once.
        if (pk.ref_value == d.max_peak_value) {
            pk.valid = 1;
        } else {
            pk.valid = 0;
            pk.ref_value = d.max_peak_value;
        }
    }
}

// Copies the domain's split flags to its peaks, so it has to run after those flags are set. A
// domain that has only split_settled set leaves its peaks unchanged.
void peak_marks(domain_job& j) {
    const connected_domain& d = j.d;
    for (int k = 0; k < d.peak_num; ++k) {
        mc_peak_point& pk = j.ctx->peak_list[d.peak_id[k]];
        if (d.split_made) pk.split_mark = pk.in_split_domain = 1;
        if (d.split_mark2_on) pk.split_mark2 = pk.in_split_domain = 1;
    }
}

// Every peak of the domain loses its valid mark here, because the segments take over. They must
// therefore be filled before this call, as both callers do.
void segment_finish(domain_job& j) {
    connected_domain& d = j.d;
    d.segments_ready = 1;
    for (int k = 0; k < d.peak_num; ++k) {
        mc_peak_point& pk = j.ctx->peak_list[d.peak_id[k]];
        pk.in_split_domain = 1;
        pk.segment_peak = 1;
        pk.valid = 0;
    }
}

void set_pairs(alg_context* ctx, float sum, float max) {
    domain_split_work& w = ctx->split_work;
    w.axis_sum_ratio = w.diag_sum_ratio = sum;
    w.axis_max_ratio = w.diag_max_ratio = max;
}

// Entries of a diagonal profile whose maximum is one of the local peaks, in entry order.
int match_peaks(const domain_job& j, const split_diag_entry* e, int count, int* entry_of) {
    // An entry matches only if row, column and value all agree, so a peak that is not the maximum
    // of its own diagonal is missed and two peaks on one diagonal yield one entry. The count can
    // thus be lower than the number of peaks. The indices come out ascending, which the valley
    // searches along the list rely on.
    int m = 0;
    for (int i = 0; i < count && m < ALG_MAX_PEAKS; ++i) {
        if (e[i].count == 0) continue;
        for (int k = 0; k < j.n; ++k)
            if (e[i].max_row == j.local[k].rx && e[i].max_col == j.local[k].tx &&
                e[i].max == j.local[k].value) {
                entry_of[m++] = i;
                break;
            }
    }
    return m;
}

void raise_kind(alg_context* ctx, int32_t kind) {
    if (kind == SPLIT_TX || kind == SPLIT_RX)
        split_raise_axis(ctx);
    else if (kind == SPLIT_POSI || kind == SPLIT_NEG)
        split_raise_diag(ctx);
}

// Two peaks: repeat last frame's cut or look for a fresh one.
void two_peaks(domain_job& j) {
    alg_context* ctx = j.ctx;
    connected_domain& d = j.d;
    if (d.edge_filled) {
        whole_check(j);
        return;
    }
    if (d.on_edge) {
        d.split_settled = 1;
        peak_marks(j);
        return;
    }
    switch (d.last_split_code) {
        case SPLIT_TX:
        case SPLIT_RX: {
            const bool tx = d.last_split_code == SPLIT_TX;
            // The lines are sorted, so the search runs from the lower to the higher one. Mode 3
            // goes with columns and mode 2 with rows. The cut kind is kept below even when there
            // are not two local peaks to search between.
            if (j.n >= 2)
                repeat_axis_valley(ctx, j.index, tx ? j.cols[0] : j.rows[0],
                                   tx ? j.cols[1] : j.rows[1], tx ? 3 : 2);
            d.split_code = d.last_split_code;
            d.split_made = 1;
            split_raise_axis(ctx);
            break;
        }
        case SPLIT_POSI:
        case SPLIT_NEG: {
            const bool posi = d.last_split_code == SPLIT_POSI;
            const split_diag_entry* e = posi ? j.diag0 : j.diag1;
            const int count = posi ? j.n0 : j.n1;
            // a and b become the first and last diagonal that hold one of the two peaks. If only
            // one is found they are equal, and if none is found both fall back to entry 0.
            int a = -1, b = -1;
            for (int i = 0; i < count; ++i) {
                for (int k = 0; k < 2 && k < j.n; ++k)
                    if (e[i].count > 0 && e[i].max_row == j.local[k].rx &&
                        e[i].max_col == j.local[k].tx && e[i].max == j.local[k].value) {
                        if (a < 0) a = i;
                        b = i;
                    }
            }
            if (a < 0) a = b = 0;
            repeat_diag_valley(ctx, j.index, a, b, e, posi ? 0 : 1);
            d.split_code = d.last_split_code;
            d.split_made = 1;
            split_raise_diag(ctx);
            break;
        }
        default: {
            split_valley axis{}, diag{};
            bool have_axis = false, have_diag = false;
            if (j.n >= 2) {
                // Rows are tried first, and columns only if no valley was found between the rows,
                // so at most one axis result competes with the diagonal one.
                have_axis = find_axis_valley(ctx, j.index, j.rows[0], j.rows[1], &axis, 2) ||
                            find_axis_valley(ctx, j.index, j.cols[0], j.cols[1], &axis, 3);
            }
            int match[ALG_MAX_PEAKS];
            // Exactly two matched entries are needed. Two peaks on the same diagonal give one
            // match and no search here, and then the other diagonal gets its turn.
            if (match_peaks(j, j.diag0, j.n0, match) == 2)
                have_diag = find_diag_valley(ctx, j.index, match[0], match[1], j.diag0, 0, &diag);
            if (!have_diag && match_peaks(j, j.diag1, j.n1, match) == 2)
                have_diag = find_diag_valley(ctx, j.index, match[0], match[1], j.diag1, 1, &diag);
            const int32_t kind = split_direction_choice(ctx, have_axis ? &axis : nullptr,
                                                        have_diag ? &diag : nullptr);
            if (kind == SPLIT_NONE) {
                // With no acceptable valley between the peaks they are treated as one touch,
                // subject to the size limit in whole_check.
                d.split_code = 0;
                whole_check(j);
            } else {
                d.split_code = kind;
                d.split_made = 1;
                raise_kind(ctx, kind);
            }
            break;
        }
    }
    peak_marks(j);
}

struct cut_candidate {
    int32_t kind;
    split_valley valley;
};

// Different pairs of peaks can find the same line, and split_fill_segments needs sorted, distinct
// cuts. For example, 7, 4, 7 becomes 4, 7 and the result is 2; entries past the result are
// leftovers.
int sort_unique(int32_t* v, int n) {
    std::sort(v, v + n);
    return static_cast<int>(std::unique(v, v + n) - v);
}

// Segments from the cut lines; a split made (carried on) or a settled one.
void axis_segments(domain_job& j, const int32_t* cuts, int count, int32_t kind, bool made) {
    j.d.split_code = kind;
    // The choice matters in the next frame: split_made is inherited directly, while a settled
    // split is inherited by way of its segment count in continue_domain.
    if (made)
        j.d.split_made = 1;
    else
        j.d.split_settled = 1;
    split_fill_segments(j.ctx, &j.d, cuts, count, kind);
    segment_finish(j);
}

void clear_lines(domain_job& j, const int32_t* cuts, int count, int32_t kind) {
    for (int i = 0; i < count; ++i) {
        if (kind == SPLIT_TX)
            split_clear_tx_line(j.ctx, &j.d, cuts[i]);
        else
            split_clear_rx_line(j.ctx, &j.d, cuts[i]);
    }
}

// Axis cuts found beside diagonal ones: a domain split last frame keeps its segments (true);
// otherwise the lines are cleared and the diagonal cuts follow.
bool axis_beside_diagonals(domain_job& j, const int32_t* cuts, int count, int32_t kind) {
    split_raise_axis(j.ctx);
    // True tells apply_cuts to stop, because the segments already describe the domain. After false
    // the lines are zero in diff_map and the diagonal cuts still have to be made.
    if (j.d.was_split) {
        axis_segments(j, cuts, count, kind, true);
        return true;
    }
    clear_lines(j, cuts, count, kind);
    return false;
}

// The peaks' entries along both diagonals.
struct diag_entries {
    // x holds indices into diag0 and w into diag1, both ascending. Only the first nx and nw of
    // them are set.
    int x[ALG_MAX_PEAKS], w[ALG_MAX_PEAKS];
    int nx, nw;
};

// The diagonal whose valleys run deeper (SPLIT_POSI or SPLIT_NEG), 0 without valleys.
int preferred_diagonal(const domain_job& j, const diag_entries& de) {
    auto smallest_sum = [](const split_diag_entry* e, const int* list, int m) {
        // With fewer than two entries there is nothing between peaks to measure, and -1 says so.
        // Otherwise the scan includes the first peak's diagonal and stops before the last one: a
        // list of 3 and 6 looks at entries 3, 4 and 5.
        if (m < 1 || list[0] >= list[m - 1]) return -1;
        int32_t best = e[list[0]].sum;
        for (int i = list[0]; i < list[m - 1]; ++i) best = std::min(best, e[i].sum);
        return static_cast<int>(best);
    };
    const int mx = smallest_sum(j.diag0, de.x, de.nx);
    const int mw = smallest_sum(j.diag1, de.w, de.nw);
    if (mx == -1 && mw == -1) return 0;
    if (mx == -1) return SPLIT_NEG;
    if (mw == -1) return SPLIT_POSI;
    // With three peaks, a diagonal that separates more of them wins if the valleys are nearly as
    // deep. With sums of 120 and 180 the first is deeper, but with nx 2, nw 3 and a difference of
    // 60 the answer is SPLIT_NEG.
    if (j.n == 3) {
        const int delta = iabs(mx - mw);
        if (mx < mw) return de.nx < de.nw && delta < 100 ? SPLIT_NEG : SPLIT_POSI;
        return de.nw < de.nx && delta < 100 ? SPLIT_POSI : SPLIT_NEG;
    }
    return mx < mw ? SPLIT_POSI : SPLIT_NEG;
}

// The cut between each pair of neighbouring peaks along the walked diagonal; their count.
int pair_cuts(domain_job& j, const diag_entries& de, int p, cut_candidate* cands) {
    alg_context* ctx = j.ctx;
    const connected_domain& d = j.d;
    // Last frame's diagonal takes precedence over the preferred one, which keeps the cut from
    // flipping between frames. If the chosen list has fewer than two entries, the other diagonal
    // is walked instead, provided it has two.
    const bool walk_x =
            (d.last_split_code == SPLIT_POSI || (p == SPLIT_POSI && d.last_split_code == 0)) &&
            de.nx >= 2;
    const bool walk_w = !walk_x && de.nw >= 2;
    if (!walk_x && !walk_w) return 0;
    int nc = 0;
    const int* list = walk_x ? de.x : de.w;
    const int* other = walk_x ? de.w : de.x;
    const int m = walk_x ? de.nx : de.nw;
    const split_diag_entry* e = walk_x ? j.diag0 : j.diag1;
    const split_diag_entry* oe = walk_x ? j.diag1 : j.diag0;
    for (int k = 0; k + 1 < m; ++k) {
        const split_diag_entry& a = e[list[k]];
        const split_diag_entry& b = e[list[k + 1]];
        split_valley axis{}, diag{};
        // Entries are ordered along the diagonals, not by row or column, so each pair of
        // coordinates is put in ascending order before the axis search.
        bool have_axis = find_axis_valley(ctx, j.index, std::min(a.max_row, b.max_row),
                                          std::max(a.max_row, b.max_row), &axis, 2);
        if (!have_axis)
            have_axis = find_axis_valley(ctx, j.index, std::min(a.max_col, b.max_col),
                                         std::max(a.max_col, b.max_col), &axis, 3);
        bool have_diag =
                find_diag_valley(ctx, j.index, list[k], list[k + 1], e, walk_x ? 0 : 1, &diag);
        // The second diagonal is tried only when both lists are equally long; that also guarantees
        // that k and k + 1 exist in the other list.
        if (!have_diag && de.nx == de.nw && k + 1 < m)
            have_diag = find_diag_valley(ctx, j.index, other[k], other[k + 1], oe, walk_x ? 1 : 0,
                                         &diag);
        if (!have_axis && !have_diag) continue;
        const int32_t kind = split_direction_choice(ctx, have_axis ? &axis : nullptr,
                                                    have_diag ? &diag : nullptr);
        if (kind == SPLIT_NONE || nc >= ALG_MAX_PEAKS) continue;
        cands[nc].kind = kind;
        cands[nc].valley = kind == SPLIT_TX || kind == SPLIT_RX ? axis : diag;
        ++nc;
    }
    return nc;
}

// The cuts found, by kind: axis lines make segments or are cleared, diagonal ones split or
// are cleared.
void apply_cuts(domain_job& j, const cut_candidate* cands, int nc) {
    alg_context* ctx = j.ctx;
    connected_domain& d = j.d;
    int32_t tx_cuts[ALG_MAX_PEAKS], rx_cuts[ALG_MAX_PEAKS];
    const cut_candidate* diags[ALG_MAX_PEAKS];
    int ad = 0, ac = 0, at = 0;
    for (int i = 0; i < nc; ++i) {
        if (cands[i].kind == SPLIT_TX)
            tx_cuts[ad++] = cands[i].valley.col;
        else if (cands[i].kind == SPLIT_RX)
            rx_cuts[ac++] = cands[i].valley.row;
        else
            diags[at++] = &cands[i];
    }
    // Sorted and without duplicates, the lines are ready for split_fill_segments, and ad and ac
    // now count distinct cuts.
    ad = sort_unique(tx_cuts, ad);
    ac = sort_unique(rx_cuts, ac);

    if (at == 0 && ad > 0) {
        split_raise_axis(ctx);
        if (ac == 0) {
            axis_segments(j, tx_cuts, ad, SPLIT_TX, false);
            return;
        }
        // Segments are filled along one direction only, so when both columns and rows were found
        // the lines are zeroed in the map instead and the domain is marked settled without
        // segments.
        clear_lines(j, tx_cuts, ad, SPLIT_TX);
        split_raise_axis(ctx);
        clear_lines(j, rx_cuts, ac, SPLIT_RX);
        d.split_settled = 1;
        peak_marks(j);
        return;
    }
    if (at > 0 && ad > 0 && axis_beside_diagonals(j, tx_cuts, ad, SPLIT_TX)) return;
    if (at == 0 && ac > 0) {
        split_raise_axis(ctx);
        axis_segments(j, rx_cuts, ac, SPLIT_RX, false);
        return;
    }
    if (at > 0 && ac > 0 && axis_beside_diagonals(j, rx_cuts, ac, SPLIT_RX)) return;
    // A single diagonal cut leaves the map untouched. Each peak gets a tag for its side of the cut
    // instead.
    if (at == 1 && ad == 0 && ac == 0) {
        d.split_made = 1;
        split_raise_diag(ctx);
        const int32_t kind = diags[0]->kind;
        d.split_code = kind;
        for (int k = 0; k < d.peak_num; ++k) {
            mc_peak_point& pk = ctx->peak_list[d.peak_id[k]];
            pk.region_tag = split_region_tag(&diags[0]->valley, kind, pk.rx, pk.tx);
        }
        return;
    }
    if (at > 0) {
        int only = -1;
        // A domain already split last frame is cut along one diagonal only, the one with the
        // lowest sum. On a tie the later one wins: sums of 300, 120 and 120 select the third.
        if (d.was_split && at >= 2) {
            for (int i = 0; i < at; ++i)
                if (only < 0 || diags[i]->valley.sum <= diags[only]->valley.sum) only = i;
        }
        for (int i = 0; i < at; ++i) {
            if (only >= 0 && i != only) continue;
            split_raise_diag(ctx);
            // When several diagonals are cleared, the code left on the domain is that of the last
            // one.
            d.split_code = diags[i]->kind;
            split_clear_diag(ctx, &diags[i]->valley, diags[i]->kind);
        }
    }
    d.split_settled = 1;
    peak_marks(j);
}

// Three to nine peaks, no repeated axis cut: pair by pair along the preferred diagonal.
void general_search(domain_job& j) {
    diag_entries de;
    de.nx = match_peaks(j, j.diag0, j.n0, de.x);
    de.nw = match_peaks(j, j.diag1, j.n1, de.w);
    const int p = preferred_diagonal(j, de);
    cut_candidate cands[ALG_MAX_PEAKS];
    const int nc = pair_cuts(j, de, p, cands);
    // Without any cut the domain keeps the cleared flags from the start of decide, so it is
    // neither whole nor split in this frame.
    if (nc == 0) return;
    apply_cuts(j, cands, nc);
}

// Three to nine peaks.
void multi_peaks(domain_job& j) {
    alg_context* ctx = j.ctx;
    connected_domain& d = j.d;
    // A box one line high or wide has no room for a cut between peaks, so it goes the same way as
    // a filled edge domain.
    if (d.height <= 1 || d.width <= 1 || d.edge_filled) {
        whole_check(j);
        return;
    }
    if (d.on_edge) {
        d.split_settled = 1;
        peak_marks(j);
        return;
    }
    if (d.last_split_code == SPLIT_TX || d.last_split_code == SPLIT_RX) {
        const bool tx = d.last_split_code == SPLIT_TX;
        const int32_t* lines = tx ? j.cols : j.rows;
        int32_t cuts[ALG_MAX_PEAKS];
        int m = 0;
        if (j.n >= 2) {
            // After a valley between lines s and k the walk goes on from k.
            int s = 0;
            while (s < j.n - 1) {
                int next = s + 1;
                for (int k = s + 1; k < j.n; ++k) {
                    split_valley v{};
                    if (find_axis_valley(ctx, j.index, lines[s], lines[k], &v, tx ? 3 : 2)) {
                        cuts[m++] = tx ? v.col : v.row;
                        next = k;
                        break;
                    }
                }
                s = next;
            }
        }
        if (m > 0) {
            m = sort_unique(cuts, m);
            // A domain that was split in two is kept from falling into more parts at once: cuts at
            // 4 and 8 become the single cut at 4, and split_made carries the split into the next
            // frame.
            if (m >= 2 && d.was_split) {
                --m;  // the last cut goes; the segments follow the cuts that stay
                d.split_made = 1;
            }
            if (tx && m == 1) d.split_made = 1;
            split_raise_axis(ctx);
            d.split_code = d.last_split_code;
            d.split_settled = 1;
            split_fill_segments(ctx, &d, cuts, m, tx ? SPLIT_TX : SPLIT_RX);
            segment_finish(j);
            return;
        }
        // Fallback.
        if (!d.was_split) {
            d.split_settled = 1;
            peak_marks(j);
            return;
        }
        // The old axis no longer shows a valley. Setting the code to 0 lets general_search choose
        // its own diagonal, and the ratios return to the starting pair used for a reset.
        d.last_split_code = 0;
        set_pairs(ctx, 0.7f, 0.82f);
    }
    general_search(j);
}

// A domain on the edge: off it when a peak lies inside; filled when every peak lies near a side.
void edge_marks(const alg_context* ctx, connected_domain& d) {
    // A domain that was whole keeps its edge mark, which stays_whole reads later as a reason to
    // leave it whole.
    if (!d.on_edge || d.was_whole) return;
    const touch_param* p = ctx->param;
    int near_side = 0;
    for (int k = 0; k < d.peak_num; ++k) {
        const mc_peak_point& pk = ctx->peak_list[d.peak_id[k]];
        // One peak at least two lines in from all four sides is enough to take the whole domain
        // off the edge.
        if (pk.rx >= 2 && pk.rx <= ctx->rx_num - 3 && pk.tx >= 2 && pk.tx <= ctx->tx_num - 3)
            d.on_edge = 0;
        if (pk.tx < 9 || pk.tx >= ctx->tx_num - 9) ++near_side;
    }
    if (p->panel_orientation != 1 && p->panel_orientation != 3 && near_side == d.peak_num)
        d.edge_filled = 1;
}

// Two strong peaks of a domain split before start afresh; otherwise the split ratios of the
// domain.
void reset_or_ratios(alg_context* ctx, int index, connected_domain& d, int32_t L5) {
    // Both peaks must be strong, for instance 850 beside 1000, since 850 is above 800. In
    // addition, either three or more peaks have shrunk to two with the maximum above the limit, or
    // the two lie within two lines of each other in a box of at least 6 by 6.
    const bool reset =
            d.peak_num == 2 &&
            (d.was_split || d.last_split_code == SPLIT_POSI || d.last_split_code == SPLIT_NEG) &&
            d.min_peak_value > (8 * d.max_peak_value) / 10 &&
            ((d.prev_peak_num >= 3 && d.max_peak_value > L5) ||
             (iabs(d.max_peak_tx - d.min_peak_tx) <= 2 &&
              iabs(d.max_peak_rx - d.min_peak_rx) <= 2 && d.width >= 6 && d.height >= 6));
    if (reset) {
        d.last_split_code = 0;
        d.was_whole = d.was_split = d.was_split3 = 0;
        set_pairs(ctx, 0.7f, 0.82f);
    } else {
        set_split_ratios(ctx, index, 4);
        set_split_ratios(ctx, index, 2);
    }
}

// One peak or none: a split domain keeps its split's kind, a whole one may stay whole.
void single_peak(domain_job& j) {
    alg_context* ctx = j.ctx;
    connected_domain& d = j.d;
    if (d.was_split) {
        d.split_made = 0;
        if (d.last_split_code == SPLIT_POSI || d.last_split_code == SPLIT_NEG)
            split_raise_diag(ctx);
        else if (d.last_split_code == SPLIT_TX || d.last_split_code == SPLIT_RX)
            split_raise_axis(ctx);
        // The kind is stored separately, so it stays on the domain although this frame makes no
        // cut.
        d.kept_split_code = d.last_split_code;
        peak_marks(j);
    } else if (ctx->param->charging && ctx->frame_info.noise_M != 0 && d.was_whole &&
               d.prev_peak_num > 1) {
        // On charger power with noise present, a domain that was whole with several peaks and now
        // shows at most one is still kept whole.
        whole_check(j);
    }
}

// A domain kept whole last frame stays whole unless a stronger peak was added (outside the
// fingerprint area in the pocket).
bool stays_whole(const domain_job& j) {
    const touch_param* p = j.ctx->param;
    const connected_domain& d = j.d;
    // The overlap test is strict, so a box that shares only a boundary line with the fingerprint
    // area does not count as overlapping it.
    const bool fod = p->pocket_mode_enable &&
                     std::max(d.left, p->fod_param.fod_tx_start) <
                             std::min(d.right, p->fod_param.fod_tx_end) &&
                     std::max(d.top, p->fod_param.fod_rx_start) <
                             std::min(d.bottom, p->fod_param.fod_rx_end);
    // For example, going from two peaks to three with a maximum of 900, away from the edge and the
    // fingerprint area, gives false, and the domain is decided afresh.
    return d.peak_num <= d.prev_peak_num || d.max_peak_value < 850 || d.on_edge || fod;
}

// Gap test: broken lines in both directions make a gapped domain, kept whole.
bool gapped(domain_job& j, int32_t L) {
    alg_context* ctx = j.ctx;
    connected_domain& d = j.d;
    const domain_split_work& w = ctx->split_work;
    // The longer side picks the profile: a wide box looks at the three columns around its centre,
    // any other box at the three rows. Each must span at least four positions, and a centre too
    // close to the end of the profile fails the test before any entry is read.
    const bool wide = d.height < d.width;
    const int centre = wide ? w.centre_col_int : w.centre_row_int;
    const split_line_entry* prof = wide ? w.tx_profile : w.rx_profile;
    bool extents = centre - 1 >= 0 && centre + 1 < ALG_MAX_PANEL_LINES;
    for (int k = centre - 1; extents && k <= centre + 1; ++k) extents = prof[k].extent > 2;
    const bool runs = j.n <= 4 && !d.was_split &&
                      (j.n == 0 || j.local[j.n - 1].value < L || d.apart_pair) &&
                      w.stat_average < 500 && w.stat_count < 40 && extents && d.width >= 4 &&
                      d.width <= 13 && d.height > 2;
    if (!runs) return false;
    int sum2 = 0, sum3 = 0;
    for (int r = d.top; r <= d.bottom; ++r) {
        const split_line_entry& e = w.rx_profile[r];
        // An unbroken line has exactly extent + 1 non-zero nodes. Nodes at 3, 4 and 6 give an
        // extent of 3 and a count of 3 instead of 4, so the line has a gap.
        if (e.count != 0 && e.count != e.extent + 1) ++sum2;
    }
    for (int c = d.left; c <= d.right; ++c) {
        const split_line_entry& e = w.tx_profile[c];
        if (e.count != 0 && e.count != e.extent + 1) ++sum3;
    }
    if (sum2 == 0 || sum3 == 0 || w.stat_empty_diag != 0 ||
        !(ctx->last_domain_num <= ctx->domain_num || d.apart_pair))
        return false;
    d.gapped = 1;
    // The domain counts as gapped even if whole_check finds it too large to mark. The true result
    // ends decide, and was_gapped brings the domain back to whole_check in the next frame when it
    // continues.
    whole_check(j);
    return true;
}

// Decides one domain, going from cheap tests to costly ones. The order matters: edge marks and
// ratios are settled before any path that uses them, and the profiles are built only once the
// single-peak and keep-whole exits have been passed.
void decide(alg_context* ctx, int index) {
    const touch_param* p = ctx->param;
    connected_domain& d = ctx->domains[index];
    domain_job j(ctx, index, d);
    const int32_t L = p->film_state == 2 ? 400 : 700;
    // A quarter above the base limit: 875 for 700, and 500 for 400.
    const int32_t L5 = L + L / 4;

    d.whole_block = 0;
    clear_split_state(d);
    edge_marks(ctx, d);
    const int peaks = peak_count(ctx);
    for (int i = 0; i < peaks && j.n < ALG_MAX_PEAKS; ++i)
        if (ctx->peak_list[i].domain_label == d.label) j.local[j.n++] = ctx->peak_list[i];
    reset_or_ratios(ctx, index, d, L5);

    if (d.peak_num <= 1) {
        single_peak(j);
        return;
    }

    d.wide_edge = ((d.top <= 1 || d.bottom >= ctx->rx_num - 2) && d.height > 6) ||
                  ((d.left <= 1 || d.right >= ctx->tx_num - 2) && d.width > 6);
    if (d.was_gapped || (d.was_whole && stays_whole(j))) {
        whole_check(j);
        return;
    }

    // The profiles along the lines and the diagonals.
    ctx->split_work.stat_empty_diag = 0;
    // These profiles feed the gap test right below and the later valley searches, so they must be
    // rebuilt for each domain before either runs.
    split_profile_step(ctx, index);
    j.n0 = build_diag_profile(ctx, index, j.diag0, 0);
    j.n1 = build_diag_profile(ctx, index, j.diag1, 1);
    if (gapped(j, L)) return;

    if (j.n == 0) return;
    for (int k = 0; k < j.n; ++k) {
        j.rows[k] = j.local[k].rx;
        j.cols[k] = j.local[k].tx;
    }
    // Rows and columns are sorted independently, so rows[k] and cols[k] need not belong to the
    // same peak. Use local where a peak's two coordinates must go together.
    std::sort(j.rows, j.rows + j.n);
    std::sort(j.cols, j.cols + j.n);

    if (d.peak_num == 2)
        two_peaks(j);
    else if (d.peak_num <= 9)
        multi_peaks(j);
    else
        whole_check(j);
}

void split_frame(alg_context* ctx) {
    const touch_param* p = ctx->param;
    if (p->glove_state != 0) return;
    // Pairs are marked before continuity because continue_domain skips its peak tests for them.
    if (ctx->domain_num >= 2 && ctx->domain_num <= 4) mark_apart_pairs(ctx);
    // With seven or more domains nothing is split in this frame, and nothing is carried over from
    // the previous one.
    if (ctx->domain_num == 0 || ctx->domain_num > kMaxSplitDomains) return;
    if (ctx->last_domain_num != 0) continuity(ctx);
    for (int i = 0; i < ctx->domain_num; ++i) decide(ctx, i);
}

}  // namespace

// Must run before the first domain_split, which relies on too_large to keep the line profiles
// within their arrays. The flag is set after the memset, which would otherwise erase it.
void domain_split_buffers_init(alg_context* ctx) {
    std::memset(&ctx->split_work, 0, sizeof ctx->split_work);
    ctx->split_work.too_large =
            ctx->tx_num > ALG_MAX_PANEL_LINES || ctx->rx_num > ALG_MAX_PANEL_LINES;
    ctx->float_too_large = ctx->split_work.too_large;
    if (ctx->split_work.too_large)
        thp_alg_log(THP_LOG_ERR,
                    "%s:err panel of %d x %d lines: no domain split or floating-ground pass",
                    "domain_split_buffers_init", ctx->tx_num, ctx->rx_num);
}

void domain_split(alg_context* ctx) {
    domain_split_work& w = ctx->split_work;
    // Starting from zero means that a frame which leaves split_frame early does not show ratios
    // from an earlier one.
    w.axis_sum_ratio = w.axis_max_ratio = w.diag_sum_ratio = w.diag_max_ratio = 0;
    // Of the split records only the last word is ever written (see whole_check).
    for (auto& record : w.split_records) record[105] = 0;
    if (!w.too_large) split_frame(ctx);
    // The thresholds of the last frame with a domain stay for the next split.
    if (ctx->domain_num > 0) {
        // A frame that had domains but skipped the split, as in glove mode, stores zeros here.
        // Only a frame without domains leaves the older values in place.
        w.last_axis_sum_ratio = w.axis_sum_ratio;
        w.last_axis_max_ratio = w.axis_max_ratio;
        w.last_diag_sum_ratio = w.diag_sum_ratio;
        w.last_diag_max_ratio = w.diag_max_ratio;
    }
    alg_stage_ok("domain_split");
}
