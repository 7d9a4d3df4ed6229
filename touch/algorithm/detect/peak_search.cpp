// Peak search: local maxima and minima of the difference map with the frame's extremes and area
// counts, the peak hold that lowers the threshold while a weak finger stays, line peaks of the
// self-capacitance difference, sorting and thinning of the peak list, and the two pair checks
// that the block search uses (peak spread, valley).
#include "alg_detail.h"
#include "alg_geometry.h"
#include "alg_vec4.h"
#include "thp_log.h"

#include <cstdlib>
#include <cstring>

using namespace alg_detail;

namespace {

int32_t g_peak_hold_level = 0;
int32_t g_peak_hold_countdown = 0;
int32_t g_peak_spread_score = 0;

const track_point& newest_point(const output_slot& slot) {
    const int newest = slot.history.newest;
    return slot.history.entries[newest >= 0 && newest < ALG_HISTORY_LEN ? newest : 0];
}

// The peak hold: while a finger of the previous frame stays weak near the threshold, lower the
// positive peak threshold for a while. Returns the threshold to use.
int32_t peak_hold(alg_context* ctx, int32_t tpos) {
    touch_param* p = ctx->param;
    const int rx_num = ctx->rx_num;
    const int mid = rx_num / 2;
    const int lo = rx_num % 2 != 0 ? mid - 1 : mid - 2;
    const int hi = mid + 2;
    const bool vendor = vendor_project(p);
    const int32_t up_min = p->threshold3.touch_up_threshold_min;
    const int32_t up_max = p->threshold3.touch_up_threshold_max;
    const int32_t step = p->touch_up_threshold_step;

    int level = 6;
    bool edge = false, single = false, found = false;
    // The fingers of the previous frame, in whichever slots they sit.
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        const output_slot& slot = ctx->output_slots[s];
        if ((ctx->finger_mask & (uint64_t{1} << s)) == 0 || slot.history.count == 0) continue;
        const track_point& e = newest_point(slot);
        const bool at_left_middle = e.peak_tx <= 1 && e.peak_rx >= lo && e.peak_rx <= hi;
        if (ctx->last_finger_num == 1 && e.peak_tx == ctx->tx_num - 1 &&
            e.move_dis > 50.0f * static_cast<float>(ctx->super_resolution_factor)) {
            level = 1;
            g_peak_hold_level = 1;
            single = true;
        }
        if (at_left_middle) {
            int32_t m = 0;
            for (int r = lo - 1; r <= mid + 3; ++r)
                if (inside(ctx, 0, r) && ctx->diff_map[node(ctx, 0, r)] > m)
                    m = ctx->diff_map[node(ctx, 0, r)];
            if (up_min - step < m && m < up_max) {
                edge = true;
                level = 1;
                ctx->peak_hold_edge = 1;
                g_peak_hold_level = 1;
            }
        }
        const int need = p->game_mode ? p->scan_rate / 4 : p->scan_rate / 2;
        if (slot.history.count >= need && p->touch_up_threshold_cur < e.peak_value &&
            e.peak_value < up_max) {
            g_peak_hold_level += ctx->peak_hold_active ? 2 : 1;
            if (at_left_middle) {
                ctx->peak_hold_edge = 1;
                edge = true;
                if (vendor && level > 5) level = 3;
            }
            found = true;
            break;
        }
    }

    if (g_peak_hold_level >= level) {
        const int d = edge && level > 1 ? 2 * level : level;
        g_peak_hold_countdown = (vendor || single) ? (single ? level + 2 : 5 * d) : d;
        g_peak_hold_level = level;
        ctx->peak_hold_active = 1;
    }
    if (!found && !ctx->peak_hold_active) g_peak_hold_level = g_peak_hold_countdown = 0;

    if (ctx->last_finger_num == 0 || ctx->last_diff_max > 700) {
        g_peak_hold_level = g_peak_hold_countdown = 0;
        ctx->peak_hold_active = 0;
    } else if (ctx->peak_hold_active) {
        if (g_peak_hold_level > 0) --g_peak_hold_level;
        if (g_peak_hold_countdown > 0) --g_peak_hold_countdown;
        if (g_peak_hold_countdown == 0) ctx->peak_hold_active = 0;
        if (!vendor)
            tpos = p->mc_peak_thd_cur - step;
        else
            tpos = edge ? up_min - step : p->mc_peak_thd_cur - 2 * step;
    }
    return tpos;
}

// Value of the node plus its positive direct neighbours, averaged.
int32_t cross_average(const alg_context* ctx, const mc_peak_point& peak) {
    static constexpr int kCross[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    int32_t sum = ctx->diff_map[node(ctx, peak.tx, peak.rx)];
    int32_t count = 1;
    for (const auto& d : kCross) {
        const int tx = peak.tx + d[0], rx = peak.rx + d[1];
        if (!inside(ctx, tx, rx)) continue;
        const int32_t v = ctx->diff_map[node(ctx, tx, rx)];
        if (v > 0) {
            sum += v;
            ++count;
        }
    }
    return sum / count;
}

// Line peaks of one part of sc_diff (first..first+count-1), positive (sign 1) or negative (-1).
int line_peaks(const int32_t* values, int count, int32_t threshold, int sign, int32_t* list) {
    int found = 0;
    for (int j = 0; j < count && found < ALG_SC_PEAK_MAX; ++j) {
        const int32_t s = values[j] * sign;
        const int32_t prev = j > 0 ? values[j - 1] * sign : 0;
        const int32_t next = j + 1 < count ? values[j + 1] * sign : 0;
        if (s > threshold && s > prev && s > next) list[found++] = j;
    }
    return found;
}

}  // namespace

void peak_search_statics_reset(void) {
    g_peak_hold_level = 0;
    g_peak_hold_countdown = 0;
    g_peak_spread_score = 0;
}

int32_t peak_spread_score_get(void) {
    return g_peak_spread_score;
}

void search_mc_peak_point(int disconnect_detect) {
    alg_context* ctx = alg_ctx();
    touch_param* p = ctx->param;
    alg_frame_summary& sum = ctx->summary;
    sum.mc_peak_num = 0;
    sum.neg_peak_num = 0;
    sum.pos_area_num = 0;
    sum.neg_area_num = 0;
    ctx->peak_hold_edge = 0;

    int32_t tpos = p->mc_peak_thd_cur;
    int32_t tneg = p->threshold1.mc_neg_peak_thd;
    if (disconnect_detect % 2 != 0) {
        tpos /= 2;
        tneg /= 2;
    }
    if (tpos < 100) tpos = 100;
    if (tneg > -100) tneg = -100;
    tpos = peak_hold(ctx, tpos);

    std::memset(ctx->peak_list, 0, sizeof ctx->peak_list);
    std::memset(ctx->neg_peak_list, 0, sizeof ctx->neg_peak_list);

    const int32_t area_thd = p->big_area_param.mc_area_thd;
    const int32_t neg_area_thd = p->big_area_param.mc_neg_area_thd;
    const int tx_num = ctx->tx_num, rx_num = ctx->rx_num;
    const int32_t* const diff = ctx->diff_map;
    int step[8];
    for (int m = 0; m < 8; ++m) step[m] = kNeighbours[m][1] * tx_num + kNeighbours[m][0];
    int32_t max = -32767, max_rx = 0, max_tx = 0;
    int32_t min = 32767, min_rx = 0, min_tx = 0;
    int32_t peaks = 0, neg_peaks = 0, pos_area = 0, neg_area = 0;
    // A zero between the thresholds counts only when the area thresholds take it in.
    const bool zeros_count = 0 > area_thd || 0 < neg_area_thd;
    int32_t hi = tpos < max ? tpos : max, lo = tneg > min ? tneg : min;
    // Zeros that count are looked at: kept out of the quiet lanes by a compare with zero. When
    // they do not count, INT32_MIN stands in: a node holding it is only looked at one by one.
    const int32x4 zero4 = {0, 0, 0, 0};
    const int32x4 counted_zero = zeros_count ? zero4 : zero4 + INT32_MIN;
    int32x4 hi4 = zero4 + hi, lo4 = zero4 + lo;
    for (int rx = 0; rx < rx_num; ++rx) {
        const int32_t* const row = diff + rx * tx_num;
        const bool inner_row = rx > 0 && rx < rx_num - 1;
        // The node at tx; false when it changes nothing.
        auto look = [&](int tx) {
            const int32_t v = row[tx];
            // A value strictly between the running extremes and between the thresholds, and not
            // a zero that counts, changes nothing.
            if (v < hi && v > lo && (v != 0 || !zeros_count)) return;
            if (v >= max) {
                max = v;
                max_rx = rx;
                max_tx = tx;
            } else if (v <= min) {
                min = v;
                min_rx = rx;
                min_tx = tx;
            }
            hi = tpos < max ? tpos : max;
            lo = tneg > min ? tneg : min;
            hi4 = zero4 + hi;
            lo4 = zero4 + lo;
            const bool high = v >= tpos, low = v <= tneg;
            if (high || low) {
                // Only a node past a threshold can become a peak: the neighbours of the others
                // (the untouched zeros, most of a quiet panel) need no look.
                const bool inner = inner_row && tx > 0 && tx < tx_num - 1;
                bool top = true, bottom = true;
                for (int m = 0; m < 8; ++m) {
                    if (!inner && !inside(ctx, tx + kNeighbours[m][0], rx + kNeighbours[m][1]))
                        continue;
                    const int32_t w = row[tx + step[m]];
                    if (v < w) top = false;
                    if (v > w) bottom = false;
                }
                mc_peak_point* record = nullptr;
                if (high && top) {
                    if (peaks < ALG_MAX_PEAKS - 1) record = &ctx->peak_list[peaks++];
                } else if (low && bottom) {
                    if (neg_peaks < ALG_MAX_PEAKS - 1) record = &ctx->neg_peak_list[neg_peaks++];
                }
                if (record != nullptr) {
                    record->rx = rx;
                    record->tx = tx;
                    record->value = record->ref_value = v;
                    record->valid = record->keep = 1;
                }
            } else if (v != 0) {
                return;  // between the thresholds: not counted into the areas either
            }
            if (v > area_thd)
                ++pos_area;
            else if (v < neg_area_thd)
                ++neg_area;
        };
        // Four nodes that all change nothing are passed at once (the extremes move only at a
        // node that is looked at), the others one by one.
        int tx = 0;
        for (; tx + 4 <= tx_num; tx += 4) {
            const int32x4 v4 = load4(row + tx);
            if (none4(~((hi4 > v4) & (v4 > lo4)) | (v4 == counted_zero))) continue;
            for (int k = tx; k < tx + 4; ++k) look(k);
        }
        for (; tx < tx_num; ++tx) look(tx);
    }
    sum.mc_peak_num = peaks;
    sum.neg_peak_num = neg_peaks;
    sum.pos_area_num = pos_area;
    sum.neg_area_num = neg_area;
    sum.diff_max = sum.diff_max2 = max;
    sum.diff_max_rx = max_rx;
    sum.diff_max_tx = max_tx;
    sum.diff_min = sum.diff_min2 = min;
    sum.diff_min_rx = min_rx;
    sum.diff_min_tx = min_tx;
    alg_stage_ok("search_mc_peak_point");
}

void search_sc_line_peak(void) {
    alg_context* ctx = alg_ctx();
    if (ctx->sc_valid != 0) {
        const touch_param* p = ctx->param;
        alg_sc_peaks& sc = ctx->sc_peaks;
        std::memset(&sc, 0, sizeof sc);
        int32_t rx_thd = p->threshold1.sc_rx_peak_thd;
        int32_t tx_thd = p->threshold1.sc_tx_peak_thd;
        if (p->charging != 0) {
            rx_thd *= 2;
            tx_thd *= 2;
        }
        const int32_t* rx_part = ctx->sc_diff;
        const int32_t* tx_part = ctx->sc_diff + ctx->rx_num;
        sc.rx_num = line_peaks(rx_part, ctx->rx_num, rx_thd, 1, sc.rx_list);
        sc.tx_num = line_peaks(tx_part, ctx->tx_num, tx_thd, 1, sc.tx_list);
        for (int i = 0; i < sc.rx_num; ++i) sc.rx_flag[i] = 1;
        for (int i = 0; i < sc.tx_num; ++i) sc.tx_flag[i] = 1;
        sc.product = sc.rx_num * sc.tx_num;
        sc.rx_neg_num = line_peaks(rx_part, ctx->rx_num, rx_thd, -1, sc.rx_neg_list);
        sc.tx_neg_num = line_peaks(tx_part, ctx->tx_num, tx_thd, -1, sc.tx_neg_list);
        sc.neg_product = sc.rx_neg_num * sc.tx_neg_num;
    }
    alg_stage_ok("search_sc_line_peak");
}

void filter_peak_by_touchthd(int max_peaks) {
    alg_context* ctx = alg_ctx();
    int n = ctx->summary.mc_peak_num;
    if (n > ALG_MAX_PEAKS) n = ALG_MAX_PEAKS;
    mc_peak_point* list = ctx->peak_list;

    // Largest first; equal values keep the order in which they were found.
    for (int i = 1; i < n; ++i) {
        const mc_peak_point moving = list[i];
        int j = i;
        for (; j > 0 && list[j - 1].value < moving.value; --j) list[j] = list[j - 1];
        list[j] = moving;
    }

    for (int i = 0; i + 1 < n; ++i) {
        mc_peak_point& a = list[i];
        mc_peak_point& b = list[i + 1];
        if (a.value != b.value || std::abs(a.rx - b.rx) + std::abs(a.tx - b.tx) > 1) continue;
        if (cross_average(ctx, a) > cross_average(ctx, b))
            b.keep = 0;
        else
            a.keep = 0;
    }

    int kept = 0;
    for (int i = 0; i < n; ++i)
        if (list[i].keep) list[kept++] = list[i];
    ctx->summary.mc_peak_num = kept < max_peaks ? kept : max_peaks;
    alg_stage_ok("filter_peak_by_touchthd");
}

void peak_spread_check(void) {
    alg_context* ctx = alg_ctx();
    const int n =
            ctx->summary.mc_peak_num < ALG_MAX_PEAKS ? ctx->summary.mc_peak_num : ALG_MAX_PEAKS;
    int hits = 0, nodes = 0;
    if (n >= 1) {
        int tx0 = ctx->peak_list[0].tx, tx1 = tx0, rx0 = ctx->peak_list[0].rx, rx1 = rx0;
        int32_t vmin = ctx->peak_list[0].value;
        for (int i = 1; i < n; ++i) {
            const mc_peak_point& pk = ctx->peak_list[i];
            if (pk.tx < tx0) tx0 = pk.tx;
            if (pk.tx > tx1) tx1 = pk.tx;
            if (pk.rx < rx0) rx0 = pk.rx;
            if (pk.rx > rx1) rx1 = pk.rx;
            if (pk.value < vmin) vmin = pk.value;
        }
        if (tx1 - tx0 >= 8 || rx1 - rx0 >= 8) {
            g_peak_spread_score = 500;
            return;
        }
        if (tx0 == tx1) {
            if (tx0 - 1 >= 0) --tx0;
            if (tx1 + 1 < ctx->tx_num) ++tx1;
        }
        if (rx0 == rx1) {
            if (rx0 - 1 >= 0) --rx0;
            if (rx1 + 1 < ctx->rx_num) ++rx1;
        }
        const int32_t level = (2 * vmin) / 3;
        for (int rx = rx0; rx <= rx1; ++rx) {
            for (int tx = tx0; tx <= tx1; ++tx) {
                ++nodes;
                if (ctx->diff_map[node(ctx, tx, rx)] > level) ++hits;
            }
        }
    }
    if (ctx->last_finger_num >= 3) {
        if (g_peak_spread_score <= 999) ++g_peak_spread_score;
    } else if (ctx->last_finger_num < 2) {
        if (g_peak_spread_score >= 3) g_peak_spread_score -= 2;
    }
    if (n >= 1) {
        if (3 * hits > 2 * nodes)
            g_peak_spread_score = 0;
        else if (g_peak_spread_score <= 999)
            g_peak_spread_score += 2;
    }
}

int peak_neighbour_max(int tx, int rx) {
    const alg_context* ctx = alg_ctx();
    int32_t best = -32767;
    for (const auto& n : kNeighbours) {
        const int ntx = tx + n[0], nrx = rx + n[1];
        if (!inside(ctx, ntx, nrx)) continue;
        const int32_t v = ctx->diff_map[node(ctx, ntx, nrx)];
        if (v > best) best = v;
    }
    return best;
}

int peak_valley_check(int tx1, int rx1, int tx2, int rx2, int valley, int peak_mean) {
    const int n = (peak_neighbour_max(tx1, rx1) + peak_neighbour_max(tx2, rx2)) / 2;
    const int d = std::abs(peak_mean - n);
    const int g = std::abs(peak_mean - valley);
    const int k = g_peak_spread_score > 10 ? 3 : 6;
    return g > k * d && g > 100 && d > 100 ? 1 : 0;
}
