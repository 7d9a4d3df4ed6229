// The locks of the point filter chain: the landlock pins a new finger to its down point until it
// moves clearly away, the axis locks pin one coordinate of a finger that has hardly moved along
// it; both then let the output catch up with the finger over a few frames.
#include "alg_detail.h"
#include "alg_geometry.h"
#include "alg_tracking.h"
#include "thp_param.h"

#include <cstdlib>

namespace {

// The movement of the finger's last step, which paces the catch-up.
float newest_move(const finger_slot& f) {
    // Without a track point the step counts as 0, which selects the slow catch-up.
    const track_point* p = finger_history_get(&f.history, 0);
    return p != nullptr ? p->move_dis : 0.0f;
}

// Moves a lock coordinate towards v by the amount v lies outside it.
int32_t drag_towards(int32_t lock, int32_t v, int32_t excess) {
    // The lock ends exactly at its allowed distance from v: a lock at 100 with v at 130 and a
    // distance of 25 has an excess of 5 and moves to 105.
    if (v > lock) return lock + excess;
    if (v < lock) return lock - excess;
    return lock;
}

// The axis decision of one step: true when the axis is to be processed (it is locked).
bool axis_decide(int32_t v, int32_t step, int32_t J, int32_t L, int32_t K, int32_t& pre_cnt,
                 int32_t& anchor, int32_t& lock, int32_t& lock_frames, uint8_t& locked,
                 uint8_t& release) {
    // A large step restarts the count for an unlocked axis but does not open an existing lock;
    // axis_process decides that.
    if (step > J) {
        if (!locked) pre_cnt = 0;
        return locked != 0;
    }
    if (locked) return true;
    // No new lock while the axis is still catching up from the last one.
    if (release) return false;
    int32_t dev = 0;
    // The first quiet frame sets the anchor. Later frames measure drift from it, so a slow creep
    // made of tiny steps is noticed as well.
    if (pre_cnt == 0)
        anchor = v;
    else
        dev = std::abs(v - anchor);
    pre_cnt += 1;
    // Locks at the current coordinate rather than at the anchor, so the output does not jump when
    // the lock closes.
    if (step < L && pre_cnt >= K && dev < L) {
        locked = 1;
        lock = v;
        lock_frames = 0;
        release = 0;
        return true;
    }
    // The finger has crept too far from the anchor, so the wait for K quiet frames starts again
    // from here.
    if (dev >= L) {
        pre_cnt = 0;
        anchor = v;
    }
    return false;
}

// One locked axis: hold, drag or release.
void axis_process(int32_t& v, int32_t j, int32_t& lock, int32_t lock_dis, int32_t& lock_dev,
                  int32_t& lock_frames, uint8_t& locked, uint8_t& release, int32_t& pre_cnt,
                  int32_t& release_cnt) {
    // Example with lock_dis 4 and j 10: a deviation of 3 is held and counted, 8 is held without
    // counting, 12 drags the lock by 8, and 15 releases it because 15 - 4 exceeds 10.
    const int32_t e = std::abs(v - lock);
    lock_dev = e;
    if (e <= lock_dis) {
        if (locked) {
            lock_frames += 1;
            v = lock;
        }
    } else if (e <= j) {
        v = lock;
    } else if (e - lock_dis > j) {
        // v keeps the finger's coordinate here; jitter_release_blend softens the jump in the same
        // frame, counting from the release_cnt reset below.
        locked = 0;
        release = 1;
        pre_cnt = 0;
        release_cnt = 0;
    } else {
        lock = drag_towards(lock, v, e - lock_dis);
        v = lock;
    }
}

}  // namespace

// Refreshes the allowed deviation of whichever locks are closed. It must run before the deviation
// is tested against them.
void jitter_lock_update(alg_context* ctx, int slot) {
    const touch_param* p = ctx->param;
    jitter_state& js = ctx->jitter[slot];
    const int32_t F = p->jitter.first_jitter_stable_frame;
    const int32_t m = p->jitter.move_jitter_lock_dis;
    const int32_t start = p->charging ? 2 * m : m;
    const int32_t cap = p->charging ? 3 * m : m;
    if (js.land_locked) {
        int32_t lim = p->jitter.first_jitter_lock_dis;
        // The landing limit is halved once the touch has lasted F frames, so an older touch breaks
        // free more easily.
        if (js.land_age >= F) lim >>= 1;
        js.land_lim_x = js.land_lim_y = lim;
    }
    // While charging, an axis limit starts at 2 * m and, after F / 2 held frames, grows by one at
    // each call up to 3 * m: with m 10 it goes 20, 21, up to 30. Otherwise start and cap are equal
    // and it stays at m.
    auto update = [&](uint8_t locked, int32_t frames, int32_t& dis) {
        if (!locked) return;
        if (frames < F / 2)
            dis = start;
        else
            dis = dis < cap ? dis + 1 : cap;
    };
    update(js.locked_x, js.lock_frames_x, js.lock_dis_x);
    update(js.locked_y, js.lock_frames_y, js.lock_dis_y);
}

// Replaces T with a point between the lock and the finger, where c is the number of frames since
// release and n how long the lock held. Mode 1 handles the landlock in both axes; otherwise only
// axes with their release flag set are touched.
void jitter_release_blend(alg_context* ctx, int slot, int32_t n, int32_t c, track_point* T,
                          int32_t lock_x, int32_t lock_y, int mode) {
    const int32_t J = ctx->param->jitter.jitter_stable_xy_move;
    jitter_state& js = ctx->jitter[slot];
    const float d = newest_move(ctx->finger_slots[slot]);
    const float hi = static_cast<float>(mode == 1 ? 8 * J : 4 * J);
    const float lo = static_cast<float>(mode == 1 ? 4 * J : 2 * J);
    // A longer hold gives a longer catch-up, up to 8 frames; a slow finger gets at least 5, since
    // a jump shows most when the finger barely moves.
    const int32_t n1 = n < 8 ? n : 8;
    const int32_t N = (d < lo && n1 <= 4) ? 5 : n1;
    int32_t c1 = c;
    // A fast finger skips ahead in the blend because the jump is hidden by the motion. With N 8
    // and c 1, a step above hi gives 6 / 8 of the way at once instead of 1 / 8.
    if (d > hi && c < N - 5)
        c1 = c + 5;
    else if (c < N - 2 && d > lo)
        c1 = c + 2;
    float r = 0.0f;
    if (N >= 1)
        r = static_cast<float>(c1 < N ? c1 : N) / static_cast<float>(N);
    else if (N == 0)
        r = 0.5f;
    auto blend = [r](int32_t lock, int32_t t) {
        // With N 8 and c1 3, a lock at 100 and a finger at 180 give 130. The 0.5 rounds to the
        // nearest unit for coordinates that are not negative.
        return static_cast<int32_t>(static_cast<float>(lock) * (1.0f - r) +
                                    static_cast<float>(t) * r + 0.5f);
    };
    if (mode == 1) {
        const int32_t vx = blend(lock_x, T->x), vy = blend(lock_y, T->y);
        // The catch-up ends when its frames are used up or the output is within J of the finger;
        // from the next frame on the output follows directly.
        if (c1 >= N || point_distance(T->x, T->y, vx, vy) < J) js.land_locked = js.land_release = 0;
        T->x = vx;
        T->y = vy;
        return;
    }
    if (js.release_x) {
        const int32_t v = blend(lock_x, T->x);
        if (c1 >= N || std::abs(T->x - v) < J) js.release_x = 0;
        T->x = v;
    }
    if (js.release_y) {
        const int32_t v = blend(lock_y, T->y);
        if (c1 >= N || std::abs(T->y - v) < J) js.release_y = 0;
        T->y = v;
    }
}

// A slot goes from locked to releasing to free. The down frame closes the lock, and each later
// frame holds, drags or releases it.
void landlock_filter(alg_context* ctx) {
    const touch_param* p = ctx->param;
    if (p->point_filter.function_en.landlock_filter_en == 0) return;
    const int32_t J = p->jitter.jitter_stable_xy_move;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        if (f.skip_hold || f.state == SLOT_UP) continue;
        jitter_state& js = ctx->jitter[s];
        const int32_t x = f.out_x, y = f.out_y;
        if (f.state == SLOT_DOWN) {
            js.land_age = 1;
            js.pre_cnt_x = js.pre_cnt_y = 0;
            js.anchor_x = js.anchor_y = 0;
            js.locked_x = js.locked_y = 0;
            js.release_x = js.release_y = 0;
            // The down point becomes the pinned output; the finger's own output needs no change on
            // this frame.
            js.land_x0 = js.lock_out_x = x;
            js.land_y0 = js.lock_out_y = y;
            js.land_frames = 0;
            js.land_locked = 1;
            // The previous touch may have lifted during its catch-up.
            js.land_release = 0;
            js.land_release_cnt = 0;
            continue;
        }
        int32_t ox = x, oy = y;
        if (js.land_locked) {
            jitter_lock_update(ctx, s);
            const int32_t dx = std::abs(x - js.land_x0), dy = std::abs(y - js.land_y0);
            if (dx <= js.land_lim_x && dy <= js.land_lim_y) {
                ox = js.land_x0;
                // Up to J beyond the limit, the pin is dragged just enough to keep the finger at
                // the limit: with a limit of 60, a finger 65 away pulls it by 5. The axis still
                // inside its limit does not move.
                oy = js.land_y0;
            } else if (dx - js.land_lim_x <= J && dy - js.land_lim_y <= J) {
                if (dx > js.land_lim_x) js.land_x0 = drag_towards(js.land_x0, x, dx - js.land_lim_x);
                if (dy > js.land_lim_y) js.land_y0 = drag_towards(js.land_y0, y, dy - js.land_lim_y);
                ox = js.land_x0;
                oy = js.land_y0;
            } else {
                js.land_locked = 0;
                js.land_release = 1;
                js.land_release_cnt = 0;
            }
            // Also counted on the frame that releases, so the blend below gets at least 1.
            js.land_frames += 1;
        }
        // Runs in the very frame that opened the lock, so the first free output is already
        // blended. land_x0 and land_y0 stay fixed as its starting point.
        if (js.land_release) {
            js.land_release_cnt += 1;
            track_point T{};
            T.x = ox;
            T.y = oy;
            jitter_release_blend(ctx, s, js.land_frames, js.land_release_cnt, &T, js.land_x0,
                                 js.land_y0, 1);
            ox = T.x;
            oy = T.y;
        }
        js.lock_out_x = ox;
        js.lock_out_y = oy;
        js.land_age += 1;
        f.out_x = ox;
        f.out_y = oy;
    }
}

// For each axis in turn: decide whether to lock, apply the lock, then blend if it has opened. Both
// axes can be in different stages at the same time.
void jitter_process(alg_context* ctx) {
    const touch_param* p = ctx->param;
    if (p->point_filter.function_en.jitter_process_en == 0) return;
    const int32_t J = p->jitter.jitter_stable_xy_move;
    const int32_t X = ctx->x_res, Y = ctx->y_res;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        if (f.skip_hold || f.state == SLOT_UP) continue;
        jitter_state& js = ctx->jitter[s];
        // A new finger never inherits the previous touch's axis locks.
        if (f.state == SLOT_DOWN) {
            js.pre_cnt_x = js.pre_cnt_y = 0;
            js.anchor_x = js.anchor_y = 0;
            js.locked_x = js.locked_y = 0;
            js.release_x = js.release_y = 0;
        }
        // The landlock has priority; the axis locks start only when it has finished its catch-up.
        if (js.land_locked || js.land_release) continue;
        const track_point* P = finger_history_get(&f.history, 0);
        if (P == nullptr) continue;
        int32_t x = f.out_x, y = f.out_y;
        const int32_t a = P->pos_count;
        int32_t j = J;
        int32_t K = p->jitter.move_jitter_pre_count;
        if (p->charging) {
            // Charger noise grows with the contact, so the tolerance does too: 28 nodes give 3 *
            // J. Halving K makes the lock close sooner.
            j = a <= 22 ? J : (a <= 26 ? 2 * J : (a <= 30 ? 3 * J : 4 * J));
            K >>= 1;
        }
        if (p->game_mode) {
            // The widenings multiply: charging with J 5, a contact of 15 nodes at least 5 wide in
            // the chosen quadrant ends with 5 * 4 * 2 = 40.
            if (!(P->right - P->left < 5 || a > 24)) j *= 4;
            if (a < 20 && ((p->panel_orientation == 3 && x < X / 2 && y > Y / 2) ||
                           (p->panel_orientation == 1 && x > X / 2 && y < Y / 2)))
                j *= 2;
        }
        const int32_t L = 2 * j;
        // The step is tested against the unscaled J, while drift from the anchor uses L, which
        // includes the widenings.
        axis_decide(x, P->dx, J, L, K, js.pre_cnt_x, js.anchor_x, js.lock_x, js.lock_frames_x,
                    js.locked_x, js.release_x);
        axis_decide(y, P->dy, J, L, K, js.pre_cnt_y, js.anchor_y, js.lock_y, js.lock_frames_y,
                    js.locked_y, js.release_y);
        if (js.locked_x) {
            js.lock_dist = point_distance(x, y, js.lock_x, js.lock_y);
            // Must precede axis_process, which compares the deviation with lock_dis_x.
            jitter_lock_update(ctx, s);
            axis_process(x, j, js.lock_x, js.lock_dis_x, js.lock_dev_x, js.lock_frames_x,
                         js.locked_x, js.release_x, js.pre_cnt_x, js.release_cnt_x);
        }
        if (js.locked_y) {
            js.lock_dist = point_distance(x, y, js.lock_x, js.lock_y);
            jitter_lock_update(ctx, s);
            axis_process(y, j, js.lock_y, js.lock_dis_y, js.lock_dev_y, js.lock_frames_y,
                         js.locked_y, js.release_y, js.pre_cnt_y, js.release_cnt_y);
        }
        track_point T{};
        T.x = x;
        T.y = y;
        // axis_process may have set this flag just now with the count at 0, so the blend starts at
        // 1. The flag also keeps axis_decide from locking again until the blend clears it.
        if (js.release_x) {
            js.release_cnt_x += 1;
            jitter_release_blend(ctx, s, js.lock_frames_x, js.release_cnt_x, &T, js.lock_x,
                                 js.lock_y, 0);
        }
        if (js.release_y) {
            js.release_cnt_y += 1;
            jitter_release_blend(ctx, s, js.lock_frames_y, js.release_cnt_y, &T, js.lock_x,
                                 js.lock_y, 0);
        }
        f.out_x = T.x;
        f.out_y = T.y;
    }
}
