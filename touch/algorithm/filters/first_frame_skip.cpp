// The first-frame skip of the point filter chain: a new finger may be held back for a few frames
// before its down is reported; a finger that lifts while held back is either dropped or, by the
// remedy decision, reported after all at its down position. Also the forced detection that keeps
// the detection stages running while fingers are present or held.
#include "alg_detail.h"
#include "alg_tracking.h"
#include "thp_param.h"

using namespace alg_detail;

namespace {

// With d = 20 and x_res = 1000, x counts as near below 20 and above 980.
bool near_edge(const alg_context* ctx, int32_t x, int32_t y, int32_t d) {
    return x < d || y < d || x > ctx->x_res - d || y > ctx->y_res - d;
}

// In film state 2 the signal limits that use this offset are lowered by 100.
int32_t film_offset(const touch_param* p) {
    return p->film_state == 2 ? 100 : 0;
}

bool edge_test(const alg_context* ctx, const track_point& P) {
    const touch_param* p = ctx->param;
    const auto& k = p->point_filter.skip_first_frame;
    const bool near = near_edge(ctx, P.x, P.y, k.edge_pixel);
    // With the gesture option on, position alone decides and the signal tests are bypassed.
    if (k.edge_gesture_optimize_en == 1 && near) return true;
    const int32_t width = P.right - P.left;
    if (!(P.peak_value > k.edge_value - film_offset(p) && width < k.edge_channel && near))
        return false;
    // In these two orientations a contact of one column also needs more than two nodes.
    if (p->panel_orientation == 1 || p->panel_orientation == 3)
        return P.right > P.left || P.pos_count > 2;
    return true;
}

// Decides whether a game-mode contact at the edge is held back: a spot of at most three nodes in
// one row or column qualifies directly, and one of up to five nodes must fade sharply inward from
// the border.
bool game_edge_test(const alg_context* ctx, const track_point& P) {
    const touch_param* p = ctx->param;
    const auto& k = p->point_filter.skip_first_frame;
    const int32_t width = P.right - P.left, height = P.bottom - P.top;
    if (width >= k.edge_channel) return false;
    if (!near_edge(ctx, P.x, P.y, k.edge_pixel)) return false;
    if (p->panel_orientation == 0 || p->panel_orientation == 2) return false;
    if (P.pos_count <= 3 && (width == 0 || height == 0)) return true;
    if (P.pos_count > 5) return false;
    const int32_t last_tx = ctx->tx_num - 1, last_rx = ctx->rx_num - 1;
    const int32_t c = P.peak_tx, r = P.peak_rx;
    if (c != 0 && c != last_tx && r != 0 && r != last_rx) return false;
    int32_t col = c, row = r;
    // Picks the node one step inward when the box is two lines deep; otherwise the peak node
    // itself is compared. The row borders take priority over the side columns in a corner.
    if (r == last_rx) {
        row = height == 1 ? r - 1 : r;
    } else if (r == 0) {
        row = height == 1 ? 1 : 0;
    } else if (width == 1) {
        col = c == last_tx ? c - 1 : 1;
    }
    if (!inside(ctx, col, row)) return false;
    // For a peak of 400 the chosen node must be below 100.
    return ctx->smooth_map[node(ctx, col, row)] < P.peak_value / 4;
}

// A node of the box that rose sharply since the last frame (a fresh tap rather than a slide in).
bool sharp_rise_in_box(const alg_context* ctx, const track_point& P) {
    const int32_t thd = ctx->param->mc_peak_thd_cur;
    for (int c = P.left; c <= P.right; ++c)
        for (int r = P.top; r <= P.bottom; ++r) {
            if (!inside(ctx, c, r)) continue;
            const int32_t h = ctx->diff_map[node(ctx, c, r)];
            // With h = 300 the same node must have been below 100 in the last frame.
            if (h > thd && ctx->last_smooth_map[node(ctx, c, r)] < h / 3) return true;
        }
    return false;
}

}  // namespace

// Returns the frame on which the down is reported, counted from 1, or 0 for no delay. A setting of
// 2 gives 3, thus two held frames; with a glove it gives 5, thus four.
int32_t skip_first_frame_count(alg_context* ctx, int slot) {
    const touch_param* p = ctx->param;
    const auto& k = p->point_filter.skip_first_frame;
    const track_point* P = finger_history_get(&ctx->finger_slots[slot].history, 0);
    if (P == nullptr) return 0;
    int32_t n = p->threshold1.skip_first_frame_num * (p->glove_state != 0 ? 2 : 1) + 1;
    if (p->game_mode) {
        // With up to four fingers in the last frame only edge contacts wait; with more, each new
        // finger does.
        if (ctx->last_finger_num <= 4) return game_edge_test(ctx, *P) ? n : 0;
        return n;
    }
    const int32_t width = P->right - P->left, height = P->bottom - P->top;
    if (ctx->finger_num == 1) {
        const bool e = edge_test(ctx, *P);
        if (ctx->last_finger_num <= 1 && (width > 0 || height > 0) &&
            width + 1 <= k.center_channel) {
            // A lone contact of limited width without a sharp rise is reported at once; one with a
            // sharp rise waits unless the edge test clears it.
            if (!sharp_rise_in_box(ctx, *P)) return 0;
            if (e) n = 0;
        } else if (e) {
            n = 0;
        }
    }
    // The shortcut below for a strong contact of medium size applies only with three fingers or
    // fewer.
    if (ctx->finger_num > 3 || n <= 0) return n;
    if (width > k.center_delta_channel && width < k.center_channel &&
        height > k.center_delta_channel && P->peak_value > k.center_value - film_offset(p) &&
        P->pos_count > k.center_area)
        return 0;
    return n;
}

// Returns 1 to drop and 0 to report after all. Dropping is the default, and only a lift during the
// hold that passes the checks below can change it.
int remedy_decide(alg_context* ctx, int slot) {
    const touch_param* p = ctx->param;
    finger_slot& f = ctx->finger_slots[slot];
    int r = 1;
    const int32_t e = p->point_filter.skip_first_frame.edge_pixel;
    // Either the finger count fell from at most two, or more than two fingers all left together.
    const bool fell = (ctx->last_finger_num <= 2 && ctx->finger_num < ctx->last_finger_num) ||
                      (ctx->finger_num == 0 && ctx->last_finger_num > 2);
    const bool inside_panel = f.alt_pos[0] >= e && f.alt_pos[1] >= e &&
                              f.alt_pos[0] <= ctx->x_res - e && f.alt_pos[1] <= ctx->y_res - e;
    const track_point* P = finger_history_get(&f.history, 0);
    if (f.state == SLOT_UP && f.skip_count > 0 && fell && inside_panel && p->water_mode != 1 &&
        P != nullptr) {
        const auto& k = p->point_filter.remedy;
        const int32_t a = P->pos_count, v = P->peak_value, c = P->peak_tx, T = ctx->tx_num;
        const int32_t t = film_offset(p);
        const int32_t width = P->right - P->left, height = P->bottom - P->top;
        // The contact must be strong or large enough, and a very large one must span more than one
        // row.
        const bool G = (v >= k.remedy_value_min - t || a > k.remedy_area_min) &&
                       (a < k.remedy_area_max || P->top != P->bottom);
        bool H = (width < k.remedy_delta_tx_middle || v >= k.remedy_value_middle - t) &&
                 (width < k.remedy_delta_tx_max ? G : (G && 1 < c && c < T - 2));
        const int blocks = ctx->block_num < ALG_MAX_BLOCKS ? ctx->block_num : ALG_MAX_BLOCKS;
        for (int b = 0; b < blocks; ++b) {
            const block_record& B = ctx->blocks[b];
            // A block that is much stronger and whose columns include the peak rules the remedy
            // out, whatever its rows. For a block peak of 500 this applies below 300.
            if (v < 3 * B.peak_value / 5 && c >= B.left) H = H && c > B.right;
        }
        bool I = H;
        if (width > k.remedy_delta_tx_max)
            I = I && (ctx->domain_num != 0 || ctx->last_domain_num < 2) && a < 31 && height > 1;
        if (height >= k.remedy_delta_rx_min && width >= k.remedy_delta_tx_min &&
            v < k.remedy_value_max) {
            // For a large weak box, the nodes above a share of their own column's maximum must
            // number exactly pos_count, which demands an evenly filled contact.
            int32_t count = 0;
            for (int col = P->left; col <= P->right; ++col) {
                int32_t top = 0;
                for (int row = P->top; row <= P->bottom; ++row)
                    if (inside(ctx, col, row) && ctx->smooth_map[node(ctx, col, row)] > top)
                        top = ctx->smooth_map[node(ctx, col, row)];
                const int32_t coef = top < k.remedy_reference_value ? k.remedy_reference_coef_min
                                                                    : k.remedy_reference_coef_max;
                for (int row = P->top; row <= P->bottom; ++row)
                    if (inside(ctx, col, row) &&
                        ctx->smooth_map[node(ctx, col, row)] > top * coef / 10)
                        ++count;
            }
            if (count == a && I) r = 0;
        } else if (I) {
            r = 0;
        }
    }
    // These vetoes come last so that they override an accepted remedy; noise_mark is set earlier
    // in the chain by charger_noise_filter().
    if (f.noise_mark || (ctx->last_finger_num >= 4 &&
                         (ctx->base_trace1.trace_side != 0 || ctx->last_finger_num >= 6)))
        r = 1;
    f.remedy_drop = r;
    return r;
}

// Runs the hold-back countdown. With a count of 3 the finger is held for two frames and reported
// in the third; a lift before that goes by remedy_decide().
void first_frame_skip(alg_context* ctx) {
    ctx->forced_detection = 0;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        if (!f.changed) continue;
        const int d = remedy_decide(ctx, s);
        if (f.state != SLOT_UP) {
            int32_t n = f.skip_count;
            // Only a new finger without a running count gets one, so a held finger is not
            // restarted.
            if (f.state == SLOT_DOWN && n == 0) n = f.skip_count = skip_first_frame_count(ctx, s);
            if (n <= 0) {
                f.skip_hold = 0;
            } else {
                f.skip_count = n - 1;
                f.use_alt_pos = 0;
                if (n == 1) {
                    f.changed = 1;
                    f.skip_hold = 0;
                    // The finger may already be moving in tracking, but its first report still has
                    // to be a down.
                    f.state = SLOT_DOWN;
                } else {
                    // Clearing changed keeps later stages and the output from seeing the held
                    // finger.
                    f.changed = 0;
                    f.skip_hold = 1;
                }
            }
        } else if (f.skip_count > 0) {
            // The down was not reported, so the lift is swallowed as well.
            if (d == 1) {
                f.skip_count = 0;
                f.reserved_word = 0;
                f.changed = 0;
                f.skip_hold = 1;
                ctx->finger_mask &= ~(uint64_t{1} << s);
            } else {
                f.skip_count = 0;
                f.changed = 1;
                // Makes output_copy() use alt_pos for this late down instead of the filtered
                // position.
                f.use_alt_pos = 1;
                f.skip_hold = 0;
                f.state = SLOT_DOWN;
                if (track_point* P = finger_history_get(&f.history, 0)) P->remedy = 1;
                ctx->finger_mask |= uint64_t{1} << s;
            }
        }
        if (f.skip_count > 0) ctx->forced_detection = 1;
        // Only reported frames count, so the speed estimate starts at the reported down and not at
        // the first touch.
        if (f.state == SLOT_MOVE && f.changed)
            f.report_frames += 1;
        else if (f.state == SLOT_DOWN && f.changed)
            f.report_frames = 1;
    }
}

// Only raises the flag, so it must follow first_frame_skip(), which resets it, and precede
// output_copy(), which clears changed.
void forced_detection_update(alg_context* ctx) {
    for (const finger_slot& f : ctx->finger_slots)
        if (f.changed && f.state != SLOT_UP) ctx->forced_detection = 1;
}
