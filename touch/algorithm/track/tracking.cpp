// Finger tracking: the frame's blocks become fingers in the 12 slots (the slot number is the
// touch id). Present fingers are predicted, matched to blocks by a maximum-weight assignment
// (weights are negative distances), checked for jumps, moved, created and lifted; a finger whose
// path looks like a flying point is lifted in the count pass.
#include "alg_detail.h"
#include "alg_disconnect.h"
#include "alg_geometry.h"
#include "alg_script.h"
#include "alg_tracking.h"
#include "water_detail.h"
#include "frame_data.h"
#include "thp_log.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace alg_detail;

namespace {

constexpr int kSlots = ALG_FINGER_SLOTS;
constexpr int kRows = ALG_MAX_BLOCKS;  // matrix size: at most 32 block rows
constexpr int32_t kFillerWeight = -40000;

// Process-wide state of the tracking (one algorithm thread).
struct TrackStatics {
    int jump_state[kSlots];
    int grace[kSlots];
    bool drop_seen;
    bool have_drop_no;
    uint16_t last_drop_no;
};
TrackStatics g_track;
bool g_scripted_frame = false;

// Working tables of one matching.
struct FingerRow {
    int32_t px, py;
    int slot;
    int32_t col;  // matched block row, -1 none
    int32_t weight[kRows];
};
// A block row points at its live block: the matching writes only the block's tracking words
// (finger path and frames, slot, role, phase records), never a field it reads back from a row.
struct BlockRow {
    const block_record* block;
    int32_t px, py;
    bool valid;
};
FingerRow g_fingers[kSlots];
BlockRow g_blocks[kRows];

int64_t frame_time() {
    return alg_get_frame_time_us();
}

bool vendor_5_6(const touch_param* p) {
    return vendor_project(p);
}

const track_point* newest(const finger_slot& f) {
    return finger_history_get(&f.history, 0);
}

int lowest_free_slot(const alg_context* ctx) {
    for (int s = 0; s < kSlots; ++s)
        if (ctx->finger_slots[s].state == SLOT_UP) return s;
    return -1;
}

// The water-point test of a track point: its block is one the water rules flagged.
bool water_point(const alg_context*, const track_point* point) {
    return water_block_listed(point) != 0;
}

void fill_block_fields(track_point& t, const block_record& b) {
    t.pos_count = b.pos_count;
    t.pos_sum = b.pos_sum;
    t.left = b.left;
    t.top = b.top;
    t.right = b.right;
    t.bottom = b.bottom;
    t.center_tx = b.center_tx;
    t.center_rx = b.center_rx;
    t.edge_row_sum = b.edge_row_sum;
    t.edge_row2_sum = b.edge_row2_sum;
    t.edge_col_sum = b.edge_col_sum;
    t.edge_col2_sum = b.edge_col2_sum;
    t.edge_row_num = b.edge_row_num;
    t.edge_row2_num = b.edge_row2_num;
    t.edge_col_num = b.edge_col_num;
    t.edge_col2_num = b.edge_col2_num;
    t.edge_area = b.edge_area;
    t.corner_sum = b.corner_sum;
    t.corner2_sum = b.corner2_sum;
    t.corner_num = b.corner_num;
    t.corner2_num = b.corner2_num;
    t.peak_value = b.peak_value;
    t.peak_tx = b.peak_tx;
    t.peak_rx = b.peak_rx;
    t.block_no = b.block_no;
    t.domain_label = b.domain_label;
    t.angle = b.angle;
    t.angle_next = b.angle_next;
    t.major = b.major;
    t.minor = b.minor;
}

// The block of the live table that a block row copied, or null.
block_record* table_block(alg_context* ctx, const block_record& copy) {
    for (int i = 0; i < ctx->block_num && i < ALG_MAX_BLOCKS; ++i)
        if (ctx->blocks[i].block_no == copy.block_no && ctx->blocks[i].px == copy.px &&
            ctx->blocks[i].py == copy.py)
            return &ctx->blocks[i];
    return nullptr;
}

// The first of the previous frame's blocks with each small block number, found once per
// matching; the tracking does not renumber that table.
constexpr int kIndexedNumbers = 64;
struct LastBlockIndex {
    int8_t first[kIndexedNumbers];
};
LastBlockIndex g_last_index;

void index_last_blocks(const alg_context* ctx) {
    std::memset(g_last_index.first, -1, sizeof g_last_index.first);
    for (int i = ALG_MAX_BLOCKS - 1; i >= 0; --i) {
        const int32_t no = ctx->phase_last_blocks[i].block_no;
        if (no >= 1 && no < kIndexedNumbers) g_last_index.first[no] = static_cast<int8_t>(i);
    }
}

// The previous frame's block with this number, or null.
const block_record* last_block(const alg_context* ctx, int32_t block_no) {
    if (block_no < 1) return nullptr;
    if (block_no < kIndexedNumbers) {
        const int i = g_last_index.first[block_no];
        return i >= 0 ? &ctx->phase_last_blocks[i] : nullptr;
    }
    for (const block_record& b : ctx->phase_last_blocks)
        if (b.block_no == block_no) return &b;
    return nullptr;
}

// Creates a finger on block row j in the lowest free slot; returns the slot or -1.
int create_on(alg_context* ctx, const block_record& copy) {
    const int s = lowest_free_slot(ctx);
    if (s < 0) return -1;
    finger_slot_init(ctx, s, &copy);
    if (block_record* b = table_block(ctx, copy)) b->block_role = 1;
    return s;
}

void move_finger(alg_context* ctx, int s, const block_record& copy) {
    finger_slot& f = ctx->finger_slots[s];
    // The newest point is read before this frame's point goes into the ring.
    static const track_point kNoPoint{};
    const track_point* prev = newest(f);
    const track_point& P = prev != nullptr ? *prev : kNoPoint;
    const int32_t X = copy.px, Y = copy.py;
    const int64_t t = frame_time();

    track_point q{};
    q.time = t;
    q.id = s;
    const float d = point_distance_f(f.raw_x, f.raw_y, X, Y);
    const int64_t dt = t - P.time;
    // A repeated or replayed time stamp gives no speed rather than a division by zero.
    q.speed = dt > 0 ? d * 1000.0f / static_cast<float>(dt) : 0.0f;
    q.move_sum = d > disconnect_move_thd(ctx) ? P.move_sum + d : P.move_sum;
    q.max_move_dis = P.max_move_dis > d ? P.max_move_dis : d;
    q.dx = std::abs(X - f.raw_x);
    q.dy = std::abs(Y - f.raw_y);
    if (X == f.raw_x && Y == f.raw_y) {
        q.direction = P.direction;
        q.turn = P.turn;
    } else {
        q.direction = vector_angle_deg(f.raw_x, f.raw_y, X, Y);
        q.turn = f.down_frames > 2 ? angle_diff_deg(q.direction, P.direction) : 0.0f;
    }
    q.speed_change = q.speed - P.speed;
    q.move_dis = d;
    q.x = X;
    q.y = Y;
    q.remedy = 0;
    fill_block_fields(q, copy);

    block_record* live = table_block(ctx, copy);
    if (live != nullptr) {
        if (const block_record* last = last_block(ctx, P.block_no)) {
            std::memcpy(live->phase_records, last->phase_records, sizeof live->phase_records);
            live->phase_count = last->phase_count;
            live->lift_exempt = last->lift_exempt;
        }
    }

    f.update_time = t;
    f.last2_raw_x = f.last_raw_x;
    f.last2_raw_y = f.last_raw_y;
    f.last_raw_x = f.raw_x;
    f.last_raw_y = f.raw_y;
    f.raw_x = X;
    f.raw_y = Y;
    f.state = SLOT_MOVE;
    f.down_frames += 1;
    f.out_x = X;
    f.out_y = Y;
    f.changed = 1;
    if (live != nullptr) {
        live->finger_path = static_cast<int32_t>(q.move_sum);
        live->finger_frames = f.down_frames;
        live->match_slot = s;
    }
    finger_history_push(&f.history, &q);
    ctx->finger_mask |= uint64_t{1} << s;
}

// Down and up thresholds of the matching.
void match_thresholds(const alg_context* ctx, int32_t* down2, int32_t* up) {
    const touch_param* p = ctx->param;
    *down2 = p->touch_down_threshold_cur;
    if (*down2 < 1) {
        thp_alg_log(THP_LOG_ERR, "%s:can't get touch down thd", "match_finger");
        *down2 = 0;
    }
    *up = p->touch_up_threshold_cur;
    if (*up < 1) {
        thp_alg_log(THP_LOG_ERR, "%s:can't get touch up thd", "match_finger");
        *up = 0;
    }
    // Nothing writes an expert-mode down threshold: the working one stays in force.
    if (p->expert_mode_flag) *up = p->threshold3.touch_up_threshold_min;
    if (ctx->peak_hold_active) {
        *up = p->touch_up_threshold_cur - p->touch_up_threshold_step;
        if (vendor_5_6(p)) {
            if (!ctx->peak_hold_edge)
                *up -= p->touch_up_threshold_step;
            else
                *up = p->threshold3.touch_up_threshold_min - p->touch_up_threshold_step;
        }
    }
}

int drop_flag(alg_context* ctx) {
    const touch_param* p = ctx->param;
    int drop = 1;
    if (g_track.drop_seen) {
        drop = 2;
        g_track.drop_seen = false;
    }
    const FRAME_DATA* frame = alg_current_frame();
    const uint16_t drop_no = frame != nullptr ? frame->ic_drop_frame_no : 0;
    if (p->charging && p->typing_mode == 0 && ctx->frame_info.noise_M != 0 && drop_no != 0 &&
        (!g_track.have_drop_no || drop_no != g_track.last_drop_no)) {
        thp_alg_log(THP_LOG_STATE, "%s:have_ic_drop_frame", "match_finger");
        drop = 0;
        g_track.drop_seen = true;
    }
    g_track.last_drop_no = drop_no;
    g_track.have_drop_no = true;
    if (frame_hold_check(ctx) == 1) {
        thp_alg_log(THP_LOG_STATE, "%s:have_nf_drop_frame", "match_finger");
        drop = 0;
        g_track.drop_seen = true;
    }
    return drop;
}

// Block rows: the blocks of the frame (weak ones left out while disconnection is watched),
// filled up with empty rows to the number of fingers. Returns the row count; *copied, the blocks.
int block_rows(const alg_context* ctx, int* copied) {
    const touch_param* p = ctx->param;
    int c = 0;
    const int table = ctx->block_num < ALG_MAX_BLOCKS ? ctx->block_num : ALG_MAX_BLOCKS;
    for (int i = 0; i < table; ++i) {
        const block_record& b = ctx->blocks[i];
        if (p->disconnect_param.is_disconnect_detect && b.weak) continue;
        g_blocks[c] = BlockRow{&b, b.px, b.py, true};
        ++c;
    }
    int fingers = 0;
    for (int s = 0; s < kSlots; ++s)
        if (ctx->finger_mask & (uint64_t{1} << s)) ++fingers;
    const int n = c > fingers ? c : fingers;
    for (int j = c; j < n; ++j) {
        g_blocks[j] = BlockRow{nullptr, -1, -1, false};
    }
    *copied = c;
    return n;
}

// Finger rows with their predicted positions and weights against the n block rows; their count.
int finger_rows(const alg_context* ctx, int n) {
    int rows = 0;
    const int32_t lead = 50 * ctx->super_resolution_factor;
    for (int s = 0; s < kSlots; ++s) {
        if (!(ctx->finger_mask & (uint64_t{1} << s))) continue;
        const finger_slot& f = ctx->finger_slots[s];
        FingerRow& row = g_fingers[rows++];
        row.slot = s;
        row.col = -1;
        row.px = f.raw_x;
        row.py = f.raw_y;
        if (point_distance(f.raw_x, f.raw_y, f.last_raw_x, f.last_raw_y) >= lead &&
            f.history.count >= 4 && ctx->last_finger_num < 4) {
            row.px = f.raw_x + 2 * (f.raw_x - f.last_raw_x) / 3;
            row.py = f.raw_y + 2 * (f.raw_y - f.last_raw_y) / 3;
        }
        for (int j = 0; j < n; ++j)
            row.weight[j] = g_blocks[j].valid ? -point_distance(row.px, row.py, g_blocks[j].px,
                                                                g_blocks[j].py)
                                              : kFillerWeight;
    }
    return rows;
}

// The assignment of finger rows to block rows (each finger's col), and per block row the finger
// row that took it (-1: none).
void assign_rows(const alg_context* ctx, int rows, int n, int32_t* row_of_col) {
    const touch_param* p = ctx->param;
    const int period = p->scan_rate != 0 ? 1000 / p->scan_rate : 4;
    const int64_t speed_limit = -static_cast<int64_t>(period) * p->flying_param.max_speed_th;
    int32_t weights[kSlots * kRows] = {};  // only rows x n are read; zeroed for the compiler
    int32_t assigned[kSlots];
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < n; ++j) weights[r * n + j] = g_fingers[r].weight[j];
    if (!kuhn_munkres_assign(weights, rows, n, assigned))
        for (int r = 0; r < rows; ++r) assigned[r] = -1;
    for (int j = 0; j < kRows; ++j) row_of_col[j] = -1;
    for (int r = 0; r < rows; ++r) {
        int32_t j = assigned[r];
        // The speed limit applies to the assignment found: a block farther than a finger can
        // move in one frame is not that finger's.
        if (j >= 0 && g_blocks[j].valid && p->flying_param.max_speed_th > 0 &&
            g_fingers[r].weight[j] < speed_limit)
            j = -1;
        g_fingers[r].col = j;
        if (j >= 0) row_of_col[j] = r;
    }
}

// A matched block whose finger jumped: a new finger on it when strong enough.
void jumped_finger_down(alg_context* ctx, const block_record& B, int j, int dis, int pre_dis,
                        int32_t down2) {
    if (B.peak_value < down2) return;
    const int ns = create_on(ctx, B);
    if (ns < 0) return;
    if (ctx->param->alg_debug_level != 0)
        thp_alg_log(THP_LOG_STATE,
                    "%s:This is down point: id:%d, X:%d,Y:%d, kinput[m].link:%d "
                    "because abnormal "
                    "dis:%d, pre_dis:%d",
                    "match_finger", ns, B.px, B.py, j, dis, pre_dis);
    else
        thp_alg_log(THP_LOG_STATE,
                    "%s:This is down point: id:%d, kinput[m].link:%d because "
                    "abnormal dis:%d, "
                    "pre_dis:%d",
                    "match_finger", ns, j, dis, pre_dis);
}

// Every block: a new finger where none matched, otherwise its finger moves onto it, unless it
// jumped or the block is too weak to hold it.
void follow_blocks(alg_context* ctx, int copied, const int32_t* row_of_col, int32_t down2,
                   int32_t up, int drop) {
    const touch_param* p = ctx->param;
    for (int j = 0; j < copied; ++j) {
        const block_record& B = *g_blocks[j].block;
        const int r = row_of_col[j];
        if (r < 0) {
            if (B.peak_value >= down2) {
                const int s = create_on(ctx, B);
                if (s >= 0 && p->alg_debug_level != 0)
                    thp_alg_log(THP_LOG_STATE, "%s:This is down point: id:%d, X:%d,Y:%d",
                                "match_finger", s, B.px, B.py);
            }
            continue;
        }
        const int s = g_fingers[r].slot;
        const track_point* P = newest(ctx->finger_slots[s]);
        const int dis = P != nullptr ? point_distance(P->x, P->y, B.px, B.py)
                                     : point_distance(ctx->finger_slots[s].raw_x,
                                                      ctx->finger_slots[s].raw_y, B.px, B.py);
        const int pre_dis = P != nullptr ? static_cast<int>(P->move_dis) : 0;
        const int abnormal = finger_jump_check(ctx, s, dis, &B, drop);
        if (copied <= 11 && abnormal == 1) {
            jumped_finger_down(ctx, B, j, dis, pre_dis, down2);
            g_fingers[r].col = -1;
        } else if (B.peak_value < up) {
            g_fingers[r].col = -1;
        } else {
            move_finger(ctx, s, B);
        }
    }
}

void match_fingers(alg_context* ctx) {
    int32_t down2, up;
    match_thresholds(ctx, &down2, &up);
    const int drop = drop_flag(ctx);
    index_last_blocks(ctx);

    int copied = 0;
    const int n = block_rows(ctx, &copied);
    const int rows = finger_rows(ctx, n);
    int32_t row_of_col[kRows];
    assign_rows(ctx, rows, n, row_of_col);
    follow_blocks(ctx, copied, row_of_col, down2, up, drop);

    // Fingers left without a block go up.
    if (copied <= 11) {
        for (int r = 0; r < rows; ++r) {
            const int32_t j = g_fingers[r].col;
            if (j < 0 || j >= n || !g_blocks[j].valid) register_raw_up(ctx, g_fingers[r].slot);
        }
    }
}

// The count pass: counts the fingers and lifts those whose path looks like a flying point.
int count_fingers(alg_context* ctx) {
    const touch_param* p = ctx->param;
    const auto& fp = p->flying_param;
    int count = 0;
    for (int s = 0; s < kSlots; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        if (f.state == SLOT_UP) {
            g_track.grace[s] = 0;
            continue;
        }
        if (f.state == SLOT_DOWN) {
            g_track.grace[s] = 0;
            ++count;
            continue;
        }
        if (f.state != SLOT_MOVE) {
            ++count;
            continue;
        }
        if (g_track.grace[s] >= 1) {
            g_track.grace[s] -= 1;
            ++count;
            continue;
        }
        const track_point* P1 = finger_history_get(&f.history, 0);
        const track_point* P2 = finger_history_get(&f.history, 1);
        const track_point* P3 = finger_history_get(&f.history, 2);
        if (P1 == nullptr || P2 == nullptr) {
            ++count;
            continue;
        }
        bool flying = static_cast<float>(fp.fly_abnormal_angle_min) < P1->turn &&
                      P1->turn < static_cast<float>(fp.fly_abnormal_angle_max) &&
                      P2->turn < static_cast<float>(fp.fly_abnormal_angle_min_last) &&
                      (P2->move_dis > static_cast<float>(fp.fly_abnormal_edge_thd_last) ||
                       P1->move_dis > static_cast<float>(fp.fly_abnormal_edge_thd));
        if (p->charging && ctx->noise_level != 0) flying = false;
        const int32_t m = fp.max_fly_th_per_frame_min;
        if ((p->panel_orientation == 0 || p->panel_orientation == 2) && p->charging &&
            ctx->frame_info.noise_M != 0 && P1->move_dis > static_cast<float>(m) &&
            P2->move_dis > static_cast<float>(m) && P3 != nullptr) {
            const int32_t q = m >> 2;
            auto back_and_forth = [q](int32_t a3, int32_t a2, int32_t a1) {
                if (a2 - a3 > q) return a1 < a2 - q;
                return a3 - a2 > q && a1 > a2 + q;
            };
            if (back_and_forth(P3->x, P2->x, P1->x) || back_and_forth(P3->y, P2->y, P1->y))
                flying = true;
        }
        if (water_point(ctx, P2) ||
            (p->water_mode == 1 && (P1->pos_count > 30 || P2->pos_count >= 31))) {
            g_track.grace[s] = 3;
            ++count;
        } else if (flying) {
            register_raw_up(ctx, s);
        } else {
            ++count;
        }
    }
    return count;
}

}  // namespace

void register_raw_up(alg_context* ctx, int slot) {
    if (slot < 0 || slot >= kSlots) return;
    finger_slot& f = ctx->finger_slots[slot];
    if (ctx->param->disconnect_param.is_disconnect_detect) disconnect_phase_check(ctx, slot);
    f.up_time = frame_time();
    f.state = SLOT_UP;
    f.changed = 1;
    ctx->finger_mask &= ~(uint64_t{1} << slot);
}

void finger_slot_init(alg_context* ctx, int slot, const block_record* block) {
    if (slot < 0 || slot >= kSlots) return;
    finger_slot& f = ctx->finger_slots[slot];
    const int64_t t = frame_time();
    const int32_t X = block->px, Y = block->py;
    f.update_time = f.down_time = t;
    f.down_frames = 1;
    disconnect_set_slot_reported(slot, 0);
    f.out_x = f.raw_x = f.last_raw_x = f.last2_raw_x = f.alt_pos[0] = f.hold_pos[0] =
            f.down_pos[0] = X;
    f.out_y = f.raw_y = f.last_raw_y = f.last2_raw_y = f.alt_pos[1] = f.hold_pos[1] =
            f.down_pos[1] = Y;
    f.skip_count = 0;
    f.reserved_word = 0;
    f.changed = 1;
    f.use_alt_pos = f.use_hold_pos = f.skip_hold = 0;
    f.state = SLOT_DOWN;
    if (block_record* live = table_block(ctx, *block)) {
        live->finger_path = 0;
        live->finger_frames = 1;
        live->match_slot = slot;
    }
    track_point q{};
    q.time = t;
    q.id = slot;
    fill_block_fields(q, *block);
    q.x = X;
    q.y = Y;
    q.remedy = 0;
    finger_history_clear(&f.history);
    finger_history_push(&f.history, &q);
    ctx->finger_mask |= uint64_t{1} << slot;
}

int finger_jump_check(alg_context* ctx, int slot, int dis, const block_record* block, int drop) {
    const touch_param* p = ctx->param;
    const auto& fp = p->flying_param;
    finger_slot& f = ctx->finger_slots[slot];
    int& jump = g_track.jump_state[slot];
    auto move_of = [&](int age) {
        const track_point* t = finger_history_get(&f.history, age);
        return t != nullptr ? static_cast<int64_t>(t->move_dis) : 0;
    };
    int64_t n = f.history.count;
    int64_t l = n >= 2 ? move_of(0) : 0;
    int64_t g = n >= 3 ? move_of(1) : 0;
    const int64_t mf = fp.max_fly_th_per_frame;
    const int64_t D = drop;
    const int64_t d = dis;

    if (drop == 0) return 0;
    if (drop == 2) {
        if (n < 3) {
            if (n == 2 && l == 0) {
                finger_history_rewind(&f.history, 1);
                n = 1;
                l = 0;
            }
        } else {
            if (g == 0) {
                if (n < 4) {
                    finger_history_rewind(&f.history, static_cast<int32_t>(n - 2));
                    n -= 2;
                    g = 0;
                } else {
                    g = move_of(2);
                }
            }
            l = g > fp.fly_last_dis_min_th ? 2 * g : g;
        }
    }
    const int64_t T = (p->scan_rate != 0 ? 1000 / p->scan_rate : 8) * D;
    int r = 0;
    if (n < 2) {
        jump = d > fp.max_fly_th_per_frame_min * D ? 1 : 0;
    } else {
        const int64_t a = fp.moving_speed_th * T;
        const int64_t b = fp.max_acceler_th * T;
        bool big = 5 * l * D < d && b < d;
        if (!big && b + l < d) big = l <= a || g <= a;
        if (jump == 0) {
            jump = mf * D < d && big ? 1 : 0;
        } else {
            const int64_t back = 2 * mf < l ? (l >> 2) : (l <= mf ? (l >> 3) : l / 5);
            if (d < back) {
                r = p->water_mode != 1 ? 1 : 0;
                jump = 0;
            } else {
                jump = mf * D < d && big ? 1 : 0;
            }
        }
    }
    if (n >= 3 && jump == 1) {
        if (mf < d && (6 * l * D < d || (l < 2 * g && 10 * l * D / 3 < d)) &&
            (p->water_mode != 1 || fp.max_fly_th_per_frame_max < d)) {
            r = 1;
            jump = 0;
        }
    } else if (n == 2 && jump == 1) {
        if (mf * D < d && ((l < fp.fly_last_dis_min_th && ctx->last_block_num > 1) ||
                           (8 * l * D < d && (l < mf / 4 || ctx->last_block_num > 1)))) {
            r = 1;
            jump = 0;
        }
    } else if (n == 1) {
        if (vendor_5_6(p)) {
            if ((3 * D * mf) / 2 < d &&
                (ctx->summary.diff_min >= p->point_filter.abnormal_point_filter.abnormal_value ||
                 ctx->summary.diff_min_tx < block->left ||
                 ctx->summary.diff_min_tx > block->right)) {
                r = 1;
                jump = 0;
            }
        } else if (jump == 1 && fp.max_fly_th_per_frame_min * D < d &&
                   block->peak_value < fp.fly_abnormal_peak_th &&
                   (block->peak_tx < 2 || block->peak_tx > ctx->tx_num - 3)) {
            r = 1;
            jump = 0;
        }
    }
    int64_t S = fp.max_speed_th * T;
    if (5 * static_cast<int64_t>(fp.max_speed_th) < S)
        S = 5 * static_cast<int64_t>(fp.max_speed_th);
    const bool w = water_point(ctx, finger_history_get(&f.history, 0));
    const bool too_fast = S * D < d;
    if (too_fast || w) jump = 0;
    return too_fast || (r == 1 && !w) ? 1 : 0;
}

bool kuhn_munkres_assign(const int32_t* weights, int rows, int n, int32_t* assigned) {
    if (rows <= 0) return true;
    if (n <= 0 || rows > n || n > kRows) return false;
    int64_t lx[kRows], ly[kRows], slack[kRows];
    int32_t match_row[kRows];  // row matched to each column
    int32_t row_col[kRows];    // column matched to each row
    int32_t pre[kRows];
    bool vx[kRows], vy[kRows];
    int32_t queue[kRows];
    constexpr int64_t kSlackStart = 134217727;
    for (int r = 0; r < rows; ++r) {
        int64_t best = weights[r * n];
        for (int j = 1; j < n; ++j)
            if (weights[r * n + j] > best) best = weights[r * n + j];
        lx[r] = best;
        row_col[r] = -1;
    }
    for (int j = 0; j < n; ++j) {
        ly[j] = 0;
        match_row[j] = -1;
    }
    auto w = [&](int r, int j) { return static_cast<int64_t>(weights[r * n + j]); };

    for (int root = 0; root < rows; ++root) {
        for (int j = 0; j < n; ++j) {
            slack[j] = kSlackStart;
            vy[j] = false;
            pre[j] = -1;
        }
        for (int r = 0; r < rows; ++r) vx[r] = false;
        int head = 0, tail = 0;
        queue[tail++] = root;
        vx[root] = true;
        int end_col = -1;
        // Visits column j (tight for its predecessor): an unmatched column ends the search,
        // a matched one queues its row.
        auto visit = [&](int j) {
            vy[j] = true;
            if (match_row[j] < 0) {
                end_col = j;
                return;
            }
            const int r = match_row[j];
            if (!vx[r]) {
                vx[r] = true;
                queue[tail++] = r;
            }
        };
        // Every label change visits at least one new column: n + 1 rounds always suffice.
        for (int round = 0; round <= n + 1 && end_col < 0; ++round) {
            while (head < tail && end_col < 0) {
                const int u = queue[head++];
                for (int j = 0; j < n && end_col < 0; ++j) {
                    if (vy[j]) continue;
                    const int64_t d = lx[u] + ly[j] - w(u, j);
                    if (d <= slack[j]) {
                        pre[j] = u;
                        if (d == 0)
                            visit(j);
                        else
                            slack[j] = d;
                    }
                }
            }
            if (end_col >= 0) break;
            int64_t delta = -1;
            for (int j = 0; j < n; ++j)
                if (!vy[j] && (delta < 0 || slack[j] < delta)) delta = slack[j];
            if (delta < 0) return false;
            for (int r = 0; r < rows; ++r)
                if (vx[r]) lx[r] -= delta;
            for (int j = 0; j < n; ++j) {
                if (vy[j])
                    ly[j] += delta;
                else
                    slack[j] -= delta;
            }
            for (int j = 0; j < n && end_col < 0; ++j)
                if (!vy[j] && slack[j] == 0 && pre[j] >= 0) visit(j);
        }
        if (end_col < 0) return false;
        // Flip the path that ends at the free column.
        for (int j = end_col; j >= 0;) {
            const int r = pre[j];
            const int next = row_col[r];
            match_row[j] = r;
            row_col[r] = j;
            j = next;
        }
    }
    for (int r = 0; r < rows; ++r) assigned[r] = row_col[r];
    return true;
}

int32_t process_finger(alg_context* ctx) {
    g_scripted_frame = alg_script_active();
    if (g_scripted_frame) {
        // A scripted point path stands in for detection and tracking (test hook).
        alg_script_step(ctx);
        int count = 0;
        for (const finger_slot& slot : ctx->finger_slots)
            if (slot.state != SLOT_UP) ++count;
        ctx->finger_num = count;
        alg_stage_ok("process_finger");
        return count;
    }
    const touch_param* p = ctx->param;
    int32_t down = p->touch_down_threshold_cur;
    if (down < 1) {
        thp_alg_log(THP_LOG_ERR, "%s:can't get thp down thd", "process_finger");
        down = 0;
    }
    const int blocks = ctx->block_num < ALG_MAX_BLOCKS ? (ctx->block_num > 0 ? ctx->block_num : 0)
                                                       : ALG_MAX_BLOCKS;
    if (blocks > 0 && ctx->finger_mask == 0) {
        for (finger_slot& f : ctx->finger_slots) f.state = SLOT_UP;
        int next = 0;
        for (int k = 0; k < blocks && next < kSlots; ++k) {
            block_record& b = ctx->blocks[k];
            if (b.peak_value <= down) continue;
            finger_slot_init(ctx, next, &b);
            b.block_role = 1;
            ++next;
        }
    } else if (blocks > 0) {
        match_fingers(ctx);
    } else {
        for (int s = 0; s < kSlots; ++s)
            if (ctx->finger_slots[s].state != SLOT_UP) register_raw_up(ctx, s);
    }
    const int count = count_fingers(ctx);
    ctx->finger_num = count;
    alg_stage_ok("process_finger");
    return count;
}

bool tracking_frame_scripted(void) {
    return g_scripted_frame;
}

void alg_track_statics_reset(void) {
    std::memset(&g_track, 0, sizeof g_track);
    g_scripted_frame = false;
    cancel_filters_reset();
    charger_noise_reset();
}
