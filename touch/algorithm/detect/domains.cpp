// Connected domains: 8-connected islands of nodes above the domain noise threshold, the peaks
// inside each, edge marks, and the tidying that drops domains without peaks, marks domains lying
// apart in one band and joins domains that were one whole domain in the previous frame.
#include "alg_detail.h"
#include "alg_vec4.h"
#include "thp_log.h"

#include <cstring>

using namespace alg_detail;

namespace {

struct queue_entry {
    int16_t tx;
    int16_t rx;
};

bool high(const alg_context* ctx, int tx, int rx, int32_t threshold) {
    return ctx->diff_map[node(ctx, tx, rx)] > threshold;
}

// The domain's densest line (the first on ties) is the first or last line of the panel.
bool densest_line_on_edge(const alg_context* ctx, const connected_domain& d, int32_t threshold) {
    const int orientation = ctx->param->panel_orientation;
    int best = -1, best_line = 0;
    if (orientation == 1 || orientation == 3) {
        for (int c = d.left; c <= d.right; ++c) {
            int count = 0;
            for (int r = d.top; r <= d.bottom; ++r) count += high(ctx, c, r, threshold);
            if (count > best) {
                best = count;
                best_line = c;
            }
        }
        return best_line == 0 || best_line == ctx->tx_num - 1;
    }
    for (int r = d.top; r <= d.bottom; ++r) {
        int count = 0;
        for (int c = d.left; c <= d.right; ++c) count += high(ctx, c, r, threshold);
        if (count > best) {
            best = count;
            best_line = r;
        }
    }
    return best_line == 0 || best_line == ctx->rx_num - 1;
}

bool fills_its_corner(const alg_context* ctx, const connected_domain& d, int32_t threshold) {
    const int last_tx = ctx->tx_num - 1, last_rx = ctx->rx_num - 1;
    int c = 0, r = 0;
    if (d.left == 0 || d.top == 0) c = 0, r = 0;
    if (d.right == last_tx || d.top == 0) c = last_tx, r = 0;
    if (d.left == 0 || d.bottom == last_rx) c = 0, r = last_rx;
    if (d.right == last_tx || d.bottom == last_rx) c = last_tx, r = last_rx;
    // The border lines are those the box touches: the rules above would otherwise look at the
    // opposite side of the panel for a domain in the left or top corners.
    if (d.left == 0 && d.right != last_tx) c = 0;
    if (d.top == 0 && d.bottom != last_rx) r = 0;
    int row_count = 0, column_count = 0;
    for (int x = d.left; x <= d.right; ++x) row_count += high(ctx, x, r, threshold);
    for (int y = d.top; y <= d.bottom; ++y) column_count += high(ctx, c, y, threshold);
    return row_count >= d.width - 1 && column_count >= d.height - 1;
}

// Gives the domain's own nodes another label (0 removes them from every domain).
void relabel_nodes(alg_context* ctx, const connected_domain& d, int32_t from, int32_t to) {
    for (int r = d.top; r <= d.bottom; ++r)
        for (int c = d.left; c <= d.right; ++c) {
            const int i = node(ctx, c, r);
            if (ctx->diff_map[i] != 0 && ctx->domain_label_map[i] == from)
                ctx->domain_label_map[i] = to;
        }
}

// Records of the domain table that may hold data: every stage writes only below domain_num, and
// only this search raises it, so after a search the records from its count on are zero until the
// next search. A different context has never been searched here: all its records count.
alg_context* g_searched_ctx = nullptr;
int g_written_domains = 0;

int written_domains(const alg_context* ctx) {
    if (ctx != g_searched_ctx) return ALG_MAX_DOMAINS;
    int n = ctx->domain_num < ALG_MAX_DOMAINS ? ctx->domain_num : ALG_MAX_DOMAINS;
    return n > g_written_domains ? n : g_written_domains;
}

// Clears the records a previous search or stage wrote beyond this search's count.
void clear_domains_after(alg_context* ctx, int written) {
    const int from = ctx->domain_num;
    if (written > from)
        std::memset(static_cast<void*>(&ctx->domains[from]), 0,
                    static_cast<size_t>(written - from) * sizeof(connected_domain));
    g_searched_ctx = ctx;
    g_written_domains = from;
}

// Grows domain n from its seed node (i, j) over the 8-connected nodes above the threshold that no
// domain holds yet. False when the queue overflowed (logged).
bool flood_domain(alg_context* ctx, int i, int j, int n, int32_t threshold, const int step[8],
                  queue_entry* queue) {
    const int nodes = node_num(ctx);
    const int tx_num = ctx->tx_num, rx_num = ctx->rx_num;
    const int32_t* const diff = ctx->diff_map;
    int32_t* const labels = ctx->domain_label_map;
    connected_domain& d = ctx->domains[n - 1];
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    labels[j * tx_num + i] = n;
    d.label = n;
    d.left = d.right = i;
    d.top = d.bottom = j;
    d.joined_count = 0;
    ctx->domain_num = n;
    queue[0] = {static_cast<int16_t>(i), static_cast<int16_t>(j)};
    int front = 0, end = 1;
    while (front != end) {
        const queue_entry e = queue[front++];
        if (front >= nodes + 1) {
            thp_alg_log(THP_LOG_STATE, "%s:q_front error:%d\n", "search_connected_domain", front);
            return false;
        }
        if (e.tx < d.left) d.left = e.tx;
        if (e.tx > d.right) d.right = e.tx;
        if (e.rx < d.top) d.top = e.rx;
        if (e.rx > d.bottom) d.bottom = e.rx;
        // Away from the border every neighbour is on the panel.
        const bool interior = e.tx > 0 && e.tx < tx_num - 1 && e.rx > 0 && e.rx < rx_num - 1;
        const int at = e.rx * tx_num + e.tx;
                for (int m = 0; m < 8; ++m) {
            const int ntx = e.tx + kNeighbours[m][0], nrx = e.rx + kNeighbours[m][1];
            if (!interior && !inside(ctx, ntx, nrx)) continue;
            const int k = at + step[m];
            // Both tests at once: one branch per neighbour instead of two.
            if (((labels[k] == 0) & (diff[k] > threshold)) == 0) continue;
            if (end >= nodes) {
                thp_alg_log(THP_LOG_STATE,
                            "%s:q_end error:%d, m:%d, front:%d, i:%d,j:%d, new_tx:%d, "
                            "new_rx:%d, tx:%d, "
                            "rx:%d,\n",
                            "search_connected_domain", end + 1, m, front, j, i, ntx, nrx, e.tx,
                            e.rx);
                return false;
            }
            queue[end++] = {static_cast<int16_t>(ntx), static_cast<int16_t>(nrx)};
            labels[k] = n;
            ++d.joined_count;
        }
    }
    d.height = d.bottom - d.top + 1;
    d.width = d.right - d.left + 1;
    return true;
}

}  // namespace

int search_connected_domain(alg_context* ctx) {
    const int32_t threshold = ctx->param->threshold1.domain_noise;
    const int nodes = node_num(ctx);
    const int written = written_domains(ctx);
    ctx->domain_num = 0;
    std::memset(ctx->domain_label_map, 0, static_cast<size_t>(nodes) * sizeof(int32_t));

    const int tx_num = ctx->tx_num, rx_num = ctx->rx_num;
    const int32_t* const diff = ctx->diff_map;
    const int32_t* const labels = ctx->domain_label_map;
    // Index steps of the eight neighbours, in their visiting order.
    int step[8];
    for (int m = 0; m < 8; ++m) step[m] = kNeighbours[m][1] * tx_num + kNeighbours[m][0];

    queue_entry queue[ALG_MAX_NODES];
    int found = 0;
    // Seeds in row order: the first node above the threshold that no domain holds yet.
    const int32x4 zero4 = {0, 0, 0, 0};
    const int32x4 threshold4 = zero4 + threshold;
    for (int j = 0; j < rx_num && found < ALG_MAX_DOMAINS; ++j) {
        const int32_t* const row = diff + j * tx_num;
        const int32_t* const row_labels = labels + j * tx_num;
        // The node at i: 0 when the search goes on, 1 when the table is full (the search ends),
        // -1 when a domain failed.
        auto seed = [&](int i) {
            if (row[i] <= threshold || row_labels[i] != 0) return 0;
            if (found >= ALG_MAX_DOMAINS) return 1;
            return flood_domain(ctx, i, j, ++found, threshold, step, queue) ? 0 : -1;
        };
        // Four nodes of which none is a seed are passed at once, the others one by one.
        int state = 0, i = 0;
        for (; state == 0 && i + 4 <= tx_num; i += 4) {
            if (none4((load4(row + i) > threshold4) & (load4(row_labels + i) == zero4))) continue;
            for (int k = i; k < i + 4 && state == 0; ++k) state = seed(k);
        }
        for (; state == 0 && i < tx_num; ++i) state = seed(i);
        if (state < 0) {
            clear_domains_after(ctx, written);
            return -1;
        }
    }
    clear_domains_after(ctx, written);

    for (int k = 0; k < ctx->domain_num; ++k) {
        connected_domain& d = ctx->domains[k];
        d.on_edge = densest_line_on_edge(ctx, d, threshold) ? 1 : 0;
        if (d.on_edge) d.edge_filled = fills_its_corner(ctx, d, threshold) ? 1 : 0;
    }
    alg_stage_ok("search_connected_domain");
    return 0;
}

int match_peak_with_domain(alg_context* ctx) {
    const int peaks =
            ctx->summary.mc_peak_num < ALG_MAX_PEAKS ? ctx->summary.mc_peak_num : ALG_MAX_PEAKS;
    // The label under every peak, looked up once for all domains.
    int32_t under[ALG_MAX_PEAKS];
    for (int j = 0; j < peaks; ++j) {
        const mc_peak_point& pk = ctx->peak_list[j];
        under[j] = ctx->domain_label_map[node(ctx, pk.tx, pk.rx)];
    }
    for (int k = 0; k < ctx->domain_num; ++k) {
        connected_domain& d = ctx->domains[k];
        d.peak_num = 0;
        d.peak_mask = 0;
        d.max_peak_value = 0;
        d.max_peak_id = 0;
        d.min_peak_value = 32767;
        d.min_peak_id = 0;
        for (int j = 0; j < peaks; ++j)
            if (under[j] == d.label) domain_take_peak(ctx, d, j);
    }
    alg_stage_ok("match_peak_with_domain");
    return 0;
}

void refine_domains(alg_context* ctx) {
    const touch_param* p = ctx->param;
    // 1. Drop the domains without peaks; the last domains with peaks take their places.
    const int incoming = ctx->domain_num;
    int kept = 0;
    for (int k = 0; k < incoming; ++k) {
        connected_domain& d = ctx->domains[k];
        if (d.peak_num > 0) {
            ++kept;
            continue;
        }
        if (d.label != 0) relabel_nodes(ctx, d, d.label, 0);
        d.label = 0;
        for (int m = incoming - 1; m > k; --m) {
            if (ctx->domains[m].peak_num < 1) continue;
            const connected_domain moved = ctx->domains[m];
            ctx->domains[m] = d;
            d = moved;
            relabel_nodes(ctx, d, d.label, k + 1);
            d.label = k + 1;
            ++kept;
            break;
        }
    }
    ctx->domain_num = kept;
    match_peak_with_domain(ctx);

    if (p->pocket_mode_enable != 0 || p->charging != 0 || ctx->summary.diff_max > 700 ||
        !(ctx->last_domain_num < ctx->domain_num || ctx->domain_num >= 3)) {
        alg_stage_ok("refine_domains");
        return;
    }

    // 4. Domains in one row or column band, 4 or more lines apart.
    mark_apart_pairs(ctx);

    // 5. Which current domains lie inside a previous domain that was kept whole.
    const int last_num =
            ctx->last_domain_num < ALG_MAX_DOMAINS ? ctx->last_domain_num : ALG_MAX_DOMAINS;
    for (int k = 0; k < last_num; ++k) {
        connected_domain& prev = ctx->last_domains[k];
        prev.overlap_mask = 0;
        prev.overlap_num = 0;
        if (!prev.whole_block || !prev.apart_pair) continue;
        for (int m = 0; m < ctx->domain_num; ++m) {
            const connected_domain& d = ctx->domains[m];
            int count = 0;
            for (int r = d.top; r <= d.bottom; ++r)
                for (int c = d.left; c <= d.right; ++c)
                    if (r >= prev.top && r <= prev.bottom && c >= prev.left && c <= prev.right &&
                        ctx->diff_map[node(ctx, c, r)] != 0)
                        ++count;
            if (count == d.joined_count + 1 ||
                (count > 2 && d.joined_count >= 2 && count >= d.joined_count * 8 / 10)) {
                prev.overlap_mask |= uint64_t{1} << m;
                ++prev.overlap_num;
            }
        }
    }

    // 6. Join the parts of such a domain again.
    for (int k = 0; k < last_num; ++k) {
        const connected_domain& prev = ctx->last_domains[k];
        if (prev.overlap_num <= 1 || !prev.apart_pair) continue;
        const int first = __builtin_ctzll(prev.overlap_mask);
        const int last = 63 - __builtin_clzll(prev.overlap_mask);
        int dx, dy;
        box_gaps(ctx->domains[first], ctx->domains[last], &dx, &dy);
        if ((dx <= -4 && dy >= 0) || (dx >= 0 && dy <= -4)) continue;
        connected_domain& d = ctx->domains[first];
        for (int m = first + 1; m <= last; ++m) {
            if ((prev.overlap_mask & (uint64_t{1} << m)) == 0) continue;
            connected_domain& part = ctx->domains[m];
            part.peak_num = 0;
            for (int r = part.top; r <= part.bottom; ++r)
                for (int c = part.left; c <= part.right; ++c) {
                    const int i = node(ctx, c, r);
                    if (ctx->diff_map[i] == 0) continue;
                    if (c < d.left) d.left = c;
                    if (c > d.right) d.right = c;
                    if (r < d.top) d.top = r;
                    if (r > d.bottom) d.bottom = r;
                    ctx->domain_label_map[i] = d.label;
                    ++d.joined_count;
                }
        }
        d.height = d.bottom - d.top + 1;
        d.width = d.right - d.left + 1;
        d.was_whole = 1;
    }
    match_peak_with_domain(ctx);
    alg_stage_ok("refine_domains");
}

void alg_detail::mark_apart_pairs(alg_context* ctx) {
    for (int a = 0; a < ctx->domain_num; ++a) {
        for (int b = a + 1; b < ctx->domain_num; ++b) {
            connected_domain& da = ctx->domains[a];
            connected_domain& db = ctx->domains[b];
            int dx, dy;
            box_gaps(da, db, &dx, &dy);
            if (dx >= 0 && dy <= -4) {
                da.apart_pair = db.apart_pair = 1;
                da.apart_along_rx = db.apart_along_rx = 1;
            } else if (dx <= -4 && dy >= 0) {
                da.apart_pair = db.apart_pair = 1;
                da.apart_along_tx = db.apart_along_tx = 1;
            }
        }
    }
}
