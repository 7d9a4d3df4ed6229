// Blocks from peaks: every peak grows an area downhill, nodes claimed by several areas go to the
// nearest peak, peaks without a deep enough valley between them merge, and the block map and the
// block table are built with their edge and corner statistics, edge-area marks and filters.
#include "alg_detail.h"
#include "alg_geometry.h"
#include "thp_log.h"

#include <climits>
#include <cstdlib>
#include <cstring>

using namespace alg_detail;

namespace {

// Block number b has its record at index b - 1 while the table is being filled. On the block map a
// node holds its block number, plus 100 on the block's representative peak, so 103 is the peak
// node of block 3. Numbers above 12 may stand on the map but get no record. Once compact_blocks
// has moved records, index and number need no longer agree.
constexpr int kMaxBlockNo = 12;

// These three counters carry state from one call to the next, so the filters depend on being run
// once per frame. The two holds count down while touches are reported and drop to 0 when the last
// report had none.
int32_t g_satellite_hold = 0;
int32_t g_satellite_repeat = 0;
int32_t g_weak_hold = 0;

// The value travels with the queued node because it is the ceiling for the node's neighbours:
// growth may only stay level or go down.
struct grow_entry {
    int16_t rx;
    int16_t tx;
    int32_t value;
};

int peak_count(const alg_context* ctx) {
    return ctx->summary.mc_peak_num < ALG_MAX_PEAKS ? ctx->summary.mc_peak_num : ALG_MAX_PEAKS;
}

// The shift is done on a 64-bit one, as a plain int would not reach the upper peaks. The index
// must stay within 0 to 63.
uint64_t bit(int i) {
    return uint64_t{1} << i;
}

// The block numbers of the nodes and the nodes whose claim this search wrote. Every written
// claim has a count of 1 or more and numbers are set only on claimed nodes, so the next search
// clears just the listed nodes instead of both maps whole.
struct claim_scratch {
    const alg_context* ctx = nullptr;  // whose claims are listed; another context is cleared whole
    bool listed = false;               // false after a reset: clear whole
    // The block map the last search wrote, over `map_nodes` nodes: it is non-zero on listed nodes
    // only (nothing else writes it), so the next search of the same map clears just those.
    const int32_t* block_map = nullptr;
    int map_nodes = 0;
    bool map_cleared = false;  // this search found the map cleared
    // A node is listed once at most, on its first claim, so the list cannot outgrow the node
    // count.
    int touched_num = 0;
    int16_t touched[ALG_MAX_NODES];
    // These are provisional numbers, given in search order. The final ones are set on the peaks by
    // the renumbering in search_block_from_peak and reach the map through each node's owner, so
    // this array is not updated by merging.
    int32_t numbers[ALG_MAX_NODES];
};
claim_scratch g_claims;

// Call this before raising the node's count. A count of 0 is what tells a first claim, and a node
// claimed without being listed would keep its claim and number into the next search.
void note_claimed(node_claim& c, int i) {
    if (c.count == 0) g_claims.touched[g_claims.touched_num++] = static_cast<int16_t>(i);
}

// Takes the node for one peak and sets the count to 1, so settle_contested leaves it alone unless
// a later area also reaches it.
void claim(alg_context* ctx, int i, int owner) {
    node_claim& c = ctx->claims[i];
    note_claimed(c, i);
    c.count = 1;
    c.owner = owner;
    c.mask |= bit(owner);
}

// Claims and numbers back to zero on the first `nodes` nodes, as a new search wants them.
// The block map too where the list covers it (map_cleared tells).
void clear_claims(alg_context* ctx, int nodes) {
    int32_t* const map = ctx->block_map;
    // The list describes one particular map of one particular size. If the context, the map
    // pointer or the node count has changed, it says nothing about what the map holds, and
    // search_block_from_peak then zeroes the map whole.
    g_claims.map_cleared = g_claims.ctx == ctx && g_claims.listed && map != nullptr &&
                           g_claims.block_map == map && g_claims.map_nodes == nodes;
    if (g_claims.ctx == ctx)
        for (int k = 0; k < g_claims.touched_num; ++k) {
            const int i = g_claims.touched[k];
            ctx->claims[i] = node_claim{};
            g_claims.numbers[i] = 0;
        }
    if (g_claims.map_cleared)
        for (int k = 0; k < g_claims.touched_num; ++k) map[g_claims.touched[k]] = 0;
    // The map counts as unknown from here until the search has written it again and recorded its
    // pointer.
    g_claims.block_map = nullptr;
    // The number array is shared by all contexts, so it is wiped in full on a change of context,
    // while the claims belong to the context and are wiped over its nodes only.
    if (g_claims.ctx != ctx || !g_claims.listed) {
        std::memset(static_cast<void*>(ctx->claims), 0,
                    static_cast<size_t>(nodes) * sizeof(node_claim));
        std::memset(g_claims.numbers, 0, sizeof g_claims.numbers);
    }
    g_claims.ctx = ctx;
    g_claims.listed = true;
    g_claims.touched_num = 0;
}

// Point-in-quadrilateral test on (first, second) pairs, border included.
bool in_quad(const int a[2], const int b[2], const int c[2], const int d[2], const int p[2]) {
    // Opposite sides run in opposite directions, so a point between them gives cross products of
    // equal sign. With corners (0,0), (0,4), (3,4), (3,0), point (1,2) gives c1 = -4 and c3 = -8
    // and passes; point (4,2) gives -16 and 4 and fails. Zero counts as inside, which also lets a
    // segment of a single row work.
    const int32_t c1 = (p[1] - a[1]) * (b[0] - a[0]) + (a[1] - b[1]) * (p[0] - a[0]);
    const int32_t c3 = (p[1] - c[1]) * (d[0] - c[0]) + (c[1] - d[1]) * (p[0] - c[0]);
    // The product of two 32-bit cross products is taken in 64 bits so that its sign cannot be lost
    // to overflow.
    if (static_cast<int64_t>(c1) * c3 < 0) return false;
    const int32_t c2 = (c[0] - b[0]) * (p[1] - b[1]) + (b[1] - c[1]) * (p[0] - b[0]);
    const int32_t c4 = (a[0] - d[0]) * (p[1] - d[1]) + (d[1] - a[1]) * (p[0] - d[0]);
    return static_cast<int64_t>(c2) * c4 >= 0;
}

// A domain kept whole by the split becomes one block.
void whole_domain_block(alg_context* ctx, const connected_domain& d, int counter,
                        int32_t* numbers) {
    const int peaks = peak_count(ctx);
    for (int k = 0; k < d.peak_num; ++k) ctx->peak_list[d.peak_id[k]].valid = 0;
    for (int j = 0; j < peaks; ++j) {
        mc_peak_point& pk = ctx->peak_list[j];
        if (pk.tx < d.left || pk.tx > d.right || pk.rx < d.top || pk.rx > d.bottom) continue;
        pk.block_id = counter;
        const int at = node(ctx, pk.tx, pk.rx);
        note_claimed(ctx->claims[at], at);
        ctx->claims[at].count = 1;
    }
    for (int r = d.top; r <= d.bottom; ++r)
        for (int c = d.left; c <= d.right; ++c) {
            const int i = node(ctx, c, r);
            // The domain's box may also cover nodes of other domains; the label keeps those out.
            if (ctx->domain_label_map[i] != d.label) continue;
            // Every node of the domain is owned by its strongest peak, so the map later shows that
            // peak's block number for all of them, wherever the other peaks lie.
            claim(ctx, i, d.max_peak_id);
            ctx->claims[i].whole_mark = 1;
            numbers[i] = counter;
        }
}

// A domain cut into segments: every segment becomes one block.
void segment_blocks(alg_context* ctx, const connected_domain& d, int counter, int32_t* numbers) {
    const int n = d.segment_num < 10 ? d.segment_num : 10;
    for (int s = 0; s < n; ++s) {
        const domain_segment& seg = d.segments[s];
        // The corners are (rx, tx) pairs and go round the rectangle in order. in_quad pairs the
        // first side with the third and the second with the fourth, so a different order would
        // break its test.
        const int a[2] = {seg.top, seg.left}, b[2] = {seg.top, seg.right};
        const int c[2] = {seg.bottom, seg.right}, e[2] = {seg.bottom, seg.left};
        int strongest = -1;
        for (int k = 0; k < d.peak_num; ++k) {
            mc_peak_point& pk = ctx->peak_list[d.peak_id[k]];
            const int p[2] = {pk.rx, pk.tx};
            if (!in_quad(a, b, c, e, p)) continue;
            // Borders count as inside, so a peak on a line shared by two segments ends up with the
            // number of the later one.
            pk.block_id = counter + s;
            if (strongest < 0 || pk.value > ctx->peak_list[strongest].value)
                strongest = d.peak_id[k];
        }
        // Nodes need a peak as their owner, so a segment that holds none claims nothing and its
        // number stays unused.
        if (strongest < 0) continue;
        for (int r = seg.top; r <= seg.bottom; ++r)
            for (int col = seg.left; col <= seg.right; ++col) {
                if (!inside(ctx, col, r)) continue;
                const int i = node(ctx, col, r);
                if (ctx->domain_label_map[i] != d.label) continue;
                claim(ctx, i, strongest);
                numbers[i] = counter + s;
            }
    }
}

// Breadth-first growth of one peak's area inside its window. Returns whether it met another area.
bool grow_peak(alg_context* ctx, int p, int counter, int32_t* numbers) {
    mc_peak_point& pk = ctx->peak_list[p];
    // The window is 9 by 9 nodes in water mode 1 and 17 by 17 otherwise, before it is cut to the
    // panel.
    const int radius = ctx->param->water_mode == 1 ? 4 : 8;
    // The window cut to the panel.
    const int tx_num = ctx->tx_num;
    const int tx0 = pk.tx - radius > 0 ? pk.tx - radius : 0;
    const int tx1 = pk.tx + radius < tx_num - 1 ? pk.tx + radius : tx_num - 1;
    const int rx0 = pk.rx - radius > 0 ? pk.rx - radius : 0;
    const int rx1 = pk.rx + radius < ctx->rx_num - 1 ? pk.rx + radius : ctx->rx_num - 1;
    const int32_t* const diff = ctx->diff_map;
    const uint64_t own = bit(p);
    const int start = node(ctx, pk.tx, pk.rx);
    numbers[start] = counter;
    pk.block_id = counter;
    pk.valid = 1;
    claim(ctx, start, p);

    // A node gets its number at the moment it is queued and numbered nodes are not queued again.
    // Each node therefore enters at most once, and the queue needs no wrap-around.
    grow_entry queue[ALG_MAX_NODES];
    const int capacity = node_num(ctx);
    int front = 0, end = 0;
    queue[end++] = {static_cast<int16_t>(pk.rx), static_cast<int16_t>(pk.tx), diff[start]};
    bool met = false;
    int step[8];
    // Index offsets of the eight neighbours: with 18 columns, one row down and one column left is
    // 18 - 1 = 17.
    for (int m = 0; m < 8; ++m) step[m] = kNeighbours[m][1] * tx_num + kNeighbours[m][0];
    while (front < end) {
        const grow_entry e = queue[front++];
        // Away from the window's border every neighbour is inside it.
        const bool inner = e.tx > tx0 && e.tx < tx1 && e.rx > rx0 && e.rx < rx1;
        const int at = e.rx * tx_num + e.tx;
        // A neighbour joins with a value in [1, e.value]: one unsigned compare of v - 1.
        const uint32_t span = e.value > 0 ? static_cast<uint32_t>(e.value) : 0u;
        #pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
            const int tx = e.tx + kNeighbours[m][0], rx = e.rx + kNeighbours[m][1];
            // This has to come before the map is read: past the left or right border the offset
            // would land on a node of the neighbouring row, and past the top or bottom outside the
            // map.
            if (!inner && (tx < tx0 || tx > tx1 || rx < rx0 || rx > rx1)) continue;
            const int i = at + step[m];
            const int32_t v = diff[i];
            // With e.value 50, a neighbour of 50 gives 49 < 50 and joins, while 51 gives 50 and is
            // refused. Zero and negative values wrap to huge unsigned numbers and are refused by
            // the same compare.
            if (static_cast<uint32_t>(v) - 1u >= span) continue;
            if (numbers[i] == 0) {
                if (end >= capacity) continue;
                queue[end++] = {static_cast<int16_t>(rx), static_cast<int16_t>(tx), v};
                numbers[i] = counter;
                claim(ctx, i, p);
            } else if (numbers[i] != counter) {
                // The node already belongs to another area, so growth stops here and the meeting
                // is only recorded. The bit goes on the owner's mask alone. Peaks grow in index
                // order, so between two grown peaks it sits on the lower index, the side
                // check_peak_merge reads.
                node_claim& c = ctx->claims[i];
                if (c.owner >= 0) ctx->peak_list[c.owner].touch_mask |= own;
                // The same node can be reached from several of this area's nodes; the mask makes
                // it count once per peak.
                if ((c.mask & own) == 0) {
                    c.mask |= own;
                    ++c.count;
                }
                met = true;
            }
        }
    }
    return met;
}

// Nodes reached by several areas go to the nearest of their peaks.
void settle_contested(alg_context* ctx) {
    for (int k = 0; k < g_claims.touched_num; ++k) {
        const int i = g_claims.touched[k];
        node_claim& c = ctx->claims[i];
        if (c.count <= 1) continue;
        // Node indices run row by row, so the remainder is the column and the quotient the row.
        const int tx = i % ctx->tx_num, rx = i / ctx->tx_num;
        int best = -1;
        float best_dis = 0;
        for (int j = 0; j < ALG_MAX_PEAKS; ++j) {
            if ((c.mask & bit(j)) == 0) continue;
            const mc_peak_point& pk = ctx->peak_list[j];
            const float dis = point_distance_f(tx, rx, pk.tx, pk.rx);
            // At equal distance the higher peak wins, and if the values are equal too, the lower
            // index stays.
            if (best < 0 || dis < best_dis ||
                (dis == best_dis && pk.value > ctx->peak_list[best].value)) {
                best = j;
                best_dis = dis;
            }
        }
        c.owner = best;
    }
}

// Smallest value on the way from one peak to another, stepping each time onto the largest of the
// column, row and diagonal moves towards the target.
int32_t valley_between(const alg_context* ctx, const mc_peak_point& from, const mc_peak_point& to) {
    // The walk leaves out the starting peak's own value but includes the target's. Along one row
    // with values 80, 30 and then the target at 90, the result is 30. Each move brings at least
    // one axis closer and none leaves its target line, so the loop ends.
    int r = from.rx, c = from.tx;
    const int sr = to.rx > r ? 1 : -1, sc = to.tx > c ? 1 : -1;
    int32_t valley = 32767;
    while (r != to.rx || c != to.tx) {
        int32_t best = -32767;
        int nr = r, nc = c;
        if (c != to.tx) {
            const int32_t v = ctx->diff_map[node(ctx, c + sc, r)];
            // The compares are strict and come in this order, so on equal values the column move
            // is preferred to the row move, and both to the diagonal.
            if (v > best) best = v, nr = r, nc = c + sc;
        }
        if (r != to.rx) {
            const int32_t v = ctx->diff_map[node(ctx, c, r + sr)];
            if (v > best) best = v, nr = r + sr, nc = c;
        }
        if (c != to.tx && r != to.rx) {
            const int32_t v = ctx->diff_map[node(ctx, c + sc, r + sr)];
            if (v > best) best = v, nr = r + sr, nc = c + sc;
        }
        if (nr == r && nc == c) break;  // no move took (values at the floor)
        r = nr;
        c = nc;
        if (best < valley) valley = best;
    }
    // An untouched start value means no step was made, and is returned as 0, which reads as the
    // deepest valley rather than as none.
    return valley == 32767 ? 0 : valley;
}

// The cheap decisions come first: region tags on both peaks settle it alone, direct neighbours
// merge, and peaks more than 9 rows or columns apart do not. Only the remaining pairs need the
// walk between them.
bool should_merge(alg_context* ctx, const mc_peak_point& a, const mc_peak_point& b) {
    const touch_param* p = ctx->param;
    if (a.region_tag != 0 && b.region_tag != 0) return a.region_tag == b.region_tag;
    if (p->threshold3.island_th < 1)
        thp_alg_log(THP_LOG_ERR, "%s:can't get island thd", "check_peak_merge");
    const int dr = std::abs(a.rx - b.rx), dc = std::abs(a.tx - b.tx);
    if (dr <= 1 && dc <= 1) return true;
    if (dr > 9 || dc > 9) return false;
    const int32_t valley = valley_between(ctx, a, b);
    const int32_t mn = a.value < b.value ? a.value : b.value;
    const int32_t mx = a.value < b.value ? b.value : a.value;
    const int32_t avg = (a.value + b.value) / 2;
    const int last_row = ctx->rx_num - 1;
    int percent;
    if (a.rx == 0 || a.rx == last_row || b.rx == 0 || b.rx == last_row)
        percent = 65;
    else
        percent = dr < 3 && dc < 3 ? 50 : 65;
    // Very unequal peaks are measured against their average. Peaks of 300 and 200 use 200, so at
    // 65 percent the valley must exceed 130. Peaks of 500 and 200 use 350, which gives 227. Water
    // mode 1 uses half of the smaller peak in both cases, here 100.
    int32_t reference = mx <= 2 * mn ? mn : avg;
    if (p->water_mode == 1) {
        reference = mn;
        percent = 50;
    }
    return valley > reference * percent / 100;
}

// Centre, peak position, untouched and block_no survive the reset; all else starts afresh. The box
// starts inverted so that the first node added sets left and top. Resetting a record twice gives
// the same result, which reset_blocks relies on.
block_record reset_block(const block_record& old) {
    block_record b{};
    b.left = b.top = INT_MAX;
    b.center_tx = old.center_tx;
    b.center_rx = old.center_rx;
    b.peak_tx = old.peak_tx;
    b.peak_rx = old.peak_rx;
    b.untouched = old.untouched;
    b.block_no = old.block_no;
    for (phase_record& ph : b.phase_records) ph = phase_record{0, -1, -1, 0, -1, 0, -1, -1, 0, 0};
    b.match_slot = ALG_FINGER_SLOTS;
    return b;
}

// Kept blocks (non-zero number) to the front in order, dropped ones after them; returns the
// number kept. Only the records of this frame take part.
int compact_blocks(alg_context* ctx, int filled) {
    // Kept records move up in place (until the first dropped one they stay where they are); the
    // dropped ones wait aside.
    block_record dropped[ALG_MAX_BLOCKS];
    // Block numbers 1, 0, 3, 0 become 1, 3, 0, 0 and the result is 2. The dropped records are kept
    // behind the others rather than lost, since whole_domain_release still looks for them there.
    int nk = 0, nd = 0;
    for (int i = 0; i < filled; ++i) {
        if (ctx->blocks[i].block_no != 0) {
            if (nd > 0) ctx->blocks[nk] = ctx->blocks[i];
            ++nk;
        } else {
            dropped[nd++] = ctx->blocks[i];
        }
    }
    for (int i = 0; i < nd; ++i) ctx->blocks[nk + i] = dropped[i];
    return nk;
}

// The peak position and value stay, as whole_domain_release finds the dropped block by its peak.
// The inverted box makes columns_overlap false against every other block.
void drop_block(block_record& b) {
    b.block_no = 0;
    b.left = b.top = INT_MAX;
    b.right = b.bottom = 0;
    b.pos_count = b.pos_sum = 0;
}

// Node i at (tx, rx), non-zero on the block map, into its block's record.
void add_block_node(alg_context* ctx, int i, int tx, int rx) {
    const int32_t m = ctx->block_map[i];
    // Takes the peak mark off: 103 and 3 both lead to block 3.
    const int b = m > 100 ? m - 100 : m;
    if (b < 1 || b > kMaxBlockNo) return;
    block_record& rec = ctx->blocks[b - 1];
    const int32_t v = ctx->diff_map[i];
    rec.block_no = b;
    if (v > 0) {
        ++rec.pos_count;
        rec.pos_sum += v;
    }
    // The box covers all nodes of the block, also those whose difference is zero or negative and
    // which are left out of the count and sum.
    if (tx < rec.left) rec.left = tx;
    if (tx > rec.right) rec.right = tx;
    if (rx < rec.top) rec.top = rx;
    if (rx > rec.bottom) rec.bottom = rx;
    if (m > 100) {
        // Only the marked node sets the peak, so a block has the peak its representative stands
        // on, not a maximum searched for here. If the difference is 0 there, the smoothed value
        // stands in.
        rec.peak_value = v != 0 ? v : ctx->smooth_map[i];
        rec.peak_tx = tx;
        rec.peak_rx = rx;
        rec.domain_label = ctx->domain_label_map[i];
    }
}

// Records past the 12 numbered blocks are written by nothing but this reset (every other writer
// stays below block_num, which findout_peak caps at 12 first), and a reset record resets to
// itself: after the first reset of a context only the first 12 records need it.
const alg_context* g_reset_ctx = nullptr;

void reset_blocks(alg_context* ctx) {
    const int records = ctx == g_reset_ctx ? kMaxBlockNo : ALG_MAX_BLOCKS;
    for (int i = 0; i < records; ++i) ctx->blocks[i] = reset_block(ctx->blocks[i]);
    g_reset_ctx = ctx;
}

// Uses valid_block_num, not block_num, because the filters lower block_num as they drop blocks,
// while the full count is needed to reach the dropped records too. This holds until
// weak_point_pass gives valid_block_num another value.
int filled_records(const alg_context* ctx) {
    return ctx->valid_block_num < kMaxBlockNo ? ctx->valid_block_num : kMaxBlockNo;
}

// Edge statistics of one panel line of nodes: adds the nodes of blocks at or above T.
void add_edge_node(alg_context* ctx, int tx, int rx, int32_t t, int32_t block_record::*sum,
                   int32_t block_record::*count) {
    const int i = node(ctx, tx, rx);
    int32_t m = ctx->block_map[i];
    if (m == 0) return;
    const int b = m > 100 ? m - 100 : m;
    if (b < 1 || b > kMaxBlockNo) return;
    const int32_t v = ctx->diff_map[i];
    if (v < t) return;
    // The member pointers choose the pair of fields, so the same test serves the outer and second
    // lines of both rows and columns.
    ctx->blocks[b - 1].*sum += v;
    ++(ctx->blocks[b - 1].*count);
}

// The size guards stop a line from being added twice on a narrow panel. With three columns, 0 and
// 2 are edges and 1 is the second line; last_tx - 1 would be column 1 again. A corner node counts
// in both the row and the column figures.
void edge_statistics(alg_context* ctx, int32_t t) {
    const int last_tx = ctx->tx_num - 1, last_rx = ctx->rx_num - 1;
    for (int r = 0; r <= last_rx; ++r) {
        add_edge_node(ctx, 0, r, t, &block_record::edge_col_sum, &block_record::edge_col_num);
        if (last_tx != 0)
            add_edge_node(ctx, last_tx, r, t, &block_record::edge_col_sum,
                          &block_record::edge_col_num);
        if (last_tx >= 2)
            add_edge_node(ctx, 1, r, t, &block_record::edge_col2_sum, &block_record::edge_col2_num);
        if (last_tx >= 3)
            add_edge_node(ctx, last_tx - 1, r, t, &block_record::edge_col2_sum,
                          &block_record::edge_col2_num);
    }
    for (int c = 0; c <= last_tx; ++c) {
        add_edge_node(ctx, c, 0, t, &block_record::edge_row_sum, &block_record::edge_row_num);
        if (last_rx != 0)
            add_edge_node(ctx, c, last_rx, t, &block_record::edge_row_sum,
                          &block_record::edge_row_num);
        if (last_rx >= 2)
            add_edge_node(ctx, c, 1, t, &block_record::edge_row2_sum, &block_record::edge_row2_num);
        if (last_rx >= 3)
            add_edge_node(ctx, c, last_rx - 1, t, &block_record::edge_row2_sum,
                          &block_record::edge_row2_num);
    }
}

// Walks the two sides of the block's box that meet in a panel corner, and the lines next to them.
// The first corner that fits is taken, so a block touching several is measured from one. Values
// come straight from the difference map within the box, without a look at which block a node
// belongs to.
void corner_statistics(alg_context* ctx, block_record& b, int32_t t) {
    const int last_tx = ctx->tx_num - 1, last_rx = ctx->rx_num - 1;
    int c, r, far_c, far_r;
    if (b.left == 0 && b.top == 0)
        c = 0, r = 0, far_c = b.right, far_r = b.bottom;
    else if (b.left == 0 && b.bottom == last_rx)
        c = 0, r = last_rx, far_c = b.right, far_r = b.top;
    else if (b.right == last_tx && b.top == 0)
        c = last_tx, r = 0, far_c = b.left, far_r = b.bottom;
    else if (b.right == last_tx && b.bottom == last_rx)
        c = last_tx, r = last_rx, far_c = b.left, far_r = b.top;
    else
        return;
    const int sc = far_c >= c ? 1 : -1, sr = far_r >= r ? 1 : -1;
    // Off the panel the value is INT_MIN, so it fails the threshold tests and the neighbours of
    // the corner can be read without separate bounds checks.
    auto value = [&](int x, int y) {
        return inside(ctx, x, y) ? ctx->diff_map[node(ctx, x, y)] : INT_MIN;
    };
    auto add = [&](int x, int y, int32_t& sum, int32_t& count) {
        const int32_t v = value(x, y);
        if (v >= t) {
            sum += v;
            ++count;
        }
    };
    // The end is tested after adding, so the corner node counts even when the box is one column
    // wide.
    for (int x = c;; x += sc) {
        add(x, r, b.corner_sum, b.corner_num);
        if (x == far_c) break;
    }
    // Starts one node past the corner, which the row loop has already added.
    for (int y = r + sr; (far_r - y) * sr >= 0; y += sr) add(c, y, b.corner_sum, b.corner_num);
    // The second row and column, one line in from the corner and starting one node in.
    if ((far_r - r) * sr >= 1)
        for (int x = c + sc; (far_c - x) * sc >= 0; x += sc)
            add(x, r + sr, b.corner2_sum, b.corner2_num);
    // Starts two nodes from the corner because the second row has already taken the node one in on
    // both axes.
    if ((far_c - c) * sc >= 1)
        for (int y = r + 2 * sr; (far_r - y) * sr >= 0; y += sr)
            add(c + sc, y, b.corner2_sum, b.corner2_num);
    // A corner node below the threshold with both its neighbours above it is counted as an edge
    // node all the same. edge_area_marks reads these counts, so this must run before it.
    if (value(c, r) < t && value(c + sc, r) > t && value(c, r + sr) > t) {
        ++b.edge_row_num;
        ++b.edge_col_num;
    }
}

// The columns are inclusive: 2 to 5 and 5 to 7 share column 5 and overlap.
bool columns_overlap(const block_record& a, const block_record& b) {
    return (a.left > b.left ? a.left : b.left) <= (a.right < b.right ? a.right : b.right);
}

// Marks blocks that seem to belong together along the panel's edges, with 1 or 2 in edge_area.
// Later steps may overwrite earlier marks, so the order of the steps decides the result. It needs
// the boxes and the edge counts complete.
void edge_area_marks(alg_context* ctx) {
    const touch_param* p = ctx->param;
    const int n = ctx->block_num;
    const int32_t need = p->edge.edge_area_peak_num_thd;
    // Two blocks whose rows differ by this much lie at opposite ends: with 36 rows the difference
    // must be at least 34.
    const int span = ctx->rx_num - 2;
    block_record* bl = ctx->blocks;
    bool marked = false;
    auto single_row = [](const block_record& b) { return b.top == b.bottom; };

    for (int i = 0; i < n; ++i) {
        if (bl[i].edge_row_num < need) continue;
        int counting[ALG_MAX_BLOCKS];
        int count = 0;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            if ((bl[i].top == bl[j].top || bl[i].bottom == bl[j].bottom) && single_row(bl[j]) &&
                bl[j].edge_row_num >= need - 3) {
                bl[i].edge_area = bl[j].edge_area = 1;
                marked = true;
            }
            if ((std::abs(bl[i].top - bl[j].top) >= span ||
                 std::abs(bl[i].bottom - bl[j].bottom) >= span) &&
                columns_overlap(bl[i], bl[j]))
                counting[count++] = j;
        }
        // One block at the opposite end is not enough; two or more mark the block and all of them.
        if (count > 1) {
            bl[i].edge_area = 1;
            for (int k = 0; k < count; ++k) bl[counting[k]].edge_area = 1;
            marked = true;
        }
    }

    if (!p->game_mode) {
        const int orientation = p->panel_orientation;
        const int last_tx = ctx->tx_num - 1, last_rx = ctx->rx_num - 1;
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                block_record& a = bl[i];
                block_record& b = bl[j];
                const bool both_left = a.left == 0 && b.left == 0;
                const bool both_right = a.right == last_tx && b.right == last_tx;
                const bool across =
                        (a.top == 0 && b.bottom == last_rx) || (b.top == 0 && a.bottom == last_rx);
                if (across &&
                    (((orientation == 1 || orientation == 3) && (both_left || both_right)) ||
                     (orientation == 0 && both_left))) {
                    a.edge_area = b.edge_area = 1;
                    marked = true;
                }
                const block_record& lefter = a.left <= b.left ? a : b;
                const block_record& righter = a.left <= b.left ? b : a;
                // Two low blocks side by side at an edge get 2. The column difference of 4 allows
                // at most three free columns: right 5 and left 9 leave 6, 7 and 8. Overlapping
                // columns give a zero or negative difference and pass as well.
                if (a.bottom - a.top + 1 < 5 && b.bottom - b.top + 1 < 5 &&
                    a.edge_row_num + a.edge_col_num > 0 && b.edge_row_num + b.edge_col_num > 0 &&
                    (a.top == b.top || a.bottom == b.bottom) && righter.left - lefter.right <= 4) {
                    a.edge_area = b.edge_area = 2;
                    marked = true;
                    // A further block at the opposite end, within the columns the pair spans
                    // together, turns the pair's 2 into 1 and is marked 1 itself.
                    const int lo = a.left < b.left ? a.left : b.left;
                    const int hi = a.right > b.right ? a.right : b.right;
                    bool others = false;
                    for (int k = 0; k < n; ++k) {
                        if (k == i || k == j) continue;
                        if (bl[k].left >= lo && bl[k].right <= hi &&
                            (std::abs(bl[k].top - b.top) >= span ||
                             std::abs(bl[k].bottom - b.bottom) >= span)) {
                            bl[k].edge_area = 1;
                            others = true;
                        }
                    }
                    if (others) a.edge_area = b.edge_area = 1;
                }
            }
        }
    }

    // The looser test below only extends marks already made; on its own it must not start any.
    if (!marked) return;
    int twos = 0;
    for (int i = 0; i < n; ++i) {
        if (single_row(bl[i]) && bl[i].edge_row_num >= need - 4 && bl[i].edge_area == 0)
            bl[i].edge_area = 1;
        if (bl[i].edge_area == 2) ++twos;
    }
    // A mark of 2 stands for a pair, so with more than two such blocks they are all put down to 1.
    if (twos > 2)
        for (int i = 0; i < n; ++i)
            if (bl[i].edge_area == 2) bl[i].edge_area = 1;
}

}  // namespace

// The shortcuts recognise a context by its address. Without this reset, a context set up anew at
// the same address would be taken for one already cleared, and old claims, map nodes or records
// could remain. The next search and the next block reset then clear everything.
void blocks_statics_reset(void) {
    g_claims.listed = false;
    g_reset_ctx = nullptr;
    g_satellite_hold = 0;
    g_satellite_repeat = 0;
    g_weak_hold = 0;
}

// Domains claim their nodes first, so that the free growth of the remaining peaks meets them as
// finished areas. Contested nodes are settled next, then blocks merge and are renumbered. The map
// comes last because it takes each number from the owning peak.
void search_block_from_peak(alg_context* ctx) {
    peak_spread_check();
    const int nodes = node_num(ctx);
    clear_claims(ctx, nodes);
    int32_t* const numbers = g_claims.numbers;
    int counter = 1;

    for (int k = 0; k < ctx->domain_num; ++k) {
        const connected_domain& d = ctx->domains[k];
        if (d.whole_block) {
            whole_domain_block(ctx, d, counter, numbers);
            counter += 1;
        } else if (d.segments_ready) {
            segment_blocks(ctx, d, counter, numbers);
            counter += d.segment_num;
        }
    }

    const int peaks = peak_count(ctx);
    bool met = false;
    for (int p = 0; p < peaks; ++p) {
        mc_peak_point& pk = ctx->peak_list[p];
        // These peaks got their block from the domain step.
        if (pk.in_whole_block || pk.segment_peak) continue;
        pk.touch_mask = 0;
        // A peak already covered by another area starts no block of its own and is left out of
        // merging and renumbering.
        if (numbers[node(ctx, pk.tx, pk.rx)] != 0) {
            pk.keep = 0;
            continue;
        }
        // The call stands before met on purpose: the other way round, the first meeting would
        // short-circuit the rest and the later peaks would not grow.
        met = grow_peak(ctx, p, counter, numbers) || met;
        ++counter;
    }

    // Owners are peaks, not block numbers, so nodes settled here follow their peak through the
    // merging and renumbering below.
    settle_contested(ctx);
    if (peaks >= 2 && met) check_peak_merge(ctx);

    // Renumber the kept peaks' blocks from 1 in peak order; the strongest peak of each block
    // represents it.
    bool visited[ALG_MAX_PEAKS] = {};
    int number = 0;
    // Old and new numbers share one field, so visited must keep finished peaks out. With old
    // numbers 3, 1, 3, the first round makes peaks 0 and 2 block 1; the second looks for old
    // number 1 and would otherwise take peak 2 again. The result is 1, 2, 1.
    for (int k = 0; k < peaks; ++k) {
        if (!ctx->peak_list[k].keep || visited[k]) continue;
        ++number;
        const int32_t old = ctx->peak_list[k].block_id;
        int strongest = k;
        for (int l = k; l < peaks; ++l) {
            mc_peak_point& pk = ctx->peak_list[l];
            if (!pk.keep || visited[l] || pk.block_id != old) continue;
            visited[l] = true;
            pk.block_id = number;
            pk.valid = 0;
            if (pk.value > ctx->peak_list[strongest].value) strongest = l;
        }
        ctx->peak_list[strongest].valid = 1;
    }
    ctx->block_num = number;

    // Only claimed nodes belong to a block.
    if (!g_claims.map_cleared)
        std::memset(ctx->block_map, 0, static_cast<size_t>(nodes) * sizeof(int32_t));
    // Remembers which map the touched list now describes, so the next clear_claims can empty just
    // those nodes.
    g_claims.block_map = ctx->block_map;
    g_claims.map_nodes = nodes;
    for (int k = 0; k < g_claims.touched_num; ++k) {
        const int i = g_claims.touched[k];
        const node_claim& c = ctx->claims[i];
        if (c.count < 1 || c.owner < 0) continue;
        const mc_peak_point& owner = ctx->peak_list[c.owner];
        // Only the representative peak is still valid after the renumbering, so a merged block
        // gets one node with the added 100, not one per peak.
        const bool peak_node = node(ctx, owner.tx, owner.rx) == i && owner.valid;
        ctx->block_map[i] = owner.block_id + (peak_node ? 100 : 0);
    }
    alg_stage_ok("search_block_from_peak");
}

// Joins blocks by giving their peaks the same block_id; the nodes follow through their owners.
// Only pairs whose areas met are looked at, and pairs that both carry the same kind of split mark
// stay apart.
void check_peak_merge(alg_context* ctx) {
    const int peaks = peak_count(ctx);
    mc_peak_point* list = ctx->peak_list;
    for (int i = 0; i < 31 && i < peaks - 1; ++i) {
        if (!list[i].keep || list[i].in_whole_block || list[i].touch_mask == 0) continue;
        for (int j = i + 1; j < ALG_MAX_PEAKS; ++j) {
            mc_peak_point& a = list[i];
            mc_peak_point& b = list[j];
            if (!b.keep || b.in_whole_block || a.block_id == b.block_id ||
                (a.touch_mask & bit(j)) == 0)
                continue;
            if ((a.split_mark && b.split_mark) || (a.split_mark2 && b.split_mark2)) continue;
            if (!should_merge(ctx, a, b)) continue;
            const bool j_keeps = b.ref_value > a.ref_value;
            // These values are copied before the loop because a and b refer into the list it
            // rewrites.
            const int32_t kept = j_keeps ? b.block_id : a.block_id;
            const int32_t other = j_keeps ? a.block_id : b.block_id;
            const int32_t ref = j_keeps ? b.ref_value : a.ref_value;
            // All peaks of the losing block move, not just the one compared, so chains stay
            // together: if block 2 already holds two peaks and joins block 1, both go. They also
            // take over the winner's ref_value for later comparisons.
            for (int k = 0; k < ALG_MAX_PEAKS; ++k) {
                mc_peak_point& pk = list[k];
                if (!pk.keep || pk.in_whole_block || pk.block_id != other) continue;
                pk.block_id = kept;
                pk.valid = 0;
                pk.ref_value = ref;
            }
        }
    }
}

// Works on the map from search_block_from_peak, which must have run for this frame. The boxes have
// to be complete before the corner figures, and both before the edge marks. The filters follow,
// and whole_domain_release comes last because it looks for what they dropped. The result is always
// 0.
int findout_peak(alg_context* ctx) {
    const touch_param* p = ctx->param;
    reset_blocks(ctx);

    // Row by row, skipping rows without a block node; only the first `nodes` nodes count.
    const int tx_num = ctx->tx_num, rx_num = ctx->rx_num;
    const int nodes = node_num(ctx);
    const int32_t* const map = ctx->block_map;
    for (int rx = 0; rx < rx_num && rx * tx_num < nodes; ++rx) {
        const int row = rx * tx_num;
        // The last row may be cut short by the node count, so its width is limited to what is
        // left.
        const int width = nodes - row < tx_num ? nodes - row : tx_num;
        if (!any_nonzero(map + row, width)) continue;
        for (int tx = 0; tx < width; ++tx)
            if (map[row + tx] != 0) add_block_node(ctx, row + tx, tx, rx);
    }

    const int32_t t = p->edge.edge_area_peak_thd;
    edge_statistics(ctx, t);
    const int filled = ctx->block_num < kMaxBlockNo ? ctx->block_num : kMaxBlockNo;
    for (int i = 0; i < filled; ++i)
        if (ctx->blocks[i].block_no != 0) corner_statistics(ctx, ctx->blocks[i], t);

    // The count of this frame's blocks is kept every frame; the table holds at most 12.
    ctx->valid_block_num = ctx->block_num;
    if (ctx->block_num > kMaxBlockNo) ctx->block_num = kMaxBlockNo;
    if (ctx->block_num != 0) edge_area_marks(ctx);

    water_block_rules(ctx);
    satellite_block_filter(ctx);
    weak_new_block_filter(ctx);
    whole_domain_release(ctx);
    alg_stage_ok("findout_peak");
    return 0;
}

// Drops small, weak blocks that share columns with a much stronger one. A doubtful block is
// dropped in the first two calls in a row that note one; from the third on g_satellite_repeat is 2
// and it stays, so a lasting touch gets through.
void satellite_block_filter(alg_context* ctx) {
    const touch_param* p = ctx->param;
    const int32_t last_points = alg_point_report()->last_point_num;
    const int32_t noise_m = ctx->frame_info.noise_M;
    const bool vendor = vendor_project(p);
    if (last_points == 0)
        g_satellite_hold = 0;
    else if (g_satellite_hold > 0)
        --g_satellite_hold;
    if (!vendor) {
        if (noise_m != 0 && p->charging != 0) g_satellite_hold = 1;
    } else if (noise_m > 1 && p->charging != 0 && frame_hold_check(ctx)) {
        g_satellite_hold = 3;
        g_satellite_repeat = 0;
        return;
    }
    if (p->water_mode != 0) return;
    // With fewer blocks than before nothing is filtered, and the run of noted calls starts over.
    if (ctx->block_num < ctx->last_block_num) {
        g_satellite_repeat = 0;
        return;
    }

    bool noted = false;
    const int n = ctx->block_num;
    for (int i = 0; i < n; ++i) {
        block_record& b = ctx->blocks[i];
        // Only the first overlapping block in table order is compared, not the strongest.
        const block_record* other = nullptr;
        for (int j = 0; j < n; ++j)
            if (j != i && ctx->blocks[j].block_no != 0 && columns_overlap(b, ctx->blocks[j])) {
                other = &ctx->blocks[j];
                break;
            }
        if (other == nullptr) continue;  // nothing overlaps: not a satellite
        // The block must be at most 2 rows high, with at most 8 positive nodes and a peak below
        // 500 and below three fifths of the other: against a peak of 600 it must be under 360.
        if (!(b.bottom - b.top + 1 <= 2 && b.pos_count <= 8 && b.peak_value < 500 &&
              b.peak_value < other->peak_value * 3 / 5))
            continue;

        bool skip_node_tests = false;
        if (g_satellite_hold > 0 && ctx->sc_valid && p->charging != 0 && noise_m >= 2 && vendor) {
            bool near_line_peak = false;
            // Looks for a line peak within one row of the block's box. If there is none, that
            // alone settles the case and the node tests are skipped.
            for (int k = 0; k < ctx->sc_peaks.rx_num; ++k)
                if (ctx->sc_peaks.rx_list[k] >= b.top - 1 &&
                    ctx->sc_peaks.rx_list[k] <= b.bottom + 1)
                    near_line_peak = true;
            if (!near_line_peak) {
                noted = true;
                skip_node_tests = true;
            }
        }
        if (!skip_node_tests) {
            static constexpr int kCross[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
            bool low_neighbour = false;
            for (const auto& d : kCross) {
                const int tx = b.peak_tx + d[0], rx = b.peak_rx + d[1];
                // A neighbour off the panel reads as 0.
                const int32_t v = inside(ctx, tx, rx) ? ctx->smooth_map[node(ctx, tx, rx)] : 0;
                if (v < p->point_filter.abnormal_point_filter.abnormal_value) low_neighbour = true;
            }
            if (low_neighbour) {
                noted = true;
            } else {
                const int32_t label = ctx->domain_label_map[node(ctx, b.peak_tx, b.peak_rx)];
                for (int k = 0; k < ctx->domain_num; ++k) {
                    const connected_domain& d = ctx->domains[k];
                    if (d.label != label) continue;
                    if (b.peak_value < d.max_peak_value * 3 / 5 &&
                        b.pos_count + 8 < d.joined_count && d.peak_num == 2)
                        noted = true;
                }
                if (b.peak_value < 400 && b.pos_count <= 4 &&
                    ctx->last_smooth_map[node(ctx, b.peak_tx, b.peak_rx)] <
                            p->threshold1.filter_noise)
                    noted = true;
            }
        }
        if (noted && g_satellite_repeat <= 1) drop_block(b);
    }
    if (!noted)
        g_satellite_repeat = 0;
    else
        g_satellite_repeat = g_satellite_repeat <= 0 ? 1 : 2;
    // Only kept blocks count from here on; the dropped ones move behind them.
    ctx->block_num = compact_blocks(ctx, filled_records(ctx));
}

// Drops blocks below the touch-down threshold unless they lie at or near an active finger's last
// box, so a finger already down may weaken without losing its block. A hold, set while charging,
// suspends the filter.
void weak_new_block_filter(alg_context* ctx) {
    const touch_param* p = ctx->param;
    if (alg_point_report()->last_point_num == 0)
        g_weak_hold = 0;
    else if (g_weak_hold > 0)
        --g_weak_hold;
    if (p->charging != 0 && frame_hold_check(ctx)) g_weak_hold = 2;
    // A scan rate of 120 gives 8, the same as the fallback that avoids dividing by zero.
    const int32_t period = p->scan_rate != 0 ? 1000 / p->scan_rate : 8;
    const int64_t line = int64_t{p->flying_param.flying_line_th} * period;
    if (g_weak_hold <= 0 && p->water_mode == 0) {
        for (int i = 0; i < ctx->block_num; ++i) {
            block_record& b = ctx->blocks[i];
            if (b.peak_value >= p->touch_down_threshold_cur) continue;
            bool near_finger = false;
            for (const output_slot& slot : ctx->output_slots) {
                if (slot.state != SLOT_DOWN && slot.state != SLOT_MOVE) continue;
                const int newest = slot.history.newest;
                const track_point& e =
                        slot.history.entries[newest >= 0 && newest < ALG_HISTORY_LEN ? newest : 0];
                // The faster the finger moved, the larger the gap allowed. With a line of 80, a
                // move of 79 gives 0, 80 to 160 gives -1, and more gives -2.
                const int tolerance = e.move_dis < static_cast<float>(line)        ? 0
                                      : e.move_dis <= static_cast<float>(2 * line) ? -1
                                                                                   : -2;
                // The difference is one less than the number of shared columns: 0 means one shared
                // column, -1 that the boxes touch, -2 that one free column lies between. Right 5
                // against left 6 gives -1.
                const int cols = (b.right < e.right ? b.right : e.right) -
                                 (b.left > e.left ? b.left : e.left);
                const int rows = (b.bottom < e.bottom ? b.bottom : e.bottom) -
                                 (b.top > e.top ? b.top : e.top);
                if (cols >= tolerance && rows >= tolerance) near_finger = true;
            }
            if (!near_finger) drop_block(b);
        }
    }
    ctx->block_num = compact_blocks(ctx, filled_records(ctx));
}

// When a block was dropped, the domain holding its representative peak loses its whole and split
// state. The dropped records are found behind the kept ones, by block_no 0 and the peak position
// that drop_block leaves in place.
void whole_domain_release(alg_context* ctx) {
    if (ctx->block_num >= ctx->valid_block_num) return;
    const int records = filled_records(ctx);
    for (int k = 0; k < ctx->domain_num; ++k) {
        connected_domain& d = ctx->domains[k];
        for (int m = 0; m < d.peak_num; ++m) {
            const mc_peak_point& pk = ctx->peak_list[d.peak_id[m]];
            if (!pk.valid) continue;
            for (int i = 0; i < records; ++i) {
                const block_record& b = ctx->blocks[i];
                if (b.block_no != 0 || b.peak_tx != pk.tx || b.peak_rx != pk.rx) continue;
                d.whole_block = 0;
                d.split_code = 0;
                d.split_made = d.split_mark2_on = d.split_settled = d.segments_ready = 0;
            }
        }
    }
}

// Weak blocks are only flagged and stay in the table, so block_num does not change. From here
// valid_block_num counts the strong blocks instead of all blocks found, which is why the filters
// using filled_records must run before this.
void weak_point_pass(alg_context* ctx) {
    const int32_t up = ctx->param->touch_up_threshold_cur;
    int weak = 0;
    for (int i = 0; i < ctx->block_num; ++i) {
        if (ctx->blocks[i].peak_value < up) {
            ctx->blocks[i].weak = 1;
            ++weak;
        }
    }
    const int valid = ctx->block_num - weak;
    ctx->valid_block_num = valid < kMaxBlockNo ? valid : kMaxBlockNo;
    alg_stage_ok("weak_point_pass");
}
