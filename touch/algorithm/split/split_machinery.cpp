// The domain split's measuring pieces: split thresholds, row, column and diagonal profiles of a
// domain's box, the valley searches between two peaks, the choice of cut direction and the cut
// operations on the difference map and the segment list.
#include "alg_detail.h"
#include "alg_split.h"
#include "thp_param.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace alg_detail;

namespace {

// Kind 4 selects the axis ratios and any other value the diagonal ones. The pointers lead into
// split_work, so whatever the caller writes through them is what the valley searches later test
// against.
void pair_for(alg_context* ctx, int kind, float** sum, float** max) {
    domain_split_work& w = ctx->split_work;
    if (kind == 4) {
        *sum = &w.axis_sum_ratio;
        *max = &w.axis_max_ratio;
    } else {
        *sum = &w.diag_sum_ratio;
        *max = &w.diag_max_ratio;
    }
}

const track_point& history_entry(const output_slot& slot, int back) {
    // The remainder of a negative number is negative in C++, so the length is added and the
    // remainder taken again. With newest 0 and back 1 the index becomes ALG_HISTORY_LEN - 1, the
    // slot at the ring's end.
    const int i = ((slot.history.newest - back) % ALG_HISTORY_LEN + ALG_HISTORY_LEN) %
                  ALG_HISTORY_LEN;
    return slot.history.entries[i];
}

// Some moving finger went further than the limit in both its last two frames.
bool fast_slot(const alg_context* ctx, float limit) {
    for (const output_slot& s : ctx->output_slots) {
        if (s.state != SLOT_MOVE || s.history.count <= 2) continue;
        if (history_entry(s, 0).move_dis > limit && history_entry(s, 1).move_dis > limit)
            return true;
    }
    return false;
}

bool overlaps_fod(const touch_param* p, const connected_domain& d) {
    const auto mx = [](int a, int b) { return a > b ? a : b; };
    const auto mn = [](int a, int b) { return a < b ? a : b; };
    // Both comparisons are strict, so a domain that merely meets the area's border does not
    // overlap it: a right edge equal to fod_tx_start gives false.
    return mx(d.left, p->fod_param.fod_tx_start) < mn(d.right, p->fod_param.fod_tx_end) &&
           mx(d.top, p->fod_param.fod_rx_start) < mn(d.bottom, p->fod_param.fod_rx_end);
}

void fill_line(split_line_entry& e, int line) {
    e = split_line_entry{};
    e.line = e.line_again = line;
}

// Positions must arrive in ascending order, because the first non-zero one becomes the start and
// the latest one the end. A negative value counts and enters the sum but cannot raise the maximum.
void add_to_line(split_line_entry& e, int pos, int32_t v) {
    if (v == 0) return;
    if (e.count == 0) e.first = pos;
    e.last = pos;
    ++e.count;
    e.sum += v;
    if (v > e.max) e.max = v;
}

void finish_line(split_line_entry& e) {
    // The extent is the distance between the outer non-zero nodes, gaps included: nodes at 3 and 9
    // give extent 6 with count 2, and a single node gives 0. Empty lines skip the division and get
    // an average of 0.
    e.extent = e.count > 0 ? e.last - e.first : 0;
    e.average = e.count > 0 ? e.sum / e.count : 0;
}

// The reference of a line between a and b: the nearer one; at equal distance the sum of the line
// with the larger average and the larger of the two maxima.
void axis_reference(const split_line_entry* prof, int a, int b, int j, int32_t* sum, int32_t* max) {
    const int da = j - a, db = b - j;
    if (da < db) {
        *sum = prof[a].sum;
        *max = prof[a].max;
    } else if (db < da) {
        *sum = prof[b].sum;
        *max = prof[b].max;
    } else {
        *sum = prof[a].average >= prof[b].average ? prof[a].sum : prof[b].sum;
        *max = prof[a].max > prof[b].max ? prof[a].max : prof[b].max;
    }
}

// The reference of a diagonal entry between a and b: the nearer; at equal distance the one with
// the smaller maximum.
const split_diag_entry& diag_reference(const split_diag_entry* e, int a, int b, int j) {
    const int da = j - a, db = b - j;
    if (da < db) return e[a];
    if (db < da) return e[b];
    // The smaller maximum keeps the limit on the tested line's maximum strict at equal distance,
    // whereas axis_reference takes the larger maximum there.
    return e[a].max <= e[b].max ? e[a] : e[b];
}

bool valid_line(int line) {
    return line >= 0 && line < ALG_MAX_PANEL_LINES;
}

// Back to all zeros: only the lines of the last fill can be non-zero.
void clear_profile(split_line_entry* profile, const int32_t* used) {
    // The recorded range is the raw box of the last domain and may reach beyond the array, so both
    // ends are clamped before the loop.
    const int first = used[0] > 0 ? used[0] : 0;
    const int last = used[1] < ALG_MAX_PANEL_LINES - 1 ? used[1] : ALG_MAX_PANEL_LINES - 1;
    for (int k = first; k <= last; ++k) profile[k] = split_line_entry{};
}

}  // namespace

// Chooses the sum and max ratios that a valley must stay under, relative to its reference peak. A
// lower ratio demands a deeper valley and so makes a split harder. The domain's history picks the
// base values, then the operating modes shift them. Call it before the searches of the same kind,
// since they read the ratios from split_work.
void set_split_ratios(alg_context* ctx, int domain, int kind) {
    const touch_param* p = ctx->param;
    domain_split_work& w = ctx->split_work;
    const connected_domain& d = ctx->domains[domain];
    float *sum, *max;
    pair_for(ctx, kind, &sum, &max);

    if (d.apart_pair) {
        // A strong pair gets the loose 0.6 and 0.72, a weak one without an earlier split only 0.3
        // for both. The size test needs more than 44 nodes and more than 7 lines in both
        // directions.
        const bool strong =
                d.max_peak_value > 700 || (d.joined_count > 44 && d.height > 7 && d.width > 7);
        if (d.was_split || d.was_split3 || strong) {
            *sum = 0.6f;
            *max = 0.72f;
        } else {
            *sum = 0.3f;
            *max = 0.3f;
        }
    } else if (d.was_split || d.was_split3) {
        float& last_sum = kind == 4 ? w.last_axis_sum_ratio : w.last_diag_sum_ratio;
        float& last_max = kind == 4 ? w.last_axis_max_ratio : w.last_diag_max_ratio;
        // A domain that was split before reuses its remembered ratios, which keeps the decision
        // steady between frames. Values up to 0.39 are replaced by the defaults 0.52 and 0.59, and
        // values above 1.1 are capped. A remembered diagonal sum ratio of 0.3 therefore yields
        // 0.52 for this call while the stored 0.3 stays.
        float s = last_sum, m = last_max;
        bool s_low = false;
        if (s <= 0.39f) s = 0.52f, s_low = true;
        if (m <= 0.39f) m = 0.59f;
        else if (m >= 1.1f) m = 1.1f;
        if (!s_low && s >= 1.1f) s = 1.1f;
        // The diagonal sum ratio goes back only when it was capped.
        if (kind == 4 || !s_low) last_sum = s;
        last_max = m;
        *sum = s;
        *max = m;
    } else if (d.was_whole) {
        // Both pairs lie below the defaults of 0.52 and 0.59, so a domain that was kept whole
        // needs a clearer valley before it is divided.
        if (kind == 4) {
            *sum = 0.45f;
            *max = 0.5f;
        } else {
            *sum = 0.35f;
            *max = 0.39f;
        }
    } else {
        *sum = 0.52f;
        *max = 0.59f;
        // The distance limit grows with the super resolution factor, as positions do. A fast
        // finger tightens the axis maximum alone, and it also bars the looser 0.6 and 0.72 of the
        // next branch.
        if (fast_slot(ctx, 120.0f * static_cast<float>(ctx->super_resolution_factor))) {
            if (kind == 4) *max = 0.49f;
        } else if (d.slot_hold || (ctx->domain_num == 1 &&
                                   alg_point_report()->last_point_num == 3)) {
            *sum = 0.6f;
            *max = 0.72f;
        }
    }

    // The adjustments below add up. A default sum ratio of 0.52 falls to 0.37 with the pocket
    // condition and to 0.07 when water mode applies as well.
    double s = *sum, m = *max;
    if (p->pocket_mode_enable && d.max_peak_value <= 849 && overlaps_fod(p, d) &&
        alg_point_report()->last_point_num <= 1) {
        s -= 0.15;
        m -= 0.15;
    }
    if (p->water_mode == 1) {
        s -= 0.3;
        m -= 0.3;
    }
    if (p->charging && vendor_project(p) && ctx->frame_info.noise_M != 0) {
        s -= 0.15;
        m -= 0.15;
        // This outweighs the reduction just made: a domain of at most 44 nodes that is more than 7
        // lines high and wide ends 0.15 above its starting ratios, all others 0.15 below.
        if (d.joined_count <= 44 && d.height > 7 && d.width > 7) {
            s += 0.3;
            m += 0.3;
        }
    }
    *sum = static_cast<float>(s);
    *max = static_cast<float>(m);
}

// Measures the domain's box once by rows and once by columns. The axis searches read these
// profiles, so this must run for a domain before they do, and again after its nodes in the
// difference map change.
void split_profile_step(alg_context* ctx, int domain) {
    domain_split_work& w = ctx->split_work;
    connected_domain& d = ctx->domains[domain];
    // Clearing has to come before the new ranges are stored, because the old ranges are the only
    // record of which lines the previous domain filled.
    clear_profile(w.rx_profile, w.profile_rows_used);
    clear_profile(w.tx_profile, w.profile_cols_used);
    w.profile_rows_used[0] = d.top;
    w.profile_rows_used[1] = d.bottom;
    w.profile_cols_used[0] = d.left;
    w.profile_cols_used[1] = d.right;
    w.stat_sum = w.stat_count = w.stat_average = 0;
    const int32_t* map = ctx->diff_map;
    const int tx = ctx->tx_num;
    for (int r = d.top; r <= d.bottom; ++r) {
        if (!valid_line(r)) continue;
        split_line_entry& e = w.rx_profile[r];
        fill_line(e, r);
        const int32_t* row = map + r * tx;
        for (int c = d.left; c <= d.right; ++c) {
            const int32_t v = row[c];
            add_to_line(e, c, v);
            // The totals are gathered in the row pass alone; adding them in the column pass too
            // would count every node twice.
            if (v != 0) {
                w.stat_sum += v;
                ++w.stat_count;
            }
        }
        finish_line(e);
    }
    d.narrow_line_num = 0;
    for (int c = d.left; c <= d.right; ++c) {
        if (!valid_line(c)) continue;
        split_line_entry& e = w.tx_profile[c];
        fill_line(e, c);
        for (int r = d.top; r <= d.bottom; ++r) add_to_line(e, r, map[r * tx + c]);
        finish_line(e);
        // A column is narrow if it holds a single node, or exactly two with a gap between them.
        // Rows 3 and 6 count, since the extent is 3, while rows 3 and 4 do not, since the extent
        // is 1. Mode 3 of find_axis_valley needs at least six such columns.
        if ((e.count > 0 && e.extent == 0) || (e.extent > 1 && e.count == 2)) ++d.narrow_line_num;
    }
    w.stat_average = w.stat_count > 0 ? w.stat_sum / w.stat_count : 0;
    w.centre_row = static_cast<float>(d.top + d.bottom) * 0.5f;
    w.centre_col = static_cast<float>(d.left + d.right) * 0.5f;
    // For rows 4 to 7 the centre is 5.5. The added 0.1 gives 5.6, which truncates to 5 here and
    // rounds to 6 in the rounded fields below. A whole centre gives the same number in both.
    w.centre_row_int = static_cast<int32_t>(w.centre_row + 0.1f);
    w.centre_col_int = static_cast<int32_t>(w.centre_col + 0.1f);
    w.centre_row_round = static_cast<int32_t>(std::lround(w.centre_row + 0.1f));
    w.centre_col_round = static_cast<int32_t>(std::lround(w.centre_col + 0.1f));
}

// Measures the box along its diagonals and returns how many entries are in use. Direction 0 walks
// up and to the right from the left edge, any other value up and to the left from the right edge.
// Empty diagonals between filled ones keep their entry, so neighbouring indices are always
// neighbouring diagonals.
int build_diag_profile(alg_context* ctx, int domain, split_diag_entry* entries, int direction) {
    domain_split_work& w = ctx->split_work;
    const connected_domain& d = ctx->domains[domain];
    const int step_c = direction == 0 ? 1 : -1;
    const int edge_c = direction == 0 ? d.left : d.right;
    const int32_t* map = ctx->diff_map;
    const int tx = ctx->tx_num;
    int count = 0, last_filled = -1;
    // Start nodes: every row of the start column top to bottom, then the bottom row away from it.
    const int starts = (d.bottom - d.top + 1) + (d.right - d.left);
    // Each diagonal of the box has exactly one start node: a box of 5 rows and 4 columns has 5 + 3
    // = 8. SPLIT_DIAG_MAX stops the filling before it can pass the caller's array.
    for (int s = 0; s < starts && count < SPLIT_DIAG_MAX; ++s) {
        int r0, c0;
        if (s <= d.bottom - d.top) {
            r0 = d.top + s;
            c0 = edge_c;
        } else {
            r0 = d.bottom;
            c0 = edge_c + step_c * (s - (d.bottom - d.top));
        }
        // Built in place: an entry past the returned count is never read.
        split_diag_entry& e = entries[count];
        e = split_diag_entry{};
        e.start_row = e.end_row = r0;
        e.start_col = e.end_col = c0;
        // The walk goes up one row and one column a step until it leaves the box.
        const int room_c = step_c > 0 ? d.right - c0 : c0 - d.left;
        const int steps = (r0 - d.top < room_c ? r0 - d.top : room_c) + 1;
        const int32_t* at = map + r0 * tx + c0;
        // One step moves a row back and a column sideways in the flat map. With 16 columns the
        // stride is -15 in direction 0 and -17 otherwise.
        const int stride = step_c - tx;
        for (int k = 0; k < steps; ++k, at += stride) {
            const int32_t v = *at;
            if (v == 0) continue;
            const int r = r0 - k, c = c0 + step_c * k;
            if (e.count == 0) {
                e.start_row = r;
                e.start_col = c;
            }
            e.end_row = r;
            e.end_col = c;
            ++e.count;
            e.sum += v;
            if (v > e.max) {
                e.max = v;
                e.max_row = r;
                e.max_col = c;
            }
        }
        const int walked = steps > 0 ? steps - 1 : 0;
        const int geo_end_r = r0 - walked, geo_end_c = c0 + step_c * walked;
        if (e.count == 0) {
            // An empty line keeps its own ends, so that a cut along it knows where to go.
            e.end_row = geo_end_r;
            e.end_col = geo_end_c;
            if (count == 0) continue;  // entries begin with the first non-empty line
        }
        e.average = e.count > 0 ? e.sum / e.count : 0;
        if (e.count >= 2) {
            const float dr = static_cast<float>(e.end_row - e.start_row);
            const float dc = static_cast<float>(e.end_col - e.start_col);
            // Two nodes touching at a corner give a length of about 1.414, which is what
            // repeat_diag_valley compares with 1.42. One node or none leaves the length at its
            // initial value.
            e.length = std::sqrt(dr * dr + dc * dc);
        }
        if (e.count > 0) last_filled = count;
        ++count;
    }
    count = last_filled + 1;  // trailing empty entries are not counted
    // After the trimming at both ends an empty entry can only lie between filled diagonals. The
    // flag is set here but not cleared, so a value left by an earlier call remains.
    for (int i = 0; i < count; ++i)
        if (entries[i].count == 0) w.stat_empty_diag = 1;
    return count;
}

// Looks for the weakest line strictly between the peak lines a and b, among rows in mode 2 and
// among columns otherwise. Returns 1 with the valley filled in, or 0 with the result untouched,
// which is also the answer for adjacent peaks.
int find_axis_valley(alg_context* ctx, int domain, int a, int b, split_valley* result, int mode) {
    if (b - a <= 1 || !valid_line(a) || !valid_line(b)) return 0;
    const domain_split_work& w = ctx->split_work;
    const connected_domain& d = ctx->domains[domain];
    const split_line_entry* prof = mode == 2 ? w.rx_profile : w.tx_profile;
    const float f = mode == 2 && d.last_segment_num == 3 ? 1.0f : 0.9f;
    const float limit_a = f * static_cast<float>(prof[a].sum);
    const float limit_b = f * static_cast<float>(prof[b].sum);
    int best = -1;
    int32_t best_value = 0;
    for (int j = a + 1; j < b; ++j) {
        int32_t ref_sum, ref_max;
        axis_reference(prof, a, b, j, &ref_sum, &ref_max);
        const split_line_entry& e = prof[j];
        const float s = static_cast<float>(e.sum), m = static_cast<float>(e.max);
        const bool ratios = s < w.axis_sum_ratio * static_cast<float>(ref_sum) &&
                            m < w.axis_max_ratio * static_cast<float>(ref_max);
        // With a reference sum of 1000 and maximum of 400, ratios of 0.52 and 0.59 demand a sum
        // below 520 and a maximum below 236. The line must also be short enough and stay below the
        // scaled sums of both peaks, not just the nearer one.
        bool candidate = e.extent <= (mode == 2 ? 12 : 6) && s < limit_a && s < limit_b && ratios;
        // Mode 3 gives a column a second chance without the extent and peak sum limits. It applies
        // when half the reference maximum exceeds the entire sum of the farther peak, as with a
        // strong peak beside a very weak one.
        if (mode == 3 && !candidate) {
            const int32_t far_sum = (j - a) > (b - j) ? prof[a].sum : prof[b].sum;
            candidate = static_cast<float>(ref_max) * 0.5f > static_cast<float>(far_sum) &&
                        d.narrow_line_num >= 6 &&
                        s < w.axis_sum_ratio * static_cast<float>(ref_sum) &&
                        m < w.axis_sum_ratio * static_cast<float>(ref_max);
        }
        if (!candidate) continue;
        const int32_t value = e.sum + e.max;
        // Of equally weak lines the last one wins here, while find_diag_valley keeps the first.
        if (best < 0 || value <= best_value) {
            best = j;
            best_value = value;
        }
    }
    if (best < 0) return 0;
    *result = split_valley{};
    result->sum = prof[best].sum;
    result->max = prof[best].max;
    result->second_line = -1;
    if (mode == 2)
        result->row = best;
    else
        result->col = best;
    return 1;
}

int find_diag_valley(alg_context* ctx, int domain, int a, int b, const split_diag_entry* entries,
                     int direction, split_valley* result) {
    if (b - a <= 1) return 0;
    const domain_split_work& w = ctx->split_work;
    const connected_domain& d = ctx->domains[domain];
    const touch_param* p = ctx->param;
    // None of these conditions depends on the line, so when they hold every candidate is refused
    // and the search returns 0.
    const bool dropped = ctx->sc_valid && alg_point_report()->last_point_num <= 1 && p->charging &&
                         p->project_infor.project_vendor_id == 1 && ctx->sc_peaks.tx_num == 1 &&
                         ctx->sc_peaks.rx_num == 1;
    int best = -1;
    int32_t best_value = 0;
    for (int j = a + 1; j < b; ++j) {
        const split_diag_entry& e = entries[j];
        const split_diag_entry& ref = diag_reference(entries, a, b, j);
        bool accepted;
        // An empty diagonal separates the peaks by itself. In an apart pair it must still pass the
        // ratio tests, which fail if the reference has no positive signal.
        if (e.count == 0 && !d.apart_pair)
            accepted = true;
        else if (e.count > 5)
            accepted = false;
        else
            accepted = static_cast<float>(e.sum) < w.diag_sum_ratio * static_cast<float>(ref.sum) &&
                       static_cast<float>(e.max) < w.diag_max_ratio * static_cast<float>(ref.max);
        if (!accepted || dropped) continue;
        const int32_t value = e.sum + e.max;
        if (best < 0 || value < best_value) {
            best = j;
            best_value = value;
        }
    }
    if (best < 0) return 0;
    const split_diag_entry& e = entries[best];
    *result = split_valley{};
    result->sum = e.sum;
    result->max = e.max;
    // split_direction_choice turns -1 into SPLIT_POSI and 1 into SPLIT_NEG, and split_clear_diag
    // derives its column step from that kind, so the three must agree.
    result->direction = direction == 0 ? -1 : 1;
    result->start_row = e.start_row;
    result->start_col = e.start_col;
    result->end_row = e.end_row;
    result->end_col = e.end_col;
    // The second line: the neighbour with the smaller sum, never a or b.
    int second = -1;
    // Clearing one diagonal leaves the nodes on its two sides touching at corners; a second one
    // beside it removes that contact. The peaks themselves may not be erased, so with a = 3 and b
    // = 5 the best line is 4 and no second line exists.
    const bool lower_ok = best - 1 != a, upper_ok = best + 1 != b;
    if (lower_ok && upper_ok)
        second = entries[best - 1].sum <= entries[best + 1].sum ? best - 1 : best + 1;
    else if (lower_ok)
        second = best - 1;
    else if (upper_ok)
        second = best + 1;
    result->second_line = second;
    if (second >= 0) {
        result->second_start_row = entries[second].start_row;
        result->second_start_col = entries[second].start_col;
        result->second_end_row = entries[second].end_row;
        result->second_end_col = entries[second].end_col;
    }
    return 1;
}

// Refits the axis ratios to the valley with the smallest combined quotient, so that they stay just
// wide enough for it. A sum of 560 against 1000 gives 0.57, which replaces a raised ratio of 0.8.
void repeat_axis_valley(alg_context* ctx, int domain, int a, int b, int mode) {
    (void)domain;
    if (!valid_line(a) || !valid_line(b)) return;
    domain_split_work& w = ctx->split_work;
    const split_line_entry* prof = mode == 2 ? w.rx_profile : w.tx_profile;
    bool found = false;
    float best = 0, p1 = 0, p2 = 0;
    for (int j = a + 1; j < b; ++j) {
        int32_t ref_sum, ref_max;
        axis_reference(prof, a, b, j, &ref_sum, &ref_max);
        // Both values are divisors below, and a reference without signal would give no usable
        // quotient.
        if (ref_sum <= 0 || ref_max <= 0) continue;
        const split_line_entry& e = prof[j];
        const float s = static_cast<float>(e.sum), m = static_cast<float>(e.max);
        if (e.extent > 4 || e.sum >= prof[a].sum || e.sum >= prof[b].sum) continue;
        if (!(s < w.axis_sum_ratio * static_cast<float>(ref_sum) &&
              m < w.axis_max_ratio * static_cast<float>(ref_max)))
            continue;
        // The 0.01 keeps the valley acceptable afterwards, because the searches compare with a
        // strict less-than.
        const float q1 = s / static_cast<float>(ref_sum) + 0.01f;
        const float q2 = m / static_cast<float>(ref_max) + 0.01f;
        if (!found || q1 + q2 < best) {
            found = true;
            best = q1 + q2;
            p1 = q1;
            p2 = q2;
        }
    }
    if (!found) return;
    if (p1 > 0.52f) {
        w.axis_sum_ratio = p1;
        if (p1 > 0.59f) w.axis_max_ratio = p2;
    }
}

// Refits the diagonal ratios to the first suitable line rather than the best one. Lines with more
// than three nodes are ignored.
void repeat_diag_valley(alg_context* ctx, int domain, int a, int b,
                        const split_diag_entry* entries, int direction) {
    domain_split_work& w = ctx->split_work;
    const connected_domain& d = ctx->domains[domain];
    const bool skip_single = d.apart_pair && !d.was_split;
    for (int j = a + 1; j < b; ++j) {
        const split_diag_entry& e = entries[j];
        const split_diag_entry& ref = diag_reference(entries, a, b, j);
        const float rs = static_cast<float>(ref.sum), rm = static_cast<float>(ref.max);
        const float s = static_cast<float>(e.sum), m = static_cast<float>(e.max);
        const bool tests = s < w.diag_sum_ratio * rs && m < w.diag_max_ratio * rm;
        auto take = [&] {
            // A reference without signal gives no ratio: the thresholds stay.
            if (rs <= 0 || rm <= 0) return;
            w.diag_sum_ratio = s / rs + 0.01f;
            w.diag_max_ratio = m / rm + 0.01f;
        };
        if (e.count == 2) {
            if (e.length < 1.42f && tests) {
                take();
                // In the other direction the scan goes on, and later lines are tested against the
                // ratios just taken.
                if (direction == 0) return;
            }
        } else if (e.count == 1) {
            if (skip_single) continue;
            if (tests) {
                take();
                return;
            }
        } else if (e.count == 0) {
            if (skip_single) continue;
            // An empty line needs no test. Its quotients are zero, so both ratios become 0.01 if
            // the reference has signal.
            take();
            return;
        } else if (e.count == 3) {
            if (e.length <= ref.length + 0.01f && tests) {
                take();
                return;
            }
        }
    }
}

// Compares the two valleys by sum plus maximum, where lower is better. Either pointer may be null,
// and an axis value of 0 hands the choice to the diagonal.
int32_t split_direction_choice(const alg_context* ctx, const split_valley* axis,
                               const split_valley* diag) {
    const int32_t va = axis != nullptr ? axis->sum + axis->max : 0;
    const int32_t dir = diag != nullptr ? diag->direction : 0;
    const int32_t vd = diag != nullptr ? diag->sum + diag->max : 0;
    auto axis_choice = [&]() -> int32_t {
        if (axis->row > 0 && axis->row < ctx->rx_num) return SPLIT_RX;
        if (axis->col > 0 && axis->col < ctx->tx_num) return SPLIT_TX;
        return SPLIT_NONE;
    };
    auto diag_choice = [&]() -> int32_t {
        return dir == -1 ? SPLIT_POSI : dir == 1 ? SPLIT_NEG : SPLIT_NONE;
    };
    if (va > 0 && dir == 0) return axis_choice();
    if (va == 0) return diag_choice();
    // The axis cut is preferred unless the diagonal valley is lower by more than 250. Against an
    // axis value of 600, a diagonal value of 350 still gives the axis cut and 349 the diagonal
    // one.
    return vd + 250 >= va ? axis_choice() : diag_choice();
}

namespace {
void raise(float& v) {
    // Repeated calls lead from 0.52 to 0.77, 1.02 and then the cap of 1.1.
    v += 0.25f;
    if (v > 1.1f) v = 1.1f;
}
}  // namespace

void split_raise_axis(alg_context* ctx) {
    raise(ctx->split_work.axis_sum_ratio);
    raise(ctx->split_work.axis_max_ratio);
}

void split_raise_diag(alg_context* ctx) {
    raise(ctx->split_work.diag_sum_ratio);
    raise(ctx->split_work.diag_max_ratio);
}

void split_clear_tx_line(alg_context* ctx, const connected_domain* d, int col) {
    if (col < 0 || col >= ctx->tx_num) return;
    // Only the rows of the domain's box are cleared, so other domains crossed by the same column
    // outside it keep their signal.
    for (int r = d->top; r <= d->bottom; ++r) ctx->diff_map[node(ctx, col, r)] = 0;
}

void split_clear_rx_line(alg_context* ctx, const connected_domain* d, int row) {
    if (row < 0 || row >= ctx->rx_num) return;
    for (int c = d->left; c <= d->right; ++c) ctx->diff_map[node(ctx, c, row)] = 0;
}

namespace {
// One diagonal from its start up to its end column, stopping at row 0 and the panel's sides.
void clear_one_diag(alg_context* ctx, int r, int c, int end_row, int end_col, int step_c) {
    for (; r >= 0 && c >= 0 && c < ctx->tx_num; --r, c += step_c) {
        ctx->diff_map[node(ctx, c, r)] = 0;
        if (c == end_col) break;
    }
    // The end node is cleared separately, since the loop may leave the panel before it reaches the
    // end column.
    if (inside(ctx, end_col, end_row)) ctx->diff_map[node(ctx, end_col, end_row)] = 0;
}
}  // namespace

void split_clear_diag(alg_context* ctx, const split_valley* cut, int32_t kind) {
    // The step must lead towards the cut's end column. With the wrong kind the walk would move
    // away from it and erase nodes up to the panel's edge.
    const int step_c = kind == SPLIT_POSI ? 1 : -1;
    clear_one_diag(ctx, cut->start_row, cut->start_col, cut->end_row, cut->end_col, step_c);
    if (cut->second_line >= 0)
        clear_one_diag(ctx, cut->second_start_row, cut->second_start_col, cut->second_end_row,
                       cut->second_end_col, step_c);
}

// Cuts must be in ascending order. Each cut line belongs to the segment before it: columns 2 to 12
// with a cut at 6 become 2 to 6 and 7 to 12. Kinds other than SPLIT_TX divide by rows.
void split_fill_segments(alg_context* ctx, connected_domain* d, const int32_t* cuts, int count,
                         int32_t kind) {
    // Nine cuts make ten segments, the most this function writes; further cuts are ignored and the
    // last segment extends to the box's edge.
    if (count > 9) count = 9;
    d->segment_num = count + 1;
    for (int i = 0; i <= count; ++i) {
        domain_segment& s = d->segments[i];
        s = domain_segment{};
        if (kind == SPLIT_TX) {
            s.left = i == 0 ? d->left : cuts[i - 1] + 1;
            s.right = i < count ? cuts[i] : d->right;
            s.top = d->top;
            s.bottom = d->bottom;
            s.line_first_row = d->top;
            s.line_last_row = d->bottom;
            s.line_first_col = s.line_last_col = s.right;
        } else {
            s.top = i == 0 ? d->top : cuts[i - 1] + 1;
            s.bottom = i < count ? cuts[i] : d->bottom;
            s.left = d->left;
            s.right = d->right;
            s.line_first_row = s.line_last_row = s.bottom;
            s.line_first_col = d->left;
            s.line_last_col = d->right;
        }
    }
    d->segments_ready = 1;
    // Every peak of the domain is marked as belonging to a split and loses its valid flag.
    for (int k = 0; k < d->peak_num; ++k) {
        mc_peak_point& pk = ctx->peak_list[d->peak_id[k]];
        pk.in_split_domain = 1;
        pk.segment_peak = 1;
        pk.valid = 0;
    }
}

// Tells on which side of a diagonal cut a node lies, by walking the cut from its start. For
// SPLIT_POSI, 1 means right of the line and 2 means on it, left of it, or not decided before the
// end column.
int32_t split_region_tag(const split_valley* cut, int32_t kind, int row, int col) {
    const int r0 = cut->start_row, c1 = cut->end_col;
    const int step = kind == SPLIT_POSI ? 1 : -1;
    // k is the node's row minus the walk's current row and reaches 0 when they meet. For a
    // SPLIT_POSI cut from row 10, column 3 to column 8, a node in row 8 is compared at column 5:
    // column 7 gives 1 and column 4 gives 2.
    int k = row - r0, c = cut->start_col;
    // The bound ends the walk if the step never meets the end column.
    for (int guard = 0; guard < 2 * ALG_MAX_PANEL_LINES + 2; ++guard) {
        if (c == c1) return 2;
        const bool beside = kind == SPLIT_POSI ? c >= col : c <= col;
        if (!beside && (k == 0 || row > r0)) return 1;
        ++k;
        c += step;
    }
    return 2;
}
