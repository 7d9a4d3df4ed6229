// The water rules: water-drop candidates followed from frame to frame in the block table, forced
// water mode after a block splits, the water-mode drop of blocks that look like water and the
// narrowing of large boxes; and the finger check of the point filter chain that releases weak or
// still fingers in water mode and fingers on water-like blocks in pocket mode.
#include "alg_detail.h"
#include "alg_tracking.h"
#include "thp_param.h"
#include "water_detail.h"

#include <climits>
#include <cmath>
#include <cstring>

using alg_detail::inside;
using alg_detail::node;

namespace {

// Also the size of the per-frame arrays below, so loops over the block table stop at the smaller
// of this and block_num.
constexpr int kBlocks = 12;  // block records the rules look at
constexpr int kCandidates = 24;

struct candidate {
    // A copy of the block record taken when the drop was found; follow_candidates later clips its
    // box or swaps in a stronger match.
    block_record block;
    // Frames in a row in which no block overlapped the candidate; an overlap sets it back to 0.
    int32_t age;
    // Frames in a row in which the strongest matching block was clearly weaker than the stored
    // peak.
    int32_t replace;
};

// Module state, kept for the life of the process.
struct water_rules_state {
    // Block numbers noted by follow_splits for water_block_listed. Cleared by each
    // water_block_rules call that gets past its threshold test; 0 marks an empty entry.
    int32_t block_list[kBlocks];
    // The block table as it stood before the drop candidates were removed, so the next frame can
    // recognise what its blocks split from.
    block_record last_blocks[kBlocks];
    int32_t last_count;
    candidate cand[kCandidates];
    int32_t cand_num;
    // Frames for which water mode is still to be forced after a split; water_block_rules counts it
    // down.
    int32_t force_count;
    // Narrowing budget of narrow_boxes, spent one per block cut and not one per frame.
    int32_t box_count;
    // Per finger slot.
    int32_t max_peak[ALG_FINGER_SLOTS];
    // Position at the last SLOT_DOWN frame, from which max_dist is measured.
    int32_t down_x[ALG_FINGER_SLOTS], down_y[ALG_FINGER_SLOTS];
    int32_t max_dist[ALG_FINGER_SLOTS];
    // Frames for which the pocket rule may not release this finger.
    int32_t hold[ALG_FINGER_SLOTS];
    // Releases in a row of a weak new finger; once the limit is reached the finger is let through.
    int32_t releases[ALG_FINGER_SLOTS];
};

// water_block_rules works on the block, candidate and counter fields, water_finger_check on the
// per-slot arrays; the latter reaches blocks through ctx->blocks, so it sees the table as the
// block rules left it.
water_rules_state g_rules;

// Nodes off the map read as 0, so callers can ask for neighbours of an edge node without a range
// test of their own.
int32_t map_at(const alg_context* ctx, const int32_t* map, int tx, int rx) {
    return inside(ctx, tx, rx) ? map[node(ctx, tx, rx)] : 0;
}

// The eight neighbours of a block's peak on the smoothed map.
struct ring {
    int32_t U, D, L, R, UL, UR, DL, DR;
};

ring ring_of(const alg_context* ctx, const block_record& b) {
    const int tx = b.peak_tx, rx = b.peak_rx;
    const int32_t* m = ctx->smooth_map;
    return ring{map_at(ctx, m, tx, rx - 1),     map_at(ctx, m, tx, rx + 1),
                map_at(ctx, m, tx - 1, rx),     map_at(ctx, m, tx + 1, rx),
                map_at(ctx, m, tx - 1, rx - 1), map_at(ctx, m, tx + 1, rx - 1),
                map_at(ctx, m, tx - 1, rx + 1), map_at(ctx, m, tx + 1, rx + 1)};
}

// True when the peak is at least one node away from all four map edges, so that its eight
// neighbours all exist. The shape tests compare neighbours only in that case.
bool inner(const alg_context* ctx, const block_record& b) {
    return b.peak_tx >= 1 && b.peak_tx <= ctx->tx_num - 2 && b.peak_rx >= 1 &&
           b.peak_rx <= ctx->rx_num - 2;
}

bool one_column(const block_record& b) {
    return b.left == b.right;
}
bool one_row(const block_record& b) {
    return b.top == b.bottom;
}
// One column of at most 4 rows, or one row of at most 4 columns.
bool short_line(const block_record& b) {
    return (one_column(b) && b.bottom - b.top + 1 <= 4) ||
           (one_row(b) && b.right - b.left + 1 <= 4);
}

// Integer mean of the block's counted nodes; a record without nodes, such as one cleared by
// remove_blocks, gives 0 instead of dividing by zero.
int32_t mean(const block_record& b) {
    return b.pos_count != 0 ? b.pos_sum / b.pos_count : 0;
}

// Box limits are inclusive, so a single node has area 1 and columns 2 to 4 by rows 5 to 6 give 3 *
// 2 = 6.
int32_t box_area(const block_record& b) {
    return (b.right - b.left + 1) * (b.bottom - b.top + 1);
}

// Inclusive limits: boxes that share one line or node overlap, boxes that merely lie side by side
// do not. Callers that want neighbours as well widen one box by a node first.
bool boxes_overlap(const block_record& a, const block_record& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

bool box_holds(const block_record& box, int tx, int rx) {
    return tx >= box.left && tx <= box.right && rx >= box.top && rx <= box.bottom;
}

// A block map marks a block's ordinary nodes with its number and peak nodes with the number plus
// 100: block 3 owns marks 3 and 103. Number 0 owns nothing, so unmarked nodes do not match a
// cleared record.
bool node_of(int32_t mark, int32_t block_no) {
    return block_no != 0 && (mark == block_no || mark == block_no + 100);
}

// Steps 1 and 2 of the shape test: the finger level g and the block's nodes above it.
int32_t strong_nodes(const alg_context* ctx, const block_record& b) {
    // The level follows the peak down for weaker blocks but not below water_dynamic_high_thd. With
    // finger_touch_thd 400 and water_dynamic_high_thd 250, a peak of 700 gives 400, a peak of 500
    // gives 280 and a peak of 450 gives 250.
    const tp_water_check& wc = ctx->param->water_check;
    int32_t g = wc.finger_touch_thd;
    if (!(g < b.peak_value - 220))
        g = b.peak_value - 220 > wc.water_dynamic_high_thd ? b.peak_value - 220
                                                           : wc.water_dynamic_high_thd;
    int32_t n = 0;
    // Without a block map no node can be assigned to the block, so the count is 0, which the
    // callers read as a small block.
    if (ctx->block_map == nullptr) return 0;
    for (int rx = b.top; rx <= b.bottom; ++rx)
        for (int tx = b.left; tx <= b.right; ++tx)
            if (inside(ctx, tx, rx) && node_of(ctx->block_map[node(ctx, tx, rx)], b.block_no) &&
                ctx->smooth_map[node(ctx, tx, rx)] > g)
                ++n;
    return n;
}

// The record of block number `no` among the frame's blocks, or -1.
int index_of_block(const alg_context* ctx, int32_t no) {
    // A peak-node number is folded back to its block, 103 to 3; numbers below 1 mean no block and
    // would otherwise match a cleared record.
    if (no > 100) no -= 100;
    if (no < 1) return -1;
    const int n = ctx->block_num < kBlocks ? ctx->block_num : kBlocks;
    for (int i = 0; i < n; ++i)
        if (ctx->blocks[i].block_no == no) return i;
    return -1;
}

// Step 3: a block whose peak stands alone on the smoothed map.
bool isolated(const alg_context* ctx, const block_record& b) {
    const int32_t w = ctx->param->water_check.water_check_thd;
    const bool in = inner(ctx, b);
    // A peak on the map's edge lacks neighbours on one side, so only the box shape decides.
    if (!in) return short_line(b);
    const ring r = ring_of(ctx, b);
    const int32_t n = strong_nodes(ctx, b);
    // The opposite side of a pair may reach a quarter of the peak: with a peak of 400 one
    // neighbour must stay below the water threshold and the one across from it below 100.
    const int32_t q = b.peak_value / 4;
    if (r.U < w && r.D < w && r.L < w && r.R < w) return true;
    // One whole diagonal is quiet. Together with a quiet straight pair and fewer than five strong
    // nodes this describes a narrow peak, even though it is not quiet on all four sides.
    const bool diagonal = (r.UL < w && r.DR < w) || (r.UR < w && r.DL < w);
    if (diagonal && ((r.U < w && r.D < w) || (r.L < w && r.R < w)) && n < 5) return true;
    // Without a quiet diagonal the test accepts a lopsided peak: one side below the threshold, the
    // opposite one merely below a quarter of the peak.
    if (!diagonal && n < 5 &&
        ((r.U < w && r.D < q) || (r.L < w && r.R < q) || (r.L < q && r.R < w) ||
         (r.U < q && r.D < w)))
        return true;
    // A line one node wide counts whatever its strong node count, as long as both sides across the
    // line are quiet.
    return (one_column(b) && r.L < w && r.R < w) || (one_row(b) && r.U < w && r.D < w);
}

// Takes the marked blocks out of the table; the records close up in order. Returns the largest
// removed peak value (INT32_MIN when none was removed).
int32_t remove_blocks(alg_context* ctx, const bool* remove) {
    // At most kBlocks records are handled and block_num becomes the number kept, so records beyond
    // the twelfth drop out of the table too.
    const int n = ctx->block_num < kBlocks ? ctx->block_num : kBlocks;
    int32_t largest = INT32_MIN;
    // Removed records are saved here because moving the kept ones forward overwrites their places
    // in the table.
    block_record removed[kBlocks];
    int kept = 0, nr = 0;
    for (int i = 0; i < n; ++i) {
        block_record& b = ctx->blocks[i];
        if (!remove[i]) {
            if (kept != i) ctx->blocks[kept] = b;
            ++kept;
            continue;
        }
        if (b.peak_value > largest) largest = b.peak_value;
        removed[nr] = b;
        // The cleared number and the inverted box keep a removed record from matching a block
        // number or overlapping another box. Its peak value stays as it was.
        removed[nr].block_no = 0;
        removed[nr].left = removed[nr].top = INT_MAX;
        removed[nr].right = removed[nr].bottom = 0;
        removed[nr].pos_count = removed[nr].pos_sum = 0;
        ++nr;
    }
    // Removed records are parked behind the kept ones: removing A from A, B, C leaves B, C and
    // then the cleared A, with block_num 2.
    for (int i = 0; i < nr; ++i) ctx->blocks[kept + i] = removed[i];
    ctx->block_num = kept;
    return largest;
}

// Step 1: the self lines confirm none of the blocks of a busy wet frame.
uint8_t refresh_request(const alg_context* ctx) {
    const touch_param* p = ctx->param;
    // The magnitude test on the thresholds matters because the loops divide them by 3 in integers:
    // a threshold of 2 would become 0 and let any positive line confirm a block. The frame must
    // also swing beyond the touch-up threshold in both directions.
    const tp_water_check& wc = p->water_check;
    if (!ctx->sc_valid || p->water_mode != 1 || std::abs(wc.water_sc_tx_thd) < 3 ||
        std::abs(wc.water_sc_rx_thd) < 3 || ctx->summary.diff_max <= p->touch_up_threshold_cur ||
        ctx->summary.diff_min >= -p->touch_up_threshold_cur)
        return 0;
    // sc_diff holds the R RX lines first and the TX lines after them, so TX line t is at R + t.
    const int R = ctx->rx_num;
    for (int i = 0; i < ctx->block_num && i < kBlocks; ++i) {
        const block_record& b = ctx->blocks[i];
        bool tx_line = false, rx_line = false;
        for (int t = b.left; t <= b.right && t < ctx->tx_num; ++t)
            if (t >= 0 && ctx->sc_diff[R + t] > wc.water_sc_tx_thd / 3) tx_line = true;
        for (int r = b.top; r <= b.bottom && r < R; ++r)
            if (r >= 0 && ctx->sc_diff[r] > wc.water_sc_rx_thd / 3) rx_line = true;
        // One block with a raised line on both axes is enough to withhold the request. A frame
        // without blocks reaches the end and returns 1.
        if (tx_line && rx_line) return 0;
    }
    return 1;
}

// Finger slot 0 moves fast: at least two history entries, the last two each a long step.
bool slot0_moving_fast(const alg_context* ctx) {
    const finger_slot& f = ctx->finger_slots[0];
    if (f.state != SLOT_MOVE || f.history.count < 2) return false;
    // The limit scales with the coordinate resolution: at a factor of 4 each of the two steps must
    // exceed 720.
    const float limit = 180.0f * static_cast<float>(ctx->super_resolution_factor);
    const track_point* a = finger_history_get(&f.history, 0);
    const track_point* b = finger_history_get(&f.history, 1);
    return a != nullptr && b != nullptr && a->move_dis > limit && b->move_dis > limit;
}

// Overlap nodes of current block B with previous block P: inside both boxes, P's in the previous
// block map and a block's now.
int32_t overlap_nodes(const alg_context* ctx, const block_record& P, const block_record& B) {
    // Intersection of the two boxes; when they do not meet, a lower limit passes its upper one and
    // the loops do not run.
    const int l = P.left > B.left ? P.left : B.left, r = P.right < B.right ? P.right : B.right;
    const int t = P.top > B.top ? P.top : B.top, b = P.bottom < B.bottom ? P.bottom : B.bottom;
    int32_t n = 0;
    for (int rx = t; rx <= b; ++rx)
        for (int tx = l; tx <= r; ++tx) {
            if (!inside(ctx, tx, rx)) continue;
            const int i = node(ctx, tx, rx);
            // The current node may belong to any block, not just B, so the count can include nodes
            // of a neighbour inside B's box.
            if (node_of(ctx->last_block_map[i], P.block_no) && ctx->block_map[i] != 0) ++n;
        }
    return n;
}

// A drop whose peak lies in the box of a known candidate is merged: that candidate's peak can only
// rise, its box and age stay. The caller must make sure there is room, as the append does not
// check kCandidates.
void add_candidate(const block_record& B) {
    water_rules_state& g = g_rules;
    for (int k = 0; k < g.cand_num; ++k) {
        block_record& K = g.cand[k].block;
        if (box_holds(K, B.peak_tx, B.peak_rx)) {
            if (B.peak_value > K.peak_value) K.peak_value = B.peak_value;
            return;
        }
    }
    g.cand[g.cand_num++] = candidate{B, 0, 0};
}

// Step 4: the blocks that continue a previous block; a block that split off a strong one and
// looks like a drop becomes a candidate.
void follow_splits(alg_context* ctx, const bool* marked) {
    water_rules_state& g = g_rules;
    const touch_param* p = ctx->param;
    const tp_water_check& wc = p->water_check;
    const int C = ctx->tx_num;
    const int n = ctx->block_num < kBlocks ? ctx->block_num : kBlocks;
    // A split needs at least two blocks now, and at least one remembered block with its map to
    // have split from.
    if (n < 2 || g.last_count <= 0 || ctx->last_block_map == nullptr) return;
    for (int pi = 0; pi < g.last_count && pi < kBlocks; ++pi) {
        const block_record& P = g.last_blocks[pi];
        if (P.block_no == 0) continue;
        int succ[kBlocks];
        int ns = 0;
        int s = -1;
        for (int i = 0; i < n; ++i) {
            const block_record& B = ctx->blocks[i];
            // The direct case: the block's peak sits on a node that belonged to P in the previous
            // frame.
            bool continues =
                    inside(ctx, B.peak_tx, B.peak_rx) &&
                    node_of(ctx->last_block_map[node(ctx, B.peak_tx, B.peak_rx)], P.block_no);
            if (!continues && p->scan_rate < 181 && boxes_overlap(P, B))
                continues = overlap_nodes(ctx, P, B) * 5 > B.pos_count;
            if (!continues) continue;
            succ[ns++] = i;
            // s stays on the strongest successor; it is taken as the parent and the others are
            // judged against it.
            if (s < 0 || B.peak_value > ctx->blocks[s].peak_value) s = i;
        }
        // A fast finger can leave the old block's area so that only the weaker piece still matches
        // P. That piece is paired with the one other block next to P, so that the split is still
        // noticed.
        if (ns == 1 && p->scan_rate < 181 && ctx->last_block_num == 1) {
            const block_record& S = ctx->blocks[s];
            // Without a weak remainder of a strong block and a fast slot 0, a lone successor is
            // plain continuation and not a split.
            if (!(S.peak_value < wc.water_peak_thd && P.peak_value > wc.finger_touch_thd &&
                  slot0_moving_fast(ctx)))
                continue;
            block_record wide = P;
            wide.left -= 1;
            wide.top -= 1;
            wide.right += 1;
            wide.bottom += 1;
            int other = -1, others = 0;
            for (int i = 0; i < n; ++i)
                if (i != s && boxes_overlap(wide, ctx->blocks[i])) {
                    other = i;
                    ++others;
                }
            // With several neighbours the partner would be ambiguous, and with none there is no
            // split.
            if (others != 1) continue;
            succ[ns++] = other;
            if (ctx->blocks[other].peak_value > S.peak_value) s = other;
            if (ctx->blocks[s].peak_value < wc.finger_touch_thd) continue;
        }
        if (ns < 2) continue;
        // Set before the tests on the parent below, so a split forces water mode even if no
        // candidate comes out of it.
        g.force_count = p->scan_rate < 181 ? 3 : 5;
        const block_record& S = ctx->blocks[s];
        // Drops are judged only against a parent that spans at least two rows and two columns and
        // has its peak off the edge.
        if (!(S.right > S.left && S.bottom > S.top && inner(ctx, S))) continue;
        for (int k = 0; k < ns; ++k) {
            const int bi = succ[k];
            const block_record& B = ctx->blocks[bi];
            if (bi == s || B.peak_value >= S.peak_value) continue;
            // A block that isolated() marked qualifies at once; the two cases below are tried for
            // the rest.
            bool drop = marked[bi];
            // A tiny weak piece in the last TX column, split from a large strong parent that does
            // not reach that column.
            if (!drop && ns == 2 && n < 4 && S.pos_count >= 11 &&
                S.peak_value > wc.finger_touch_thd && S.right < C - 1 && B.pos_count < 5 &&
                B.peak_value < wc.water_peak_thd)
                drop = B.right == C - 1;
            // In water mode a large previous block may shed weaker pieces: with a parent peak of
            // 900 and mean of 500, the piece needs a peak below 600 and a mean below 300.
            if (!drop && ns < 5 && P.pos_count >= 31 && p->water_mode == 1)
                drop = B.peak_value + 300 < S.peak_value && mean(B) + 200 < mean(S);
            // Skipping here when the list is full is what keeps add_candidate inside its array.
            if (!drop || g.cand_num >= kCandidates) continue;
            g.block_list[pi] = P.block_no;
            add_candidate(B);
        }
    }
}

// Step 6: every candidate looks for the blocks over it; those no stronger than the drop are marked
// for removal, and the candidate follows the strongest of them or ages out.
void follow_candidates(alg_context* ctx, const bool* marked, bool* remove) {
    water_rules_state& g = g_rules;
    const touch_param* p = ctx->param;
    const int32_t D = p->water_check.water_check_thd;
    const int C = ctx->tx_num;
    // V is the number of frames a candidate survives without an overlapping block, E the number of
    // weaker frames before it adopts a new block. Both are larger at high scan rates, where frames
    // are shorter.
    const int32_t V = p->scan_rate < 181 ? 5 : 10, E = p->scan_rate < 181 ? 3 : 5;
    const int n = ctx->block_num < kBlocks ? ctx->block_num : kBlocks;
    int kept = 0;
    for (int k = 0; k < g.cand_num; ++k) {
        candidate& c = g.cand[k];
        block_record& K = c.block;
        bool any = false;
        int strongest = -1;
        // Starts as an inverted box, so the first overlapping block sets all four limits of the
        // union.
        block_record u{};
        u.left = u.top = INT_MAX;
        u.right = u.bottom = INT_MIN;
        for (int i = 0; i < n; ++i) {
            const block_record& B = ctx->blocks[i];
            if (!boxes_overlap(K, B)) continue;
            any = true;
            if (B.left < u.left) u.left = B.left;
            if (B.top < u.top) u.top = B.top;
            if (B.right > u.right) u.right = B.right;
            if (B.bottom > u.bottom) u.bottom = B.bottom;
            const int32_t ka = box_area(K), ba = box_area(B);
            // A block far larger than the drop is neither followed nor removed, yet it already
            // counted for the overlap and the union box. A 2-node candidate thus ignores a block
            // with a 4 by 3 box, area 12.
            if ((ka < 4 && ba > 9) || (ka < 9 && (B.pos_count >= 16 || ba > 20))) continue;
            // Chosen before the removal tests, so the candidate can follow a block that stays in
            // the table.
            if (strongest < 0 || B.peak_value > ctx->blocks[strongest].peak_value) strongest = i;
            if (!box_holds(K, B.peak_tx, B.peak_rx) && !marked[i]) continue;
            // How much stronger than the drop a block may be and still go. With D at 60, a drop of
            // mean 200 and peak 300 removes a block of mean below 260 and peak below 360. Small
            // blocks in the last column get twice the margin.
            int32_t t = D;
            if (K.right == C - 1 && B.right == C - 1 && K.pos_count < 5 && B.pos_count < 5)
                t = 2 * D;
            // Comes last on purpose: on a smoothed map in this state the narrow margin also
            // replaces the doubled one.
            if (ctx->diff_smoothed && p->water_lgm_state) t = D / 3;
            if (!(mean(B) < t + mean(K) && B.peak_value < t + K.peak_value)) continue;
            // A lone large block with a high mean is kept if the self lines do not speak against
            // it. water_block_sc_check also returns 0 when it cannot judge, so the block stays
            // then too.
            if (ctx->block_num == 1 && B.pos_count >= 31 && mean(B) >= 201 &&
                water_block_sc_check(ctx, &B) == 0)
                continue;
            remove[i] = true;
        }
        bool dropped = false;
        if (any) {
            // The stored peak is lowered only after E such frames in a row, so one weak frame does
            // not shrink the removal limits. Any frame without a clear drop restarts the count.
            if (strongest >= 0 && K.peak_value - ctx->blocks[strongest].peak_value > D / 3) {
                if (c.replace < E) ++c.replace;
                if (c.replace >= E) {
                    K = ctx->blocks[strongest];
                    c.replace = 0;
                }
            } else {
                c.replace = 0;
            }
            // The box is clipped to the union of the blocks over it, so it can shrink but not grow
            // here. At least one block overlaps it, so the result is not empty.
            if (u.left > K.left) K.left = u.left;
            if (u.top > K.top) K.top = u.top;
            if (u.right < K.right) K.right = u.right;
            if (u.bottom < K.bottom) K.bottom = u.bottom;
            c.age = 0;
            // A candidate reduced to one node with a negative value has no signal left to follow.
            if (K.left == K.right && K.top == K.bottom &&
                map_at(ctx, ctx->smooth_map, K.left, K.top) < 0)
                dropped = true;
        } else {
            if (++c.age >= V) dropped = true;
        }
        // Survivors close up in place and keep their order; kept cannot pass k, so no unread entry
        // is overwritten.
        if (!dropped) g.cand[kept++] = c;
    }
    g.cand_num = kept;
}

// Step 10: the box of a large block (and of the blocks after it) is cut to 7 lines around its
// centre.
void narrow_boxes(alg_context* ctx) {
    water_rules_state& g = g_rules;
    touch_param* p = ctx->param;
    const int n = ctx->block_num < kBlocks ? ctx->block_num : kBlocks;
    const int R = ctx->rx_num;
    bool narrowed = false;
    for (int i = 0; i < n; ++i) {
        block_record& b = ctx->blocks[i];
        const int w = b.right - b.left, h = b.bottom - b.top;
        // Seven or more lines on one side, and either an elongated box or a sparsely filled one.
        // With 26 nodes in a box of 8 by 9, 5 * 26 / 2 = 65 is below 72, so the box counts as
        // large.
        const bool big = (w >= 6 || h >= 6) &&
                         (std::abs(w - h) >= 4 ||
                          (b.pos_count >= 26 && 5 * b.pos_count / 2 < (w + 1) * (h + 1)));
        if (big) g.box_count = 10;
        // While the budget lasts, ordinary blocks are cut too, also in later frames; once one
        // block was cut, the rest of this frame follows.
        if (g.box_count <= 0 && !narrowed) continue;
        if (g.box_count > 0) --g.box_count;
        p->water_move_level = 2;
        narrowed = true;
        int ct = b.peak_tx, cr = b.peak_rx;
        // A self line sums up everything along it, so the lines can locate a block only when it is
        // the only one. Both axes need a positive line inside the box; otherwise the peak node
        // stays the centre.
        if (n == 1 && ctx->sc_valid) {
            int bt = -1, br = -1;
            for (int t = b.left; t <= b.right && t < ctx->tx_num; ++t)
                if (t >= 0 && ctx->sc_diff[R + t] > 0 &&
                    (bt < 0 || ctx->sc_diff[R + t] > ctx->sc_diff[R + bt]))
                    bt = t;
            for (int r = b.top; r <= b.bottom && r < R; ++r)
                if (r >= 0 && ctx->sc_diff[r] > 0 && (br < 0 || ctx->sc_diff[r] > ctx->sc_diff[br]))
                    br = r;
            if (bt >= 0 && br >= 0) {
                ct = bt;
                cr = br;
            }
        }
        // With centre column 10, a box from 4 to 15 becomes 7 to 13; limits already closer to the
        // centre are left alone.
        if (b.left < ct - 3) b.left = ct - 3;
        if (b.right > ct + 3) b.right = ct + 3;
        if (b.top < cr - 3) b.top = cr - 3;
        if (b.bottom > cr + 3) b.bottom = cr + 3;
    }
}

// Step 9: in water mode, blocks that look like water, are weak or stand apart from the fingers
// go.
void water_mode_drop(alg_context* ctx, int32_t removed_peak) {
    const touch_param* p = ctx->param;
    const tp_water_check& wc = p->water_check;
    const int n = ctx->block_num < kBlocks ? ctx->block_num : kBlocks;
    int32_t l = removed_peak != INT32_MIN ? removed_peak : wc.water_dynamic_low_thd;
    bool water[kBlocks] = {};
    // The shape check runs over all blocks first, because each water-like one may raise l, the
    // level the remaining blocks are measured against.
    for (int i = 0; i < n; ++i) water[i] = water_block_shape_check(&ctx->blocks[i], &l, ctx) != 0;
    // The level moves a quarter of the way to the frame's maximum: 200 with a maximum of 600
    // becomes (600 + 600) / 4 = 300.
    if (l < ctx->summary.diff_max) l = (ctx->summary.diff_max + 3 * l) / 4;
    for (int i = 0; i < n; ++i) {
        if (water[i]) continue;
        const block_record& b = ctx->blocks[i];
        const int32_t v = b.peak_value;
        bool by_lines = true;
        // Below the level, blocks of fewer than 4 nodes go at once. Larger ones under the low
        // threshold go if they are more than 50 below it or another block lies within one node of
        // them.
        if (v < l) {
            if (b.pos_count < 4) {
                water[i] = true;
                by_lines = false;
            } else if (v < wc.water_dynamic_low_thd) {
                block_record wide = b;
                wide.left -= 1;
                wide.top -= 1;
                wide.right += 1;
                wide.bottom += 1;
                bool near = false;
                for (int j = 0; j < n; ++j)
                    if (j != i && boxes_overlap(wide, ctx->blocks[j])) near = true;
                if (v < wc.water_dynamic_low_thd - 50 || near) {
                    water[i] = true;
                    by_lines = false;
                }
            }
        }
        // Whatever the weakness tests did not settle is left to the self lines, including blocks
        // above the level; without valid self data those blocks stay.
        if (by_lines) water[i] = ctx->sc_valid && water_block_sc_check(ctx, &b) != 0;
    }
    remove_blocks(ctx, water);
}

// Ends the finger in this slot. The old state must be read before it is overwritten: only a finger
// past SLOT_DOWN is flagged as changed. The 64-bit constant keeps the mask shift valid for slots
// above 31.
void release_finger(alg_context* ctx, int slot) {
    finger_slot& f = ctx->finger_slots[slot];
    f.up_time = alg_get_frame_time_us();
    if (f.state != SLOT_DOWN) f.changed = 1;
    f.state = SLOT_UP;
    ctx->finger_mask &= ~(uint64_t{1} << slot);
}

}  // namespace

int water_block_shape_check(const block_record* block, int32_t* level, alg_context* ctx) {
    const block_record& b = *block;
    const tp_water_check& wc = ctx->param->water_check;
    const int32_t w = wc.water_check_thd;
    bool water = false;
    if (!inner(ctx, b)) {
        // At the map's edge only a short line weaker than a finger touch counts as water.
        water = b.peak_value < wc.finger_touch_thd && short_line(b);
    } else {
        const int32_t n = strong_nodes(ctx, b);
        const ring r = ring_of(ctx, b);
        bool decided = false;
        if (n <= 4) {
            // Each flag is false when a whole opposite pair is negative. If that holds for both a
            // diagonal and a straight pair, the peak has at most a ridge left and is water without
            // further tests.
            const bool diagonal = (r.UL >= 0 || r.DR >= 0) && (r.UR >= 0 || r.DL >= 0);
            const bool cross = (r.U >= 0 || r.D >= 0) && (r.L >= 0 || r.R >= 0);
            if (!diagonal && !cross) water = decided = true;
        }
        if (!decided) {
            if ((one_column(b) && r.L < w && r.R < w) || (one_row(b) && r.U < w && r.D < w)) {
                water = true;
            } else if (b.peak_value < wc.finger_touch_thd) {
                const int s =
                        b.bottom - b.top > b.right - b.left ? b.bottom - b.top : b.right - b.left;
                // Limits the node count by the longer side, to let only thin shapes through: s = 2
                // allows 3 nodes, s = 4 allows 4 + 2 + 1 = 7. A fuller block is not taken for
                // water here.
                if (!(s + (s >= 3 ? s - 2 : 0) + 1 < b.pos_count)) {
                    const int32_t q = ctx->smooth_map[node(ctx, b.peak_tx, b.peak_rx)] / 4;
                    // Water when in some straight pair one side is below w and the opposite one
                    // below a quarter of the peak node's value, the lopsided peak that isolated()
                    // accepts too.
                    water = !((r.U >= w || r.D >= q) && (r.L >= w || r.R >= q) &&
                              (r.L >= q || r.R >= w) && (r.U >= q || r.D >= w));
                }
            }
        }
    }
    // Callers pass the same level for several blocks, so it is only raised; a null level skips
    // this.
    if (water && level != nullptr && b.peak_value > *level) *level = b.peak_value;
    return water ? 1 : 0;
}

int water_block_sc_check(alg_context* ctx, const block_record* block) {
    const touch_param* p = ctx->param;
    const tp_water_check& wc = p->water_check;
    const block_record& b = *block;
    // Returns 0 when the check is off or cannot be made, so 0 does not prove that the lines
    // confirmed the block.
    if (!ctx->sc_valid || p->water_sc_check_mode == 0 || wc.water_sc_tx_thd == 0 ||
        wc.water_sc_rx_thd == 0 || p->glove_state != 0)
        return 0;
    int32_t tx = wc.water_sc_tx_thd, rx = wc.water_sc_rx_thd;
    if (p->water_film_state) {
        tx /= 2;
        rx /= 2;
    }
    const int C = ctx->tx_num, R = ctx->rx_num;
    // Small weak blocks at the edge need stronger lines. This follows the halving for a film: a
    // threshold of 100 becomes 50 and then 70.
    if (b.pos_count <= 5 && b.peak_value < wc.finger_touch_thd &&
        (b.peak_tx == 0 || b.peak_tx == C - 1 || b.peak_rx == 0 || b.peak_rx == R - 1)) {
        tx += 20;
        rx += 20;
    }
    if (p->water_sc_check_mode == 2 && p->game_mode == 0) {
        // Scales the thresholds with the frame's strongest inner lines: ratio 32 and a maximum of
        // 400 give 200. The result can raise a threshold but not lower it.
        const int32_t ratio = wc.water_sc_dynamic_thd_ratio;
        const int32_t rx_dyn = ratio * water_sc_rx_max() / 64;
        const int32_t tx_dyn = ratio * water_sc_tx_max() / 64;
        if (rx_dyn > rx) rx = rx_dyn;
        if (tx_dyn > tx) tx = tx_dyn;
    }
    bool tx_line = false, rx_line = false;
    for (int t = b.left; t <= b.right && t < C; ++t)
        if (t >= 0 && ctx->sc_diff[R + t] > tx) tx_line = true;
    for (int r = b.top; r <= b.bottom && r < R; ++r)
        if (r >= 0 && ctx->sc_diff[r] > rx) rx_line = true;
    // A raised line on just one axis is not enough, since another touch on the same line could
    // cause it.
    return tx_line && rx_line ? 0 : 1;
}

bool block_table_remove(alg_context* ctx, int32_t block_no) {
    const int i = index_of_block(ctx, block_no);
    if (i < 0) return false;
    bool remove[kBlocks] = {};
    remove[i] = true;
    remove_blocks(ctx, remove);
    return true;
}

int water_block_listed(const track_point* point) {
    // Number 0 is refused first because the empty entries of block_list are 0 and would match it.
    if (point == nullptr || point->block_no == 0) return 0;
    for (int32_t no : g_rules.block_list)
        if (no == point->block_no) return 1;
    return 0;
}

// Zero counts make the candidate and previous-block tables empty, so their old records are not
// used before being refilled.
void water_rules_statics_reset(void) {
    std::memset(static_cast<void*>(&g_rules), 0, sizeof g_rules);
}

void water_block_rules(alg_context* ctx) {
    touch_param* p = ctx->param;
    water_rules_state& g = g_rules;
    // A zero threshold switches the rules off and leaves the outputs and the module state
    // untouched.
    if (p->water_check.water_check_thd == 0) return;
    if (ctx->block_num > kBlocks) ctx->block_num = kBlocks;
    const int at_entry = ctx->block_num;

    // Runs before any removal, so the request is judged on all blocks of the frame.
    p->water_refresh_request = refresh_request(ctx);
    std::memset(g.block_list, 0, sizeof g.block_list);
    bool remove[kBlocks] = {};
    int32_t removed_peak = INT32_MIN;
    if (p->game_mode != 0 || p->glove_state != 0 || p->charging != 0) {
        // In game, glove or charging operation no drops are followed, and old candidates must not
        // act on blocks when normal operation returns.
        g.cand_num = 0;
    } else {
        const int n = ctx->block_num;
        bool marked[kBlocks] = {};
        // After a frame without peaks nothing is marked isolated, so a first touch is not treated
        // as a drop for its shape.
        if (ctx->last_peak_num != 0)
            for (int i = 0; i < n; ++i) marked[i] = isolated(ctx, ctx->blocks[i]);
        // Runs before follow_candidates so that a drop found in this frame can be removed in this
        // frame.
        follow_splits(ctx, marked);
        if (g.force_count > 0) {
            if (p->water_mode == 0) {
                p->water_mode = 1;
                p->water_rule_flag = 1;
                // Mode 0 makes water_block_sc_check return 0, so outside pocket mode the forced
                // water mode drops no block on the self lines.
                p->water_sc_check_mode = p->pocket_mode_enable != 0 ? 2 : 0;
            }
            --g.force_count;
        }
        if (g.cand_num == 0)
            for (candidate& c : g.cand) c.age = c.replace = 0;
        follow_candidates(ctx, marked, remove);
        // Must precede remove_blocks: the next frame needs the removed drops as predecessors as
        // well.
        std::memcpy(g.last_blocks, ctx->blocks, sizeof g.last_blocks);
        g.last_count = n;
        removed_peak = remove_blocks(ctx, remove);
    }
    // Tested after the split handling, so a water mode forced above already takes effect on this
    // frame.
    if (p->water_mode == 1) {
        water_mode_drop(ctx, removed_peak);
        narrow_boxes(ctx);
    }
    p->water_drop_blocks = at_entry - ctx->block_num;
}

void water_finger_check(alg_context* ctx) {
    touch_param* p = ctx->param;
    water_rules_state& g = g_rules;
    const tp_water_check& wc = p->water_check;
    const int32_t D = wc.water_check_thd;
    if (D == 0) return;
    // After a frame without peaks the old peaks and release counts say nothing about the fingers
    // that land now.
    if (ctx->last_peak_num == 0) {
        std::memset(g.releases, 0, sizeof g.releases);
        std::memset(g.max_peak, 0, sizeof g.max_peak);
    }
    const int32_t far = 240 * ctx->super_resolution_factor;
    const int C = ctx->tx_num, R = ctx->rx_num;
    // Worked out when the first new finger needs it and then shared by all slots of this frame.
    int limit = -1;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        const track_point* e = finger_history_get(&f.history, 0);
        if (f.state == SLOT_UP || e == nullptr) {
            g.max_peak[s] = 0;
            g.releases[s] = 0;
            continue;
        }
        // Weak finger in water (a new finger has not moved yet).
        if (e->peak_value > g.max_peak[s]) g.max_peak[s] = e->peak_value;
        // max_dist may still hold the distance of the slot's previous finger, as it is reset only
        // further down; a new finger therefore counts as unmoved.
        const int32_t moved = f.state == SLOT_DOWN ? 0 : g.max_dist[s];
        // A finger that was clearly strong once, or has travelled far, is kept in water even when
        // its present peak is weak.
        if (p->water_mode == 1 && e->peak_value < wc.water_dynamic_high_thd &&
            g.max_peak[s] < wc.water_dynamic_high_thd + D && moved < far) {
            release_finger(ctx, s);
            g.releases[s] = 0;
            continue;
        }
        // Distance from the touch-down point.
        if (f.state == SLOT_DOWN) {
            g.down_x[s] = e->x;
            g.down_y[s] = e->y;
            g.max_dist[s] = 0;
        } else {
            const double dx = e->x - g.down_x[s], dy = e->y - g.down_y[s];
            const int32_t d = static_cast<int32_t>(std::sqrt(dx * dx + dy * dy));
            // Keeps the greatest distance reached, so a finger that returns to its start still
            // counts as moved.
            if (d > g.max_dist[s]) g.max_dist[s] = d;
        }
        // Pocket rule.
        if (p->pocket_mode_enable != 0 && p->water_mode == 0) {
            const int bi = index_of_block(ctx, e->block_no);
            bool cand = false;
            if (bi >= 0) {
                const block_record& b = ctx->blocks[bi];
                // The shape check needs a level to raise, but its result is not used here.
                int32_t level = 0;
                cand = water_block_shape_check(&b, &level, ctx) != 0 ||
                       (b.peak_value < wc.water_pocket_thd && b.pos_count < 5);
            }
            // Good evidence of a finger suspends the rule for five frames, this one included,
            // because the count is already lowered below.
            if (!cand && f.state == SLOT_MOVE) g.hold[s] = 5;
            if (ctx->finger_num <= 2 && g.max_dist[s] > far) g.hold[s] = 5;
            if (g.hold[s] > 0) {
                --g.hold[s];
            } else if (cand) {
                release_finger(ctx, s);
                g.releases[s] = 0;
                continue;
            }
        }
        // New finger.
        if (f.state != SLOT_DOWN) {
            // Past this point only fingers in SLOT_DOWN are judged; a finger that got further
            // starts with a clean count.
            g.releases[s] = 0;
            continue;
        }
        int32_t t = wc.finger_touch_thd;
        // In water mode outside pocket mode, a touch at the map's edge spanning several rows and
        // columns is measured against the other threshold, as part of it may lie off the map.
        if (p->water_mode == 1 && p->pocket_mode_enable == 0 && e->right > e->left &&
            e->bottom > e->top &&
            (e->left == 0 || e->top == 0 || e->right == C - 1 || e->bottom == R - 1))
            t = wc.water_dynamic_high_thd;
        if (limit < 0) {
            if (p->scan_rate > 180)
                limit = 3;
            else if (p->pocket_mode_enable == 0 || p->water_mode != 0)
                limit = 2;
            else
                limit = ctx->block_num == 1 ? 1 : 2;
        }
        if (e->peak_value < t && (p->water_mode == 1 || p->pocket_mode_enable != 0)) {
            // With a limit of 2 a weak new finger is released in two frames running and passes in
            // the third. The count lasts only while the slot is occupied again at each call, as an
            // empty slot clears it above.
            if (g.releases[s] < limit) {
                release_finger(ctx, s);
                ++g.releases[s];
            }
        } else {
            g.releases[s] = 0;
        }
    }
}
