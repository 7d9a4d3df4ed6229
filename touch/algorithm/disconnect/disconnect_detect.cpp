// Finger disconnection detection, run after the algorithm on every frame when enabled: ownership
// of the frame's blocks, ghost tracks of the unowned ones, the phase records that chain a lifted
// finger, its ghost and the finger created where the ghost ended, and the statistics.
// One thread: the frame thread writes everything here; the command thread reads the counters
// without a lock (a torn read only shows a count one frame old).
#include "alg_detail.h"
#include "alg_disconnect.h"
#include "alg_geometry.h"
#include "alg_tracking.h"
#include "frame_data.h"
#include "thp_log.h"
#include "thp_param.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSlots = ALG_FINGER_SLOTS;
constexpr int kGhosts = DISCONNECT_GHOSTS;
constexpr int kListed = 12;  // unowned blocks and block pairs taken into a matching
// Weight of the padding columns that match_positions adds when there are more previous positions
// than current ones. A row assigned to such a column comes out as unmatched.
constexpr int32_t kMissing = -40000;

disconnect_detector g_det;
char g_stats_text[256];

// Kind 0 marks an empty record. phase_match looks for kinds 1 and 2, so a reset record can't
// become part of a chain.
const phase_record kPhaseReset{0, -1, -1, 0, -1, 0, -1, -1, 0, 0};

// Builds a free track. Value initialisation leaves active at 0, which makes ghost_lookup skip it
// and start_ghost take it; -1 marks positions and the column as unset.
ghost_track reset_ghost() {
    ghost_track g{};
    g.col = -1;
    g.pos2_x = g.pos2_y = g.pos1_x = g.pos1_y = g.pos_x = g.pos_y = -1;
    g.filt1_x = g.filt1_y = g.filt_x = g.filt_y = -1;
    g.state = GHOST_ENDED;
    return g;
}

// Distance with zero read as 1, for the step ratios.
int32_t at_least_one(int32_t d) {
    return d < 1 ? 1 : d;
}

// Ratio of the larger step to the smaller one, in whole numbers and the same in either direction.
// Steps of 10 and 369 give 36, which the callers still accept as one movement; 10 and 370 give 37,
// which they reject. A step of 0 counts as 1, so there is no division by zero.
int32_t step_ratio(int32_t d, int32_t d2) {
    const int32_t a = at_least_one(d), b = at_least_one(d2);
    return a > b ? a / b : b / a;
}

// The edge zones of types 0 to 2 that the report's edge handling keeps (inclusive bounds).
uint8_t in_edge_zone(const touch_param* p, int32_t x, int32_t y) {
    // At most 12 rows are read, and a count of 0 or less means no zone. A row holds the type, then
    // the low x, low y, high x and high y.
    const int n = p->edge_zone_count < 12 ? p->edge_zone_count : 12;
    for (int i = 0; i < n; ++i) {
        const int32_t* z = p->edge_zones[i];
        if (z[0] < 0 || z[0] > 2) continue;
        if (x >= z[1] && x <= z[3] && y >= z[2] && y <= z[4]) return 1;
    }
    return 0;
}

const track_point* newest(const finger_slot& f) {
    return finger_history_get(&f.history, 0);
}

bool same_box(const track_point& t, const block_record& b) {
    return t.left == b.left && t.top == b.top && t.right == b.right && t.bottom == b.bottom;
}

// Clamps a block count to the table, so that a loop over the result stays inside the block arrays.
int table_size(int n) {
    return n < 0 ? 0 : (n > ALG_MAX_BLOCKS ? ALG_MAX_BLOCKS : n);
}

// Maximum-weight matching of `rows` previous positions to `cols` current ones (weights are
// negative distances). match[r] receives the current index of row r or -1.
void match_positions(const int32_t (*prev)[2], int rows, const int32_t (*cur)[2], int cols,
                     int32_t* match) {
    // Set before the early returns, so that an empty side or a failed assignment leaves every row
    // unmatched. Rows and cols must not exceed kListed, since the weight matrix is sized for that.
    for (int r = 0; r < rows; ++r) match[r] = -1;
    if (rows == 0 || cols == 0) return;
    // The matrix is widened to at least as many columns as rows, which gives each row a column of
    // its own. With 3 rows and 2 columns n is 3, and the row that receives column 2 is reported as
    // -1.
    const int n = rows > cols ? rows : cols;
    int32_t weights[kListed * kListed] = {};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < n; ++c)
            weights[r * n + c] =
                    c < cols ? -point_distance(prev[r][0], prev[r][1], cur[c][0], cur[c][1])
                             : kMissing;
    int32_t assigned[kListed];
    if (!kuhn_munkres_assign(weights, rows, n, assigned)) return;
    for (int r = 0; r < rows; ++r) match[r] = assigned[r] < cols ? assigned[r] : -1;
}

// Stage 0: large contact check and ownership of every block.
bool large_contact(const alg_context* ctx) {
    const int32_t up = ctx->param->touch_up_threshold_cur;
    int all = 0;
    for (int i = 0; i < table_size(ctx->block_num); ++i) {
        const block_record& b = ctx->blocks[i];
        int n = 0;
        for (int rx = b.top; rx <= b.bottom; ++rx)
            for (int tx = b.left; tx <= b.right; ++tx)
                if (alg_detail::inside(ctx, tx, rx) &&
                    ctx->diff_map[alg_detail::node(ctx, tx, rx)] >= up)
                    ++n;
        // One block with 36 nodes at or above the touch-up threshold is enough. Otherwise the sum
        // over the blocks has to reach 79, or the frame has to hold 13 valid blocks.
        if (n > 35) return true;
        all += n;
    }
    return all > 78 || ctx->valid_block_num >= 13;
}

void mark_ownership(alg_context* ctx, const point_report* r) {
    for (int32_t& v : g_det.block_row) v = -1;
    for (int32_t& v : g_det.block_slot) v = -1;
    g_det.unowned_num = 0;
    for (int i = 0; i < table_size(ctx->block_num); ++i) {
        block_record& b = ctx->blocks[i];
        int owner = -1;
        for (int s = 0; s < kSlots && owner < 0; ++s) {
            const finger_slot& f = ctx->finger_slots[s];
            // A slot that is already up still owns its block while its event is being reported or
            // skip_count is running. Without this the block would look unowned and start a ghost
            // too early.
            const bool live = f.state != SLOT_UP || (r != nullptr && r->points[s].need_report) ||
                              f.skip_count > 0;
            const track_point* t = newest(f);
            if (live && t != nullptr && same_box(*t, b)) owner = s;
        }
        if (owner >= 0) {
            b.owned = 1;
            b.match_slot = owner;
            // block_slot is filled for the first kSlots blocks; link_phases applies the same bound
            // before it reads the entry of a current block.
            if (i < kSlots) g_det.block_slot[i] = owner;
        } else {
            b.owned = 0;
            b.match_slot = kSlots;
            // The two tables are inverses of each other. If blocks 0 and 2 of three are unowned,
            // block_row is 0, -1, 1 and unowned starts with 0, 2. A ghost's col is such a position
            // in the unowned list, not a block index.
            g_det.block_row[i] = g_det.unowned_num;
            g_det.unowned[g_det.unowned_num++] = i;
        }
    }
}

// Marks the track as ended but leaves it active, so start_ghost can't reuse it before
// ghost_filters_and_paths has judged and freed it. At this point col must still be the row of the
// previous frame, because role 5 goes on that frame's block, where link_phases looks for it.
void end_ghost(alg_context* ctx, int g) {
    if (g < 0 || g >= kGhosts || !g_det.ghosts[g].active) return;
    g_det.ghosts[g].state = GHOST_ENDED;
    const int row = g_det.ghosts[g].col;
    if (row >= 0 && row < g_det.last_unowned_num)
        ctx->phase_last_blocks[g_det.last_unowned[row]].block_role = 5;
}

void start_ghost(alg_context* ctx, int c) {
    int g = 0;
    while (g < kGhosts && g_det.ghosts[g].active) ++g;
    // With all tracks in use the block stays without a ghost, and its role is not set to 4.
    if (g == kGhosts) return;
    block_record& b = ctx->blocks[g_det.unowned[c]];
    ghost_track& t = g_det.ghosts[g];
    t = reset_ghost();
    t.active = 1;
    t.frames = 1;
    t.col = c;
    t.pos_x = t.filt1_x = t.filt_x = b.px;
    t.pos_y = t.filt1_y = t.filt_y = b.py;
    t.peak_sum = b.peak_value;
    t.strong_frames = b.peak_value > ctx->param->touch_down_threshold_cur ? 1 : 0;
    t.state = GHOST_STARTED;
    t.in_zone = in_edge_zone(ctx->param, b.px, b.py);
    b.block_role = 4;
}

// Carries the chain from a ghost's previous block to its current one, since the block table is new
// in each frame. ghost_tracking passes on the exemption from the ghost's third frame, not in its
// second.
void take_phases(block_record& to, const block_record& from, bool with_exempt) {
    copy_phase_records(to.phase_records, from.phase_records, 3);
    to.phase_count = from.phase_count;
    if (with_exempt) to.lift_exempt = from.lift_exempt;
}

// Stage 1; returns true when a ghost started or ended.
bool ghost_tracking(alg_context* ctx) {
    const touch_param* p = ctx->param;
    const int rows = g_det.last_unowned_num < kListed ? g_det.last_unowned_num : kListed;
    const int cols = g_det.unowned_num < kListed ? g_det.unowned_num : kListed;
    bool changed = false;
    int32_t prev[kListed][2], cur[kListed][2], match[kListed];
    for (int r = 0; r < rows; ++r) {
        const block_record& b = ctx->phase_last_blocks[g_det.last_unowned[r]];
        prev[r][0] = b.px;
        prev[r][1] = b.py;
    }
    for (int c = 0; c < cols; ++c) {
        const block_record& b = ctx->blocks[g_det.unowned[c]];
        cur[c][0] = b.px;
        cur[c][1] = b.py;
    }
    match_positions(prev, rows, cur, cols, match);
    int32_t ghost_of[kListed];
    int32_t row_of[kListed];
    for (int c = 0; c < kListed; ++c) row_of[c] = -1;
    for (int r = 0; r < rows; ++r) {
        // The ghosts are looked up before the loop below changes col to current columns. A lookup
        // inside that loop could take a ghost just moved to column 1 for the one still standing
        // for previous row 1.
        ghost_of[r] = ghost_lookup(g_det.ghosts, r);
        if (match[r] >= 0) row_of[match[r]] = r;
    }
    // Ended by loss.
    for (int r = 0; r < rows; ++r)
        if (match[r] < 0 && ghost_of[r] < kGhosts) {
            end_ghost(ctx, ghost_of[r]);
            changed = true;
        }
    bool fresh[kListed] = {};
    for (int c = 0; c < cols; ++c) {
        const int m = row_of[c];
        if (m < 0) {
            fresh[c] = true;
            continue;
        }
        const int g = ghost_of[m];
        // fresh stays false here, so a block that follows an untracked one does not start a ghost
        // in the middle of its life.
        if (g >= kGhosts) continue;  // the previous block was not tracked
        ghost_track& t = g_det.ghosts[g];
        block_record& C = ctx->blocks[g_det.unowned[c]];
        const block_record& R = ctx->phase_last_blocks[g_det.last_unowned[m]];
        const int32_t d = point_distance(prev[m][0], prev[m][1], cur[c][0], cur[c][1]);
        if (d > g_det.thd.block_match) {
            end_ghost(ctx, g);
            fresh[c] = true;
            changed = true;
            continue;
        }
        // The frame count before this block is added. With 1 there is no earlier step to compare,
        // as pos2 is still unset, so the second frame is accepted on distance alone.
        const int32_t before = t.frames;
        const bool strong = C.peak_value > p->touch_down_threshold_cur;
        t.frames += 1;
        t.pos2_x = t.pos1_x;
        t.pos2_y = t.pos1_y;
        t.pos1_x = t.pos_x;
        t.pos1_y = t.pos_y;
        t.pos_x = C.px;
        t.pos_y = C.py;
        t.peak_sum += C.peak_value;
        if (strong) t.strong_frames += 1;
        if (before < 2) {
            t.col = c;
            t.state = GHOST_CONTINUED;
            take_phases(C, R, false);
            continue;
        }
        const int32_t d2 = point_distance(t.pos2_x, t.pos2_y, t.pos1_x, t.pos1_y);
        // A sudden change of step ends the ghost, for instance a step of 5 after one of 200, which
        // gives 40. The block's share of the frame count, peak sum and strong count is taken back,
        // so that ghost_exempt averages over accepted frames, and the block starts a new ghost
        // below.
        if (step_ratio(d, d2) > 36) {
            t.frames -= 1;
            t.peak_sum -= C.peak_value;
            if (strong) t.strong_frames -= 1;
            end_ghost(ctx, g);
            fresh[c] = true;
            changed = true;
            continue;
        }
        // col moves to the current column once the block is accepted. Moving it earlier would make
        // end_ghost mark the wrong block of the previous frame.
        t.col = c;
        t.state = GHOST_CONTINUED;
        take_phases(C, R, true);
    }
    for (int c = 0; c < cols; ++c)
        if (fresh[c]) {
            start_ghost(ctx, c);
            changed = true;
        }
    if (rows == 0 && cols == 0)
        for (ghost_track& t : g_det.ghosts) t = reset_ghost();
    return changed;
}

// The ghost's own jitter step: the lock threshold of a ghost, then the shared lock-and-follow.
void ghost_jitter(alg_context* ctx, int k, int32_t* x, int32_t* y, bool start) {
    touch_param* p = ctx->param;
    jitter_state& js = ctx->ghost_jitter[k];
    // j is a reference, so the distances read below include whatever this call changes in the
    // parameters. It therefore has to stay ahead of them.
    jitter_raise_lock_distances(p, ctx->super_resolution_factor);
    const auto& j = p->jitter;
    // The first frame returns the position unchanged and makes it the lock output that later
    // frames start from.
    if (start) {
        js = jitter_state{};
        js.landing = js.landing_prev = 1;
        js.in_x = js.jf_down_x = *x;
        js.in_y = js.jf_down_y = *y;
        js.lock_thd = p->game_mode ? j.first_jitter_lock_dis_game_mode : j.first_jitter_lock_dis;
        js.last_lock_thd = js.lock_thd;
        js.lock_out_x = *x;
        js.lock_out_y = *y;
        return;
    }
    js.in_x = *x;
    js.in_y = *y;
    if (js.jf_frames < p->scan_rate) js.jf_frames += 1;
    js.lift_trend = 0;
    if (js.landing) {
        const int32_t stable_after =
                p->game_mode ? j.first_jitter_stable_frame_game_mode : j.first_jitter_stable_frame;
        // While landing, the first lock distance applies until jf_frames reaches the stable frame
        // count, then the stable one. After landing the move distance applies in both modes. The
        // threshold must be set before jitter_follow uses the state.
        if (js.jf_frames >= stable_after)
            js.lock_thd =
                    p->game_mode ? j.stable_jitter_lock_dis_game_mode : j.stable_jitter_lock_dis;
        else
            js.lock_thd =
                    p->game_mode ? j.first_jitter_lock_dis_game_mode : j.first_jitter_lock_dis;
    } else {
        js.lock_thd = j.move_jitter_lock_dis;
    }
    jitter_offset_settle(ctx, &js);
    jitter_follow(ctx, &js, x, y);
    js.last_lock_thd = js.lock_thd;
    js.lock_out_x = *x;
    js.lock_out_y = *y;
}

// Stage 1, steps 6 and 7.
void ghost_filters_and_paths(alg_context* ctx) {
    // The first pass filters the running ghosts; the second adds up their paths and frees the
    // ended ones.
    for (int k = 0; k < kGhosts; ++k) {
        ghost_track& t = g_det.ghosts[k];
        if (!t.active || t.state == GHOST_ENDED) continue;
        alpha_state& a = ctx->ghost_alpha[k];
        if (t.state == GHOST_STARTED)
            alpha_path_start(a, k, t.pos_x, t.pos_y);
        else
            alpha_path_move(ctx, a, k, t.pos_x, t.pos_y, false);
        const track_point* e = finger_history_get(&a.path, 0);
        int32_t x = e != nullptr ? e->x : t.pos_x, y = e != nullptr ? e->y : t.pos_y;
        ghost_jitter(ctx, k, &x, &y, t.state == GHOST_STARTED);
        t.filt_x = x;
        t.filt_y = y;
        // Starting with equal old and new filtered positions keeps the unset -1 out of the path
        // and the shift.
        if (t.state == GHOST_STARTED) {
            t.filt1_x = x;
            t.filt1_y = y;
        }
    }
    for (int k = 0; k < kGhosts; ++k) {
        ghost_track& t = g_det.ghosts[k];
        if (!t.active) continue;
        if (t.state == GHOST_ENDED) {
            // The verdict is stored on the ghost's last block before the track is wiped.
            // link_phases reads it later in the same frame, and a nonzero value stops the chain
            // there.
            if (t.frames >= g_det.thd.ghost_frames && t.col >= 0 && t.col < g_det.last_unowned_num)
                ctx->phase_last_blocks[g_det.last_unowned[t.col]].lift_exempt =
                        static_cast<uint8_t>(ghost_exempt(ctx, &t, g_det.unowned_num));
            t = reset_ghost();
            continue;
        }
        if (t.state == GHOST_CONTINUED) {
            // The path adds step lengths, while the shift keeps the sign. Moving 30 right and then
            // 30 left gives a path of 60 and a shift of 0.
            t.path += point_distance(t.filt1_x, t.filt1_y, t.filt_x, t.filt_y);
            t.shift_x += t.filt_x - t.filt1_x;
            t.shift_y += t.filt_y - t.filt1_y;
        }
        t.filt1_x = t.filt_x;
        t.filt1_y = t.filt_y;
    }
}

// Needs a phase_count of 0 to 2 in R, which link_phases checks first. The whole chain is copied to
// C, so it goes on with the current block.
void append_phase(block_record& R, block_record& C, const phase_record& rec) {
    R.phase_records[R.phase_count] = rec;
    R.phase_count += 1;
    copy_phase_records(C.phase_records, R.phase_records, 3);
    C.phase_count = R.phase_count;
}

// Stage 2: links the phase records of a lifted finger's block and its ghost, and of an ended
// ghost's block and the finger created on it.
void link_phases(alg_context* ctx) {
    // The matching here covers owned and unowned blocks together, because a link joins a finger's
    // block to a ghost's or the other way round.
    const int rows =
            table_size(ctx->last_block_num) < kListed ? table_size(ctx->last_block_num) : kListed;
    const int cols = table_size(ctx->block_num) < kListed ? table_size(ctx->block_num) : kListed;
    if (rows == 0 || cols == 0) return;
    int32_t prev[kListed][2], cur[kListed][2], match[kListed];
    for (int r = 0; r < rows; ++r) {
        prev[r][0] = ctx->phase_last_blocks[r].px;
        prev[r][1] = ctx->phase_last_blocks[r].py;
    }
    for (int c = 0; c < cols; ++c) {
        cur[c][0] = ctx->blocks[c].px;
        cur[c][1] = ctx->blocks[c].py;
    }
    match_positions(prev, rows, cur, cols, match);
    const disconnect_thresholds& thd = g_det.thd;
    for (int r = 0; r < rows; ++r) {
        const int c = match[r];
        if (c < 0) continue;
        if (point_distance(prev[r][0], prev[r][1], cur[c][0], cur[c][1]) > thd.block_match)
            continue;
        block_record& R = ctx->phase_last_blocks[r];
        block_record& C = ctx->blocks[c];
        if (R.lift_exempt != 0 || R.phase_count < 0 || R.phase_count >= 3) continue;
        const int32_t d = point_distance(prev[r][0], prev[r][1], cur[c][0], cur[c][1]);
        // First link, from finger to ghost: the previous block belonged to a finger with enough
        // path and frames, and a ghost started on the current block in this frame.
        if (C.block_role == 4 && R.block_role == 2 && R.owned == 1 && R.finger_path >= thd.path &&
            R.finger_frames >= thd.frames) {
            const int s = g_det.last_block_slot[r];
            if (s < 0 || s >= kSlots) continue;
            const finger_slot& f = ctx->finger_slots[s];
            const int32_t d2 = point_distance(f.last_raw_x, f.last_raw_y, f.raw_x, f.raw_y);
            const int pos = g_det.block_row[c];
            if (step_ratio(d, d2) < 37 && pos >= 0 && !g_det.slot_reported[s]) {
                phase_record rec{};
                rec.kind = 1;
                rec.id = s;
                rec.partner = ghost_lookup(g_det.ghosts, pos);
                rec.count = R.finger_frames;
                rec.dis = R.finger_path;
                append_phase(R, C, rec);
            }
        } else if (C.block_role == 1 && R.block_role == 5) {
            // The ended ghost has already been wiped from g_det.ghosts, so its data comes from
            // last_ghosts, the copy kept at the end of the previous frame, together with that
            // frame's row.
            const int pos = g_det.last_block_row[r];
            const int g = pos >= 0 ? ghost_lookup(g_det.last_ghosts, pos) : kGhosts;
            const int s = c < kSlots ? g_det.block_slot[c] : -1;
            if (g >= kGhosts || s < 0 || s >= kSlots || g_det.slot_reported[s]) continue;
            const ghost_track& t = g_det.last_ghosts[g];
            if (t.path < thd.ghost_path || t.frames < thd.ghost_frames || t.frames < 1) continue;
            if (step_ratio(d, point_distance(t.pos2_x, t.pos2_y, t.pos1_x, t.pos1_y)) >= 37)
                continue;
            phase_record rec{};
            rec.kind = 2;
            rec.id = g;
            rec.partner = s;
            rec.count = t.frames;
            rec.dis = t.path;
            rec.peak_avg = static_cast<int32_t>(t.peak_sum / t.frames);
            rec.x = t.shift_x;
            rec.y = t.shift_y;
            rec.down_cnt = t.strong_frames;
            rec.edge_corner_flag = t.in_zone;
            append_phase(R, C, rec);
        }
    }
}

// The copies belong together: last_unowned holds indices into phase_last_blocks, and the col of
// last_ghosts is a position in last_unowned. Saving one without the others would join data of
// different frames.
void keep_tables(alg_context* ctx) {
    std::memcpy(ctx->phase_last_blocks, ctx->blocks, sizeof ctx->phase_last_blocks);
    std::memcpy(g_det.last_unowned, g_det.unowned, sizeof g_det.unowned);
    g_det.last_unowned_num = g_det.unowned_num;
    std::memcpy(g_det.last_block_row, g_det.block_row, sizeof g_det.block_row);
    std::memcpy(g_det.last_ghosts, g_det.ghosts, sizeof g_det.ghosts);
    std::memcpy(g_det.last_block_slot, g_det.block_slot, sizeof g_det.block_slot);
}

// Sets the distance thresholds in proportion to the coordinate factor and clears the tracking
// state, but keeps the counters and the hold-off. With a factor of 8, path is 320 and move is 6,
// as the division drops the remainder.
void reset_detector_state(const touch_param* p) {
    const int32_t a = p != nullptr ? p->hw_project_copy.super_resolution : 1;
    disconnect_thresholds& t = g_det.thd;
    t.area = 80 * a;
    t.frames = 6;
    t.ghost_frames = 1;
    t.path = 40 * a;
    t.ghost_path = 10 * a;
    t.move = a * 4 / 5;
    t.ghost_step = 5 * a;
    t.ghost_shift = 40 * a;
    t.block_match = 480 * a;
    t.zone_path = 160 * a;
    t.zone_shift = 160 * a;
    t.point_min = 160 * a;
    t.point_max = 640 * a;
    t.point_path = 80 * a;
    for (ghost_track& g : g_det.ghosts) g = reset_ghost();
    std::memcpy(g_det.last_ghosts, g_det.ghosts, sizeof g_det.ghosts);
    for (int32_t& v : g_det.unowned) v = -1;
    for (int32_t& v : g_det.last_unowned) v = -1;
    for (int32_t& v : g_det.block_row) v = -1;
    for (int32_t& v : g_det.last_block_row) v = -1;
    for (int32_t& v : g_det.block_slot) v = -1;
    for (int32_t& v : g_det.last_block_slot) v = -1;
    g_det.unowned_num = g_det.last_unowned_num = 0;
    std::memset(g_det.slot_detected, 0, sizeof g_det.slot_detected);
    std::memset(g_det.slot_reported, 0, sizeof g_det.slot_reported);
    // This also clears traces_armed, so the next point-level pass just records the slot states and
    // judges nothing.
    point_traces_reset();
}

}  // namespace

disconnect_detector* disconnect_detector_state(void) {
    return &g_det;
}

// Unlike reset_detector_state, this clears the counters too. The null parameters give thresholds
// for a factor of 1.
void disconnect_detector_reset(void) {
    g_det = disconnect_detector{};
    g_det.hold_off = 0;
    reset_detector_state(nullptr);
    g_det.traces_armed = 0;
}

void phase_init(block_record* blocks, int index) {
    if (blocks == nullptr || index < 0 || index >= ALG_MAX_BLOCKS) return;
    for (phase_record& ph : blocks[index].phase_records) ph = kPhaseReset;
    blocks[index].phase_count = 0;
}

// Copies at most 3 records, the size of a block's chain. memmove allows the two ranges to overlap.
void copy_phase_records(phase_record* to, const phase_record* from, int n) {
    if (to == nullptr || from == nullptr || n <= 0) return;
    std::memmove(to, from, static_cast<size_t>(n < 3 ? n : 3) * sizeof(phase_record));
}

// Returns the index of a kind 1 record directly followed by a kind 2 record, or -1. Kinds 1, 1, 2
// give 1: the older finger record is passed over and the newer one pairs with the ghost.
int phase_match(const block_record* blocks, int index, int) {
    if (blocks == nullptr || index < 0 || index >= ALG_MAX_BLOCKS) return -1;
    const phase_record* ph = blocks[index].phase_records;
    if (ph[0].kind == 1 && ph[1].kind == 2) return 0;
    if (ph[1].kind == 1 && ph[2].kind == 2) return 1;
    return -1;
}

int ghost_lookup(const ghost_track* ghosts, int c) {
    for (int k = 0; k < kGhosts; ++k)
        if (ghosts[k].active && ghosts[k].col == c) return k;
    return DISCONNECT_NO_GHOST;
}

int disconnect_get_total_cnt(void) {
    return g_det.counters.total;
}

int disconnect_count_phase(int game) {
    g_det.counters.total += 1;
    if (game) {
        g_det.counters.phase19 += 1;
        return 19;
    }
    g_det.counters.phase9 += 1;
    return 9;
}

void disconnect_set_slot_detected(int slot, int flag) {
    if (slot >= 0 && slot < kSlots) g_det.slot_detected[slot] = flag != 0;
}

void disconnect_set_slot_reported(int slot, int reported) {
    if (slot >= 0 && slot < kSlots) g_det.slot_reported[slot] = reported != 0;
}

int disconnect_get_slot_reported(int slot) {
    return slot >= 0 && slot < kSlots ? g_det.slot_reported[slot] : 0;
}

// Returns 1 when the ghost is too weak as evidence of a disconnection: its path is short, it began
// in an edge zone and hardly moved, or the frame is crowded or wet and it wasn't both strong and
// moving.
int ghost_exempt(const alg_context* ctx, const ghost_track* g, int unowned_num) {
    const touch_param* p = ctx->param;
    const disconnect_thresholds& thd = g_det.thd;
    if (g->path < thd.ghost_path) return 1;
    if (g->in_zone &&
        ((std::abs(g->shift_x) < thd.zone_shift && std::abs(g->shift_y) < thd.zone_shift) ||
         g->path < thd.zone_path))
        return 1;
    const int counted = unowned_num < kListed ? unowned_num : kListed;
    if (counted > 8 || p->water_mode != 0 || ctx->finger_num > 6) {
        const int32_t frames = g->frames > 0 ? g->frames : 1;
        const int32_t step = g->path / frames;
        const int64_t pk = g->peak_sum / frames;
        // With a factor of 8, a path of 600 over 4 frames is a step of 150, above the limit of 40,
        // so the ghost counts as moving. A net shift of 320 on either axis does as well.
        const bool moving = step >= thd.ghost_step || std::abs(g->shift_x) >= thd.ghost_shift ||
                            std::abs(g->shift_y) >= thd.ghost_shift;
        if (!(pk >= p->touch_down_threshold_cur && moving)) return 1;
    }
    return 0;
}

void disconnect_phase_check(alg_context* ctx, int slot) {
    if (slot < 0 || slot >= kSlots) return;
    const finger_slot& f = ctx->finger_slots[slot];
    const track_point* P = newest(f);
    if (P == nullptr) return;
    // The block of the finger's newest point: this frame's table when the finger moved in this
    // frame, else the previous frame's. A number of 0 or out of range is no block.
    const bool this_frame = P->time == alg_get_frame_time_us();
    block_record* table = this_frame ? ctx->blocks : ctx->phase_last_blocks;
    const int count = this_frame ? table_size(ctx->block_num) : ALG_MAX_BLOCKS;
    int b = -1;
    for (int i = 0; i < count && P->block_no >= 1 && b < 0; ++i)
        if (table[i].block_no == P->block_no) b = i;
    if (b < 0) return;
    block_record& B = table[b];
    const int32_t M = static_cast<int32_t>(P->move_sum);
    const int32_t F = f.down_frames;
    touch_param* p = ctx->param;
    // A finger with too little path or too few frames can't be part of a chain, so its block is
    // made exempt and loses the records it inherited.
    if (M < g_det.thd.path || F < g_det.thd.frames) {
        B.lift_exempt = 1;
        if (B.phase_count != 0) phase_init(table, b);
    } else {
        const int k = phase_match(table, b, 0);
        // The reported flag limits a slot to one detection until the flag is cleared.
        if (k != -1 && !g_det.slot_reported[slot]) {
            const int phase = disconnect_count_phase(p->game_mode);
            const phase_record& a = B.phase_records[k];
            const phase_record& g = B.phase_records[k + 1];
            thp_alg_log(THP_LOG_STATE,
                        "%s:disconnection phase %d is detected: frame_cnt: %llu, total_cnt: %d, "
                        "phase 1 point(id:%d, count:%d, dis:%d) ---- phase 2 block(id:%d, "
                        "count:%d, dis:%d, peak_avg:%d, x/y:%d/%d, down_cnt:%d, "
                        "edge_corner_flag:%d) ---- phase 3 point(id:%d, count:%d, dis:%d)",
                        "register_raw_up", phase,
                        static_cast<unsigned long long>(ctx->frame_info.frame_cnt),
                        g_det.counters.total, a.id, a.count, a.dis, g.id, g.count, g.dis,
                        g.peak_avg, g.x, g.y, g.down_cnt, g.edge_corner_flag, slot, F, M);
            // The records are cleared after the log line, because a and g refer into them.
            // Clearing them keeps the same chain from being counted again.
            g_det.slot_detected[slot] = 1;
            g_det.slot_reported[slot] = 1;
            p->disconnect_dump_request = 1;
            phase_init(table, b);
        }
    }
    // link_phases asks for role 2 on the previous block before it makes the first link.
    B.block_role = 2;
}

extern "C" {

void disconnect_detect_init(struct touch_param* p) {
    reset_detector_state(p);
}

void finger_disconnect_detect(struct point_report* report) {
    alg_context* ctx = alg_ctx();
    if (ctx == nullptr || ctx->param == nullptr) return;
    // A threshold of 0 frames means that the thresholds have not been set yet, since
    // reset_detector_state stores 6.
    if (g_det.thd.frames == 0) reset_detector_state(ctx->param);
    // Stage 0: a large contact holds the detector off for a while (no length is configured, so
    // the hold-off is normally 0 frames).
    const bool large = large_contact(ctx);
    if (large) g_det.hold_off = ctx->disconnect_state[0];
    // Ownership is still marked during the hold-off, so keep_tables has valid tables to save. A
    // hold-off of 3 covers the large frame and the next three frames without a large contact.
    if (g_det.hold_off > 0) {
        reset_detector_state(ctx->param);
        mark_ownership(ctx, report);
        if (!large) g_det.hold_off -= 1;
    } else {
        mark_ownership(ctx, report);
        // Links are searched when a ghost started or ended in this frame. The filters run first,
        // because they store the exemption that link_phases checks.
        if (ghost_tracking(ctx)) {
            ghost_filters_and_paths(ctx);
            if (ctx->block_num != 0 && ctx->last_block_num != 0) link_phases(ctx);
        } else {
            ghost_filters_and_paths(ctx);
        }
        finger_delta_disconnect_detect(ctx, report);
        finger_point_disconnect_detect(ctx, report);
    }
    keep_tables(ctx);
}

const char* get_disconnect_detect_info(void) {
    const disconnect_counters& c = g_det.counters;
    // The text is the total, a colon and ten comma-separated fields, two of them constant zeros.
    // It lies in one static buffer that the next call overwrites.
    std::snprintf(g_stats_text, sizeof g_stats_text, "%d:%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", c.total,
                  c.phase2, c.phase3, c.phase7, 0, c.phase9, c.phase12, c.phase13, c.phase17, 0,
                  c.phase19);
    return g_stats_text;
}

}  // extern "C"
