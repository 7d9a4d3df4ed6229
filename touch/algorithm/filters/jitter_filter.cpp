// The jitter filter, the last smoothing step: the reported point stays while the finger keeps
// within a lock threshold of it and otherwise moves by the part of the movement beyond the
// threshold. The threshold follows the phase of the touch (landing or moving), game mode, the
// contact size, the panel border, charger and water state and a lifting finger.
#include "alg_detail.h"
#include "alg_geometry.h"
#include "alg_tracking.h"
#include "thp_param.h"

#include <cstdlib>

namespace {

// The three newest track points all at least `area` nodes (false while any is missing).
bool all_big(const finger_slot& f, int32_t area) {
    // Fewer than three reported frames count as not big, so one wide frame at landing cannot
    // select the thumb distances.
    if (f.report_frames < 3) return false;
    for (int n = 0; n < 3; ++n) {
        const track_point* e = finger_history_get(&f.history, n);
        if (e == nullptr || e->pos_count < area) return false;
    }
    return true;
}

}  // namespace

// Lasting correction of the lock distances: each stays above the moving lock distance.
void jitter_raise_lock_distances(touch_param* p, int32_t sr) {
    // Raised values go back into the shared parameters. With mj 20 and sr 4, a first distance of
    // 18 becomes 28 and a stable distance of 20 becomes 24; with a positive sr, a second call
    // changes nothing.
    auto& j = p->jitter;
    const int32_t mj = j.move_jitter_lock_dis;
    if (j.first_jitter_lock_dis_game_mode <= mj) j.first_jitter_lock_dis_game_mode = mj + 2 * sr;
    if (j.first_jitter_lock_dis <= mj) j.first_jitter_lock_dis = mj + 2 * sr;
    if (j.stable_jitter_lock_dis_game_mode <= mj) j.stable_jitter_lock_dis_game_mode = mj + sr;
    if (j.stable_jitter_lock_dis <= mj) j.stable_jitter_lock_dis = mj + sr;
}

namespace {

// With bt 30 and fl 60, a contact of 9 nodes gets 80 and one of 10 nodes gets 90.
int32_t near_value(int32_t a0, int32_t bt, int32_t fl) {
    return a0 < bt / 3 ? 4 * fl / 3 : 3 * fl / 2;
}

}  // namespace

// The comparisons are strict: a point exactly edge_pixel from a border is not near it.
bool near_border(const alg_context* ctx, int32_t x, int32_t y) {
    const int32_t e = ctx->param->point_filter.skip_first_frame.edge_pixel;
    return x < e || y < e || x > ctx->x_res - e || y > ctx->y_res - e;
}

// Returns 0 when the finger is not heading outwards inside the border strip, 1 to 4 when it is so
// relative to alt_pos, and 5 to 8 when it is so relative to the last raw point.
int edge_approach(const alg_context* ctx, int slot) {
    const touch_param* p = ctx->param;
    const finger_slot& f = ctx->finger_slots[slot];
    const int32_t e0 = p->point_filter.skip_first_frame.edge_pixel;
    const int32_t e = p->game_mode ? 3 * e0 / 4 : e0;
    const int32_t X = ctx->x_res, Y = ctx->y_res;
    const int32_t rx = f.raw_x, ry = f.raw_y;
    int result = 0;
    auto tests = [&](int base, int32_t ax, int32_t ay) {
        if (ax < e && rx < e && rx < ax) result = base + 1;
        if (ay < e && ry < e && ry < ay) result = base + 2;
        if (ax > X - e && rx > X - e && rx > ax) result = base + 3;
        if (ay > Y - e && ry > Y - e && ry > ay) result = base + 4;
    };
    // Later hits overwrite earlier ones, so the last raw point wins over alt_pos and, within one
    // set, y wins over x. The decay relies on this to tell 5 and above from the rest.
    tests(0, f.alt_pos[0], f.alt_pos[1]);
    tests(4, f.last_raw_x, f.last_raw_y);
    return result;
}

// Judges from speed, contact size and signal sum whether the finger is leaving: 0 is no, 1 is a
// weak sign and 2 a strong one. The early returns also drop a trend held from the previous frame.
int lift_trend(const alg_context* ctx, int slot) {
    const touch_param* p = ctx->param;
    const finger_slot& f = ctx->finger_slots[slot];
    const int32_t G = p->game_mode ? p->jitter.first_jitter_stable_frame_game_mode
                                   : p->jitter.first_jitter_stable_frame;
    const int32_t k = p->scan_rate / 12;
    // Limits shrink as the scan rate grows, since less changes between two frames. At a scan rate
    // of 120, k is 10 and per(30) is 3; below 12, k is 0 and the limits become 0.
    auto per = [k](int32_t n) { return k != 0 ? n / k : 0; };
    const int32_t m0 = f.speed_avg, m1 = f.speed_avg_prev, m2 = f.speed_avg_prev2;
    if (f.report_frames <= G) return 0;
    // Three fast frames in a row, neither of the last two speeding up by 3 or more, are ordinary
    // movement.
    if (m0 > 15 && m1 > 15 && m2 > 15 && m0 < m1 + 3 && m1 < m2 + 3) return 0;
    if (f.report_frames < 4) return 0;
    const track_point* E0 = finger_history_get(&f.history, 0);
    const track_point* E1 = finger_history_get(&f.history, 1);
    const track_point* E2 = finger_history_get(&f.history, 2);
    if (E0 == nullptr || E1 == nullptr) return 0;
    const int32_t a0 = E0->pos_count, a1 = E1->pos_count;
    const int32_t s0 = E0->pos_sum, s1 = E1->pos_sum;
    const int32_t q0 = a0 != 0 ? s0 / a0 : 0, q1 = a1 != 0 ? s1 / a1 : 0;
    int r = 0;
    if (m0 >= 20) {
        // A sudden jump out of slow movement, in this frame or the one before, counts as a lift
        // only if the signal per node drops and the contact does not grow. Speeds of 12 then 22
        // qualify, as the rise is at least 6.
        const bool candidate = (m1 <= 19 && m0 - m1 >= 6) ||
                               (m1 >= 20 && m0 - m1 >= 2 && m2 <= 19 && m1 - m2 >= 6);
        r = candidate && q0 < q1 - per(500) && a0 <= a1 ? 2 : 0;
    } else if (m1 < 20) {
        // The cases run from the strictest to the loosest, so their order decides the result: a
        // clear loss of nodes, sum and signal per node gives 2 before the weaker cases can give 1.
        if (a0 < a1 - per(30) && a0 > per(50) && s0 < s1 - per(15000) && q0 < q1 - per(1000))
            r = 2;
        else if (a0 < a1 && a0 > per(100) && s0 < s1 - per(15000) && q0 < q1)
            r = 1;
        else if (a0 <= a1 && q0 < q1 - per(500))
            r = 1;
        else if (q0 < q1 || a0 >= a1 - per(50))
            r = 0;
        else
            r = s0 < s1 - per(30000) ? 1 : 0;
        // At high scan rates one step may be too small to show the drop, so a weak sign is also
        // checked over two frames.
        if (r == 1 && p->scan_rate > 191 && E2 != nullptr) {
            const int32_t q2 = E2->pos_count != 0 ? E2->pos_sum / E2->pos_count : 0;
            if (q0 < q2 - 100) r = 2;
        }
    }
    if (near_border(ctx, E0->x, E0->y)) r = 0;
    const int32_t previous = ctx->jitter[slot].lift_trend;
    // Hysteresis: a trend already found lasts while both contact and sum keep falling. This also
    // applies after the border test has cleared r.
    if (r == 0 && previous >= 1) r = (a0 < a1 && s0 < s1 - per(10000)) ? previous : 0;
    return r;
}

// Besides returning the threshold, this updates lift_trend, big_thumb and, for an early fast move,
// last_lock_thd in the slot, so it must run once a frame and before jitter_follow.
int32_t jitter_filter_threshold(alg_context* ctx, jitter_state* table, int slot) {
    touch_param* p = ctx->param;
    jitter_state& js = table[slot];
    const finger_slot& f = ctx->finger_slots[slot];
    const int32_t sr = ctx->super_resolution_factor;
    const track_point* P0 = finger_history_get(&f.history, 0);
    const int32_t a0 = P0 != nullptr ? P0->pos_count : 0;
    js.lift_trend = lift_trend(ctx, slot);
    // Must come before the distances are copied into locals, or this frame would use the
    // uncorrected ones.
    jitter_raise_lock_distances(p, sr);
    const auto& j = p->jitter;
    const int32_t mj = j.move_jitter_lock_dis, ul = j.up_jitter_lock_dis;
    const int32_t fl = j.first_jitter_lock_dis, gfl = j.first_jitter_lock_dis_game_mode;
    const int32_t sl = j.stable_jitter_lock_dis, gsl = j.stable_jitter_lock_dis_game_mode;
    const int32_t bl = j.big_thumb_lock_dis, ba = j.big_thumb_area_thd;
    // Charging demands a larger contact before it counts as big: an area limit of 30 becomes 40
    // for the border cases and 45 for the thumb test.
    const int32_t bt = p->charging ? ba * 4 / 3 : ba;
    const int32_t bb = p->charging ? ba * 3 / 2 : ba;
    const bool big = all_big(f, bb);
    const bool near = P0 != nullptr && near_border(ctx, P0->x, P0->y);
    const int32_t down_dis = point_distance(js.in_x, js.in_y, js.jf_down_x, js.jf_down_y);
    int32_t v;
    if (!js.landing) {
        if (js.lift_trend == 2)
            v = ul;
        else if (js.lift_trend == 1)
            v = ul / 2;
        else if (!p->game_mode && ctx->nf_hold_count != 0)
            v = a0 > ba / 2 ? 2 * mj : 3 * mj / 2;
        else
            v = mj;
        // Water mode is tested last, so at levels 1 and 2 it replaces even the lift distances.
        if (p->water_mode == 1) {
            if (p->water_move_level == 2)
                v = 40 * sr;
            else if (p->water_move_level == 1)
                v = 20 * sr;
        }
        return v;
    }
    if (!p->game_mode) {
        // big_thumb is cleared on the down frame and then sticks, so a thumb whose contact shrinks
        // again keeps its wide lock for the rest of the early landing frames.
        if (js.jf_frames == 0) js.big_thumb = 0;
        if (js.jf_frames < j.first_jitter_stable_frame) {
            v = fl;
            if (ctx->finger_num < 3 && near) {
                if (a0 >= bt / 3)
                    v = 3 * fl / 2;
                else if (a0 >= bt / 4)
                    v = 4 * fl / 3;
            }
            if (big) {
                v = bl;
                js.big_thumb = 1;
            } else if (js.jf_frames == 1) {
                const track_point* P1 = finger_history_get(&f.history, 1);
                if (P1 != nullptr && P0 != nullptr && P1->edge_row_num > 0 &&
                    P1->edge_row2_num == 0 && P0->edge_row_num > 0 && P0->edge_row2_num > 0)
                    v = 3 * fl / 2;
            }
            if (js.big_thumb) v = bl;
            // A finger already this far from its down point is a swipe. last_lock_thd is lowered
            // too, because jitter_follow would otherwise raise the halved threshold back towards
            // the previous one.
            if ((js.jf_frames == 1 || js.jf_frames == 2) && down_dis > v) {
                v = fl / 2;
                js.last_lock_thd = fl / 2;
            }
        } else {
            v = sl;
            // Near a border the settled lock is built on the first distance fl rather than sl, in
            // steps by contact size. With bt 40 and fl 60, contacts of 9, 12 and 13 nodes get 60,
            // 80 and 90.
            if (!big && near) v = a0 < bt / 4 ? fl : (a0 < bt / 3 ? 4 * fl / 3 : 3 * fl / 2);
            if (big) v = bl / 2;
        }
        return v;
    }
    if (js.jf_frames >= j.first_jitter_stable_frame_game_mode) {
        v = gsl;
        if (!big && near) v = near_value(a0, bt, gfl);
        if (big) v = bl / 3;
    } else {
        v = gfl;
        if (!big && near) v = near_value(a0, bt, gfl);
        if (big) v = bl;
        // Game mode allows the swipe shortcut for four frames after the down frame instead of two.
        if (js.jf_frames >= 1 && js.jf_frames <= 4 && down_dis > v) {
            v = gfl / 2;
            js.last_lock_thd = gfl / 2;
        }
    }
    return v;
}

// Shrinks the offset that jitter_follow stored when the landing lock broke, so that the output
// gradually catches up with the finger.
void jitter_offset_settle(const alg_context* ctx, jitter_state* state) {
    jitter_state& js = *state;
    if (js.landing) {
        js.offset_x = js.offset_y = 0;
        return;
    }
    const int32_t sr = ctx->super_resolution_factor;
    // On the first frame after landing, the moving lock takes over part of the lag. With an offset
    // of 60 and thresholds of 60 then 20, keep is 33 and the offset falls to 41; together with the
    // new lock of 20 the lag stays about the same.
    if (js.landing_prev && js.last_lock_thd != 0 && js.lock_thd < js.last_lock_thd) {
        const int32_t keep = js.lock_thd * 100 / js.last_lock_thd;
        js.offset_x -= js.offset_x * keep / 100;
        js.offset_y -= js.offset_y * keep / 100;
    } else if (js.landing_prev && js.lock_thd == js.last_lock_thd) {
        js.offset_x = js.offset_y = 0;
    }
    // Only movement closes the gap, so a resting finger does not drift. With sr 1 and a mean of
    // 11, an offset of 40 becomes 40 * 62 / 72 = 34; for very fast moves the factor nears one
    // half.
    auto settle = [sr](int32_t& offset, int32_t mean) {
        if (mean <= sr) return;
        const int32_t den = 50 * sr + 2 * mean;
        offset = offset == 0 || den == 0 ? 0 : offset * (51 * sr + mean) / den;
    };
    settle(js.offset_x, js.avg_dx);
    settle(js.offset_y, js.avg_dy);
}

// Adds a faster decay for a finger heading off the panel, so that the output can reach the border
// before the finger leaves. Integer division takes at least 1 off a non-zero offset.
void jitter_offset_decay(alg_context* ctx, jitter_state* table, int slot) {
    jitter_state& js = table[slot];
    jitter_offset_settle(ctx, &js);
    if (js.landing) return;
    const int c = edge_approach(ctx, slot);
    if (c >= 5) {
        js.offset_x = js.offset_x * 9 / 10;
        js.offset_y = js.offset_y * 9 / 10;
    } else if (c >= 1) {
        js.offset_x = js.offset_x * 49 / 50;
        js.offset_y = js.offset_y * 49 / 50;
    }
}

// The lock-and-follow step of one record at (x, y) with its lock threshold already chosen: the
// output stays within the threshold of the last output, else moves by the excess.
void jitter_follow(const alg_context* ctx, jitter_state* state, int32_t* px, int32_t* py) {
    const touch_param* p = ctx->param;
    const int32_t J = p->jitter.jitter_stable_xy_move;
    jitter_state& js = *state;
    int32_t x = *px, y = *py;
    js.landing_prev = js.landing;
    // The lag left from landing is taken off the input, or the output would jump by it on the
    // frame after the lock broke.
    if (!js.landing) {
        x -= js.offset_x;
        y -= js.offset_y;
    }
    js.jf_in_x = x;
    js.jf_in_y = y;
    const int32_t d = point_distance(x, y, js.lock_out_x, js.lock_out_y);
    if (d <= js.lock_thd) {
        x = js.lock_out_x;
        y = js.lock_out_y;
    } else {
        const int32_t ddx = x - js.lock_out_x, ddy = y - js.lock_out_y;
        // A threshold that shrank while landing must not release a jump. If d is within the old
        // threshold, the lock becomes d, ratio becomes 100 and the output stays put while the
        // whole movement turns into the offset.
        if (js.landing && js.lock_thd < js.last_lock_thd)
            js.lock_thd = js.last_lock_thd < d ? js.last_lock_thd : d;
        // Percentage of the movement held back. A lock of 20 and a move of 50 along x give ratio
        // 40 and hx 20, so the output advances by 30. Here d is above the threshold, so it is not
        // zero.
        const int32_t ratio = js.lock_thd * 100 / d;
        const int32_t hx = ratio * ddx / 100, hy = ratio * ddy / 100;
        int32_t nx = x - hx, ny = y - hy;
        const int32_t q = p->game_mode ? J / 10 : J / 5;
        // A nearly straight move along one axis keeps the other still: its coordinate
        // changes by at most q a frame.
        auto snap = [q](int32_t& v, int32_t lock) {
            if (std::abs(v - lock) < q)
                v = lock;
            else
                v = v > lock ? lock + q : lock - q;
        };
        if (ddy != 0 && std::abs(ddx * 100 / ddy) < 30) snap(nx, js.lock_out_x);
        if (ddx != 0 && std::abs(ddy * 100 / ddx) < 30) snap(ny, js.lock_out_y);
        if (!js.landing) {
            // Running mean of the output step, weighted 4 to 1 towards the past;
            // jitter_offset_settle reads it on the next frame.
            js.avg_dx = (std::abs(nx - js.lock_out_x) + 4 * js.avg_dx) / 5;
            js.avg_dy = (std::abs(ny - js.lock_out_y) + 4 * js.avg_dy) / 5;
        } else {
            // The first move beyond the lock ends landing, and the part held back becomes the
            // offset to work off.
            js.landing = 0;
            js.offset_x = hx;
            js.offset_y = hy;
        }
        x = nx;
        y = ny;
    }
    *px = x;
    *py = y;
}

void jitter_filter(alg_context* ctx) {
    const touch_param* p = ctx->param;
    if (p->point_filter.function_en.jitter_filter_en == 0) return;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        if (f.skip_hold || f.state == SLOT_UP) continue;
        jitter_state& js = ctx->jitter[s];
        int32_t x = f.out_x, y = f.out_y;
        if (f.state == SLOT_DOWN) {
            js.landing = js.landing_prev = 1;
            js.offset_x = js.offset_y = 0;
            js.in_x = js.jf_down_x = x;
            js.in_y = js.jf_down_y = y;
            js.avg_dx = js.avg_dy = 0;
            js.jf_frames = 0;
            js.lift_trend = 0;
            // Needs jf_frames at 0 and the down point already stored: the threshold code reads
            // both.
            js.lock_thd = jitter_filter_threshold(ctx, ctx->jitter, s);
        } else {
            js.in_x = x;
            js.in_y = y;
            // The cap keeps the counter from growing during a long touch.
            if (js.jf_frames < p->scan_rate) js.jf_frames += 1;
            // The order matters: the decay compares this threshold with the previous frame's, and
            // jitter_follow then subtracts the decayed offset.
            js.lock_thd = jitter_filter_threshold(ctx, ctx->jitter, s);
            jitter_offset_decay(ctx, ctx->jitter, s);
            jitter_follow(ctx, &js, &x, &y);
        }
        // Stored after jitter_follow, which may have raised lock_thd.
        js.last_lock_thd = js.lock_thd;
        js.lock_out_x = x;
        js.lock_out_y = y;
        f.out_x = x;
        f.out_y = y;
    }
}
